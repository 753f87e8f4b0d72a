/*
 * Turns changes seen in a source tree into copy, rename, create and delete actions on a
 * destination tree. The monitor and the initial scanner put changes into one queue; the manager
 * thread takes them singly, filters them, maps source paths to destination paths and hands
 * requests to the action manager, which feeds the workers. Init has to succeed before
 * StartProcess, because the run works from the command copied there. ThreadFunc starts consumers
 * before producers and stops them the other way round. Items that cannot arrive are recorded as
 * errors, normally once per path and run.
 */
#include "engines/rtf/QLX_RtfManager.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "common/model/QLX_ConfigLockGuard.h"
#include "common/base/QLX_ConfigObj.h"
#include "common/files/QLX_FileSys.h"
#include "common/files/QLX_FileTask.h"
#include "common/base/QLX_PerfCounter.h"
#include "common/base/QLX_Report.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/files/QLX_PathReroot.h"
#include "engines/QLX_SyncWorker.h"
#include "engines/QLX_FsdListing.h"
#include "engines/rtf/QLX_RtfWorker.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"

namespace {

// What a run that cannot start its monitoring says.
constexpr const char *kCannotStart = "Cannot Monitor Source Directory";

// The longest the manager thread sleeps on an empty queue, and so roughly how late it notices a
// stop request, an ended monitor or a scan that may resume.
constexpr std::uint32_t kChangeWaitMs = 100;
// How long the start waits for the first watches to be in place, so that
// changes made right after the start are seen.
constexpr std::uint32_t kWatchWaitMs = 5000;

// One request block is reused for many changes, so what a branch of ProcessChange leaves unset has
// to be put back here. Paths are emptied by their first byte alone; old bytes stay behind the
// terminator.
void ClearRequest(tagQLX_RTF_ACTION_REQUEST *request)
{
    request->Type = QLX_RTF_NONE;
    request->Size = 0;
    request->SourcePath[0] = 0;
    request->DestPath[0] = 0;
    request->ItemPath[0] = 0;
    request->WriteState = QLX_WRITE_UNKNOWN;
}

// The target must hold 4096 bytes. A path of 4095 characters just fits with its terminator; one of
// 4096 is refused and the target left as it was, so a path is not cut short into the name of
// another item.
bool SetPath(char *to, const char *from)
{
    std::size_t n = std::strlen(from);
    if (n >= 4096)
        return false;
    std::memcpy(to, from, n + 1);
    return true;
}

}  // namespace

QLX_RtfManager::QLX_RtfManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                               QLX_ConfigObj *options)
    : QLX_SyncManager(productConfig, userConfig, options),
      m_Monitor(productConfig, userConfig, &m_ChangeQueue), m_ActionManager(userConfig, this),
      m_Scanner(productConfig, userConfig, this, &m_ChangeQueue)
{
    // Allocated without throwing, so a failure shows as an invalid object through m_Valid below
    // instead of as an exception.
    m_Command = new (std::nothrow) QLX_SyncCommand(userConfig);
    Reset();
    // The monitor must learn of the source root's removal.
    GetSourceTree()->SetHoldWhileIdle(false);
    m_Valid = (m_Command && m_Command->IsValid() && m_ChangeQueue.IsValid()) ? 1 : 0;
}

// Threads end before the data they share is emptied: ClearAll on the action manager requires that
// no other thread uses it, and the monitor and scanner hold a pointer to the change queue.
QLX_RtfManager::~QLX_RtfManager()
{
    if (IsRunning())
        StopProcess(nullptr, 0);
    // StopProcess is skipped for a thread that ended by itself, so the join is made here as well.
    Unlock("QLX_RtfManager");
    StopWorkers();
    m_Scanner.StopAll();
    m_Monitor.StopProcess();
    m_ActionManager.StopProcess();
    m_ActionManager.ClearAll();
    m_ChangeQueue.ClearAll();
    delete m_Command;
}

// Brings flags, counters, log and status back to their idle values. The skip flags set here are
// defaults that Init replaces from the command. Queued changes and actions are not touched; Init
// clears those itself.
int QLX_RtfManager::Reset()
{
    m_SkipHidden = 1;
    m_SkipSystem = 1;
    m_TotalActions = 0;
    m_TotalDirs = 0;
    m_TotalFiles = 0;
    m_TotalSpace = 0;
    SetProcessTime(0);
    SetFilesPerSec(0);
    SetConsErrors(0);
    SetFatalErrors(0);
    SetAbortDescription("");
    GetProcessLog()->Clear();
    SetProcessStatus(QLX_PROCESS_IDLE);
    return 1;
}

// Prepares a run from command. The order matters: the old thread is joined before the lists are
// cleared, and the command is copied and validated before anything is read from it. A null command
// is reported with an empty name.
int QLX_RtfManager::Init(QLX_SyncCommand *command)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction("QLX_RtfManager", __LINE__);
    if (IsRunning()) {
        report(QLX_LEVEL_ERROR, "QLX_RtfManager::Init: already running");
        return 0;
    }
    Unlock("QLX_RtfManager::Init");  // join a thread that ended by itself
    Reset();
    m_ActionManager.ClearAll();
    m_ActionManager.Reset();
    m_ChangeQueue.ClearAll();
    if (!command || !m_Command || !m_Command->SetContent(command)) {
        report(QLX_LEVEL_ERROR, "QLX_RtfManager::Init: cannot copy sync command - %s",
               command ? command->GetName() : "");
        SetProcessStatus(QLX_PROCESS_FAILED);
        return 0;
    }
    if (!ValidateSyncCommand(m_Command, 0)) {
        SetProcessStatus(QLX_PROCESS_FAILED);
        return 0;
    }
    // 0x1000 is labelled "system" and 0x2000 "hidden"; nothing is a system
    // item here.
    m_SkipSystem = (m_Command->GetCopyMetaData() & 0x1000) ? 1 : 0;
    m_SkipHidden = (m_Command->GetCopyMetaData() & 0x2000) ? 1 : 0;
    // In preview mode the bits stay 0, which turns off the one branch of ProcessChange that writes
    // to the destination directly instead of through an action.
    m_DirMetaBits =
        m_Command->GetPreviewMode() ? 0 : QLX_SyncWorker::DirMetaDataFlags(m_Command->GetCopyMetaData());
    m_ActionManager.SetDebugLevel(GetDebugLevel());
    if (!m_ExcludeDirs.SetExcludeDirs(*m_Command->GetExcludeDirs())) {
        report(QLX_LEVEL_ERROR, "QLX_RtfManager::Init: cannot init exclude directories");
        return 0;
    }
    QLX_SearchRuleList *rules = m_Command->GetSearchRules();
    // Remembered so that FilterChange can return early and spare a file lookup per change when the
    // command has no rules.
    m_HasRules = rules && rules->GetRuleCount() != 0;
    return 1;
}

int QLX_RtfManager::StartProcess()
{
    if (IsRunning()) {
        QLX_GetReportFunction("QLX_RtfManager", __LINE__)(QLX_LEVEL_ERROR,
                                                          "QLX_RtfManager::StartProcess: already running");
        return 0;
    }
    ClearPause();
    Unlock("QLX_RtfManager::StartProcess");
    // Set before the thread exists, because ThreadFunc writes the final status itself. Set
    // afterwards, it could overwrite the result of a run that ended at once.
    SetProcessStatus(QLX_PROCESS_RUNNING);
    if (!Lock("QLX_RtfManager::StartProcess")) {
        SetProcessStatus(QLX_PROCESS_FAILED);
        AddStartError(kCannotStart);
        return 0;
    }
    return 1;
}

// Stops a running process and waits for its thread; returns 1 at once, leaving buffer untouched,
// when nothing runs. The optional buffer receives a summary such as "TA=5, TF=3, TD=1", cut to
// length if needed.
int QLX_RtfManager::StopProcess(char *buffer, std::uint32_t length)
{
    if (!IsRunning())
        return 1;
    EndPause();
    GetStopEvent()->Set();
    Unlock("QLX_RtfManager::StopProcess");
    // Read after the join, so the manager thread and its workers can no longer change the totals.
    if (buffer && length)
        std::snprintf(buffer, length, "TA=%" PRIu32 ", TF=%" PRIu32 ", TD=%" PRIu32, GetTotalActions(),
                      GetTotalFiles(), GetTotalDirs());
    // Has to follow the join: by then ThreadFunc has ended the workers and the sweep, as ClearAll
    // demands, and has already recorded the actions still waiting for a retry.
    m_ActionManager.ClearAll();
    m_ChangeQueue.ClearAll();
    return 1;
}

// Clears totals, times and error counts only. Unlike Reset it keeps the process log, the status
// and the skip flags, so it does not disturb what Init set up.
int QLX_RtfManager::ResetProcess()
{
    m_TotalActions = 0;
    m_TotalDirs = 0;
    m_TotalFiles = 0;
    m_TotalSpace = 0;
    SetProcessTime(0);
    SetFilesPerSec(0);
    SetConsErrors(0);
    SetFatalErrors(0);
    SetAbortDescription("");
    return 1;
}

std::uint32_t QLX_RtfManager::GetPendingCount()
{
    // Changes first: a change taken by the manager thread becomes an action
    // before it leaves the queue count, so read this way nothing is missed.
    std::uint32_t changes = m_ChangeQueue.GetCount();
    std::uint32_t pending = m_ActionManager.GetPendingCount();
    std::uint32_t postponed = m_ActionManager.GetPostponedCount();
    return postponed + pending + changes;
}

// The values are read one after another without a common lock, so they may belong to slightly
// different moments. A change being handled can show under both PendingChanges and PendingActions,
// since it leaves the queue only after its action is added.
int QLX_RtfManager::GetStatusInfo(QLX_ConfigObj *status)
{
    if (!status)
        return 0;
    status->AddField("MonitorStatus", m_Monitor.GetStateName());
    status->AddField("SyncThreads", m_SyncThreads.load());
    status->AddField("TotalActions", GetTotalActions());
    status->AddField("TotalDirs", GetTotalDirs());
    status->AddField("TotalFiles", GetTotalFiles());
    status->AddField("TotalSpace", GetTotalSpace());
    status->AddField("PendingChanges", m_ChangeQueue.GetCount());
    status->AddField("PendingActions", m_ActionManager.GetPendingCount());
    status->AddField("PostponedActions", m_ActionManager.GetPostponedCount());
    status->AddField("SyncErrors", GetSyncErrors());
    return 1;
}

// Replaces the first rootLength characters of path by the destination directory: with root /src
// (length 4) and destination /dst, /src/a/b.txt becomes /dst/a/b.txt. A result of 0 is treated by
// ProcessChange as a path that is too long.
int QLX_RtfManager::BuildDestName(const char *path, std::uint32_t rootLength, char *out, std::uint32_t size)
{
    return QLX_RerootToDest(path, rootLength, m_Command->GetDestDirectory(), out, size);
}

// The way back from a destination directory to its source directory. out must hold 4096 bytes, as
// that size is passed on unasked.
int QLX_RtfManager::BuildSourceDirName(const char *destDir, char *out) const
{
    return QLX_RerootToSource(m_Command->GetSourceDirectory(), m_Command->GetDestDirectory(), destDir, out,
                              4096);
}

// Counts only actions that were newly queued. Three requests that merge into one waiting copy
// raise the total by 1, so a result of 0 is not necessarily an error.
int QLX_RtfManager::AddAction(const tagQLX_RTF_ACTION_REQUEST *request)
{
    if (!m_ActionManager.AddAction(request))
        return 0;
    m_TotalActions.fetch_add(1);
    return 1;
}

// Returns 1 when the change takes part in the run. If only the old name of a rename is filtered
// out, ProcessChange does not get to remember it, and the new name then arrives unpaired and is
// copied as a new item.
int QLX_RtfManager::FilterChange(QLX_RtfChange *change)
{
    // An excluded directory itself is not synchronised either.
    if (m_ExcludeDirs.IsDirExcluded(change->Path) || m_ExcludeDirs.IsFileExcluded(change->Path))
        return 0;
    if (!m_HasRules)
        return 1;
    QLX_FileTask task(1);
    char dir[4096];
    task.SetFullName(change->Path);
    task.SetFileName(QLX_GetFileName(change->Path));
    task.SetDirName(QLX_GetDirName(change->Path, dir, sizeof dir) ? dir : "");
    task.SetScanRoot("");
    task.SetScanMode(0);
    tagQLX_FILE_INFO info = {};
    // A removed item, or the old name of a rename, is no longer there to examine, so the rules
    // then see no size, attributes or date from the disk.
    if (change->Action != QLX_CHANGE_REMOVED && change->Action != QLX_CHANGE_RENAMED_OLD &&
        QLX_GetFileInfo(change->Path, 0xFFFFFFFF, &info, nullptr)) {
        task.SetSize(info.Size);
        task.SetAttributes(info.Attributes);
        task.SetFileDate(&info.FileDate);
    }
    task.SetLastFileInDirectory(0);
    task.SetStatus(1);
    task.SetFileExt("");
    task.ExtractFileExtension();
    return m_Command->GetSearchRules()->Evaluate(&task, GetStopEvent()) ? 1 : 0;
}

// An attribute counts only while its flag is set: with m_SkipHidden alone, an item that has just
// the system attribute is kept.
int QLX_RtfManager::IsSkippedItem(std::uint32_t attributes) const
{
    return (m_SkipHidden && (attributes & QLX_ATTR_HIDDEN)) || (m_SkipSystem && (attributes & QLX_ATTR_SYSTEM));
}

// Fills request and returns 1 when the caller should pass it on; 0 means nothing to queue, because
// the item is gone, skipped, recorded as an error or dealt with here. It goes by the item's
// present state on disk rather than by what the event said, as the item may have changed since.
// The request must come in cleared.
int QLX_RtfManager::ProcessChange(QLX_RtfChange *change, tagQLX_RTF_ACTION_REQUEST *request)
{
    std::uint32_t kind = 0, attributes = 0;
    std::uint64_t size = 0;
    char dest[4096];
    if (!BuildDestName(change->Path, change->RootLength, dest, sizeof dest)) {
        RecordTooLong(change);
        return 0;
    }
    std::uint32_t err = 0;
    switch (change->Action) {
    case QLX_CHANGE_ADDED:
    case QLX_CHANGE_MODIFIED:
        if (!QLX_GetFileProperties(change->Path, &kind, &attributes, &size, &err)) {
            // Not gone, but of no known kind (a directory of its path cannot
            // be searched): nothing was opened.
            if (!QLX_SyncWorker::IsGoneCode(err))
                RecordLostItem(change->Path, "Cannot Parse Directory", err);
            return 0;
        }
        if (IsSkippedItem(attributes))
            return 0;
        if (kind == QLX_KIND_FILE || kind == QLX_KIND_LINK) {
            request->Type = QLX_RTF_COPY_FILE;
            request->Size = size;
            // A write state describes a regular file's write session, so a link is passed on as
            // unknown even though it shares the copy action.
            request->WriteState = kind == QLX_KIND_FILE ? change->WriteState : QLX_WRITE_UNKNOWN;
            SetPath(request->SourcePath, change->Path);
            SetPath(request->DestPath, dest);
            return 1;
        }
        if (kind == QLX_KIND_DIR) {
            if (change->Action == QLX_CHANGE_MODIFIED) {
                // The directory's own metadata changed; a directory not yet
                // there gets it when it is made.
                if (m_DirMetaBits && PlatIsDir(dest))
                    QLX_SyncWorker::CopyDirMetaData(this, m_Command, m_DirMetaBits, change->Path, dest);
                return 0;
            }
            // Made all the same; what it holds cannot arrive, and no change
            // from inside it will come.
            if (!PlatCanList(change->Path, &err) && !QLX_SyncWorker::IsGoneCode(err))
                RecordLostItem(change->Path, "Cannot Parse Directory", err);
            request->Type = QLX_RTF_CREATE_DIR;
            SetPath(request->DestPath, dest);
        }
        return 1;
    case QLX_CHANGE_REMOVED:
        return RemovalRequest(dest, request);
    case QLX_CHANGE_RENAMED_OLD:
        // The old half of a rename only leaves its id and path with the monitor; the action is
        // made when the new half arrives.
        m_Monitor.SetRename(change->Id, change->Path);
        return 0;
    case QLX_CHANGE_RENAMED_NEW: {
        // The halves of a rename have adjacent ids, for example 41 for the old name and 42 for the
        // new. The first test is needed because 0xFFFFFFFF, which stands for no remembered name,
        // would wrap to 0 when 1 is added and match a change with id 0.
        bool paired = m_Monitor.GetRenameId() != 0xFFFFFFFF && m_Monitor.GetRenameId() + 1 == change->Id;
        if (!paired) {
            // Without its old name the item is new to the destination: copy
            // it rather than lose it.
            change->Action = QLX_CHANGE_ADDED;
            // The changed action sends this call into the added branch, so it recurses once only.
            // The original action is put back before returning because the record still belongs to
            // the caller.
            int result = ProcessChange(change, request);
            change->Action = QLX_CHANGE_RENAMED_NEW;
            return result;
        }
        char oldDest[4096];
        // The new half's root length is applied to the old path too, which relies on both names
        // lying below the same monitored root.
        int built = BuildDestName(m_Monitor.GetRenamePath(), change->RootLength, oldDest, sizeof oldDest);
        // Done only after the old path has been used, and before the returns below, so that the
        // remembered name cannot pair with a later change.
        m_Monitor.ResetRename();
        if (!built)
            return 0;
        // Moved on again or removed since: only the old name has to go.
        // Not examinable otherwise: the old copy stays, the new name is an error.
        if (!QLX_GetFileProperties(change->Path, &kind, &attributes, &size, &err)) {
            if (QLX_SyncWorker::IsGoneCode(err))
                return RemovalRequest(oldDest, request);
            RecordLostItem(change->Path, "Cannot Parse Directory", err);
            return 0;
        }
        if (IsSkippedItem(attributes))
            return 0;
        if (kind == QLX_KIND_DIR)
            request->Type = QLX_RTF_RENAME_DIR;
        else if (kind == QLX_KIND_FILE || kind == QLX_KIND_LINK)
            request->Type = QLX_RTF_RENAME_FILE;
        else
            return 1;
        request->Size = size;
        // For a rename, SourcePath is the old name inside the destination, not an item of the
        // source tree. When /src/a becomes /src/b, SourcePath is /dst/a, DestPath is /dst/b and
        // ItemPath is /src/b, the item to read if a copy is needed after all.
        SetPath(request->SourcePath, oldDest);
        SetPath(request->DestPath, dest);
        SetPath(request->ItemPath, change->Path);
        return 1;
    }
    default:
        return 1;
    }
}

// Adds an error for path unless this run has recorded that path before. The path alone is the key,
// so a second problem with another description or code is not added. The lock covers the set only
// and is released before the error is written.
void QLX_RtfManager::RecordLostItem(const char *path, const char *description, std::uint32_t code)
{
    try {
        std::lock_guard<std::mutex> hold(m_LostLock);
        if (!m_LostItems.insert(path).second)
            return;
    } catch (const std::bad_alloc &) {
        // Recorded again rather than not at all.
    }
    AddProcessError(m_Command, description, path, code, 0);
}

void QLX_RtfManager::RecordTooLong(const QLX_RtfChange *change)
{
    // Only an item that should arrive; one that goes was never copied.
    if (change->Action != QLX_CHANGE_ADDED && change->Action != QLX_CHANGE_MODIFIED &&
        change->Action != QLX_CHANGE_RENAMED_NEW)
        return;
    std::uint32_t kind = 0, err = 0;
    // Only a code that means gone drops the record; an item that cannot be examined for another
    // reason is still reported.
    if (!QLX_GetFileProperties(change->Path, &kind, nullptr, nullptr, &err) && QLX_SyncWorker::IsGoneCode(err))
        return;
    RecordLongName(change->Path, kind == QLX_KIND_DIR);
}

// Picks one cause in order: nothing if the directory is gone, the listing error if it cannot be
// read, and the monitor's own code only if it is readable but could not be watched.
void QLX_RtfManager::RecordUnwatched(const QLX_RtfChange *change)
{
    // Unreadable is the cause to name, as every other path that meets the
    // directory names it; gone since, nothing is lost.
    std::uint32_t err = 0;
    if (!PlatCanList(change->Path, &err)) {
        if (!QLX_SyncWorker::IsGoneCode(err))
            RecordLostItem(change->Path, "Cannot Parse Directory", err);
        return;
    }
    RecordLostItem(change->Path, "Cannot Monitor Source Directory", change->Code);
}

void QLX_RtfManager::RecordLongName(const char *path, bool directory)
{
    if (directory)
        RecordLostItem(path, "Directory Path Too Long", CBL_ERR_DIR_PATH_TOO_LONG);
    else
        RecordLostItem(path, "File Path Too Long", CBL_ERR_FILE_PATH_TOO_LONG);
}

// Lists the directory again to find which entries are too long, since the change carries only the
// directory's path.
void QLX_RtfManager::RecordLongNames(const QLX_RtfChange *change)
{
    // Such an item cannot be read by its path, nor carried by a record: it
    // never arrives.
    std::vector<PlatDirEntry> entries;
    std::uint32_t err = 0;
    if (!PlatListDir(change->Path, entries, &err)) {
        if (!QLX_SyncWorker::IsGoneCode(err))
            RecordLostItem(change->Path, "Cannot Parse Directory", err);
        return;
    }
    for (const PlatDirEntry &e : entries) {
        std::string path = PlatPathJoin(change->Path, e.Name);
        bool dir = e.Stat.Kind == PLAT_KIND_DIR;
        // A record's path buffer includes the terminator, so a path of exactly
        // QLX_CHANGE_PATH_SIZE characters is the first that does not fit. Shorter ones can travel
        // as ordinary changes, and items kept out of the run are not errors.
        if (path.size() < QLX_CHANGE_PATH_SIZE || IsSkipped(e.Name.c_str()) ||
            (dir && IsDirExcluded(path.c_str())) || m_ExcludeDirs.IsFileExcluded(path.c_str()))
            continue;
        RecordLongName(path.c_str(), dir);
    }
}

// Builds the deletion of dest. The source item is gone, so its kind is read from the destination,
// or else from the newest queued action that writes there. If a file is created and removed before
// its copy has run, dest does not exist yet, but the queued copy says file and a file deletion is
// queued behind it.
int QLX_RtfManager::RemovalRequest(const char *dest, tagQLX_RTF_ACTION_REQUEST *request)
{
    std::uint32_t kind = 0, attributes = 0;
    std::uint64_t size = 0;
    // The queue is read before the disk: an action that puts the item there
    // and ends between the two reads is then seen by one of them.
    std::uint32_t queued = m_ActionManager.GetQueuedType(dest);
    std::uint32_t err = 0;
    if (!QLX_GetFileProperties(dest, &kind, &attributes, &size, &err)) {
        // Not in the destination yet, but an action may be about to put it
        // there: the removal must follow it.
        if (queued == QLX_RTF_COPY_FILE || queued == QLX_RTF_RENAME_FILE) {
            kind = QLX_KIND_FILE;
        } else if (queued == QLX_RTF_CREATE_DIR || queued == QLX_RTF_RENAME_DIR) {
            kind = QLX_KIND_DIR;
        } else {
            // Not examinable is not gone: the copy may stay, and the run says so.
            if (!QLX_SyncWorker::IsGoneCode(err))
                RecordLostItem(dest, "Cannot Parse Directory", err);
            return 0;
        }
    } else if (IsSkippedItem(attributes)) {
        return 0;
    }
    if (kind == QLX_KIND_FILE || kind == QLX_KIND_LINK)
        request->Type = QLX_RTF_DELETE_FILE;
    else if (kind == QLX_KIND_DIR)
        request->Type = QLX_RTF_DELETE_DIR;
    else
        return 1;
    return SetPath(request->DestPath, dest) ? 1 : 0;
}

// Compares one directory with its destination and queues what differs. It looks at one level only:
// a subdirectory present on both sides is not entered here.
void QLX_RtfManager::RescanDirectory(QLX_RtfChange *change)
{
    char destDir[4096];
    if (!BuildDestName(change->Path, change->RootLength, destDir, sizeof destDir))
        return;
    std::vector<PlatDirEntry> source, dest;
    std::uint32_t err = 0;
    if (!GetSourceTree()->ListDir(m_Command->GetSourceDirectory(), change->Path, source, &err)) {
        if (!QLX_SyncWorker::IsGoneCode(err))
            RecordLostItem(change->Path, "Cannot Parse Directory", err);
        return;
    }
    // A destination that cannot be listed counts as empty, so no deletions come from it; source
    // entries are still checked one by one below.
    if (!QLX_FsdListing::ListSwept(destDir, dest, &err, "QLX_RtfManager", m_Command->GetDestDirectory()))
        dest.clear();
    std::set<std::string> names;
    tagQLX_RTF_ACTION_REQUEST *request = new (std::nothrow) tagQLX_RTF_ACTION_REQUEST;
    if (!request)
        return;
    for (const PlatDirEntry &e : source) {
        // Noted before the exclusions are tested. Otherwise an entry that is skipped here but
        // still in the source would look gone to the second loop.
        names.insert(e.Name);
        std::string from = PlatPathJoin(change->Path, e.Name);
        std::string to = PlatPathJoin(destDir, e.Name);
        bool dir = e.Stat.Kind == PLAT_KIND_DIR;
        if (IsSkipped(e.Name.c_str()) || (dir && IsDirExcluded(from.c_str())))
            continue;
        PlatStat st;
        bool present = PlatLstat(to.c_str(), &st, nullptr);
        // A directory only has to exist, while a file must agree in both size and modification
        // time. A file of 120 bytes on both sides whose times differ by one nanosecond is queued
        // again.
        if (dir ? present : (present && st.Size == e.Stat.Size && st.MtimeNs == e.Stat.MtimeNs))
            continue;
        QLX_RtfChange added;
        added.Action = QLX_CHANGE_ADDED;
        // The entry lies below the same root as the rescanned directory, so the same prefix length
        // holds for mapping its path.
        added.RootLength = change->RootLength;
        if (!SetPath(added.Path, from.c_str())) {
            // Cannot be read by its path, nor carried by a record: it never arrives.
            if (!m_ExcludeDirs.IsFileExcluded(from.c_str()))
                RecordLongName(from.c_str(), dir);
            continue;
        }
        ClearRequest(request);
        if (FilterChange(&added) && ProcessChange(&added, request))
            AddAction(request);
    }
    for (const PlatDirEntry &e : dest) {
        // An entry whose name the source listing holds is not deleted, even if it is of another
        // kind there.
        if (names.count(e.Name) || IsSkipped(e.Name.c_str()))
            continue;
        std::string from = PlatPathJoin(change->Path, e.Name);
        std::string to = PlatPathJoin(destDir, e.Name);
        bool dir = e.Stat.Kind == PLAT_KIND_DIR;
        QLX_RtfChange gone;
        gone.Action = QLX_CHANGE_REMOVED;
        gone.RootLength = change->RootLength;
        ClearRequest(request);
        if (!SetPath(gone.Path, from.c_str()) || !SetPath(request->DestPath, to.c_str())) {
            // Neither judged by the rules nor deleted: the copy stays, and
            // the run says so.
            if (!(dir && IsDirExcluded(from.c_str())) && !m_ExcludeDirs.IsFileExcluded(from.c_str()))
                RecordLongName(to.c_str(), dir);
            continue;
        }
        // What the rules or exclusions keep out of the run is left alone.
        if (!FilterChange(&gone))
            continue;
        // The listing already gives the kind, so the request is completed here without
        // RemovalRequest; whatever is not a directory, a link included, goes as a file.
        request->Type = dir ? QLX_RTF_DELETE_DIR : QLX_RTF_DELETE_FILE;
        AddAction(request);
    }
    delete request;
}

// Called on each pass while an initial sync is on, to resume a paused scan once the backlog is
// small and to finish a completed one.
void QLX_RtfManager::CheckScanner()
{
    std::uint32_t state = m_Scanner.GetState();
    std::uint32_t queued = m_ChangeQueue.GetCount();
    std::uint32_t pending = m_ActionManager.GetPendingCount();
    // The larger backlog decides, not the sum. With a limit of 100, 40 queued changes and 120
    // pending actions keep the scan paused; it resumes when both are at 100 or below.
    std::uint32_t m = queued > pending ? queued : pending;
    if (state == QLX_SCANNER_PAUSED && m <= m_Command->GetInitialSyncStartLimit()) {
        m_Scanner.Resume();
    } else if (state == QLX_SCANNER_RUNNING && m_Scanner.IsScanCompleted()) {
        m_Scanner.StopAll();
        QLX_GetReportFunction("QLX_RtfManager", __LINE__)(QLX_LEVEL_INFO, "%s - initial sync completed",
                                                          m_Command->GetName());
        // The next start need not walk the tree again, unless ThreadFunc sets this back to 1 at
        // the end because of sync errors.
        SetStoredInitialSync(0);
    }
}

// The life of one run on the manager thread: start the parts, turn changes into requests until
// stopped, then shut down and set the final status. Each failed start undoes the parts started
// before it.
std::uint32_t QLX_RtfManager::ThreadFunc()
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction("QLX_RtfManager", __LINE__);
    QLX_PerfCounter counter;
    int ok = 1;
    m_InitialSync = m_Command->GetInitialSync() ? 1 : 0;
    {
        std::lock_guard<std::mutex> hold(m_LostLock);
        // Paths reported in an earlier run must be reportable again in this one.
        m_LostItems.clear();
    }
    // Workers and the sweep come first so that the actions made from changes have takers.
    // StopWorkers is needed even if StartWorkers failed, since some workers may be running
    // already.
    if (!StartWorkers() || !m_ActionManager.StartProcess()) {
        StopWorkers();
        ok = 0;
    } else if (!m_Monitor.StartProcess(m_Command)) {
        m_ActionManager.StopProcess();
        StopWorkers();
        ok = 0;
    } else {
        // The scan starts after this wait, so that with the watches in place a change made behind
        // the scan's back still arrives through the monitor.
        m_Monitor.WaitWatching(kWatchWaitMs);
        if (m_InitialSync) {
            if (!m_Scanner.StartProcess(m_Command)) {
                m_ActionManager.StopProcess();
                m_Monitor.StopProcess();
                StopWorkers();
                ok = 0;
            } else {
                report(QLX_LEVEL_INFO, "%s - initial sync started", m_Command->GetName());
            }
        }
    }
    // A part of the run that could not start ends it here: said once, for all of them.
    if (!ok)
        AddStartError(kCannotStart);
    if (ok) {
        tagQLX_RTF_ACTION_REQUEST *request = new (std::nothrow) tagQLX_RTF_ACTION_REQUEST;
        QLX_Event *stop = GetStopEvent();
        while (request && stop->Wait(0) != QLX_WAIT_OK) {
            QLX_RtfChange *change = nullptr;
            if (m_ChangeQueue.GetChange(kChangeWaitMs, change) && change) {
                ClearRequest(request);
                // The three kinds tested first speak about a directory as a whole and bypass
                // FilterChange; their handlers apply exclusions to the entries themselves where
                // needed. Other changes must pass the filter before they are examined.
                if (change->Action == QLX_CHANGE_RESCAN_DIR)
                    RescanDirectory(change);
                else if (change->Action == QLX_RTF_CHANGE_UNWATCHED)
                    RecordUnwatched(change);
                else if (change->Action == QLX_RTF_CHANGE_LONG_NAMES)
                    RecordLongNames(change);
                else if (FilterChange(change) && ProcessChange(change, request))
                    AddAction(request);
                // Must stay after AddAction: GetPendingCount relies on a change being counted in
                // the queue until its action exists.
                m_ChangeQueue.ReleaseChange(change);
            }
            if (m_InitialSync)
                CheckScanner();
            double elapsed = counter.GetTime();
            // Time is added in slices instead of on each pass, and the counter restarts with each
            // slice so that none is counted twice.
            if (elapsed >= 200.0) {
                counter.Start();
                AddProcessTime((std::uint64_t)elapsed, m_TotalFiles.load());
            }
            if (FailIfMonitorEnded(m_Command, m_Monitor))
                break;
        }
        delete request;
        // Producers stop before the workers, so nothing new is queued during shutdown.
        // RecordPostponed comes after StopWorkers, when no worker can still postpone or finish an
        // action.
        m_Scanner.StopAll();
        m_Monitor.StopProcess();
        m_ActionManager.StopProcess();
        StopWorkers();
        // Files still waiting for their retry were not synchronised: the
        // run's errors say so.
        m_ActionManager.RecordPostponed(this, m_Command);
        if (!request)
            ok = 0;
        // Entries that failed are not in the destination: the next start
        // walks the tree again to bring them.
        if (m_InitialSync && GetSyncErrors())
            SetStoredInitialSync(1);
    }
    // Ordinary sync errors leave the run completed; only a part that could not start, a failed
    // allocation or a fatal error makes it failed.
    SetProcessStatus(ok && GetFatalErrors() == 0 ? QLX_PROCESS_COMPLETED : QLX_PROCESS_FAILED);
    return ok ? 1 : 0;
}

// Creates and starts the number of workers the command asks for. On failure it returns 0 and
// leaves those already listed running; ThreadFunc then calls StopWorkers.
int QLX_RtfManager::StartWorkers()
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction("QLX_RtfManager", __LINE__);
    std::uint32_t count = m_Command->GetSyncWorkers();
    for (std::uint32_t i = 0; i < count; ++i) {
        QLX_RtfWorker *worker = new (std::nothrow) QLX_RtfWorker(GetProductConfig(), GetUserConfig(), this);
        if (!worker || !worker->IsValid()) {
            report(QLX_LEVEL_ERROR, "QLX_RtfManager::StartWorkers: Cannot create sync worker - %" PRIu32, i);
            delete worker;
            return 0;
        }
        // Set before the thread starts, so the worker does not run without its id.
        worker->SetWorkerId(i);
        if (!worker->StartProcess()) {
            report(QLX_LEVEL_ERROR, "QLX_RtfManager::StartWorkers: Cannot start sync worker - %" PRIu32, i);
            delete worker;
            return 0;
        }
        try {
            m_Workers.push_back(worker);
        } catch (const std::bad_alloc &) {
            delete worker;
            return 0;
        }
        // Kept apart from the vector so that GetStatusInfo can read the number from another thread
        // without touching m_Workers.
        m_SyncThreads = (std::uint32_t)m_Workers.size();
    }
    return 1;
}

// Ends and deletes the workers. With an empty list it changes nothing, so the destructor can call
// it again after a finished run.
void QLX_RtfManager::StopWorkers()
{
    // Signal every thread first, then wait: one wait, not one per thread.
    for (QLX_RtfWorker *w : m_Workers)
        w->GetStopEvent()->Set();
    // A worker may be sleeping in WaitForWork on the action manager's condition, which its stop
    // event does not signal; without this it could sleep out its full time.
    m_ActionManager.Wake();
    for (QLX_RtfWorker *w : m_Workers) {
        w->StopAll();
        delete w;
    }
    m_Workers.clear();
    m_SyncThreads = 0;
}

/*
 * Keeps a destination tree in step with a source tree by turning monitored changes into directory
 * scans. The manager thread takes changes from the queue the monitor fills, folds them into a list
 * of dirty directories, and passes those that are due to the scan manager. Copies and deletions
 * travel as action records that circulate between a free ring and a pending ring emptied by the
 * workers. Init has to precede each StartProcess, because StopProcess deletes those records. The
 * dirty list has no lock and belongs to the manager thread while it runs; the counters that other
 * threads use are atomic.
 */
#include "engines/rtd/QLX_RtdManager.h"

#include "engines/QLX_SyncWorker.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/model/QLX_ConfigLockGuard.h"
#include "common/base/QLX_ConfigObj.h"
#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_PerfCounter.h"
#include "common/base/QLX_Report.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/base/QLX_Time.h"
#include "common/files/QLX_PathReroot.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_FsdListing.h"
#include "engines/QLX_SyncCompare.h"
#include "engines/QLX_SyncWorker.h"
#include "engines/rtd/QLX_RtdInitialSync.h"
#include "engines/rtd/QLX_RtdWorker.h"
#include "platform/PlatDir.h"

namespace {

// What a run that cannot start its monitoring says.
constexpr const char *kCannotStart = "Cannot Monitor Source Directory";

const char kName[] = "QLX_RtdManager";

}  // namespace

QLX_RtdManager::QLX_RtdManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                               QLX_ConfigObj *options)
    : QLX_SyncManager(productConfig, userConfig, options), m_Monitor(productConfig, userConfig, &m_ChangeQueue),
      m_ScanManager(productConfig, userConfig)
{
    m_Command = new (std::nothrow) QLX_SyncCommand(userConfig);
    Reset();
    // The monitor must learn of the source root's removal.
    GetSourceTree()->SetHoldWhileIdle(false);
    m_Valid = m_Command && m_Command->IsValid() && m_ChangeQueue.IsValid() && m_Monitor.IsValid() &&
              m_ScanManager.IsValid() && m_PendingRing.IsValid() && m_FreeRing.IsValid();
}

QLX_RtdManager::~QLX_RtdManager()
{
    if (IsRunning())
        StopProcess(nullptr, 0);
    // Also joins a thread that ended by itself, for which the branch above was not taken; ClearAll
    // must not run beside it.
    Unlock(kName);
    ClearAll();
    delete m_Command;
}

void QLX_RtdManager::Reset()
{
    m_TotalActions.store(0);
    m_ReleasedActions.store(0);
    m_TotalDirs.store(0);
    m_TotalFiles.store(0);
    m_TotalSpace.store(0);
    SetProcessTime(0);
    SetFilesPerSec(0.0);
    SetConsErrors(0);
    SetFatalErrors(0);
    SetAbortDescription("");
    m_ProcessLog.Clear();
    SetProcessStatus(QLX_PROCESS_IDLE);
}

// Frees the records found in the two rings. One still held by a worker is in neither, so the
// workers have to be stopped first.
void QLX_RtdManager::ClearAll()
{
    QLX_RtdAction *action = nullptr;
    while (m_PendingRing.Take(action, 0))
        delete action;
    while (m_FreeRing.Take(action, 0))
        delete action;
    m_Dirty.clear();
    m_Free.clear();
    // The index holds iterators into m_Dirty, so it must not outlive the entries cleared above.
    m_DirtyIndex.clear();
    m_DirtyCount.store(0);
    m_ChangeQueue.ClearAll();
    m_ExcludeDirs.ClearAll();
}

// Unlike Reset, this leaves the process status, the process log and the files-per-second figure as
// they are.
int QLX_RtdManager::ResetProcess()
{
    m_TotalActions.store(0);
    m_ReleasedActions.store(0);
    m_TotalDirs.store(0);
    m_TotalFiles.store(0);
    m_TotalSpace.store(0);
    SetProcessTime(0);
    SetConsErrors(0);
    SetFatalErrors(0);
    SetAbortDescription("");
    return 1;
}

int QLX_RtdManager::Init(QLX_SyncCommand *command)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction(kName, __LINE__);
    if (IsRunning()) {
        report(QLX_LEVEL_ERROR, "QLX_RtdManager::Init: already running");
        return 0;
    }
    Unlock(kName);  // a previous run's thread ended by itself: join it
    Reset();
    ClearAll();
    if (!command || !m_Command || !m_Command->SetContent(command)) {
        report(QLX_LEVEL_ERROR, "QLX_RtdManager::Init: cannot copy sync command - %s", command ? command->GetName() : "");
        SetProcessStatus(QLX_PROCESS_FAILED);
        return 0;
    }
    if (!ValidateSyncCommand(m_Command, QLX_COMMAND_RTD)) {
        SetProcessStatus(QLX_PROCESS_FAILED);
        return 0;
    }
    char root[4096];
    // A root that cannot be normalized is kept as an empty string. That switches the metadata bits
    // below off and makes BuildDestName fall back to the destination as the command spells it.
    m_SourceRoot = QLX_NormalizePath(m_Command->GetSourceDirectory(), root, sizeof root, 1) ? root : "";
    m_DestRoot = QLX_NormalizePath(m_Command->GetDestDirectory(), root, sizeof root, 1) ? root : "";
    // Directory metadata is left out in preview, in sync modes above 2 and without usable roots.
    // The file bits below do not depend on the mode.
    m_DirMetaBits = m_Command->GetPreviewMode() || m_Command->GetSyncMode() > 2 || m_SourceRoot.empty() ||
                            m_DestRoot.empty()
                        ? 0
                        : QLX_SyncWorker::DirMetaDataFlags(m_Command->GetCopyMetaData());
    m_FileMetaBits = m_Command->GetPreviewMode() || m_SourceRoot.empty() || m_DestRoot.empty()
                         ? 0
                         : QLX_SyncWorker::FileMetaDataFlags(m_Command->GetCopyMetaData());
    m_Record.Open(nullptr, kName);  // an earlier run's, unsaved, is dropped
    ClearDeletions();
    {
        std::lock_guard<std::mutex> hold(m_RecordedLock);
        // A new run reports an item again even if the run before it already did.
        m_Recorded.clear();
    }
    if (!m_ExcludeDirs.SetExcludeDirs(*m_Command->GetExcludeDirs())) {
        report(QLX_LEVEL_ERROR, "QLX_RtdManager::Init: cannot init exclude directories");
        return 0;
    }
    m_HasRules = 0;
    QLX_SearchRuleList *rules = m_Command->GetSearchRules();
    if (rules && rules->GetRuleCount() != 0) {
        // The copy made by SetContent is complete; reading the rules again
        // from the option object would replace them with whatever it holds.
        char why[256];
        if (!rules->IsValid(why, sizeof why)) {
            report(QLX_LEVEL_ERROR, "QLX_RtdManager::Init: cannot init file matching rules");
            return 0;
        }
        m_HasRules = 1;
    }
    if (!InitActionQueue())
        return 0;
    if (!m_ScanManager.Init(this)) {
        report(QLX_LEVEL_ERROR, "QLX_RtdManager::Init: cannot init sync scan manager.");
        return 0;
    }
    return 1;
}

// Creates all action records up front, so the queue length also bounds the actions under way: with
// a length of 500, a 501st request waits in GetEmptyAction. After a failure the records already
// made stay in the free ring until the next ClearAll.
int QLX_RtdManager::InitActionQueue()
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction(kName, __LINE__);
    std::uint32_t count = m_Command->GetActionQueueLength();
    for (std::uint32_t i = 0; i < count; ++i) {
        QLX_RtdAction *action = new (std::nothrow) QLX_RtdAction();
        if (!action) {
            report(QLX_LEVEL_ERROR, "QLX_RtdManager::InitActionQueue: cannot create action object");
            return 0;
        }
        if (!m_FreeRing.Put(action)) {
            report(QLX_LEVEL_ERROR, "QLX_RtdManager::InitActionQueue: cannot add action object");
            delete action;
            return 0;
        }
    }
    return 1;
}

int QLX_RtdManager::StartProcess()
{
    if (IsRunning()) {
        QLX_GetReportFunction(kName, __LINE__)(QLX_LEVEL_ERROR, "QLX_RtdManager::StartProcess: already running");
        return 0;
    }
    ClearPause();
    Unlock(kName);
    // Set before the thread is launched. Set afterwards, it could overwrite the final status of a
    // thread that failed at once.
    SetProcessStatus(QLX_PROCESS_RUNNING);
    if (!Lock("QLX_RtdManager::StartProcess")) {
        SetProcessStatus(QLX_PROCESS_FAILED);
        AddStartError(kCannotStart);
        return 0;
    }
    return 1;
}

int QLX_RtdManager::StopProcess(char *buffer, std::uint32_t length)
{
    // Both have to be false: the run may be over while its thread still needs joining.
    if (!IsRunning() && !QLX_ThreadObj::IsRunning())
        return 1;
    EndPause();
    // ThreadFunc stops the monitor, the scan manager and the workers before it returns, so after
    // this join none of them uses the lists any more.
    Unlock("QLX_RtdManager::StopProcess");
    // Written before ClearAll, which would leave nothing to count. With 3 dirty and 5 spare
    // entries, MEM is 8 times the entry size; the text held by their strings is not included.
    if (buffer && length)
        std::snprintf(buffer, length, "TA=%" PRIu32 ", DSL=%" PRIu32 ", DSI=%" PRIu32 ", MEM=%" PRIu64,
                      m_TotalActions.load(), m_DirtyCount.load(), (std::uint32_t)m_Free.size(),
                      (std::uint64_t)((m_Dirty.size() + m_Free.size()) * sizeof(tagQLX_RTD_DIR_STATUS)));
    ClearAll();
    return 1;
}

// Adds up the stages a change passes through. With 2 dirty directories, 5 queued changes, 10
// actions counted of which 7 are released, and 1 pending scan, the result is 2 + 5 + 3 + 1 = 11.
// The counters are read one after another, so under load this is an estimate.
std::uint32_t QLX_RtdManager::GetPendingWork()
{
    return m_DirtyCount.load() + m_ChangeQueue.GetCount() + (m_TotalActions.load() - m_ReleasedActions.load()) +
           m_ScanManager.GetPendingScans();
}

// Counts a running initial walk as one more item, so the total does not drop to 0 between two of
// its directories. The walk's own throttle must use GetPendingWork: it would otherwise wait for
// itself when the start limit is 0.
std::uint32_t QLX_RtdManager::GetPendingCount() { return GetPendingWork() + m_InitialWalking.load(); }

int QLX_RtdManager::GetStatusInfo(QLX_ConfigObj *status)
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
    status->AddField("SyncErrors", GetSyncErrors());
    return 1;
}

int QLX_RtdManager::IsDirItem(const char *path) const
{
    // The two roots are tested for existence alone, other paths for being a directory. The match
    // is exact, so path has to be spelled like the normalized root.
    if (m_SourceRoot == path || m_DestRoot == path)
        return QLX_IsPathExists(path);
    return PlatIsDir(path) ? 1 : 0;
}

// Negative means the item could not be examined, 0 that it is no directory, positive that it is
// one. Callers must keep the first two apart.
int QLX_RtdManager::ExamineDir(const char *path, std::uint32_t *err) const
{
    return QLX_SyncWorker::ExamineDir(path, m_SourceRoot == path || m_DestRoot == path, err);
}

int QLX_RtdManager::ParseDir(const char *dir, QLX_FsdListing *listing, std::uint32_t *err, const char *reporter,
                             const char *treeRoot)
{
    if (!listing->Parse(dir, err, reporter, treeRoot))
        return 0;
    // Names are read without search rights; their items are not, and
    // would pass for missing.
    if (PlatCanList(dir, err))
        return 1;
    // Emptied so that no caller can work with names whose items could not be read.
    listing->Clear();
    return 0;
}

int QLX_RtdManager::ParseSourceDir(const char *dir, QLX_FsdListing *listing, std::uint32_t *err,
                                   const char *reporter)
{
    // A null root is passed on when there is no command object.
    const char *root = m_Command ? m_Command->GetSourceDirectory() : nullptr;
    if (!listing->ParseSource(GetSourceTree(), root, dir, err, reporter))
        return 0;
    if (PlatCanList(dir, err))
        return 1;
    listing->Clear();
    return 0;
}

// Remembers what has been reported for the length of a run. The key joins description, path and
// name but not the code, so the same item failing with another code is not reported again. The
// name goes into the key alone; the error shows the path.
void QLX_RtdManager::RecordItemOnce(const char *description, const char *path, const std::string &name,
                                    std::uint32_t code)
{
    {
        std::lock_guard<std::mutex> hold(m_RecordedLock);
        try {
            if (!m_Recorded.insert(std::string(description) + '\n' + path + '/' + name).second)
                return;
        } catch (const std::bad_alloc &) {
            // Recorded again rather than not at all.
        }
    }
    // Called with the lock released, so reporting does not hold up other threads that record
    // items.
    AddProcessError(m_Command, description, path, code, 0);
}

int QLX_RtdManager::MatchRules(const char *directory, const QLX_FsdEntry &entry, QLX_Event *stop)
{
    return m_HasRules ? QLX_MatchEntryRules(m_Command, directory, entry, stop) : 1;
}

// ---- Actions

int QLX_RtdManager::GetEmptyAction(QLX_RtdAction **action, std::uint32_t *code)
{
    // Waits in steps of 100 ms until ReleaseAction gives a record back, which slows the caller
    // down to the pace of the workers.
    for (;;) {
        QLX_RtdAction *got = nullptr;
        if (m_FreeRing.Take(got, 100)) {
            got->Reset();
            // Read and not reserved: two callers at the same time can get the same Id, so it must
            // not serve as a unique key.
            got->Id = m_TotalActions.load();
            *action = got;
            return 1;
        }
        // A run that is not going (or stops) never frees a record.
        if (GetStopEvent()->Wait(0) == QLX_WAIT_OK || !IsRunning()) {
            *code = CBL_ERR_STOPPED_WAITING;
            return 0;
        }
    }
}

int QLX_RtdManager::QueueAction(const char *opName, std::uint32_t type, const char *source, const char *dest,
                                std::uint32_t levels, std::uint64_t size, std::uint32_t *code)
{
    QLX_RtdAction *action = nullptr;
    if (!GetEmptyAction(&action, code))
        return 0;
    action->Type = type;
    action->Levels = levels;
    // Null becomes an empty string, and a path longer than 4095 characters is cut to fit.
    std::snprintf(action->Source, sizeof action->Source, "%s", source ? source : "");
    std::snprintf(action->Dest, sizeof action->Dest, "%s", dest ? dest : "");
    action->Size = size;
    {
        // If the action were counted after Put, a fast worker could release it first, and
        // GetPendingWork would compute 0 - 1, which is 4294967295 in 32 bits.
        std::lock_guard<std::mutex> hold(m_PendingLock);
        // Counted first, so the pending count never misses an action that
        // a worker already holds.
        m_TotalActions.fetch_add(1);
        if (m_PendingRing.Put(action))
            return 1;
        m_TotalActions.fetch_sub(1);
    }
    // An overflow leaves code untouched, unlike a stop while waiting, so the return value alone
    // tells the caller of this failure.
    QLX_GetReportFunction(kName, __LINE__)(QLX_LEVEL_ERROR, "QLX_RtdManager::%s: action queue overflow", opName);
    action->Reset();
    // Put back directly and not through ReleaseAction, which would raise the released count for an
    // action no longer in the total.
    m_FreeRing.Put(action);
    return 0;
}

// As with the three calls below, 1 means the action was queued, not that it has been carried out.
// Each may block while no free record is left.
int QLX_RtdManager::CopyDir(const char *source, const char *dest, std::uint32_t levels, std::uint32_t *code)
{
    return QueueAction("CopyDir", QLX_RTD_COPY_DIR, source, dest, levels, 0, code);
}

int QLX_RtdManager::DeleteDir(const char *dest, std::uint32_t *code)
{
    return QueueAction("DeleteDir", QLX_RTD_DELETE_DIR, "", dest, 0xFFFFFFFF, 0, code);
}

int QLX_RtdManager::CopyFile(const char *source, const char *dest, std::uint64_t size, std::uint32_t *code)
{
    return QueueAction("CopyFile", QLX_RTD_COPY_FILE, source, dest, 0xFFFFFFFF, size, code);
}

int QLX_RtdManager::DeleteFile(const char *dest, std::uint64_t size, std::uint32_t *code)
{
    return QueueAction("DeleteFile", QLX_RTD_DELETE_FILE, "", dest, 0xFFFFFFFF, size, code);
}

int QLX_RtdManager::GetAction(QLX_RtdAction **action, std::uint32_t timeoutMs)
{
    QLX_RtdAction *got = nullptr;
    // The idle count brackets the wait, so TryCopyFile can see how many workers are waiting for
    // something to do at that moment.
    m_IdleWorkers.fetch_add(1);
    int taken = m_PendingRing.Take(got, timeoutMs);
    m_IdleWorkers.fetch_sub(1);
    if (!taken)
        return 0;
    *action = got;
    return 1;
}

int QLX_RtdManager::TryCopyFile(const char *source, const char *dest, std::uint64_t size)
{
    // Only for a worker that would otherwise sit idle: a busy engine keeps
    // the files of a directory with the worker that lists it; a long copy
    // is queued even with every worker busy.
    if (!QueuesFileCopy(m_PendingRing.GetCount(), size, m_Command->GetSyncWorkers(), m_IdleWorkers.load()))
        return 0;
    QLX_RtdAction *action = nullptr;
    // Takes a record without waiting. Workers release the records, so workers blocked here could
    // end up waiting for one another. On 0 the file is still the caller's to copy.
    if (!m_FreeRing.Take(action, 0) || !action)
        return 0;
    action->Reset();
    action->Type = QLX_RTD_COPY_FILE;
    std::snprintf(action->Source, sizeof action->Source, "%s", source);
    std::snprintf(action->Dest, sizeof action->Dest, "%s", dest);
    action->Size = size;
    {
        std::lock_guard<std::mutex> hold(m_PendingLock);
        // fetch_add returns the count before this action, so the Id follows the same numbering as
        // in GetEmptyAction.
        action->Id = m_TotalActions.fetch_add(1);
        if (m_PendingRing.Put(action))
            return 1;
        m_TotalActions.fetch_sub(1);
    }
    action->Reset();
    m_FreeRing.Put(action);
    return 0;
}

int QLX_RtdManager::ReleaseAction(QLX_RtdAction *action)
{
    if (!action)
        return 0;
    // Reset before Put, because once the record is in the free ring another thread may already be
    // filling it.
    action->Reset();
    if (!m_FreeRing.Put(action)) {
        QLX_GetReportFunction(kName, __LINE__)(QLX_LEVEL_ERROR,
                                               "QLX_RtdManager::ReleaseAction: cannot add action to the empty queue");
        delete action;
        // The record is lost to the pool, but its action is finished. Without this count the
        // pending work would never return to 0.
        m_ReleasedActions.fetch_add(1);
        return 0;
    }
    m_ReleasedActions.fetch_add(1);
    return 1;
}

// ---- Workers

int QLX_RtdManager::StartWorkers()
{
    // On failure the workers started so far keep running; the caller has to call StopWorkers, as
    // ThreadFunc does.
    std::uint32_t count = m_Command->GetSyncWorkers();
    for (std::uint32_t i = 0; i < count; ++i) {
        QLX_RtdWorker *worker = new (std::nothrow) QLX_RtdWorker(this);
        if (!worker || !worker->IsValid()) {
            QLX_GetReportFunction(kName, __LINE__)(
                QLX_LEVEL_ERROR, "QLX_RtdManager::StartWorkers: Cannot create sync worker - %" PRIu32, i);
            delete worker;
            return 0;
        }
        worker->SetWorkerId(i);
        if (!worker->StartProcess()) {
            QLX_GetReportFunction(kName, __LINE__)(
                QLX_LEVEL_ERROR, "QLX_RtdManager::StartWorkers: Cannot start sync worker - %" PRIu32, i);
            delete worker;
            return 0;
        }
        try {
            m_Workers.push_back(worker);
        } catch (const std::bad_alloc &) {
            delete worker;
            return 0;
        }
        // Published after each start, so GetStatusInfo can report the number without touching the
        // vector.
        m_SyncThreads.store((std::uint32_t)m_Workers.size());
    }
    return 1;
}

int QLX_RtdManager::StopWorkers()
{
    // Signalling first makes the whole stop last about as long as the slowest worker, instead of
    // the sum of all of them.
    for (QLX_RtdWorker *worker : m_Workers)
        worker->GetStopEvent()->Set();  // all stop at once, then each is joined
    for (QLX_RtdWorker *worker : m_Workers) {
        worker->StopAll();
        delete worker;
    }
    m_Workers.clear();
    m_SyncThreads.store(0);
    return 1;
}

// ---- Dirty directories

int QLX_RtdManager::BuildSourceDirName(const char *destDir, char *buffer) const
{
    // The reverse of BuildDestName. Here and there, buffer must hold 4096 bytes.
    return QLX_RerootToSource(m_SourceRoot.c_str(), m_DestRoot.c_str(), destDir, buffer, 4096);
}

// Swaps the root at the front of path for the destination root: with a rootLength of 4 and the
// destination root /dst, /src/a/b becomes /dst/a/b. The caller has to make sure that rootLength
// fits path.
int QLX_RtdManager::BuildDestName(const char *path, std::uint32_t rootLength, char *buffer)
{
    const char *root = m_DestRoot.empty() ? m_Command->GetDestDirectory() : m_DestRoot.c_str();
    return QLX_RerootToDest(path, rootLength, root, buffer, 4096);
}

int QLX_RtdManager::BuildScanDirNames(const QLX_RtdChange *change, char *sourceDir, char *destDir)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction(kName, __LINE__);
    // A rescan names the directory itself, while other changes name an item whose parent has to be
    // scanned: a change to /src/a/f.txt marks /src/a.
    if (change->Action == QLX_CHANGE_RESCAN_DIR) {
        std::snprintf(sourceDir, 4096, "%s", change->Path);
    } else {
        const char *name = QLX_GetFileName(change->Path);
        if (!name || !*name) {
            report(QLX_LEVEL_ERROR, "QLX_RtdManager::BuildScanDirNames: source file name is empty");
            return 0;
        }
        if (!QLX_GetDirName(change->Path, sourceDir, 4096)) {
            report(QLX_LEVEL_ERROR, "QLX_RtdManager::BuildScanDirNames: cannot get source file directory name");
            return 0;
        }
    }
    if (!BuildDestName(sourceDir, change->RootLength, destDir)) {
        report(QLX_LEVEL_ERROR, "QLX_RtdManager::BuildScanDirNames: cannot get source file directory name");
        return 0;
    }
    return 1;
}

// Finds the dirty entry for sourceDir or makes one, so many changes in one directory share one
// scan. The pointer handed out is good until CheckDirStatus moves the entry to the free list.
int QLX_RtdManager::GetDirStatus(const char *sourceDir, const char *destDir, tagQLX_RTD_DIR_STATUS **entry)
{
    try {
        auto found = m_DirtyIndex.find(sourceDir);
        if (found != m_DirtyIndex.end()) {
            *entry = &*found->second;
            return 1;
        }
        if (m_Free.empty())
            m_Free.emplace_back();
        // Splicing moves the list node without copying it, so iterators kept in the index stay
        // valid. A recycled node still holds its old values, which is why each field is set anew
        // below.
        m_Dirty.splice(m_Dirty.end(), m_Free, m_Free.begin());
        auto it = std::prev(m_Dirty.end());
        it->SourceDir = sourceDir;
        it->DestDir = destDir;
        it->ChangeCount = 0;
        it->LastChangeTime = 0;
        // Applied to new entries alone. An entry that ProcessChange has widened to the whole tree
        // keeps that depth until it is scanned.
        it->Levels = m_Command->GetSyncLevels();
        m_DirtyIndex.emplace(it->SourceDir, it);
        m_DirtyCount.store((std::uint32_t)m_Dirty.size());
        *entry = &*it;
        return 1;
    } catch (const std::bad_alloc &) {
        QLX_GetReportFunction(kName, __LINE__)(
            QLX_LEVEL_ERROR, "QLX_RtdManager::GetDirStatus: cannot add item to the dir status list");
        return 0;
    }
}

void QLX_RtdManager::RecordUnwatched(const QLX_RtdChange *change)
{
    // Unreadable is the cause to name, as the walk and the copies name it
    // (one error, not two); gone since, nothing is lost.
    std::uint32_t err = 0;
    if (!PlatCanList(change->Path, &err)) {
        if (!QLX_SyncWorker::IsGoneCode(err))
            RecordItemOnce("Cannot Parse Directory", change->Path, "", err);
        return;
    }
    // The directory can be listed, so the monitor's own code is the cause to report.
    RecordItemOnce("Cannot Monitor Source Directory", change->Path, "", change->Code);
}

void QLX_RtdManager::ProcessChange(const QLX_RtdChange *change)
{
    if (change->Action == QLX_RTD_CHANGE_UNWATCHED) {
        RecordUnwatched(change);
        return;
    }
    char sourceDir[4096], destDir[4096];
    tagQLX_RTD_DIR_STATUS *entry = nullptr;
    if (!BuildScanDirNames(change, sourceDir, destDir) || !GetDirStatus(sourceDir, destDir, &entry))
        return;
    entry->ChangeCount += 1;
    // Each change restarts the quiet period, so a directory still being written to is not scanned
    // too early.
    entry->LastChangeTime = change->Time;
    if (change->Action == QLX_CHANGE_RESCAN_DIR) {
        // With a limit of 50 the count becomes 51, which passes the test in CheckDirStatus however
        // recent the change is.
        entry->ChangeCount = m_Command->GetSyncPendingChanges() + 1;  // due at the next check
    } else if (change->Action == QLX_CHANGE_ADDED || change->Action == QLX_CHANGE_RENAMED_NEW) {
        // Not examinable is not a file: nothing is decided on the item.
        std::uint32_t err = 0;
        int dir = ExamineDir(change->Path, &err);
        if (dir < 0)
            RecordItemOnce("Cannot Parse Directory", change->Path, "", err);
        // For a plain file the entry made above is enough: the scan of its parent directory picks
        // the file up.
        if (dir <= 0)
            return;
        // A directory that appeared brings its whole tree.
        entry->Levels = 0xFFFFFFFF;
        // A renamed one gives no records for what lies inside it, and a
        // deeper change may already have made parts of it in the
        // destination: every directory of it is compared.
        if (change->Action == QLX_CHANGE_RENAMED_NEW)
            MarkTree(change->Path, change->RootLength, change->Time);
    }
}

// Marks path and each directory found below it as dirty to full depth. It keeps its own stack
// instead of recursing, so a deep tree cannot exhaust the thread's stack.
void QLX_RtdManager::MarkTree(const char *path, std::uint32_t rootLength, std::uint64_t time)
{
    std::vector<std::string> stack{path};
    std::vector<PlatDirEntry> entries;
    char dest[4096];
    while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        // Skipping a directory here also skips everything below it, since its children are never
        // pushed.
        if (IsDirExcluded(dir.c_str()) || !BuildDestName(dir.c_str(), rootLength, dest))
            continue;
        tagQLX_RTD_DIR_STATUS *entry = nullptr;
        if (GetDirStatus(dir.c_str(), dest, &entry)) {
            entry->ChangeCount += 1;
            entry->LastChangeTime = time;
            entry->Levels = 0xFFFFFFFF;
        }
        entries.clear();
        std::uint32_t err = 0;
        // The directory itself is already marked and will be scanned; just its subdirectories are
        // not reached.
        if (!PlatListDir(dir.c_str(), entries, &err))
            continue;
        // Links have a kind of their own, so the descent does not follow them and cannot be led in
        // a circle by one.
        for (const PlatDirEntry &e : entries)
            if (e.Stat.Kind == PLAT_KIND_DIR)
                stack.push_back(PlatPathJoin(dir, e.Name));
    }
}

int QLX_RtdManager::CheckDirStatus()
{
    if (m_Dirty.empty())
        return 1;
    std::uint64_t now = QLX_GetAbsTime();
    std::uint32_t pendingTime = m_Command->GetSyncPendingTime();
    std::uint32_t pendingChanges = m_Command->GetSyncPendingChanges();
    for (auto it = m_Dirty.begin(); it != m_Dirty.end();) {
        // A change time ahead of now counts as 0 instead of wrapping around. A difference of
        // 5000000 gives 500, which is due if the pending time is 499 or less.
        std::uint64_t quiet = now > it->LastChangeTime ? (now - it->LastChangeTime) / 10000 : 0;
        // The first test waits for a burst of changes to end. The second keeps a directory that
        // never falls quiet from waiting for ever: with a limit of 100, the 101st change makes it
        // due.
        if ((std::uint32_t)quiet > pendingTime || it->ChangeCount > pendingChanges) {
            m_ScanManager.ScanDirectory(it->SourceDir.c_str(), it->DestDir.c_str(), it->Levels);
            // Out of the index before the entry is recycled, so a later change to this directory
            // starts a new entry.
            m_DirtyIndex.erase(it->SourceDir);
            // Taken before the splice: afterwards the iterator belongs to the free list, and
            // stepping it would leave the dirty list.
            auto next = std::next(it);
            m_Free.splice(m_Free.end(), m_Dirty, it);
            it = next;
        } else {
            ++it;
        }
    }
    m_DirtyCount.store((std::uint32_t)m_Dirty.size());
    return 1;
}

// ---- Manager thread

void QLX_RtdManager::CheckInitialSync(QLX_RtdInitialSync *initial)
{
    // StopProcess below changes the state, so the completion steps run once although this is
    // called on each pass of the loop.
    if (initial->GetState() != QLX_RUN_ACTIVE || !initial->IsComplete())
        return;
    initial->StopProcess();
    m_InitialWalking.store(0);
    QLX_GetReportFunction(kName, __LINE__)(QLX_LEVEL_INFO, "%s - initial sync completed", m_Command->GetName());
    // Switches the stored setting off so that the next start does not walk again; ThreadFunc turns
    // it back on if the run had errors.
    SetStoredInitialSync(0);
}

std::uint32_t QLX_RtdManager::ThreadFunc()
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction(kName, __LINE__);
    // May be null when memory is short. That ends the run just when an initial sync is wanted, so
    // each use below checks the pointer.
    std::unique_ptr<QLX_RtdInitialSync> initial(new (std::nothrow)
                                                    QLX_RtdInitialSync(GetProductConfig(), GetUserConfig()));
    QLX_PerfCounter counter;
    QLX_Event *stop = GetStopEvent();
    int ok = 1;
    int initialOn = m_Command->GetInitialSync() ? 1 : 0;
    m_Record.Open(m_Command, kName, m_SourceRoot.c_str(), m_DestRoot.c_str());
    m_RecordChanges.store(0);
    QLX_PerfCounter sinceSaved;
    // Started from the consuming end: workers first, then the scan manager, then the monitor, so
    // that work finds its taker ready. StopWorkers in the failure branch also clears up after a
    // partial start.
    if (!StartWorkers() || !m_ScanManager.StartProcess()) {
        StopWorkers();
        ok = 0;
    } else if (!m_Monitor.StartProcess(m_Command, m_Command->GetSourceDirectory(), 0)) {
        m_ScanManager.StopProcess();
        StopWorkers();
        ok = 0;
    } else {
        // Watches first, so that nothing changed during the walk is missed.
        while (!m_Monitor.WaitWatching(100) && stop->Wait(0) != QLX_WAIT_OK &&
               m_Monitor.GetState() == QLX_MONITOR_RUNNING) {
        }
    }
    if (ok && initialOn) {
        if (initial && initial->Init(this) && initial->StartProcess()) {
            m_InitialWalking.store(1);
            report(QLX_LEVEL_INFO, "%s - initial sync started", m_Command->GetName());
        } else {
            m_Monitor.StopProcess();
            m_ScanManager.StopProcess();
            StopWorkers();
            ok = 0;
        }
    }
    // A part of the run that could not start ends it here: said once, for all of them.
    if (!ok)
        AddStartError(kCannotStart);
    if (ok) {
        while (stop->Wait(0) != QLX_WAIT_OK) {
            QLX_RtdChange *change = nullptr;
            // One pass handles at most 1001 changes, this one and up to 1000 in the drain below,
            // so a steady flood cannot hold off the dirty check or the stop test. When idle, the
            // wait limits the loop to about ten passes a second.
            if (m_ChangeQueue.GetChange(100, change)) {
                ProcessChange(change);
                // Released after ProcessChange has returned, as it reads the path straight from
                // the record.
                m_ChangeQueue.ReleaseChange(change);
                // Drain what is there before the next check.
                for (int n = 0; n < 1000 && m_ChangeQueue.GetChange(0, change); ++n) {
                    ProcessChange(change);
                    m_ChangeQueue.ReleaseChange(change);
                }
            }
            double elapsed = counter.GetTime();
            if (elapsed >= 200.0) {
                CheckDirStatus();
                counter.Start();
                AddProcessTime((std::uint64_t)elapsed, m_TotalFiles.load());
            }
            if (initialOn && initial)
                CheckInitialSync(initial.get());
            // A run has no end of its own: what it learnt is kept now and
            // then, so that a crash loses little of it.
            if (m_Record.IsOpen() && m_RecordChanges.load() && sinceSaved.GetTime() >= 5000.0) {
                // Cleared before the save: a note that a worker makes during it then counts
                // towards the next save instead of being forgotten.
                m_RecordChanges.store(0);
                sinceSaved.Start();
                m_Record.Save(false);
            }
            if (FailIfMonitorEnded(m_Command, m_Monitor))
                break;
        }
        if (initial)
            initial->StopProcess();
        m_InitialWalking.store(0);
        // The walk above and the monitor go first, as they feed the scan manager. The workers go
        // last, so that a thread waiting in GetEmptyAction can still be given a record.
        m_Monitor.StopProcess();
        m_ScanManager.StopProcess();
        StopWorkers();
        // Entries that failed are not in the destination: the next start
        // walks the tree again to bring them.
        if (initialOn && GetSyncErrors())
            SetStoredInitialSync(1);
        // Never complete: only scanned directories were seen.
        if (GetFatalErrors() == 0)
            m_Record.Close(false, kName);
    }
    // Errors on single items do not make the run a failure, just a failed start or a fatal error
    // does. The status is set last because GetEmptyAction gives up once the run no longer counts
    // as running.
    SetProcessStatus(ok && GetFatalErrors() == 0 ? QLX_PROCESS_COMPLETED : QLX_PROCESS_FAILED);
    return ok ? 1 : 0;
}

void QLX_RtdManager::NoteInStep(const char *path, std::uint32_t kind, std::uint64_t size,
                                std::int64_t mtimeNs, bool withParents)
{
    if (!m_Record.IsOpen())
        return;
    m_Record.NoteInStep(path, kind, size, mtimeNs, withParents, QLX_SyncRecord::EITHER_SIDE);
    // Raised after the note is made. If a save falls between the two, the cost is one more save
    // and no note is lost.
    m_RecordChanges.fetch_add(1);
}

void QLX_RtdManager::NoteDeleted(const char *path, int directory)
{
    // Without an open record the deletion is not listed either, since AddDeletion below is skipped
    // as well.
    if (!m_Record.IsOpen())
        return;
    m_Record.NoteRemoved(path, QLX_SyncRecord::EITHER_SIDE);
    m_RecordChanges.fetch_add(1);
    AddDeletion(path, directory);
}

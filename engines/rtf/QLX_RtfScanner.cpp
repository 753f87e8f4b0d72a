/*
 * Walks the source tree for the initial sync and queues a change record for items whose copy is
 * not yet at the destination. StartProcess prepares the root and starts the walk, which hands its
 * items to OnItem through ScanCallback. OnItem pauses the walk when the backlog passes the
 * command's limit, and it then stands still until Resume or StopAll. m_StateLock guards the state,
 * which the walk and its controlling callers share.
 */
#include "engines/rtf/QLX_RtfScanner.h"

#include <cinttypes>
#include <cstring>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "engines/QLX_FsdListing.h"
#include "engines/rtf/QLX_RtfChangeQueue.h"
#include "engines/rtf/QLX_RtfManager.h"
#include "platform/PlatDir.h"

QLX_RtfScanner::QLX_RtfScanner(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                               QLX_RtfManager *manager, QLX_RtfChangeQueue *changeQueue)
    : m_ProductConfig(productConfig), m_UserConfig(userConfig), m_Manager(manager),
      m_ChangeQueue(changeQueue), m_Scanner(manager ? manager->GetProcessLog() : nullptr)
{
    Reset();
    m_Valid = 1;
}

QLX_RtfScanner::~QLX_RtfScanner()
{
    // The walk has to end before the members go, because it calls back into this object.
    StopAll();
    m_Scanner.ClearAll();
}

int QLX_RtfScanner::Reset()
{
    std::lock_guard<std::mutex> hold(m_StateLock);
    m_State = QLX_SCANNER_IDLE;
    m_RootLength = 0;
    m_Root[0] = 0;
    return 1;
}

std::uint32_t QLX_RtfScanner::GetState()
{
    std::lock_guard<std::mutex> hold(m_StateLock);
    return m_State;
}

int QLX_RtfScanner::StartProcess(QLX_SyncCommand *command)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction("QLX_RtfScanner", __LINE__);
    if (GetState() == QLX_SCANNER_RUNNING) {
        report(QLX_LEVEL_ERROR, "QLX_RtfScanner::StartProcess: already running");
        return 0;
    }
    m_Scanner.ClearAll();
    // From here on a return of 0 leaves the state idle, so a failed start can be tried again.
    Reset();
    m_Command = command;
    const char *source = command ? command->GetSourceDirectory() : nullptr;
    if (!source || !*source) {
        report(QLX_LEVEL_ERROR, "QLX_RtfScanner::StartProcess: source directory is missing");
        return 0;
    }
    if (!QLX_IsPathExists(source)) {
        report(QLX_LEVEL_ERROR, "QLX_RtfScanner::StartProcess: source directory (%s) does not exist", source);
        return 0;
    }
    if (!QLX_NormalizePath(source, m_Root, sizeof m_Root, 1))
        return 0;
    // Splits item paths later on: what follows this many bytes is the part below the root, which
    // BuildDestName puts under the destination.
    m_RootLength = (std::uint32_t)std::strlen(m_Root);
    // Present items are not compared, so the walk is what finds the
    // leftovers of copies a crash cut short.
    char destRoot[4096];
    // The path is the root itself, so nothing follows the root length and the result is the
    // destination root. OnItem does the same clean-up for directories below it that are already
    // present.
    if (m_Manager->BuildDestName(m_Root, m_RootLength, destRoot, sizeof destRoot))
        QLX_FsdListing::RemoveLeftovers(destRoot, "QLX_RtfScanner", command->GetDestDirectory());
    std::uint32_t code = 0;
    m_Scanner.SetSourceTree(m_Manager ? m_Manager->GetSourceTree() : nullptr, source);
    if (!m_Scanner.AddScanDir(m_Root, 0, &code))
        return 0;
    if (!m_Scanner.GetExcludeDirs()->SetExcludeDirs(*command->GetExcludeDirs()))
        return 0;
    // Taken only now because GetState and Reset lock the same non-recursive mutex. It is held
    // across the start so that an early callback calling Pause waits until the state is running;
    // with the state still idle, Pause would be refused.
    std::lock_guard<std::mutex> hold(m_StateLock);
    if (!m_Scanner.StartProcess(ScanCallback, this))
        return 0;
    m_State = QLX_SCANNER_RUNNING;
    return 1;
}

int QLX_RtfScanner::Pause()
{
    std::lock_guard<std::mutex> hold(m_StateLock);
    if (m_State != QLX_SCANNER_RUNNING)
        return 0;
    m_Scanner.Pause();
    m_State = QLX_SCANNER_PAUSED;
    return 1;
}

int QLX_RtfScanner::Resume()
{
    std::lock_guard<std::mutex> hold(m_StateLock);
    // Only a paused walk resumes, so a late call cannot set a stopped one running again.
    if (m_State != QLX_SCANNER_PAUSED)
        return 0;
    m_Scanner.Resume();
    m_State = QLX_SCANNER_RUNNING;
    return 1;
}

int QLX_RtfScanner::StopAll()
{
    {
        std::lock_guard<std::mutex> hold(m_StateLock);
        if (m_State != QLX_SCANNER_RUNNING && m_State != QLX_SCANNER_PAUSED)
            return 1;
        // Set before the lock is released, so a callback still at work finds its Pause refused.
        // Idle or already stopped counts as success, which lets the destructor call this at any
        // time.
        m_State = QLX_SCANNER_STOPPED;
    }
    // Outside the lock: the walk thread may be in the callback, which takes it.
    m_Scanner.StopAll();
    return 1;
}

int QLX_RtfScanner::ClearAll() { return m_Scanner.ClearAll(); }

int QLX_RtfScanner::ScanCallback(const tagQLX_DIR_SCAN_ITEM *item, void *context)
{
    // The context is the object that StartProcess passed along with this callback.
    return static_cast<QLX_RtfScanner *>(context)->OnItem(item);
}

int QLX_RtfScanner::OnItem(const tagQLX_DIR_SCAN_ITEM *item)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction("QLX_RtfScanner", __LINE__);
    if (item->Type > 1) {
        report(QLX_LEVEL_ERROR, "QLX_RtfScanner::ScanCallback: invalid scan item type - %" PRIu32, item->Type);
        return 0;
    }
    // An item whose own path is too long for the system cannot be read,
    // nor carried by a record.
    std::size_t n = strnlen(item->Path, QLX_CHANGE_PATH_SIZE);
    if (n == QLX_CHANGE_PATH_SIZE) {
        m_Manager->RecordLongName(item->Path, item->Type == 1);
        return 1;
    }
    // A copy that cannot be named is queued all the same: the manager
    // records it as an error of the run.
    char dest[4096];
    bool named = m_Manager->BuildDestName(item->Path, m_RootLength, dest, sizeof dest);
    // A directory that cannot be read is one error; nothing is made for it,
    // so the walk of a later start copies it as new once it can be read.
    std::uint32_t err = 0;
    if (item->Type == 1 && !PlatCanList(item->Path, &err)) {
        // A directory that has vanished since the walk met it is no error; only one that is still
        // there is recorded.
        if (PlatIsDir(item->Path))
            m_Manager->RecordLostItem(item->Path, "Cannot Parse Directory", err);
        return 1;
    }
    int present = named && (item->Type == 1 ? QLX_IsPathExists(dest) : QLX_IsFileExists(dest));
    if (present) {
        // The clean-up changes the destination, so it first waits out a pause of the run, and it
        // is left out when the wait returns 0.
        if (item->Type == 1 && m_Manager->WaitWhilePaused(nullptr))
            QLX_FsdListing::RemoveLeftovers(dest, "QLX_RtfScanner", m_Command->GetDestDirectory());
        return 1;
    }
    QLX_RtfChange *change = nullptr;
    // A failure here or in AddChange costs this one item: returning 1 lets the walk go on.
    if (!m_ChangeQueue->GetEmptyChange(change)) {
        report(QLX_LEVEL_ERROR, "QLX_RtfScanner::ScanCallback: cannot get empty change object");
        return 1;
    }
    change->Action = 1;
    std::memcpy(change->Path, item->Path, n);
    change->Path[n] = 0;
    change->RootLength = m_RootLength;
    if (!m_ChangeQueue->AddChange(change)) {
        report(QLX_LEVEL_ERROR, "QLX_RtfScanner::DoProcessChange: cannot add change to the change queue.");
        // The record was not accepted by the queue, so it is still ours to give back.
        m_ChangeQueue->ReleaseChange(change);
        return 1;
    }
    std::uint32_t pending = m_Manager->GetPendingActionCount();
    std::uint32_t queued = m_ChangeQueue->GetCount();
    // The larger of the two backlogs counts, not their sum. With a limit of 100, 30 pending
    // actions and 120 queued changes give 120 and pause the walk, while 60 and 70 do not. Exactly
    // 100 still goes on.
    std::uint32_t m = pending > queued ? pending : queued;
    if (m > m_Command->GetInitialSyncStopLimit())
        Pause();
    return 1;
}

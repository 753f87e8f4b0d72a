/*
 * Runs one periodic synchronisation from preparation to end. Init copies the command, puts the
 * source root on the task list and fills the free ring with records; StartProcess then starts the
 * thread that runs ThreadFunc. Scan workers compare directory pairs and queue actions, sync
 * workers carry these out and hand the records back to the free ring. Two pairs of counters,
 * submitted against done and queued against released, tell the manager thread when nothing is
 * left. The rings are emptied after the workers are gone, because a record in a worker's hands is
 * in neither ring.
 */
#include "engines/fsd/QLX_FsdManager.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/base/QLX_ConfigObj.h"
#include "common/files/QLX_FileSys.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/base/QLX_Time.h"
#include "common/base/QLX_PerfCounter.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/files/QLX_PathReroot.h"
#include "engines/QLX_SyncCompare.h"
#include "engines/QLX_SyncWorker.h"
#include "engines/fsd/QLX_FsdScanWorker.h"
#include "engines/fsd/QLX_FsdSyncWorker.h"
#include "platform/PlatErrors.h"

namespace {

// What a run that cannot start its work says: nothing of the source is read.
constexpr const char *kCannotStart = "Cannot Parse Directory";

// Longest single wait of the manager loop and of GetEmptyAction. A stop that comes while a thread
// waits for a free record is noticed within about this time, and so is the end of a run whose
// wake-up was missed.
constexpr std::uint32_t kWaitMs = 100;

}  // namespace

QLX_FsdManager::QLX_FsdManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                               QLX_ConfigObj *options)
    : QLX_SyncManager(productConfig, userConfig, options), m_RunGate(1, 1)
{
    m_Command = new (std::nothrow) QLX_SyncCommand(userConfig);
    Reset();
    // Nothing throws when the command cannot be allocated: the object then exists with m_Valid at
    // 0, so the owner has to ask before using it.
    m_Valid = (m_Command && m_Command->IsValid() && m_PendingRing.IsValid() &&
               m_FreeRing.IsValid() && m_RunGate.IsValid() && m_TaskSemaphore.IsValid())
                  ? 1
                  : 0;
}

// StopProcess returns early for an idle manager, for example after an Init that was never started,
// so the steps below repeat the clean-up without relying on it. Virtual calls made here reach this
// class's versions: a derived engine has to end its run in its own destructor, while its overrides
// and members still exist.
QLX_FsdManager::~QLX_FsdManager()
{
    StopProcess(nullptr, 0);
    // The thread uses this object's members: it must be gone before they are.
    Unlock(".\\QLX_FsdManager");
    StopScanWorkers();
    StopSyncWorkers();
    ClearAll();
    delete m_Command;
}

QLX_FsdScanWorker *QLX_FsdManager::CreateScanWorker()
{
    return new (std::nothrow) QLX_FsdScanWorker(this);
}

QLX_FsdSyncWorker *QLX_FsdManager::CreateSyncWorker()
{
    return new (std::nothrow) QLX_FsdSyncWorker(this);
}

// Puts counters, log and status back to those of an unused manager. Init calls it before the root
// is submitted; called later it would wipe the root's count and the run could not end properly.
void QLX_FsdManager::Reset()
{
    // Named with its class so that the constructor and Init run this version even where a derived
    // engine overrides ResetProcess.
    QLX_FsdManager::ResetProcess();
    m_ScanSubmitted = 0;
    m_ScanDone = 0;
    m_SyncDirs = 0;
    m_SyncFiles = 0;
    m_SyncSpace = 0;
    GetProcessLog()->Clear();
    SetProcessStatus(QLX_PROCESS_IDLE);
}

// Frees what a run leaves behind. Call it only when no worker is left: a record that a thread
// still holds would be missed here and put back into a ring afterwards.
void QLX_FsdManager::ClearAll()
{
    QLX_FsdAction *action = nullptr;
    // The ring may also hold the null entries StopSyncWorkers adds to wake its threads; deleting
    // null does nothing, so they need no test.
    while (m_PendingRing.Take(action, 0))
        delete action;
    while (m_FreeRing.Take(action, 0))
        delete action;
    m_ActionRecords = 0;
    {
        std::lock_guard<std::mutex> hold(m_TaskLock);
        m_ScanTasks.clear();
    }
    {
        std::lock_guard<std::mutex> hold(m_DirMetaLock);
        m_DirMetaPairs.clear();
        m_DirMetaPairs.shrink_to_fit();
    }
    // StopScanWorkers releases the semaphore once per thread without adding a task. Counts left
    // over are drained, so that the next run starts with one count per listed pair.
    while (m_TaskSemaphore.Wait(0) == QLX_WAIT_OK) {
    }
    m_ExcludeDirs.ClearAll();
}

// Prepares a run without starting a thread. m_Ready drops to 0 first and rises again only in the
// last step, so after a failure anywhere in between StartProcess refuses to run.
int QLX_FsdManager::Init(QLX_SyncCommand *command)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction(GetClassName(), __LINE__);
    if (IsRunning()) {
        report(QLX_LEVEL_ERROR, "%s::Init: already running", GetClassName());
        return 0;
    }
    // A previous run's thread has ended by itself; join it before reuse.
    Unlock(".\\QLX_FsdManager");
    m_Ready = 0;
    Reset();
    ClearAll();
    if (!command || !m_Command || !m_Command->SetContent(command)) {
        report(QLX_LEVEL_ERROR, "%s::Init: cannot copy sync command - %s", GetClassName(),
               command ? command->GetName() : "");
        SetProcessStatus(QLX_PROCESS_FAILED);
        return 0;
    }
    if (!ValidateSyncCommand(m_Command, GetEngineType())) {
        SetProcessStatus(QLX_PROCESS_FAILED);
        return 0;
    }
    m_SkipHidden = (m_Command->GetCopyMetaData() & 0x2000) ? 1 : 0;
    m_Record.Open(nullptr, GetClassName());  // an earlier run's, unsaved, is dropped
    m_FailedPairs = 0;
    ClearDeletions();
    // Preview mode keeps both sets of bits at 0, which makes AddDirMetaData drop its pairs and
    // tells the workers that there is no file metadata to keep equal.
    m_DirMetaBits = !m_Command->GetPreviewMode() ? QLX_SyncWorker::DirMetaDataFlags(m_Command->GetCopyMetaData())
                                                 : 0;
    m_FileMetaBits = !m_Command->GetPreviewMode() ? QLX_SyncWorker::FileMetaDataFlags(m_Command->GetCopyMetaData())
                                                  : 0;
    std::uint32_t code = 0;
    // The root is the first submitted pair, at level 0. Because of it submitted is already 1 while
    // done is 0, so the manager's end test cannot succeed before the root has been compared.
    if (!AddScanDir(m_Command->GetSourceDirectory(), 0, &code)) {
        report(QLX_LEVEL_ERROR, "Cannot add source directory to the task list - %s",
               m_Command->GetSourceDirectory());
        return 0;
    }
    if (!m_ExcludeDirs.SetExcludeDirs(*m_Command->GetExcludeDirs())) {
        report(QLX_LEVEL_ERROR, "%s::Init: cannot init exclude directories", GetClassName());
        return 0;
    }
    // The rules evaluate as they stand; their Init would read a rule set
    // from its argument, and the options object holds none.
    QLX_SearchRuleList *rules = m_Command->GetSearchRules();
    m_HasRules = rules && rules->GetRuleCount() != 0;
    m_Ready = InitActionQueue();
    return m_Ready;
}

// Makes the fixed stock of records that limits how many actions can be queued or in work at once.
// The pending ring is as large as the free ring, so records that fit here also fit there. On
// failure the records already added stay in the free ring, for the next ClearAll to delete.
int QLX_FsdManager::InitActionQueue()
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction(GetClassName(), __LINE__);
    std::uint32_t count = m_Command->GetActionQueueLength();
    for (std::uint32_t i = 0; i < count; ++i) {
        QLX_FsdAction *action = new (std::nothrow) QLX_FsdAction();
        if (!action || !action->IsValid()) {
            report(QLX_LEVEL_ERROR, "%s::InitActionQueue: cannot create action object",
                   GetClassName());
            delete action;
            return 0;
        }
        if (!m_FreeRing.Put(action)) {
            report(QLX_LEVEL_ERROR, "%s::InitActionQueue: cannot add action object",
                   GetClassName());
            delete action;
            return 0;
        }
        ++m_ActionRecords;
    }
    return 1;
}

int QLX_FsdManager::StartProcess()
{
    if (IsRunning()) {
        QLX_GetReportFunction(GetClassName(), __LINE__)(
            QLX_LEVEL_ERROR, "%s::StartProcess: already running", GetClassName());
        return 0;
    }
    if (!m_Ready) {
        QLX_GetReportFunction(GetClassName(), __LINE__)(
            QLX_LEVEL_ERROR, "%s::StartProcess: no prepared run", GetClassName());
        return 0;
    }
    // Cleared before the thread exists, so a second call without a new Init is refused even if
    // this start fails.
    m_Ready = 0;  // one start per Init
    ClearPause();
    Unlock(".\\QLX_FsdManager");
    // Set before Lock starts the thread. A very short run sets its own final status, and setting
    // RUNNING afterwards could overwrite it.
    SetProcessStatus(QLX_PROCESS_RUNNING);
    char caller[96];
    std::snprintf(caller, sizeof(caller), "%s::StartProcess", GetClassName());
    if (!Lock(caller)) {
        SetProcessStatus(QLX_PROCESS_FAILED);
        AddStartError(kCannotStart);
        return 0;
    }
    return 1;
}

// Body of the run's thread: starts the workers, waits until the counters agree or a stop comes,
// then stops the workers and closes the run. The steps after the loop need the workers gone, since
// they use the final counters and the collected directory pairs.
std::uint32_t QLX_FsdManager::ThreadFunc()
{
    QLX_PerfCounter counter;
    QLX_Event *stop = GetStopEvent();
    m_RunGate.Set();
    int ok = 1;
    if (m_Record.Open(m_Command, GetClassName()))
        m_Record.SetFarFlush([this](std::uint32_t *err) { return FlushFarTree(err); });
    PrepareWorkers();
    // Sync threads come first, so that actions have takers as soon as the first scan thread queues
    // one. If either group cannot be started in full, the threads already running are stopped
    // again.
    if (!StartSyncWorkers()) {
        StopSyncWorkers();
        ok = 0;
    } else if (!StartScanWorkers()) {
        StopScanWorkers();
        StopSyncWorkers();
        ok = 0;
    }
    // Nothing of the source can be read: the run says so.
    if (!ok)
        AddStartError(kCannotStart);
    if (ok) {
        // Stays 0 when the stop event ends the loop. The steps below use it to tell a completed
        // walk from one that was cut off.
        int finished = 0;
        m_Wake.Wait(kWaitMs);
        while (stop->Wait(0) != QLX_WAIT_OK) {
            double elapsed = counter.GetTime();
            // Time is added in slices so that the status moves during a long run, and the counter
            // restarts with each slice so that none is counted twice. With checks falling at 200
            // and 400, a run of 450 adds 200, 200 and finally 50.
            if (elapsed >= 200.0) {
                counter.Start();
                AddProcessTime((std::uint64_t)elapsed, m_TotalFiles.load());
            }
            // Scan counters first: once every pair is done, nothing can
            // queue another action, so the action counters read after them
            // are final.
            std::uint32_t done = m_ScanDone.load();
            // Done has to be read before submitted. The other way round, submitted could be read
            // as 5, then a thread could submit a sixth pair and finish the fifth, and done would
            // also read 5 with one pair still open.
            std::uint32_t submitted = m_ScanSubmitted.load();
            if (submitted == done && GetPendingCount() == 0) {
                finished = 1;
                break;
            }
            m_Wake.Wait(kWaitMs);
        }
        // The scan threads go first because they fill the pending ring; after that no new action
        // can come from them while the sync threads are being stopped.
        StopScanWorkers();
        StopSyncWorkers();
        // A stopped run leaves them to the next one.
        if (finished)
            ApplyDirMetaData();
        // Only a run that compared every pair knows that what it did not
        // see is gone; any other keeps those items as they were.
        if (!GetFatalErrors())
            m_Record.Close(finished && m_FailedPairs.load() == 0, GetClassName());
        AddProcessTime((std::uint64_t)counter.GetTime(), m_TotalFiles.load());
        // The cast drops fractions, so a run of 0.7 would count as 0; it is given 1 instead.
        if (GetProcessTime() == 0)
            AddProcessTime(1, m_TotalFiles.load());
    }
    WorkersStopped();
    // A stopped run also ends as completed unless it met fatal errors. Failed pairs alone do not
    // change the status; they only affect how the two-way record is closed.
    SetProcessStatus(!ok ? QLX_PROCESS_FAILED
                         : GetFatalErrors() ? QLX_PROCESS_FAILED : QLX_PROCESS_COMPLETED);
    return ok ? 1 : 0;
}

namespace {

// Creates and starts count workers into list; 0 at the first one that cannot
// be made or started (those already running stay in the list for the stop).
template <typename Worker, typename Make>
int StartWorkers(std::vector<Worker *> &list, std::atomic<std::uint32_t> &threads,
                 std::uint32_t count, Make make, const char *className, const char *op,
                 const char *kind)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        Worker *worker = make();
        if (!worker || !worker->IsValid()) {
            QLX_GetReportFunction(className, __LINE__)(
                QLX_LEVEL_ERROR, "%s::Start%sWorkers: Cannot create %s worker - %" PRIu32,
                className, op, kind, i);
            delete worker;
            return 0;
        }
        // The number has to be in place before the thread starts, since the thread may use it at
        // once.
        worker->SetWorkerId(i);
        if (!worker->StartProcess()) {
            delete worker;
            return 0;
        }
        try {
            list.push_back(worker);
        } catch (const std::bad_alloc &) {
            delete worker;
            return 0;
        }
        // Kept in step with the list after each start, so the status shows the threads really
        // running even when a later one fails.
        threads = (std::uint32_t)list.size();
    }
    return 1;
}

}  // namespace

int QLX_FsdManager::StartSyncWorkers()
{
    return StartWorkers(m_SyncWorkers, m_SyncThreads, m_Command->GetSyncWorkers(),
                        [this] { return CreateSyncWorker(); }, GetClassName(), "Sync", "sync");
}

int QLX_FsdManager::StartScanWorkers()
{
    return StartWorkers(m_ScanWorkers, m_ScanThreads, m_Command->GetScanWorkers(),
                        [this] { return CreateScanWorker(); }, GetClassName(), "Scan", "scan");
}

void QLX_FsdManager::StopScanWorkers()
{
    // Signal every thread first, then wait: the stop takes one wait, not one
    // per thread. Every stop is set before the first wake-up: a thread woken
    // before its own stop was set would wait again and take another's
    // wake-up, leaving that one to its 100 ms time-out.
    for (QLX_FsdScanWorker *w : m_ScanWorkers)
        w->GetStopEvent()->Set();
    for (std::size_t i = 0; i < m_ScanWorkers.size(); ++i)
        m_TaskSemaphore.Release();  // ends a wait for a task at once
    for (QLX_FsdScanWorker *w : m_ScanWorkers) {
        w->StopProcess();
        delete w;
    }
    m_ScanWorkers.clear();
    m_ScanThreads = 0;
}

void QLX_FsdManager::StopSyncWorkers()
{
    // Every stop first, as for the scan threads.
    for (QLX_FsdSyncWorker *w : m_SyncWorkers)
        w->GetStopEvent()->Set();
    // An empty record ends a wait for an action at once (when the ring has
    // room; otherwise the wait ends within 100 ms).
    for (std::size_t i = 0; i < m_SyncWorkers.size(); ++i)
        m_PendingRing.Put(nullptr);
    // Actions still in the pending ring are not carried out here; ClearAll deletes them.
    for (QLX_FsdSyncWorker *w : m_SyncWorkers) {
        w->StopAll();
        delete w;
    }
    m_SyncWorkers.clear();
    m_SyncThreads = 0;
}

// Stops the run, waits for its thread and writes the totals as text when a buffer is given. The
// totals are read after the wait, when no worker can change them any more.
int QLX_FsdManager::StopProcess(char *buffer, std::uint32_t length)
{
    if (buffer && length)
        buffer[0] = 0;
    // An idle manager has no thread to stop. A run prepared by Init but not started is also idle,
    // so its task and records stay in place and it can still be started.
    if (GetProcessStatus() == QLX_PROCESS_IDLE)
        return 1;
    // These three steps come before Unlock, which waits for the thread: the pause is lifted, the
    // stop is signalled, and m_Wake cuts short the manager's current wait.
    EndPause();
    GetStopEvent()->Set();
    m_Wake.Set();
    Unlock(".\\QLX_FsdManager");
    if (buffer && length)
        std::snprintf(buffer, length,
                      "TD=%" PRIu32 ", TF=%" PRIu32 ", TS=%" PRIu64 ", SD=%" PRIu32
                      ", SF=%" PRIu32 ", SS=%" PRIu64 ", SE=%" PRIu32,
                      GetTotalDirs(), GetTotalFiles(), GetTotalSpace(), GetSyncDirs(),
                      GetSyncFiles(), GetSyncSpace(), GetSyncErrors());
    ClearAll();
    return 1;
}

int QLX_FsdManager::ResetProcess()
{
    m_QueuedActions = 0;
    m_ReleasedActions = 0;
    m_TotalDirs = 0;
    m_TotalFiles = 0;
    m_TotalSpace = 0;
    ClearRunState();
    return 1;
}

std::uint32_t QLX_FsdManager::GetPendingCount()
{
    // Released first: read the other way round, a release between the two
    // reads could make the difference wrap.
    std::uint32_t released = m_ReleasedActions.load();
    // A late read of queued can only make the result too high, which costs one more round of the
    // manager loop. With 4 released and 5 queued, the opposite order could read 5, miss one new
    // action and two releases, and give 5 - 6 = 4294967295.
    std::uint32_t queued = m_QueuedActions.load();
    return queued - released;
}

// The counters are read one after the other without a lock, so during a run the values may belong
// to slightly different moments.
int QLX_FsdManager::GetStatusInfo(QLX_ConfigObj *status)
{
    if (!status)
        return 0;
    status->AddField("ScanThreads", m_ScanThreads.load());
    status->AddField("SyncThreads", m_SyncThreads.load());
    status->AddField("TotalDirs", GetTotalDirs());
    status->AddField("TotalFiles", GetTotalFiles());
    status->AddField("TotalSpace", GetTotalSpace());
    status->AddField("SyncDirs", GetSyncDirs());
    status->AddField("SyncFiles", GetSyncFiles());
    status->AddField("SyncSpace", GetSyncSpace());
    status->AddField("SyncErrors", GetSyncErrors());
    status->AddField("ConsErrors", GetConsErrors());
    return 1;
}

// A scan thread has to submit the sub-directories of a pair before it reports that pair with
// ScanDirDone. Otherwise done could equal submitted for a moment and the run would end with
// directories unread.
int QLX_FsdManager::AddScanDir(const char *path, std::uint32_t level, std::uint32_t *code)
{
    {
        std::lock_guard<std::mutex> hold(m_TaskLock);
        try {
            m_ScanTasks.emplace_back(path, level);
        } catch (const std::bad_alloc &) {
            QLX_GetReportFunction(GetClassName(), __LINE__)(
                QLX_LEVEL_ERROR, "%s::AddScanDir: cannot add dir to the task list.",
                GetClassName());
            if (code)
                *code = CBL_ERR_QUEUE_DIR_TASK;
            return 0;
        }
        // Counted under the lock that GetScanDir needs to take the pair, so no thread can finish
        // it before it is counted and done never overtakes submitted.
        m_TotalDirs.fetch_add(1);
        m_ScanSubmitted.fetch_add(1);
    }
    m_TaskSemaphore.Release();
    return 1;
}

// Each of the two waits gets the full timeout, so a call with 100 can last about 200 ms. Taking
// the newest pair makes the walk depth first, which keeps the list short in wide trees.
int QLX_FsdManager::GetScanDir(std::uint32_t timeoutMs, char *buffer, std::uint32_t *level)
{
    if (m_RunGate.Wait(timeoutMs) != QLX_WAIT_OK)
        return 0;
    if (m_TaskSemaphore.Wait(timeoutMs) != QLX_WAIT_OK)
        return 0;
    std::lock_guard<std::mutex> hold(m_TaskLock);
    // A semaphore count without a task is normal while the scan threads are being stopped; the
    // caller gets 0 and can look at its stop event.
    if (m_ScanTasks.empty())
        return 0;
    std::snprintf(buffer, 4096, "%s", m_ScanTasks.back().first.c_str());
    *level = m_ScanTasks.back().second;
    m_ScanTasks.pop_back();
    return 1;
}

// To be called exactly once for each pair taken with GetScanDir, also after a failure. A missing
// call keeps the run from ending, a second one could end it too early.
void QLX_FsdManager::ScanDirDone(const char *, int success, std::uint32_t)
{
    if (!success)
        m_FailedPairs.fetch_add(1);
    std::uint32_t done;
    {
        std::lock_guard<std::mutex> hold(m_TaskLock);
        done = m_ScanDone.fetch_add(1) + 1;
    }
    // The wake-up only shortens the manager's wait. The manager tests all the counters again
    // itself, so one that comes while actions are still pending does no harm.
    if (done == m_ScanSubmitted.load())
        m_Wake.Set();
}

// Waits for a free record until the run is stopped. The caller then owns the record and has to
// queue it or give it back through ReturnRecord, or the stock shrinks for the rest of the run.
int QLX_FsdManager::GetEmptyAction(QLX_FsdAction **action, std::uint32_t *code)
{
    for (;;) {
        QLX_FsdAction *record = nullptr;
        if (m_FreeRing.Take(record, kWaitMs) && record) {
            record->Reset();
            *action = record;
            return 1;
        }
        if (GetStopEvent()->Wait(0) == QLX_WAIT_OK) {
            if (code)
                *code = CBL_ERR_STOPPED_WAITING;
            return 0;
        }
    }
}

int QLX_FsdManager::TryQueue(std::uint32_t type, const char *source, const char *dest,
                             std::uint64_t size, int destNew)
{
    QLX_FsdAction *action = nullptr;
    if (!m_FreeRing.Take(action, 0) || !action)
        return 0;
    action->Reset();
    // A path that does not fit is not reported here. The 0 sends the caller back to doing the copy
    // itself, as when no record was free.
    if (!action->Set(type, source, dest, size)) {
        ReturnRecord(action);
        return 0;
    }
    action->SetDestNew(destNew);
    // Raised before Put for the same reason as in QueueAction, and taken back if the ring refuses
    // the record.
    m_QueuedActions.fetch_add(1);
    if (!m_PendingRing.Put(action)) {
        m_QueuedActions.fetch_sub(1);
        ReturnRecord(action);
        return 0;
    }
    return 1;
}

int QLX_FsdManager::TryCopyDir(const char *source, const char *dest)
{
    return TryQueue(QLX_FSD_COPY_DIR, source, dest, 0);
}

int QLX_FsdManager::TryCopyFile(const char *source, const char *dest, std::uint64_t size, int destNew)
{
    // Only for a thread that would otherwise sit idle: a busy engine keeps
    // the files of a directory with the thread that lists it. A thread still
    // starting (a server-to-server one logs in to its peer first) counts as
    // idle: at the start of a run the first lister would otherwise keep a
    // new root's files all to itself.
    std::uint32_t threads = m_Command->GetSyncWorkers(), busy = m_BusySyncThreads.load();
    // The idle count is kept from wrapping: 4 threads with 1 busy give 3, and a busy count at or
    // above the thread count gives 0. The figures may be out of date at once, but they only decide
    // which thread copies the file.
    if (!QueuesFileCopy(m_PendingRing.GetCount(), size, threads, threads > busy ? threads - busy : 0))
        return 0;
    return TryQueue(QLX_FSD_COPY_FILE, source, dest, size, destNew);
}

// Waits for a record, fills it and hands it to the sync threads. When a step fails the record goes
// back to the free ring and the counters stay as if nothing had been asked.
int QLX_FsdManager::QueueAction(const char *opName, std::uint32_t type, const char *source,
                                const char *dest, std::uint64_t size, std::uint32_t *code)
{
    QLX_FsdAction *action = nullptr;
    if (!GetEmptyAction(&action, code))
        return 0;
    if (!action->Set(type, source, dest, size)) {
        ReturnRecord(action);
        if (code)
            *code = CBL_ERR_FILE_PATH_TOO_LONG;
        return 0;
    }
    // Counted before the record becomes visible to a sync thread, so that
    // queued minus released never runs below the work in hand.
    m_QueuedActions.fetch_add(1);
    if (!m_PendingRing.Put(action)) {
        m_QueuedActions.fetch_sub(1);
        QLX_GetReportFunction(GetClassName(), __LINE__)(
            QLX_LEVEL_ERROR, "%s::%s: action queue overflow", GetClassName(), opName);
        ReturnRecord(action);
        return 0;
    }
    return 1;
}

// The two BACK decisions swap the paths, so the record's source is always the side that is read
// and its destination the side that is written. A value outside the enum falls out of the switch
// and gives CBL_ERR_UNUSABLE.
int QLX_FsdManager::QueueDecision(QLX_SyncDecision decision, const char *source, const char *dest,
                                  std::uint64_t size, std::uint32_t *code)
{
    switch (decision) {
    case QLX_DECIDE_COPY_TREE: return CopyDir(source, dest, code);
    case QLX_DECIDE_COPY_TREE_BACK: return CopyDir(dest, source, code);
    case QLX_DECIDE_DELETE_DEST_TREE: return DeleteDir(dest, code);
    case QLX_DECIDE_COPY_FILE: return CopyFile(source, dest, size, code);
    case QLX_DECIDE_COPY_FILE_BACK: return CopyFile(dest, source, size, code);
    case QLX_DECIDE_DELETE_DEST_FILE: return DeleteFile(dest, size, code);
    }
    if (code)
        *code = CBL_ERR_UNUSABLE;
    return 0;
}

int QLX_FsdManager::CopyDir(const char *source, const char *dest, std::uint32_t *code)
{
    return QueueAction("CopyDir", QLX_FSD_COPY_DIR, source, dest, 0, code);
}

int QLX_FsdManager::DeleteDir(const char *dest, std::uint32_t *code)
{
    return QueueAction("DeleteDir", QLX_FSD_DELETE_DIR, "", dest, 0, code);
}

int QLX_FsdManager::CopyFile(const char *source, const char *dest, std::uint64_t size,
                             std::uint32_t *code)
{
    return QueueAction("CopyFile", QLX_FSD_COPY_FILE, source, dest, size, code);
}

int QLX_FsdManager::DeleteFile(const char *dest, std::uint64_t size, std::uint32_t *code)
{
    return QueueAction("DeleteFile", QLX_FSD_DELETE_FILE, "", dest, size, code);
}

// A null record is the wake-up from StopSyncWorkers and counts as no action. For a real one the
// thread is busy from here until ReleaseAction.
int QLX_FsdManager::GetAction(QLX_FsdAction **action, std::uint32_t timeoutMs)
{
    QLX_FsdAction *record = nullptr;
    if (!m_PendingRing.Take(record, timeoutMs) || !record)
        return 0;
    m_BusySyncThreads.fetch_add(1);
    *action = record;
    return 1;
}

// Leaves the released counter alone, because the failed queuing paths also use it for actions that
// do not count as queued. Counting those would push released above queued. If the free ring
// refuses the record it is deleted, and the stock is one smaller from then on.
int QLX_FsdManager::ReturnRecord(QLX_FsdAction *action)
{
    action->Reset();
    if (m_FreeRing.Put(action))
        return 1;
    QLX_GetReportFunction(GetClassName(), __LINE__)(
        QLX_LEVEL_ERROR, "%s::ReleaseAction: cannot add action to the empty queue", GetClassName());
    delete action;
    return 0;
}

int QLX_FsdManager::ReleaseAction(QLX_FsdAction *action)
{
    if (!action)
        return 0;
    m_BusySyncThreads.fetch_sub(1);
    int ok = ReturnRecord(action);
    // Counted only after the record is back and the action's work is over, so a pending count of 0
    // means that no sync thread is still working on one. If a release were counted before the work
    // ended, the manager could stop the run too early.
    if (m_ReleasedActions.fetch_add(1) + 1 == m_QueuedActions.load())
        m_Wake.Set();
    return ok;
}

int QLX_FsdManager::BuildDestName(const char *source, std::uint32_t rootLength, char *out,
                                  std::uint32_t length)
{
    return QLX_RerootToDest(source, rootLength, m_Command->GetDestDirectory(), out, length);
}

int QLX_FsdManager::MatchRules(const char *directory, const QLX_FsdEntry &entry)
{
    return !m_HasRules || QLX_MatchEntryRules(m_Command, directory, entry, GetStopEvent());
}

// Pairs are kept in the order they are added, and ApplyDirMetaData goes through them in that
// order.
void QLX_FsdManager::AddDirMetaData(const char *source, const char *dest)
{
    if (!m_DirMetaBits)
        return;
    std::lock_guard<std::mutex> hold(m_DirMetaLock);
    try {
        m_DirMetaPairs.emplace_back(source, dest);
    } catch (const std::bad_alloc &) {
        // Only the metadata of this directory is missed; its content is copied.
        QLX_GetReportFunction(GetClassName(), __LINE__)(
            QLX_LEVEL_ERROR, "%s::AddDirMetaData: cannot keep directory - %s", GetClassName(),
            dest);
    }
}

void QLX_FsdManager::ApplyDirMetaData()
{
    std::vector<std::pair<std::string, std::string>> pairs;
    {
        std::lock_guard<std::mutex> hold(m_DirMetaLock);
        // Swapping empties the shared list in one short step, so the copying runs without the lock
        // and no pair is applied twice.
        pairs.swap(m_DirMetaPairs);
    }
    if (!pairs.empty())
        ApplyDirMetaPairs(pairs, m_DirMetaBits);
}

void QLX_FsdManager::ApplyDirMetaPairs(const std::vector<std::pair<std::string, std::string>> &pairs,
                                       std::uint32_t bits)
{
    QLX_Event *stop = GetStopEvent();
    for (const auto &p : pairs) {
        // Tested before each pair, so a stop takes effect after the directory in hand; the pairs
        // that remain are left out.
        if (stop->Wait(0) == QLX_WAIT_OK)
            return;
        QLX_SyncWorker::CopyDirMetaData(this, m_Command, bits, p.first.c_str(), p.second.c_str());
    }
}

void QLX_FsdManager::NoteInStep(const char *path, std::uint32_t kind, std::uint64_t size,
                                std::int64_t mtimeNs, bool withParents, QLX_SyncRecord::Side side)
{
    if (m_Record.IsOpen())
        m_Record.NoteInStep(path, kind, size, mtimeNs, withParents, side);
}

// Outside a two-way run the record is not open, and the deletion is then neither recorded nor
// listed.
void QLX_FsdManager::NoteDeleted(const char *path, int directory, QLX_SyncRecord::Side side)
{
    if (!m_Record.IsOpen())
        return;
    m_Record.NoteRemoved(path, side);
    AddDeletion(path, directory);
}

/*
 * Runs sync tasks on one thread, which takes commands from a queue and otherwise looks after
 * running engines, triggers and request objects. A post is queued with its request's sequence
 * number, Execute carries it out, and Complete hands the result back. A run goes from DoStartTask
 * through the engine to DoStopTask, reached by a stop command or by CheckFinishedTasks, which
 * records it in the history and lets FinishTask write logs and queue mails. m_TaskLock guards the
 * task and request lists and the totals; where both locks are held, the configuration lock is
 * taken first.
 */
#include "server/QLX_SyncTaskManager.h"

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/model/QLX_ConfigLockGuard.h"
#include "common/files/QLX_FileSys.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_StringList.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/history/QLX_SyncHistory.h"
#include "common/history/QLX_SyncHistoryCmd.h"
#include "common/history/QLX_SyncHistoryTask.h"
#include "common/model/QLX_SyncTriggerList.h"
#include "common/base/QLX_Time.h"
#include "common/model/QLX_RunState.h"
#include "common/history/QLX_SyncRunRecord.h"
#include "engines/QLX_SyncManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"
#include "server/QLX_FileList.h"
#include "server/QLX_Mailer.h"
#include "server/QLX_RunMark.h"

namespace {

constexpr const char *kSource = "QLX_SyncTaskManager";
// A macro, so that __LINE__ is the line of the report and not one fixed place.
#define TM_REPORT QLX_GetReportFunction(kSource, __LINE__)

// Log files kept per command and kind.
constexpr std::uint32_t kKeepLogs = 10;
// Take wait of one turn.
constexpr std::uint32_t kTurnWaitMs = 100;
// A client-id-0 request object its caller never handed back is reclaimed
// this long after its last reset (callers wait 60 s at most).
constexpr std::uint64_t kStaleRequestMs = 60ull * 60 * 1000;
// Error logs of one command in the same second get "-2" ... up to this.
constexpr int kMaxSameSecond = 1000;

std::uint64_t SteadyMs()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// 1 when text has the shape of shape, where '0' stands for any digit and
// every other byte for itself.
bool HasShape(const char *text, std::size_t len, const char *shape)
{
    // With equal lengths the loop stays inside both texts. Against "0000-00-00" a text of ten
    // characters passes when it has digits and dashes in those places; whether it is a real date
    // is not checked.
    if (std::strlen(shape) != len)
        return false;
    for (std::size_t i = 0; i < len; ++i) {
        if (shape[i] == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i])
            return false;
    }
    return true;
}

bool StartsWith(const std::string &s, const std::string &prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string &s, const char *suffix)
{
    std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// "<name> Log YYYY-MM-DD.txt" of exactly this (safe) command name.
bool IsSyncLogName(const std::string &file, const std::string &safeName)
{
    // The name has to match to the letter. For a command "A", the file "A Log B Log <date>.txt" of
    // a command "A Log B" fits the pattern "A Log *.txt", but what follows the prefix here is not
    // a bare date, so it is refused and not rotated away.
    std::string prefix = safeName + " Log ";
    if (!StartsWith(file, prefix) || !EndsWith(file, ".txt"))
        return false;
    // 4 is the length of ".txt". The subtraction cannot wrap: the prefix ends in a blank and
    // ".txt" has none, so the two matches cannot overlap.
    std::size_t len = file.size() - prefix.size() - 4;
    return HasShape(file.c_str() + prefix.size(), len, "0000-00-00");
}

// "<name> Errors YYYY-MM-DD HHMMSS.txt", or with "-N" before ".txt".
bool IsErrorLogName(const std::string &file, const std::string &safeName)
{
    std::string prefix = safeName + " Errors ";
    if (!StartsWith(file, prefix) || !EndsWith(file, ".txt"))
        return false;
    const char *stamp = file.c_str() + prefix.size();
    std::size_t len = file.size() - prefix.size() - 4;
    const std::size_t stampLen = std::strlen("0000-00-00 000000");
    // The stamp has 17 characters. A shorter rest is refused before HasShape looks at 17 bytes of
    // it; a longer one has to end in a "-N" tail.
    if (len < stampLen || !HasShape(stamp, stampLen, "0000-00-00 000000"))
        return false;
    if (len == stampLen)
        return true;
    // "-N": a dash and at least one digit, no leading zero.
    const char *tail = stamp + stampLen;
    std::size_t tailLen = len - stampLen;
    // SaveErrorLog writes "-2", "-3" and so on. A lone "-", "-0" and "-02" are refused.
    if (tailLen < 2 || tail[0] != '-' || tail[1] == '0')
        return false;
    for (std::size_t i = 1; i < tailLen; ++i)
        if (tail[i] < '0' || tail[i] > '9')
            return false;
    return true;
}

// Keeps the newest kKeepLogs files that accept names. 0 when listing or
// sorting fails.
int RotateLogs(const std::string &dir, const std::string &pattern,
               const std::function<bool(const char *)> &accept)
{
    QLX_FileList files;
    if (!files.Update(dir.c_str(), pattern.c_str(), accept))
        return 0;
    if (files.Count() <= kKeepLogs)
        return 1;
    if (!files.Sort(QLX_FILE_SORT_MTIME, 1))
        return 0;
    // Taking the first ten off the list spares them; DeleteFiles then removes the files still
    // listed. With 12 logs sorted newest first, the two oldest go.
    files.RemoveFilesFromHead(kKeepLogs);
    files.DeleteFiles();
    return 1;
}

// The directory in normal form (4096 bytes); "" when it cannot be normalised.
std::string NormalDirectory(const char *dir)
{
    char out[4096];
    if (!dir || !QLX_NormalizePath(dir, out, sizeof out, 0))
        return "";
    return out;
}

bool WriteText(int fd, const std::string &text)
{
    return PlatWriteFull(fd, text.data(), text.size(), nullptr);
}

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...)
{
    // Text past 8191 bytes is cut, and buf still ends in a null character. Building the
    // std::string may throw std::bad_alloc, which CheckTriggers and the two mail methods catch.
    char buf[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// A setting counts when its flag is set and its text is not empty.
bool Present(int flag, const char *text) { return flag && text && *text; }

// The finished run of engine as the history records it; 0 when the engine
// has no command.
int GetRunRecord(QLX_SyncManager *engine, QLX_SyncRunRecord *run)
{
    QLX_SyncCommand *command = engine->GetSyncCommand();
    if (!command)
        return 0;
    run->CommandId = command->GetId();
    run->SessionId = command->GetSessionId();
    run->Status = engine->GetProcessStatus();
    run->Errors = engine->GetSyncErrors();
    run->ProcessTime = engine->GetProcessTime();
    run->FilesPerSec = engine->GetFilesPerSec();
    run->TotalFiles = engine->GetTotalFiles();
    run->TotalSpace = engine->GetTotalSpace();
    run->SyncFiles = engine->GetSyncFiles();
    run->SyncSpace = engine->GetSyncSpace();
    return 1;
}

// 1 when the engine's run is over by itself: it failed fatally or its
// status is no longer running.
bool EndedByItself(QLX_SyncManager *engine)
{
    // A fatal error counts as the end even while the status still says running. CheckFinishedTasks
    // uses this to find runs to close, DoStopTask to tell a canceled run from one that was over
    // already.
    return engine->GetFatalErrors() > 0 || engine->GetProcessStatus() != QLX_PROCESS_RUNNING;
}

// Status text of a run in the status-notification subject.
const char *RunStatusText(std::uint32_t status)
{
    // Differs from QLX_GetTaskStatusName: an aborted run reads "Failed" and one with errors is
    // named as such, where the task text says "Aborted" and "Ready".
    switch (status) {
    case QLX_RUN_FAILED:
    case QLX_RUN_ABORTED:
        return "Failed";
    case QLX_RUN_COMPLETED:
        return "Completed";
    case QLX_RUN_IDLE:
        return "Idle";
    case QLX_RUN_ACTIVE:
        return "Running";
    case QLX_RUN_CANCELED:
        return "Canceled";
    case QLX_RUN_COMPLETED_WITH_ERRORS:
        return "Completed With Errors";
    default:
        return "INV";
    }
}

std::vector<std::string> ToLines(QLX_StringList *list)
{
    std::vector<std::string> lines;
    // A null item becomes an empty line, so the line count is kept and no std::string is built
    // from null.
    for (auto *p = list->GetHead(); p; p = p->GetNext())
        lines.emplace_back(p->GetItem() ? p->GetItem() : "");
    return lines;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and the thread

QLX_SyncTaskManager::QLX_SyncTaskManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                                         QLX_ConfigObj *options)
    : m_ProductConfig(productConfig), m_UserConfig(userConfig), m_Options(options)
{
    m_Mailer = new (std::nothrow) QLX_Mailer();
    if (!m_Queue.IsValid() || !m_Mailer || !m_Mailer->IsValid())
        return;
    m_Valid = 1;
}

QLX_SyncTaskManager::~QLX_SyncTaskManager()
{
    // A thread that has ended by itself leaves another state but is still joinable, and destroying
    // a joinable std::thread ends the process; hence both tests.
    if (m_State.load() == QLX_RUN_ACTIVE || m_Thread.joinable())
        Stop();
    // Comes before the request objects are deleted below, since FreeCommand lowers the pending
    // count inside them.
    Drain();
    // Engines stop in their tasks' destructors; no locks are held then, and
    // no reader may still be looking (the controller's agents are gone).
    std::vector<QLX_SyncTask *> tasks;
    {
        std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
        for (auto *p = m_TaskList.GetHead(); p; p = p->GetNext())
            tasks.push_back(p->GetItem());
        m_TaskList.Clear();
        for (auto *p = m_RequestList.GetHead(); p; p = p->GetNext())
            delete p->GetItem();
        m_RequestList.Clear();
    }
    for (QLX_SyncTask *task : tasks) {
        // Ended with the server, as it stops: no run of it was lost.
        if (task->IsActive())
            QLX_RunMark::Clear(task->GetTaskId());
        QLX_Destroy(task);
    }
    QLX_Destroy(m_Mailer);
}

int QLX_SyncTaskManager::RecordInterruptedRuns()
{
    // Once per process: the runs of a restart of the control server go on.
    if (m_MarksTaken)
        return 1;
    m_MarksTaken = true;
    // TakeAll removes the marks from disk as it reads them, so from here on they exist in this
    // list alone. It works on files, and so runs before the configuration lock is taken.
    std::vector<QLX_RunMark::Found> marks = QLX_RunMark::TakeAll();
    bool changed = false;
    {
        QLX_ConfigLockGuard config(m_UserConfig->GetConfigLock());
        QLX_SyncHistory *all = m_UserConfig->GetSyncHistory();
        for (const QLX_RunMark::Found &mark : marks) {
            QLX_SyncCommand *command = nullptr;
            if (!all || !m_UserConfig->GetCommandList()->GetCommand(mark.CommandId, &command) || !command)
                continue;
            // The next run gets a number of its own.
            if (command->GetSessionId() <= mark.SessionId && mark.SessionId < 0xFFFFFFFFu) {
                // Mark 7 with a stored number of 7 or less gives 8; a stored 9 stays. 0xFFFFFFFF
                // is left out because adding 1 would wrap to 0.
                command->SetSessionId(mark.SessionId + 1);
                changed = true;
            }
            // Stopped after the run's history was saved: nothing is missing.
            QLX_SyncHistoryCmd *history = nullptr;
            // The history's task id is the session number, so a run already saved is found by it
            // and not added twice.
            bool known = false;
            if (all->GetCommandHistory(mark.CommandId, &history) && history)
                for (auto *p = history->GetTaskList()->GetHead(); p && !known; p = p->GetNext())
                    known = p->GetItem() && p->GetItem()->GetTaskId() == mark.SessionId;
            if (known)
                continue;
            QLX_SyncHistoryTask *run = new (std::nothrow) QLX_SyncHistoryTask();
            if (!run)
                continue;
            run->SetDate(mark.Date);
            run->SetTime(mark.Time);
            run->SetTaskId(mark.SessionId);
            run->SetTaskStatus(QLX_TASK_ABORTED);
            if (!all->AddRun(m_UserConfig, mark.CommandId, run))
                continue;
            changed = true;
            TM_REPORT(QLX_LEVEL_WARNING, "%s - run %" PRIu32 " did not end: the server stopped during it; recorded as failed",
                      command->GetName(), mark.SessionId);
        }
    }
    // One save for all marks, after the configuration lock is released; nothing is written when no
    // mark changed anything.
    if (changed)
        m_UserConfig->SaveConfig();
    return 1;
}

int QLX_SyncTaskManager::Start()
{
    if (m_State.load() == QLX_RUN_ACTIVE) {
        TM_REPORT(QLX_LEVEL_ERROR, "QLX_SyncTaskManager::Start: already running");
        return 0;
    }
    if (m_Thread.joinable())
        m_Thread.join();  // an ended thread whose Stop never came
    // Set before the thread exists: ThreadFunc reads the stop flag at once, and at its end writes
    // the other two. Stored afterwards, they could overwrite the end of a thread that finished
    // quickly.
    m_State.store(QLX_RUN_ACTIVE);
    m_StopRequested.store(false);
    m_ThreadRunning.store(true);
    // std::thread throws std::system_error when the system gives no thread. The failed state lets
    // a later Start try again and makes PostCommand refuse.
    try {
        m_Thread = std::thread(&QLX_SyncTaskManager::ThreadFunc, this);
    } catch (const std::exception &) {
        m_ThreadRunning.store(false);
        m_State.store(QLX_RUN_FAILED);
        return 0;
    }
    return 1;
}

int QLX_SyncTaskManager::Stop()
{
    if (m_State.load() != QLX_RUN_ACTIVE && !m_Thread.joinable())
        return 1;
    m_StopRequested.store(true);
    // The thread cannot join itself. Called there, Stop goes on without the join, and the loop
    // ends after the current turn because the flag is set.
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id())
        m_Thread.join();
    m_ThreadRunning.store(false);
    // 11 is active and 10 is idle. After a join ThreadFunc has already stored the completed state,
    // so the exchange does nothing and the next test turns it into idle; a failed state survives
    // both.
    std::uint32_t running = 11;
    m_State.compare_exchange_strong(running, 10);
    if (m_State.load() == QLX_RUN_COMPLETED)
        m_State.store(QLX_RUN_IDLE);
    Drain();
    return 1;
}

void QLX_SyncTaskManager::Drain()
{
    // Take with a wait of 0 returns what is queued and does not block. The commands are freed
    // without being carried out or completed, so they store no result in their requests.
    tagQLX_SYNC_TASK_CMD *cmd = nullptr;
    while (m_Queue.Take(cmd, 0))
        FreeCommand(cmd);
}

void QLX_SyncTaskManager::FreeCommand(tagQLX_SYNC_TASK_CMD *cmd)
{
    // Matches the AddPending in PostCommand. Once the count is 0 and the request is released,
    // FreeUnusedTaskData may delete it, so the command has to be done with the request by now.
    if (cmd->Request) {
        std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
        cmd->Request->RemovePending();
    }
    std::free(cmd);
}

void QLX_SyncTaskManager::WakeTurn(void *context)
{
    // Does no more than cut the queue's wait short. The run is closed by CheckFinishedTasks in the
    // turn that follows, so the task and its engine stay in the hands of the manager's thread.
    static_cast<QLX_SyncTaskManager *>(context)->m_Queue.Wake();
}

void QLX_SyncTaskManager::ThreadFunc()
{
    // The time the thread was stopped is not a missed one.
    m_LastCheckDate = {};
    // A turn waits at most 100 ms for a command, so with an idle queue triggers are checked about
    // once a second, on turns 0, 10, 20 and so on. Commands and wake-ups shorten turns and bring
    // the next check closer. The stop flag is read between turns: a command being carried out is
    // finished first.
    for (m_Turn = 0; !m_StopRequested.load(); ++m_Turn) {
        tagQLX_SYNC_TASK_CMD *cmd = nullptr;
        if (m_Queue.Take(cmd, kTurnWaitMs)) {
            int result = Execute(cmd);
            if (cmd->Request) {
                std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
                // Has to come before FreeCommand: until then the pending count keeps the request
                // object from being reclaimed.
                cmd->Request->Complete(cmd->RequestSequence, result);
            }
            FreeCommand(cmd);
        }
        CheckFinishedTasks();
        FreeUnusedTaskData();
        if (m_Turn % 10 == 0)
            CheckTriggers();
    }
    m_ThreadRunning.store(false);
    m_State.store(QLX_RUN_COMPLETED);
}

int QLX_SyncTaskManager::Execute(tagQLX_SYNC_TASK_CMD *cmd)
{
    // The result goes back to the poster through Complete. A start reads the debug level now, not
    // when it was posted, and a command without a request runs at level 0.
    switch (cmd->Code) {
    case QLX_TASK_CMD_STOP:
        return DoStopCommand(cmd->CommandId);
    case QLX_TASK_CMD_START:
        return DoStartTask(cmd->CommandId, cmd->Request ? cmd->Request->GetDebugLevel() : 0);
    case QLX_TASK_CMD_PAUSE:
        return DoPauseTask(cmd->CommandId);
    case QLX_TASK_CMD_RESUME:
        return DoResumeTask(cmd->CommandId);
    case QLX_TASK_CMD_RESET:
        return DoResetTask(cmd->CommandId);
    case QLX_TASK_CMD_DELETE:
        return DoDeleteTask(cmd->CommandId);
    case QLX_TASK_CMD_STOP_ALL:
        return DoStopAll();
    default:
        TM_REPORT(QLX_LEVEL_ERROR, "QLX_SyncTaskManager: Unsupported command code - %ld",
                  static_cast<long>(cmd->Code));
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Request objects and posting

int QLX_SyncTaskManager::GetTaskData(std::uint32_t clientId, QLX_SyncTaskData **request)
{
    if (!request)
        return 0;
    *request = nullptr;
    std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
    // Id 0 skips the search, so two web pages asking at once do not reset each other's object.
    if (clientId != 0) {
        for (auto *p = m_RequestList.GetHead(); p; p = p->GetNext()) {
            if (p->GetId() == clientId) {
                // Also takes back an object released but not yet reclaimed: Reset marks it in use
                // again, and the new sequence number shuts out results of commands still queued
                // for it.
                p->GetItem()->Reset();
                *request = p->GetItem();
                return 1;
            }
        }
    }
    QLX_SyncTaskData *data = new (std::nothrow) QLX_SyncTaskData(clientId);
    if (!data || !data->IsValid() || !m_RequestList.AddItemToTail(data, clientId)) {
        TM_REPORT(QLX_LEVEL_ERROR, "Cannot create task data object for agent - %ld", static_cast<long>(clientId));
        delete data;
        return 0;
    }
    *request = data;
    return 1;
}

int QLX_SyncTaskManager::ReleaseTaskData(std::uint32_t clientId)
{
    // Client id 0 objects are per request; they come back through the
    // pointer form.
    if (clientId == 0)
        return 1;
    std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
    auto *item = m_RequestList.GetListItem(clientId);
    if (item)
        item->GetItem()->SetInUse(0);
    return 1;
}

int QLX_SyncTaskManager::ReleaseTaskData(QLX_SyncTaskData *request)
{
    std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
    // The pointer is compared with the list before it is used, so an object that was reclaimed
    // meanwhile is not touched.
    for (auto *p = m_RequestList.GetHead(); p; p = p->GetNext()) {
        if (p->GetItem() == request) {
            request->SetInUse(0);
            break;
        }
    }
    return 1;
}

void QLX_SyncTaskManager::FreeUnusedTaskData()
{
    std::vector<QLX_SyncTaskData *> dead;
    {
        std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
        std::uint64_t now = SteadyMs();
        auto *p = m_RequestList.GetHead();
        while (p) {
            auto *next = p->GetNext();
            QLX_SyncTaskData *data = p->GetItem();
            // now is read under the same lock that GetTaskData holds while it resets, so it is not
            // earlier than the reset time and the difference does not wrap. The limit, 60 * 60 *
            // 1000 ms, is one hour.
            bool stale = data->GetClientId() == 0 && now - data->GetResetTime() > kStaleRequestMs;
            // A stale object goes even if it is marked in use, but none goes while a queued
            // command points at it: Complete and FreeCommand would then write into freed memory.
            if ((!data->IsInUse() || stale) && data->GetPendingCount() == 0) {
                m_RequestList.DeleteListItem(p);
                dead.push_back(data);
            }
            p = next;
        }
    }
    for (QLX_SyncTaskData *data : dead)
        delete data;
}

int QLX_SyncTaskManager::PostCommand(std::uint32_t code, std::uint32_t commandId, QLX_SyncTaskData *request)
{
    if (m_State.load() != QLX_RUN_ACTIVE || !m_ThreadRunning.load()) {
        TM_REPORT(QLX_LEVEL_ERROR, "Monitor task manager is not running.");
        return 0;
    }
    auto *cmd = static_cast<tagQLX_SYNC_TASK_CMD *>(std::malloc(sizeof(tagQLX_SYNC_TASK_CMD)));
    if (!cmd) {
        TM_REPORT(QLX_LEVEL_ERROR, "Cannot alloc command object");
        return 0;
    }
    cmd->Code = code;
    cmd->CommandId = commandId;
    cmd->Request = request;
    cmd->RequestSequence = 0;
    if (request) {
        // Number and count are taken before Put, because the thread may carry out and free the
        // command the moment it is queued.
        std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
        cmd->RequestSequence = request->GetSequence();
        request->AddPending();
    }
    if (!m_Queue.Put(cmd)) {
        TM_REPORT(QLX_LEVEL_ERROR, "QLX_TaskManager: command queue overflow");
        FreeCommand(cmd);
        return 0;
    }
    return 1;
}

int QLX_SyncTaskManager::StartTask(std::uint32_t commandId, QLX_SyncTaskData *request)
{
    return PostCommand(QLX_TASK_CMD_START, commandId, request);
}
int QLX_SyncTaskManager::PauseTask(std::uint32_t commandId, QLX_SyncTaskData *request)
{
    return PostCommand(QLX_TASK_CMD_PAUSE, commandId, request);
}
int QLX_SyncTaskManager::ResumeTask(std::uint32_t commandId, QLX_SyncTaskData *request)
{
    return PostCommand(QLX_TASK_CMD_RESUME, commandId, request);
}
int QLX_SyncTaskManager::StopTask(std::uint32_t commandId, QLX_SyncTaskData *request)
{
    return PostCommand(QLX_TASK_CMD_STOP, commandId, request);
}
int QLX_SyncTaskManager::DeleteTask(std::uint32_t commandId, QLX_SyncTaskData *request)
{
    return PostCommand(QLX_TASK_CMD_DELETE, commandId, request);
}
int QLX_SyncTaskManager::StopAllTasks(QLX_SyncTaskData *request)
{
    return PostCommand(QLX_TASK_CMD_STOP_ALL, QLX_TASK_ALL_COMMANDS, request);
}

// ---------------------------------------------------------------------------
// Readers

int QLX_SyncTaskManager::GetCounters(std::uint32_t *actions, std::uint32_t *errors, std::uint32_t *dirs,
                                     std::uint32_t *files, std::uint64_t *bytes)
{
    // One lock for the five values, so they belong together. A run is added when DoStopTask ends
    // it; one still going is not in them yet. Null targets are skipped.
    std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
    if (actions)
        *actions = m_TotalActions;
    if (errors)
        *errors = m_TotalErrors;
    if (dirs)
        *dirs = m_TotalDirs;
    if (files)
        *files = m_TotalFiles;
    if (bytes)
        *bytes = m_TotalBytes;
    return 1;
}

QLX_SyncTask *QLX_SyncTaskManager::FindTask(std::uint32_t commandId)
{
    // The recursive lock lets callers hold it already, as DoStartTask does. The pointer outlives
    // the lock taken here: it stays good on the manager's thread, which alone deletes tasks while
    // it runs; elsewhere the caller has to hold the lock itself.
    std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
    QLX_SyncTask *task = nullptr;
    return m_TaskList.GetItem(commandId, &task) ? task : nullptr;
}

// ---------------------------------------------------------------------------
// Carried out on the thread

int QLX_SyncTaskManager::DoStartTask(std::uint32_t commandId, std::uint32_t debugLevel)
{
    QLX_SyncTask *task = nullptr;
    QLX_SyncManager *engine = nullptr;
    int prepared = 0;
    {
        // Configuration lock first, then the task lock, as in CheckTriggers; another order in one
        // place could deadlock. The command pointer is used just while the configuration lock is
        // held.
        QLX_ConfigLockGuard config(m_UserConfig->GetConfigLock());
        QLX_SyncCommand *command = nullptr;
        if (!m_UserConfig->GetCommandList()->GetCommand(commandId, &command) || !command) {
            TM_REPORT(QLX_LEVEL_ERROR, "QLX_SyncTaskManager::DoStartTask: Invalid command id - %ld",
                      static_cast<long>(commandId));
            return 0;
        }
        {
            std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
            task = FindTask(commandId);
            if (task && task->IsActive())
                return 1;
            if (!task) {
                task = new (std::nothrow) QLX_SyncTask(m_ProductConfig, m_UserConfig, m_Options);
                if (!task || !task->IsValid()) {
                    TM_REPORT(QLX_LEVEL_ERROR, "QLX_SyncTaskManager::DoStartTask: Cannot create sync task object");
                    QLX_Destroy(task);
                    return 0;
                }
                // The task enters the list only with a working engine; if that fails it is
                // destroyed here, and no reader has seen it.
                if (!task->Init(command)) {
                    TM_REPORT(QLX_LEVEL_ERROR, "QLX_SyncTaskManager::DoStartTask: Cannot init sync task");
                    task->Destroy();
                    return 0;
                }
                if (!m_TaskList.AddItemToTail(task, commandId)) {
                    TM_REPORT(QLX_LEVEL_ERROR, "QLX_SyncTaskManager::DoStartTask: Cannot add sync task");
                    task->Destroy();
                    return 0;
                }
                // Still under the lock, so no reader finds the task in the list with the id
                // 0xFFFFFFFF.
                task->SetTaskId(commandId);
            } else if (!task->GetEngine() || task->GetEngineType() != command->GetType()) {
                // The command changed type since its last run (or its engine
                // could not be made then): it needs the engine of its type.
                if (!task->Init(command)) {
                    // The task stays in the list without an engine, so the next start comes
                    // through this branch again and retries Init.
                    task->SetStatus(QLX_TASK_FAILED);
                    return 0;
                }
            }
            engine = task->GetEngine();
        }
        // Still under the configuration lock, since the engine is set up from the command;
        // afterwards the engine's own copy is used.
        engine->SetDebugLevel(debugLevel);
        // Owner, ACL and xattr copying needs no extra privilege step here: the
        // process runs with the rights it was started with.
        prepared = engine->Init(command);
    }
    // The engine's end wakes this thread's turn at once instead of being
    // noticed at the next turn's time-out.
    if (prepared)
        engine->SetEndNotify(&QLX_SyncTaskManager::WakeTurn, this);
    // StartProcess runs with neither lock held here, so readers do not wait for it. A start that
    // fails is still passed to FinishTask, so that logs and mails can tell of it; it gets no run
    // mark, no history entry and does not count as running.
    if (!prepared || !engine->StartProcess()) {
        task->SetStatus(QLX_TASK_FAILED);
        FinishTask(task);
        return 0;
    }
    task->SetStatus(QLX_TASK_ACTIVE);
    m_RunningTasks.fetch_add(1);
    // The command is looked up anew: the configuration was unlocked while the engine started and
    // may have lost it. Without it the run goes on, but with no session opened and no mark.
    QLX_ConfigLockGuard config(m_UserConfig->GetConfigLock());
    TM_REPORT(QLX_LEVEL_INFO, "%s - start command", engine->GetSyncCommand()->GetName());
    QLX_SyncCommand *command = nullptr;
    if (m_UserConfig->GetCommandList()->GetCommand(commandId, &command) && command) {
        command->OpenSession();
        // The number the history gives the run: the engine's copy's.
        QLX_RunMark::Set(commandId, engine->GetSyncCommand()->GetSessionId());
    }
    return 1;
}

int QLX_SyncTaskManager::DoStopTask(QLX_SyncTask *task, int userStop)
{
    // A second stop of the same run is refused here, so totals and history count a run once.
    if (!task->IsActive() || !task->GetEngine()) {
        TM_REPORT(QLX_LEVEL_ERROR, "%ld - Task is not active.", static_cast<long>(task->GetTaskId()));
        return 0;
    }
    QLX_SyncManager *engine = task->GetEngine();
    QLX_SyncCommand *copy = engine->GetSyncCommand();
    // Types 2 and 3 stopped by the user before their end are canceled. For types 0 and 1 a user's
    // stop is an ordinary end: without errors and with a completed engine the task becomes
    // completed.
    std::uint32_t type = copy->GetType();
    // A run that ended before the stop came ends as its engine ended it: the
    // stop cut nothing short. Only the state before the stop tells, since
    // the periodic engines read "Completed" after a stop too.
    bool canceled = userStop && !EndedByItself(engine) && (type == 2 || type == 3);
    char summary[256] = {};
    // Runs without the task lock, and before the counters are read, so that these are the run's
    // last numbers.
    engine->StopProcess(summary, sizeof summary);

    std::uint32_t errors = engine->GetProcessLog()->GetErrorCount();
    {
        std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
        m_TotalDirs += engine->GetTotalDirs();
        m_TotalFiles += engine->GetTotalFiles();
        m_TotalBytes += engine->GetTotalSpace();
        m_TotalActions += engine->GetTotalActions();
        m_TotalErrors += errors;
    }
    // In order: an engine that failed with 3 errors gives failed, one that completed with 3 errors
    // gives completed with errors, and a canceled run stays canceled whatever its errors. A status
    // that fits none of these, without errors, counts as failed.
    std::uint32_t engineStatus = engine->GetProcessStatus();
    std::uint32_t final;
    // Errors outrank a completed engine: a run is clean only without any.
    if (canceled)
        final = QLX_TASK_CANCELED;
    else if (engineStatus == QLX_PROCESS_FAILED || engineStatus == QLX_PROCESS_ABORTED)
        final = QLX_TASK_FAILED;
    else if (errors > 0)
        final = QLX_TASK_COMPLETED_WITH_ERRORS;
    else if (engineStatus == QLX_PROCESS_COMPLETED)
        final = QLX_TASK_COMPLETED;
    else
        final = QLX_TASK_FAILED;

    // Lowers the count but stops at 0, where a plain subtraction would wrap to 4294967295. A
    // failed exchange reloads running, and the loop tests it again.
    std::uint32_t running = m_RunningTasks.load();
    while (running > 0 && !m_RunningTasks.compare_exchange_weak(running, running - 1)) {
    }
    TM_REPORT(QLX_LEVEL_INFO, "%s - stop command", copy->GetName());
    bool recorded = false;
    {
        QLX_ConfigLockGuard config(m_UserConfig->GetConfigLock());
        QLX_SyncCommand *command = nullptr;
        if (m_UserConfig->GetCommandList()->GetCommand(task->GetTaskId(), &command) && command) {
            recorded = true;
            // Re-arms the triggers now that the run is over. A command deleted during its run
            // skips this whole block: no history entry and no save, though FinishTask still works
            // from the engine's copy.
            command->GetSyncTriggers()->Reset();
            command->CloseSession(engine->GetTotalFiles(), engine->GetTotalSpace());
            QLX_SyncRunRecord run;
            if (m_UserConfig->GetSyncHistory() && GetRunRecord(engine, &run)) {
                // The history tells the run as the task ends it: canceled,
                // with errors, completed or failed.
                run.Status = final;
                m_UserConfig->GetSyncHistory()->Update(m_UserConfig, run);
            }
        }
    }
    // Only now is the run over for the clients: one that sees the final
    // status also finds the run in the history.
    task->SetStatus(final);
    FinishTask(task);
    // Stored at once, a server that ends without its stop (killed, power
    // lost) keeps the run; after the status, so a client waits for no disk.
    if (recorded)
        m_UserConfig->SaveConfig();
    // Comes last, after the save: if the server dies in between, the mark remains, and
    // RecordInterruptedRuns finds the session number in the saved history and adds nothing.
    QLX_RunMark::Clear(task->GetTaskId());
    return 1;
}

int QLX_SyncTaskManager::DoStopCommand(std::uint32_t commandId)
{
    QLX_SyncTask *task = FindTaskOrReport(commandId);
    if (!task)
        return 0;
    return DoStopTask(task, 1);
}

int QLX_SyncTaskManager::DoStopAll()
{
    // Collected first and stopped without the task lock, since a stop may take long and takes the
    // configuration lock itself. The result is 1 even when nothing was active.
    std::vector<QLX_SyncTask *> active;
    {
        std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
        for (auto *p = m_TaskList.GetHead(); p; p = p->GetNext())
            if (p->GetItem()->IsActive())
                active.push_back(p->GetItem());
    }
    for (QLX_SyncTask *task : active)
        DoStopTask(task, 1);
    return 1;
}

QLX_SyncTask *QLX_SyncTaskManager::FindTaskOrReport(std::uint32_t commandId)
{
    QLX_SyncTask *task = FindTask(commandId);
    if (!task)
        TM_REPORT(QLX_LEVEL_ERROR, "Invalid task id - %ld", static_cast<long>(commandId));
    return task;
}

int QLX_SyncTaskManager::PauseOrResume(std::uint32_t commandId, bool pause)
{
    QLX_SyncTask *task = FindTaskOrReport(commandId);
    if (!task)
        return 0;
    QLX_SyncManager *engine = task->GetEngine();
    // IsActive covers paused as well, so pausing twice or resuming a task that is not paused goes
    // through.
    if (!task->IsActive() || !engine) {
        TM_REPORT(QLX_LEVEL_ERROR, "%ld - Task is not active.", static_cast<long>(commandId));
        return 0;
    }
    // The engines go on running while paused; only the task shows it.
    if (pause)
        engine->PauseProcess();
    else
        engine->ResumeProcess();
    task->SetStatus(pause ? QLX_TASK_PAUSED : QLX_TASK_ACTIVE);
    TM_REPORT(QLX_LEVEL_INFO, "%s - %s command", engine->GetSyncCommand()->GetName(), pause ? "pause" : "resume");
    return 1;
}

int QLX_SyncTaskManager::DoPauseTask(std::uint32_t commandId) { return PauseOrResume(commandId, true); }

int QLX_SyncTaskManager::DoResumeTask(std::uint32_t commandId) { return PauseOrResume(commandId, false); }

int QLX_SyncTaskManager::DoResetTask(std::uint32_t commandId)
{
    QLX_SyncTask *task = FindTaskOrReport(commandId);
    if (!task)
        return 0;
    // Of the statuses, failed alone is changed, to idle; the others stay as they are. The engine's
    // own reset is called whatever the status.
    if (task->GetStatus() == QLX_TASK_FAILED)
        task->SetStatus(QLX_TASK_IDLE);
    if (task->GetEngine())
        task->GetEngine()->ResetProcess();
    task->IncResetCount();
    if (task->GetEngine())
        TM_REPORT(QLX_LEVEL_INFO, "%s - reset command", task->GetEngine()->GetSyncCommand()->GetName());
    return 1;
}

int QLX_SyncTaskManager::DoDeleteTask(std::uint32_t commandId)
{
    QLX_SyncTask *task = FindTaskOrReport(commandId);
    if (!task)
        return 0;
    // Unlike DoStopTask, this adds nothing to totals or history and writes no log or mail. The
    // mark has to go, or the next start of the server could record the deleted run as interrupted.
    if (task->IsActive() && task->GetEngine()) {
        task->GetEngine()->StopProcess(nullptr, 0);
        std::uint32_t running = m_RunningTasks.load();
        while (running > 0 && !m_RunningTasks.compare_exchange_weak(running, running - 1)) {
        }
        QLX_RunMark::Clear(commandId);
    }
    {
        // Unlinked under the lock, destroyed after it: once out of the list the task cannot be
        // found by a reader, and one that found it earlier was holding the lock.
        std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
        task->SetStatus(QLX_TASK_CANCELED);
        for (auto *p = m_TaskList.GetHead(); p; p = p->GetNext()) {
            if (p->GetItem() == task) {
                m_TaskList.DeleteListItem(p);
                break;
            }
        }
    }
    task->Destroy();
    return 1;
}

void QLX_SyncTaskManager::CheckFinishedTasks()
{
    // DoStopTask is called after the lock is released, because it stops an engine and takes the
    // configuration lock. A paused task is looked at too, since its engine may come to its end.
    std::vector<QLX_SyncTask *> ended;
    {
        std::lock_guard<std::recursive_mutex> hold(m_TaskLock);
        for (auto *p = m_TaskList.GetHead(); p; p = p->GetNext()) {
            QLX_SyncTask *task = p->GetItem();
            QLX_SyncManager *engine = task->GetEngine();
            if (task->IsActive() && engine && EndedByItself(engine))
                ended.push_back(task);
        }
    }
    // Only this thread deletes tasks, so the pointers stay good.
    for (QLX_SyncTask *task : ended)
        DoStopTask(task, 0);
}

void QLX_SyncTaskManager::CheckTriggers()
{
    tagQLX_DATE date;
    tagQLX_TIME time;
    // Periods count in absolute time: local time repeats an hour at the
    // fall-back and skips one at the spring-forward.
    std::uint64_t abs = QLX_GetCurrentDateTime(&date, &time);
    // Ids, not pointers: the configuration is unlocked before the starts, and a command may be
    // gone by then.
    std::vector<std::uint32_t> due;
    std::vector<std::string> missed;
    {
        QLX_ConfigLockGuard config(m_UserConfig->GetConfigLock());
        QLX_SyncCommandList *list = m_UserConfig->GetCommandList();
        for (auto *p = list->GetHead(); p; p = p->GetNext()) {
            QLX_SyncCommand *command = p->GetItem();
            if (!command || command->GetSyncTriggers()->GetEnabledTriggerCount() == 0)
                continue;
            // A running command is passed over, missed times included. As the last check time
            // moves on regardless, a trigger time that falls within a run is not reported as
            // missed afterwards.
            QLX_SyncTask *task = FindTask(command->GetId());
            if (task && task->IsActive())
                continue;
            // A trigger's minute is checked only while it lasts: one that
            // passed without a check (the thread held up, the machine
            // suspended) is told, not run late.
            for (auto *t = command->GetSyncTriggers()->GetHead(); t && m_LastCheckDate.Year; t = t->GetNext()) {
                // Not reached on the thread's first check, when the last check date has year 0.
                // Otherwise GetMissedTime gets the span from the last check to this one, and d and
                // h receive the time it found.
                tagQLX_DATE d;
                tagQLX_TIME h;
                char description[256];
                if (!t->GetItem()->GetMissedTime(&m_LastCheckDate, &m_LastCheckTime, &date, &time, &d, &h) ||
                    !t->GetItem()->BuildDescription(description, sizeof description))
                    continue;
                try {
                    missed.push_back(Format("%s - trigger %u (%s) missed at %04u/%02u/%02u %02u:%02u, not started late",
                                            command->GetName(), (unsigned)t->GetItem()->GetId(), description,
                                            (unsigned)d.Year, (unsigned)d.Month, (unsigned)d.Day, (unsigned)h.Hour,
                                            (unsigned)h.Minute));
                } catch (const std::bad_alloc &) {
                }
            }
            if (command->GetSyncTriggers()->IsReady(&date, &time, abs))
                due.push_back(command->GetId());
        }
    }
    m_LastCheckDate = date;
    m_LastCheckTime = time;
    for (const std::string &text : missed)
        TM_REPORT(QLX_LEVEL_WARNING, "%s", text.c_str());
    for (std::uint32_t id : due) {
        if (DoStartTask(id, 0))
            continue;
        // Re-arm like a finished run, so a failing start is not retried on
        // every check.
        QLX_ConfigLockGuard config(m_UserConfig->GetConfigLock());
        QLX_SyncCommand *command = nullptr;
        if (m_UserConfig->GetCommandList()->GetCommand(id, &command) && command)
            command->GetSyncTriggers()->Reset();
    }
}

// ---------------------------------------------------------------------------
// After a run

int QLX_SyncTaskManager::RunErrorLines(QLX_SyncTask *task, std::vector<std::string> *lines)
{
    // Callers tell three outcomes apart: no errors is success with nothing to do, while
    // kRunNoEngine, also used for a failed export or allocation, is a failure. The lines are for
    // use with kRunHasErrors.
    QLX_SyncManager *engine = task->GetEngine();
    if (!engine)
        return kRunNoEngine;
    QLX_ProcessLog *log = engine->GetProcessLog();
    if (log->GetErrorCount() == 0)
        return kRunNoErrors;
    QLX_StringList list;
    if (!log->ExportTextReport(&list))
        return kRunNoEngine;
    try {
        *lines = ToLines(&list);
    } catch (const std::bad_alloc &) {
        return kRunNoEngine;
    }
    return kRunHasErrors;
}

int QLX_SyncTaskManager::FinishTask(QLX_SyncTask *task)
{
    QLX_SyncManager *engine = task->GetEngine();
    if (!engine)
        return 0;
    QLX_SyncCommand *cmd = engine->GetSyncCommand();
    std::uint32_t errors = engine->GetProcessLog()->GetErrorCount();

    std::string syncDir, errorDir, errorAddress, statusAddress;
    bool statusWanted = false;
    {
        QLX_ConfigLockGuard config(m_UserConfig->GetConfigLock());
        // The command's own setting wins, the user's is the fallback. A command with its flag set
        // and an empty directory falls to the user's, since Present wants both. The texts are
        // copied so that files and mails can be dealt with after the unlock.
        QLX_SyncConfigUser *u = m_UserConfig;
        if (Present(cmd->GetSaveSyncLog(), cmd->GetSyncLogDirectory()))
            syncDir = cmd->GetSyncLogDirectory();
        else if (Present(u->GetSaveSyncLogs(), u->GetSyncLogsDirectory()))
            syncDir = u->GetSyncLogsDirectory();
        if (Present(cmd->GetSendNotifications(), cmd->GetDestAddress()))
            errorAddress = cmd->GetDestAddress();
        else if (Present(u->GetSendNotifications(), u->GetNotificationsAddress()))
            errorAddress = u->GetNotificationsAddress();
        if (Present(cmd->GetSaveErrorLog(), cmd->GetErrorLogDirectory()))
            errorDir = cmd->GetErrorLogDirectory();
        else if (Present(u->GetSaveErrorLogs(), u->GetErrorLogsDirectory()))
            errorDir = u->GetErrorLogsDirectory();
        statusWanted = u->GetSendStatusNotifications() || cmd->GetSendStatusNotifications();
        if (Present(cmd->GetSendStatusNotifications(), cmd->GetStatusNotificationsAddress()))
            statusAddress = cmd->GetStatusNotificationsAddress();
        else if (Present(u->GetSendStatusNotifications(), u->GetStatusNotificationsAddress()))
            statusAddress = u->GetStatusNotificationsAddress();
    }
    // Results are ignored: a log that cannot be saved does not hold back the mails. After a run
    // without errors just the sync log and the status mail are considered.
    if (!syncDir.empty())
        SaveSyncLog(task, syncDir.c_str());
    if (errors > 0) {
        if (!errorAddress.empty())
            SendErrorNotification(task, errorAddress.c_str());
        if (!errorDir.empty())
            SaveErrorLog(task, errorDir.c_str());
    }
    if (statusWanted && !statusAddress.empty())
        SendStatusNotification(task, statusAddress.c_str());
    return 1;
}

int QLX_SyncTaskManager::SaveSyncLog(QLX_SyncTask *task, const char *directory)
{
    QLX_SyncManager *engine = task->GetEngine();
    if (!engine)
        return 0;
    std::string dir = NormalDirectory(directory);
    if (!PlatIsDir(dir.c_str())) {
        TM_REPORT(QLX_LEVEL_ERROR, "Unable to save sync tasks log file.");
        TM_REPORT(QLX_LEVEL_ERROR, "The specified logs directory does not exist: %s", dir.c_str());
        return 0;
    }
    QLX_SyncCommand *cmd = engine->GetSyncCommand();
    std::string safeName = PlatSafeComponent(cmd->GetName());
    char date[32], time[32];
    QLX_GetDateStringEx(date, sizeof date, "-");
    QLX_GetTimeStringEx(time, sizeof time, ":");
    std::string path = PlatPathJoin(dir, safeName + " Log " + date + ".txt");

    PlatOpenSpec spec;
    spec.Read = false;
    spec.Write = true;
    spec.Append = true;
    spec.NoFollow = true;
    spec.Create = PLAT_OPEN_ALWAYS;
    spec.Mode = 0600;
    PlatFd fd;
    if (!PlatFileOpen(path.c_str(), spec, fd, nullptr)) {
        TM_REPORT(QLX_LEVEL_ERROR, "Cannot create sync tasks log file: %s", path.c_str());
        return 0;
    }
    char processTime[256], totalSpace[256], syncSpace[256];
    QLX_FormatTime(engine->GetProcessTime(), processTime, sizeof processTime);
    QLX_FormatSize(engine->GetTotalSpace(), totalSpace, sizeof totalSpace);
    QLX_FormatSize(engine->GetSyncSpace(), syncSpace, sizeof syncSpace);
    // Built in memory first, so that it goes out in one write call and can be taken back as a
    // whole.
    std::string block;
    block += Format("--- %s %s ---\n", date, time);
    block += "\n";
    block += Format("%-16s%s\n", "Sync Command:", cmd->GetName());
    block += Format("%-16s%s\n", "Task Status:", task->GetStatusName());
    block += Format("%-16s%s\n", "Sync Time:", processTime);
    block += Format("%-16s%" PRIu32 "\n", "Total Files:", engine->GetTotalFiles());
    block += Format("%-16s%s\n", "Total Space:", totalSpace);
    block += Format("%-16s%" PRIu32 "\n", "Sync Files:", engine->GetSyncFiles());
    block += Format("%-16s%s\n", "Sync Space:", syncSpace);
    block += Format("%-16s%" PRIu32 "\n", "Sync Errors:", engine->GetProcessLog()->GetErrorCount());
    if (cmd->GetSyncMode() == 3) {
        // A two-way run lists what it deleted: nothing goes unseen.
        block += Format("%-16s%" PRIu32 "\n", "Deleted Files:", engine->GetDeletedFiles());
        block += Format("%-16s%" PRIu32 "\n", "Deleted Dirs:", engine->GetDeletedDirs());
        for (const std::string &path : engine->GetDeletions())
            block += Format("%-16s%s\n", "Deleted:", path.c_str());
    }
    block += "\n";
    // A full disk must not leave part of a block: the next run's block would
    // follow it. What was there before stays; a new day's file goes again.
    std::uint64_t kept = 0;
    std::uint32_t err = 0;
    // The size before writing is the point to go back to. A file of 500 bytes is cut to 500 after
    // a failed write; one that was empty is deleted. Without a known size nothing is written.
    bool sized = PlatFileSize(fd.Get(), &kept, &err);
    bool written = sized && PlatWriteFull(fd.Get(), block.data(), block.size(), &err);
    if (sized && !written) {
        if (kept == 0)
            PlatDeleteFile(path.c_str(), nullptr);
        else
            PlatFileTruncate(fd.Get(), kept, nullptr);
    }
    // Closed even after a failed write; then no error is asked for, so err keeps the earlier one
    // for the report. An error at close counts as failure too.
    bool closed = PlatFileClose(fd, written ? &err : nullptr);
    if (!written || !closed) {
        TM_REPORT(QLX_LEVEL_ERROR, "Cannot write sync tasks log file: %s (error %" PRIu32 ")", path.c_str(), err);
        return 0;
    }
    return RotateLogs(dir, safeName + " Log *.txt",
                      [&](const char *name) { return IsSyncLogName(name, safeName); });
}

int QLX_SyncTaskManager::SaveErrorLog(QLX_SyncTask *task, const char *directory)
{
    std::vector<std::string> lines;
    int found = RunErrorLines(task, &lines);
    if (found != kRunHasErrors)
        return found == kRunNoErrors ? 1 : 0;
    QLX_SyncCommand *cmd = task->GetEngine()->GetSyncCommand();
    std::string dir = NormalDirectory(directory);
    if (!PlatIsDir(dir.c_str()) && !PlatMakeDirs(dir.c_str(), 0700, nullptr)) {
        TM_REPORT(QLX_LEVEL_ERROR, "QLX_SyncTaskManager::SaveErrorLog: cannot create logs directory - %s",
                  dir.c_str());
        return 0;
    }
    std::string safeName = PlatSafeComponent(cmd->GetName());
    char date[32], time[32];
    QLX_GetDateStringEx(date, sizeof date, "-");
    // No separator, giving HHMMSS: IsErrorLogName accepts that form alone, and a file named
    // otherwise would not be rotated.
    QLX_GetTimeStringEx(time, sizeof time, "");
    std::string stem = PlatPathJoin(dir, safeName + " Errors " + date + " " + time);
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    // A second run in the same second gets its own file instead of
    // overwriting the first one's.
    PlatOpenSpec spec;
    spec.Read = false;
    spec.Write = true;
    spec.NoFollow = true;
    spec.Create = PLAT_CREATE_NEW;
    spec.Mode = 0600;
    PlatFd fd;
    std::string path;
    bool opened = false;
    // The first name has no number, the next are "-2", "-3" and so on up to "-1000". A failed open
    // goes on to the next number when the file exists; otherwise the cause is something else, and
    // trying more names would not help.
    for (int n = 1; n <= kMaxSameSecond && !opened; ++n) {
        path = n == 1 ? stem + ".txt" : stem + "-" + std::to_string(n) + ".txt";
        opened = PlatFileOpen(path.c_str(), spec, fd, nullptr);
        if (!opened && !PlatExists(path.c_str()))
            break;
    }
    bool ok = opened && WriteText(fd.Get(), text);
    // A write error may show only at close, so a failed close counts like a failed write.
    if (opened && !PlatFileClose(fd, nullptr))
        ok = false;
    // The file is this run's own: a part of the log is no log.
    if (opened && !ok)
        PlatDeleteFile(path.c_str(), nullptr);
    if (!ok) {
        TM_REPORT(QLX_LEVEL_ERROR, "QLX_SyncTaskManager::SaveErrorLog: Cannot save error log file - %s",
                  path.c_str());
        return 0;
    }
    return RotateLogs(dir, safeName + " Errors *.txt",
                      [&](const char *name) { return IsErrorLogName(name, safeName); });
}

int QLX_SyncTaskManager::SendErrorNotification(QLX_SyncTask *task, const char *address)
{
    std::vector<std::string> lines;
    int found = RunErrorLines(task, &lines);
    if (found != kRunHasErrors)
        return found == kRunNoErrors ? 1 : 0;
    QLX_SyncManager *engine = task->GetEngine();
    auto *mail = new (std::nothrow) QLX_MailMessage;
    if (!mail)
        return 0;
    try {
        mail->To = address;
        mail->Subject = Format("Cobalith Notification: %s %s", engine->GetSyncCommand()->GetName(),
                               task->GetStatus() == QLX_TASK_FAILED ? "Failed" : "Completed With Errors");
        mail->Body = std::move(lines);
        mail->BodyKind = QLX_MAIL_BODY_TEXT;
        // SetSettings requires this lock. It is released at the end of the try block, before Post.
        QLX_ConfigLockGuard config(m_UserConfig->GetConfigLock());
        mail->SetSettings(m_UserConfig);
    } catch (const std::bad_alloc &) {
        delete mail;
        return 0;
    }
    return m_Mailer->Post(mail);
}

int QLX_SyncTaskManager::SendStatusNotification(QLX_SyncTask *task, const char *address)
{
    QLX_SyncManager *engine = task->GetEngine();
    if (!engine)
        return 0;
    auto *mail = new (std::nothrow) QLX_MailMessage;
    if (!mail)
        return 0;
    try {
        QLX_ConfigLockGuard config(m_UserConfig->GetConfigLock());
        // Mail switched off is no failure, and neither is a command without history below; both
        // give 1 with nothing sent.
        if (!m_UserConfig->GetEnableEmail()) {
            delete mail;
            return 1;
        }
        // DoStopTask updates the history before it calls FinishTask, so that the report made below
        // can include the run that just ended.
        QLX_SyncHistoryCmd *history = nullptr;
        QLX_SyncHistory *all = m_UserConfig->GetSyncHistory();
        if (!all || !all->GetCommandHistory(task->GetTaskId(), &history) || !history) {
            delete mail;
            return 1;
        }
        const char *name = engine->GetSyncCommand()->GetName();
        // The task's final status: the engine's own ends only in 1 or 0 and
        // would call a canceled run or one with errors "Completed".
        mail->Subject = Format("Cobalith Command Status Notification: %s %s", name,
                               RunStatusText(task->GetStatus()));
        QLX_StringList body;
        if (!history->SaveReport(m_ProductConfig, m_UserConfig, name, 0, &body)) {
            delete mail;
            return 0;
        }
        mail->Body = ToLines(&body);
        mail->BodyKind = QLX_MAIL_BODY_HTML;
        mail->To = address;
        mail->SetSettings(m_UserConfig);
        mail->ConnectFailed = "Cannot connect to the specified E-Mail server.";
        mail->ConnectHint = "Open the options dialog and verify E-Mail settings.";
        mail->SendFailed = "Cannot send E-Mail notification to - %s";
        mail->SendHint = "Open the options dialog and verify E-Mail settings.";
    } catch (const std::bad_alloc &) {
        delete mail;
        return 0;
    }
    return m_Mailer->Post(mail);
}

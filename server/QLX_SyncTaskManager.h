#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/threads/QLX_FastDataQueue.h"
#include "common/base/QLX_List.h"
#include "common/base/QLX_Object.h"
#include "common/base/QLX_Time.h"
#include "server/QLX_SyncTask.h"
#include "server/QLX_SyncTaskData.h"

class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_ConfigObj;
class QLX_SyncCommand;
class QLX_Mailer;

// Codes of queued commands.
enum : std::uint32_t {
    QLX_TASK_CMD_STOP = 0,
    QLX_TASK_CMD_START = 1,
    QLX_TASK_CMD_PAUSE = 2,
    QLX_TASK_CMD_RESUME = 3,
    QLX_TASK_CMD_RESET = 4,
    QLX_TASK_CMD_DELETE = 5,
    QLX_TASK_CMD_STOP_ALL = 6,
};

// Command id of the stop-all command.
constexpr std::uint32_t QLX_TASK_ALL_COMMANDS = 0xFFFFFFFFu;

// Capacity of the command queue.
constexpr std::uint32_t QLX_TASK_QUEUE_SIZE = 32;

// Waits of the posters, in milliseconds.
constexpr std::uint32_t QLX_TASK_START_WAIT = 60000;
constexpr std::uint32_t QLX_TASK_CONTROL_WAIT = 10000;

// One queued command; allocated by PostCommand, freed by the task manager
// once carried out or drained.
struct tagQLX_SYNC_TASK_CMD {
    std::uint32_t Code;
    std::uint32_t CommandId;          // QLX_TASK_ALL_COMMANDS for stop-all
    QLX_SyncTaskData *Request;        // may be null
    std::uint32_t RequestSequence;    // the request's sequence when posted
};

// The one thread that starts, pauses, resumes, resets, stops and deletes runs
// of sync commands. Every such request is posted into its command queue (32
// entries) and carried out on its thread, one per turn of at most 100 ms;
// the thread also notices runs that ended by themselves (every turn), starts
// commands whose triggers are due (every 10th turn) and frees request
// objects that are no longer used.
//
// Locks. The configuration lock (user configuration: commands, triggers,
// history, settings) is always taken before the task-manager lock (task
// list, request list, totals), never the other way round. Neither is held
// while a poster waits for its result or while an engine is started or
// stopped.
//
// Readers outside the thread (agents, web pages) hold the task-manager lock
// (LockTaskList / UnlockTaskList, or TaskListGuard) while they look a task
// up and read it or its engine: a task and its engine are never deleted
// while the lock is held.
class QLX_SyncTaskManager : public QLX_Object {
public:
    // Keeps the three pointers (the controller's; not owned). Empty queue and
    // lists, counts and totals 0, state 10. Valid flag 1 when the queue and
    // the mailer were made.
    QLX_SyncTaskManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                        QLX_ConfigObj *options);
    // Stops the thread when running, then deletes every task (stopping a
    // running engine first, without history or logs), every request object
    // and the mailer (which gives up unsent mail after its time-outs).
    ~QLX_SyncTaskManager() override;

    // Starts the thread: state 11. 0 with "QLX_SyncTaskManager::Start:
    // already running" when running, or when the thread cannot start (state 0).
    int Start();
    // Stops the thread and waits for it (at most one turn plus the command in
    // progress), state 10, then drains the queue: drained commands are freed
    // without an answer. Tasks and engines go on. Always 1.
    int Stop();
    // 10 idle, 11 running, 1 thread ended, 0 failed start.
    std::uint32_t GetState() const { return m_State.load(); }
    void SetState(std::uint32_t state) { m_State.store(state); }

    // ---- request objects (any thread) ----
    // Client id other than 0: the client's object, reset, or a new one.
    // Client id 0: always a new object, which the caller returns with
    // ReleaseTaskData(request) once its wait is over. 0 with "Cannot create
    // task data object for agent - %ld" when the object cannot be made.
    int GetTaskData(std::uint32_t clientId, QLX_SyncTaskData **request);
    // Marks the client's object unused; it is freed once no queued command
    // refers to it. Always 1.
    int ReleaseTaskData(std::uint32_t clientId);
    // Marks this object unused (for client id 0 objects). Always 1.
    int ReleaseTaskData(QLX_SyncTaskData *request);

    // ---- posting (any thread) ----
    // Queues a command. 0 with "Monitor task manager is not running." when the
    // thread does not run, "Cannot alloc command object", or "QLX_TaskManager:
    // command queue overflow" when 32 commands wait. On 1 the poster waits
    // with request->WaitResult. Front ends post through QLX_CommandService,
    // which does the whole round trip.
    int PostCommand(std::uint32_t code, std::uint32_t commandId, QLX_SyncTaskData *request);
    int StartTask(std::uint32_t commandId, QLX_SyncTaskData *request);
    int PauseTask(std::uint32_t commandId, QLX_SyncTaskData *request);
    int ResumeTask(std::uint32_t commandId, QLX_SyncTaskData *request);
    int StopTask(std::uint32_t commandId, QLX_SyncTaskData *request);
    int DeleteTask(std::uint32_t commandId, QLX_SyncTaskData *request);
    int StopAllTasks(QLX_SyncTaskData *request);

    // ---- readers (any thread) ----
    // The five totals over all finished runs. Always 1.
    int GetCounters(std::uint32_t *actions, std::uint32_t *errors, std::uint32_t *dirs,
                    std::uint32_t *files, std::uint64_t *bytes);
    std::uint32_t GetRunningTaskCount() const { return m_RunningTasks.load(); }
    std::uint32_t GetErrorTaskCount() const { return m_ErrorTasks.load(); }

    void LockTaskList() { m_TaskLock.lock(); }
    void UnlockTaskList() { m_TaskLock.unlock(); }
    class TaskListGuard {
    public:
        explicit TaskListGuard(QLX_SyncTaskManager *tm) : m_Tm(tm) { m_Tm->LockTaskList(); }
        ~TaskListGuard() { m_Tm->UnlockTaskList(); }
        TaskListGuard(const TaskListGuard &) = delete;
        TaskListGuard &operator=(const TaskListGuard &) = delete;
    private:
        QLX_SyncTaskManager *m_Tm;
    };
    // REQUIRES the task-manager lock. The task list (item id = command id,
    // in order of first start) and the first task of a command (null when the
    // command has not run since the start).
    QLX_List<QLX_SyncTask *> *GetTaskList() { return &m_TaskList; }
    QLX_SyncTask *FindTask(std::uint32_t commandId);

    // The mailer that sends the run notifications; the controller may queue
    // its status reports to it too. Owned by the task manager.
    QLX_Mailer *GetMailer() { return m_Mailer; }

    QLX_OrvConfig *GetProductConfig() const { return m_ProductConfig; }
    QLX_SyncConfigUser *GetUserConfig() const { return m_UserConfig; }
    QLX_ConfigObj *GetOptions() const { return m_Options; }

    // Before the first start: each run that a server before this one
    // started and never ended (killed, power lost) goes into the history
    // as failed, dated when it started.
    int RecordInterruptedRuns();

    // ---- carried out on the task manager's thread (public for tests) ----
    int DoStartTask(std::uint32_t commandId, std::uint32_t debugLevel);
    int DoStopTask(QLX_SyncTask *task, int userStop);
    int DoStopCommand(std::uint32_t commandId);
    int DoStopAll();
    int DoPauseTask(std::uint32_t commandId);
    int DoResumeTask(std::uint32_t commandId);
    int DoResetTask(std::uint32_t commandId);
    int DoDeleteTask(std::uint32_t commandId);
    void CheckFinishedTasks();
    void CheckTriggers();
    void FreeUnusedTaskData();

    // After a run: sync log, error log and error mail when the run recorded
    // errors, status mail; each when the command or else the user
    // configuration asks for it. 0 when the task has no engine, else 1.
    int FinishTask(QLX_SyncTask *task);
    // One block per run appended to "<dir>/<name> Log <date>.txt"; the 10
    // newest daily logs of the command stay. 1/0.
    int SaveSyncLog(QLX_SyncTask *task, const char *directory);
    // The run's errors into "<dir>/<name> Errors <date> <time>.txt" (never
    // over an existing file); the 10 newest error logs of the command stay. 1/0.
    int SaveErrorLog(QLX_SyncTask *task, const char *directory);
    // Build the mail and hand it to the mailer; 1 when queued (or nothing to
    // send), 0 when it cannot be built or queued.
    int SendErrorNotification(QLX_SyncTask *task, const char *address);
    int SendStatusNotification(QLX_SyncTask *task, const char *address);

private:
    void ThreadFunc();
    // End notification of a running engine: ends the wait of the current turn.
    static void WakeTurn(void *context);
    QLX_SyncTask *FindTaskOrReport(std::uint32_t commandId);
    int PauseOrResume(std::uint32_t commandId, bool pause);
    // The run's error list as text lines: kRunHasErrors with lines filled,
    // kRunNoErrors, or kRunNoEngine (also when the list cannot be exported).
    enum { kRunNoEngine = 0, kRunNoErrors = 1, kRunHasErrors = 2 };
    int RunErrorLines(QLX_SyncTask *task, std::vector<std::string> *lines);
    int Execute(tagQLX_SYNC_TASK_CMD *cmd);
    void FreeCommand(tagQLX_SYNC_TASK_CMD *cmd);
    void Drain();

    QLX_OrvConfig *m_ProductConfig;
    QLX_SyncConfigUser *m_UserConfig;
    QLX_ConfigObj *m_Options;
    std::atomic<std::uint32_t> m_State{10};
    std::atomic<std::uint32_t> m_RunningTasks{0};
    bool m_MarksTaken = false;  // RecordInterruptedRuns ran
    std::atomic<std::uint32_t> m_ErrorTasks{0};
    std::uint32_t m_TotalActions = 0;
    std::uint32_t m_TotalErrors = 0;
    std::uint32_t m_TotalDirs = 0;
    std::uint32_t m_TotalFiles = 0;
    std::uint64_t m_TotalBytes = 0;
    QLX_FastDataQueue<tagQLX_SYNC_TASK_CMD *> m_Queue{QLX_TASK_QUEUE_SIZE};
    QLX_List<QLX_SyncTask *> m_TaskList;
    QLX_List<QLX_SyncTaskData *> m_RequestList;
    std::recursive_mutex m_TaskLock;
    QLX_Mailer *m_Mailer = nullptr;
    std::thread m_Thread;
    std::atomic<bool> m_StopRequested{false};
    std::atomic<bool> m_ThreadRunning{false};
    std::uint32_t m_Turn = 0;
    // Moment of the last trigger check (none yet: Year 0), so that a minute
    // that passed without one is told.
    tagQLX_DATE m_LastCheckDate = {};
    tagQLX_TIME m_LastCheckTime = {};
};

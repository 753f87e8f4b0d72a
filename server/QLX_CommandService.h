#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "common/model/QLX_ConfigLockGuard.h"
#include "server/QLX_SyncTaskManager.h"

class QLX_SyncCommand;
class QLX_SyncCommandList;
class QLX_SyncConfigUser;
class QLX_SyncManager;
class QLX_SyncTask;

// The server-side operations on sync commands and their runs that every
// front end shares: the control agents, the web pages, the automatic start
// and the configuration restore. Owned by the controller (one per server,
// built over its user configuration and task manager; neither owned).
//
// Lock order. The configuration lock (commands, triggers, history,
// settings) is always taken before the task-manager lock (task list and
// engines), never the other way round; both are recursive. No operation
// below holds either lock while it waits on the task manager.
//
// Messages. The service reports nothing itself: each front end keeps its
// own texts and turns a Result into them. Result::Reason carries the
// server's reason for a refused start: the error the refused run
// recorded (for example "source directory cannot be used (No such file or
// directory)"); it is empty for every other outcome.
//
// Threads: any thread, except that no caller may hold the configuration
// or task-manager lock when it calls an operation that waits on the task
// manager (RunTask and everything built on it), since the task manager's
// thread takes both locks.
class QLX_CommandService {
public:
    QLX_CommandService(QLX_SyncConfigUser *userConfig, QLX_SyncTaskManager *taskManager);
    QLX_CommandService(const QLX_CommandService &) = delete;
    QLX_CommandService &operator=(const QLX_CommandService &) = delete;

    // How a caller names a command: by exact, case-sensitive name (the
    // control protocol; a null name matches nothing) or by id (the web
    // pages, the automatic start).
    struct Target {
        const char *Name = nullptr;
        std::uint32_t Id = 0;
        bool ByName = false;
        static Target Named(const char *name) { return Target{name, 0, true}; }
        static Target WithId(std::uint32_t id) { return Target{nullptr, id, false}; }
    };

    // Outcomes of the operations, the first two meaning success.
    enum Outcome : std::uint32_t {
        DONE = 0,          // carried out
        UNCHANGED = 1,     // the run's state did not call for it (nothing posted)
        NOT_FOUND = 2,     // no such command
        ACTIVE = 3,        // refused: the command's run is active or paused
        NO_REQUEST = 4,    // no request object could be had
        TASK_FAILED = 5,   // post refused, wait timed out or the task manager answered 0
        CHANGED = 6,       // the command went or was renamed while the service waited
        LIST_FAILED = 7,   // the command list refused the change
        SAVE_FAILED = 8,   // the profile could not be written; the change was undone
    };
    struct Result {
        Outcome Code = DONE;
        // The command as found (empty for NOT_FOUND and StopAll).
        std::uint32_t CommandId = 0;
        std::string Name;
        // The task-manager code that was posted (QLX_TASK_CMD_*), or
        // kNothingPosted.
        std::uint32_t Posted = kNothingPosted;
        // The server's reason for a refusal; may be empty.
        std::string Reason;
        bool Ok() const { return Code == DONE || Code == UNCHANGED; }
    };
    static constexpr std::uint32_t kNothingPosted = 0xFFFFFFFFu;

    // What a page or request needs of a command, taken under both locks and
    // kept after they are released.
    struct Facts {
        bool Found = false;
        std::uint32_t Id = 0;
        std::string Name;
        bool HasTask = false;
        std::uint32_t TaskStatus = QLX_TASK_IDLE;   // 10 without a task
        // Active or paused.
        bool IsRunning() const { return TaskStatus == QLX_TASK_ACTIVE || TaskStatus == QLX_TASK_PAUSED; }
    };

    // Holds the configuration lock and then the task-manager lock for its
    // lifetime: the command, its task and the task's engine it found (and
    // whatever FindTask returns) stay valid until it is destroyed. Made
    // without a target it finds nothing and only holds the locks, for
    // walks over the command list. Never wait on the task manager while
    // one is alive.
    class Lookup {
    public:
        explicit Lookup(QLX_CommandService *service);
        Lookup(QLX_CommandService *service, const Target &target);
        Lookup(const Lookup &) = delete;
        Lookup &operator=(const Lookup &) = delete;

        // The command (null when not found), its task (null when it has not
        // run since the server started) and the task's engine (null without).
        QLX_SyncCommand *GetCommand() const { return m_Command; }
        QLX_SyncTask *GetTask() const { return m_Task; }
        QLX_SyncManager *GetEngine() const;
        // The task's status, 10 (idle) without a task.
        std::uint32_t GetTaskStatus() const;
        // The state the status lists show for a command: its task's; without
        // a task (not run since the server started) the end state of its
        // newest recorded run when that run failed (0, 24), ended with
        // errors (22) or was canceled (17), so that a restart hides no
        // failure; 10 (idle) when it never ran or its last run completed.
        // Never 11 or 12 without a task: decisions to start, stop or delete
        // rest on GetTaskStatus alone.
        std::uint32_t GetShownStatus(std::uint32_t commandId) const;
        // The first task of a command id, for walks over the list.
        QLX_SyncTask *FindTask(std::uint32_t commandId) const;
        QLX_SyncCommandList *GetCommandList() const;
        QLX_SyncTaskManager *GetTaskManager() const { return m_Service->m_TaskManager; }

    private:
        QLX_CommandService *m_Service;
        QLX_ConfigLockGuard m_Config;
        QLX_SyncTaskManager::TaskListGuard m_Tasks;
        QLX_SyncCommand *m_Command = nullptr;
        QLX_SyncTask *m_Task = nullptr;
    };

    // The command and its task's state; Found false when there is no such
    // command. Takes and releases both locks.
    Facts Look(const Target &target);

    // The one round trip to the task manager: takes the client's request
    // object (client id 0: a fresh one, given back afterwards), sets the
    // debug level, posts code for commandId (QLX_TASK_ALL_COMMANDS for a
    // stop of all) and waits up to waitMs. DONE when the task manager
    // carried it out with success; NO_REQUEST or TASK_FAILED otherwise
    // (a request that timed out is still carried out later; its answer goes
    // unread). Name and CommandId are left empty.
    Result RunTask(std::uint32_t code, std::uint32_t commandId, std::uint32_t clientId, std::uint32_t debugLevel,
                   std::uint32_t waitMs);

    // Starts the command with the debug level, waiting up to
    // QLX_TASK_START_WAIT. An active run: UNCHANGED. A paused run: resumed
    // when resumePaused (waiting up to QLX_TASK_CONTROL_WAIT; Posted tells
    // which was posted), else UNCHANGED.
    Result Start(const Target &target, std::uint32_t clientId, std::uint32_t debugLevel, bool resumePaused,
                 std::uint32_t waitMs = QLX_TASK_START_WAIT);
    // Pause an active run, resume a paused one, stop an active or paused
    // one (a user stop); any other state (no run included): UNCHANGED.
    Result Pause(const Target &target, std::uint32_t clientId, std::uint32_t waitMs);
    Result Resume(const Target &target, std::uint32_t clientId, std::uint32_t waitMs);
    Result Stop(const Target &target, std::uint32_t clientId, std::uint32_t waitMs);
    // Stops every active or paused run (user stops).
    Result StopAll(std::uint32_t clientId, std::uint32_t waitMs);

    // Deletes the command and its task, then saves the profile:
    //  1. ACTIVE when its run is active or paused; nothing changes.
    //  2. A finished task is deleted through the task manager (waitMs);
    //     NO_REQUEST or TASK_FAILED leave the command in place.
    //  3. Under the configuration lock again the command is found anew by
    //     its id and by its name, and both must be the same command (else
    //     CHANGED), and no start may have slipped in meanwhile (else
    //     ACTIVE); then it leaves the list (LIST_FAILED when refused) and
    //     removed (when given) is called with its id under the same lock
    //     hold, so a front end can drop what it kept of the command.
    //     The command's two-way record goes with it once the profile is saved.
    //  4. The profile is saved (SAVE_FAILED: the command is back in the
    //     list, as it was; the task deleted in step 2 stays deleted).
    Result Delete(const Target &target, std::uint32_t clientId, std::uint32_t waitMs,
                  const std::function<void(std::uint32_t commandId)> &removed = {});

    QLX_SyncConfigUser *GetUserConfig() const { return m_UserConfig; }
    QLX_SyncTaskManager *GetTaskManager() const { return m_TaskManager; }

private:
    // Posts code when the run's status is one of from; else UNCHANGED.
    Result Control(const Target &target, std::uint32_t code, std::uint32_t fromA, std::uint32_t fromB,
                   std::uint32_t clientId, std::uint32_t waitMs);
    static Result Found(const Facts &facts);

    QLX_SyncConfigUser *m_UserConfig;
    QLX_SyncTaskManager *m_TaskManager;
};

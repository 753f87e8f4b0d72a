#pragma once
#include <atomic>
#include <cstdint>

#include "common/base/QLX_Object.h"
#include "common/model/QLX_RunState.h"

class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_ConfigObj;
class QLX_SyncCommand;
class QLX_SyncManager;

// Task states: the run states under the task manager's names.
inline constexpr QLX_RunState QLX_TASK_FAILED = QLX_RUN_FAILED;
inline constexpr QLX_RunState QLX_TASK_COMPLETED = QLX_RUN_COMPLETED;
inline constexpr QLX_RunState QLX_TASK_IDLE = QLX_RUN_IDLE;
inline constexpr QLX_RunState QLX_TASK_ACTIVE = QLX_RUN_ACTIVE;
inline constexpr QLX_RunState QLX_TASK_PAUSED = QLX_RUN_PAUSED;
inline constexpr QLX_RunState QLX_TASK_PENDING = QLX_RUN_PENDING;
inline constexpr QLX_RunState QLX_TASK_CANCELED = QLX_RUN_CANCELED;
inline constexpr QLX_RunState QLX_TASK_COMPLETED_WITH_ERRORS = QLX_RUN_COMPLETED_WITH_ERRORS;
inline constexpr QLX_RunState QLX_TASK_ABORTED = QLX_RUN_ABORTED;

// Text of a task status: 0 "Error", 1 and 22 "Ready", 10 "Idle", 11 "Active",
// 12 "Paused", 14 "Pending", 17 "Canceled", 24 "Aborted", other "INV".
// Static text, never null.
const char *QLX_GetTaskStatusName(std::uint32_t status);

// One sync command's run state: owns the engine of the command's type and
// carries the task status that every client sees.
//
// Threads: only the task manager's thread changes a task (Init, status,
// deletion) and drives its engine; it does so under the task manager's lock
// except while an engine starts or stops. Other threads read the id, the
// status and the engine's status operations while holding the task
// manager's lock (QLX_SyncTaskManager::Lock...), which keeps the task and
// its engine alive for the duration.
class QLX_SyncTask : public QLX_Object {
public:
    // Keeps the three pointers (not owned). Id 0xFFFFFFFF, reset count 0,
    // status 10, no engine, valid flag 1.
    QLX_SyncTask(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options);
    // Stops a running engine (process status 11) without a summary, then
    // deletes it.
    ~QLX_SyncTask() override;

    // Deletes an engine already owned, then creates the engine for the
    // command's type: 0 RTF, 1 RTD, 2 FSD, 3 STS (a running engine is
    // stopped first). 0 after a level-5 report
    // for another type ("QLX_SyncTask::Init: invalid sync command type -
    // %lu") or when the engine cannot be created ("QLX_SyncTask::Init: cannot create sync
    // manager for command - %s"); the task then has no engine.
    int Init(QLX_SyncCommand *command);

    // Adds "TaskId", "Status", "StatusString", then the engine's own status
    // fields when there is an engine. 1, or 0 when a field cannot be added.
    int GetStatusObj(QLX_ConfigObj *status);
    // Text of the task status (QLX_GetTaskStatusName).
    const char *GetStatusName() const { return QLX_GetTaskStatusName(GetStatus()); }

    std::uint32_t GetTaskId() const { return m_Id.load(); }
    void SetTaskId(std::uint32_t id) { m_Id.store(id); }
    std::uint32_t GetResetCount() const { return m_ResetCount.load(); }
    void IncResetCount() { m_ResetCount.fetch_add(1); }
    std::uint32_t GetStatus() const { return m_Status.load(); }
    void SetStatus(std::uint32_t status) { m_Status.store(status); }
    // 1 for status 11 or 12.
    int IsActive() const
    {
        std::uint32_t s = GetStatus();
        return s == QLX_TASK_ACTIVE || s == QLX_TASK_PAUSED;
    }
    // The engine, owned by the task; null before Init.
    QLX_SyncManager *GetEngine() const { return m_Engine; }
    // Type of the command the engine was made for (0xFFFFFFFF: none).
    std::uint32_t GetEngineType() const { return m_EngineType; }

    // Replaces how engines are made (tests); null restores the built-in
    // engines. The factory sets *known to false for a type it does not know.
    // Set it before any task is initialised.
    typedef QLX_SyncManager *(*EngineFactory)(std::uint32_t type, QLX_OrvConfig *productConfig,
                                              QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options,
                                              bool *known);
    static void SetEngineFactory(EngineFactory factory);

private:
    std::atomic<std::uint32_t> m_Id{0xFFFFFFFFu};
    std::atomic<std::uint32_t> m_ResetCount{0};
    std::atomic<std::uint32_t> m_Status{QLX_TASK_IDLE};
    QLX_OrvConfig *m_ProductConfig;
    QLX_SyncConfigUser *m_UserConfig;
    QLX_ConfigObj *m_Options;
    QLX_SyncManager *m_Engine = nullptr;
    std::uint32_t m_EngineType = 0xFFFFFFFFu;
};

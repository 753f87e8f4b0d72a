/*
 * Carries out operations on commands and their runs in separate stages. Look copies the state of a
 * command and its task under locks, the locks are dropped, RunTask posts a request to the task
 * manager and waits for the answer, and the outcome becomes a Result. Start, Control and Delete
 * take this path, Pause, Resume and Stop are settings of Control, and StopAll needs no lookup. As
 * no lookup is held during the wait, the copied state can be out of date afterwards, which is why
 * Delete looks again before it changes the list.
 */
#include "server/QLX_CommandService.h"

#include "common/config/QLX_ConfigChange.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/history/QLX_SyncHistory.h"
#include "common/history/QLX_SyncHistoryCmd.h"
#include "common/history/QLX_SyncHistoryTask.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "engines/QLX_SyncManager.h"
#include "engines/QLX_SyncRecord.h"
#include "server/QLX_SyncTask.h"
#include "server/QLX_SyncTaskData.h"

namespace {

// The command a target names, or null. REQUIRES the configuration lock.
QLX_SyncCommand *FindCommand(QLX_SyncCommandList *list, const QLX_CommandService::Target &target)
{
    QLX_SyncCommand *cmd = nullptr;
    // A target by name with a null name counts as not found and never reaches the list.
    if (target.ByName) {
        if (!target.Name || !list->GetCommand(target.Name, &cmd))
            return nullptr;
    } else if (!list->GetCommand(target.Id, &cmd)) {
        return nullptr;
    }
    return cmd;
}

} // namespace

QLX_CommandService::QLX_CommandService(QLX_SyncConfigUser *userConfig, QLX_SyncTaskManager *taskManager)
    : m_UserConfig(userConfig), m_TaskManager(taskManager)
{
}

// ---------------------------------------------------------------- lookups

QLX_CommandService::Lookup::Lookup(QLX_CommandService *service)
    : m_Service(service), m_Config(service->m_UserConfig->GetConfigLock()), m_Tasks(service->m_TaskManager)
{
}

// The delegated constructor runs first, so both guards are held before the command and its task
// are looked up. Use the pointers found here only while this object lives.
QLX_CommandService::Lookup::Lookup(QLX_CommandService *service, const Target &target) : Lookup(service)
{
    m_Command = FindCommand(GetCommandList(), target);
    if (m_Command)
        m_Task = FindTask(m_Command->GetId());
}

QLX_SyncManager *QLX_CommandService::Lookup::GetEngine() const
{
    return m_Task ? m_Task->GetEngine() : nullptr;
}

std::uint32_t QLX_CommandService::Lookup::GetTaskStatus() const
{
    return m_Task ? m_Task->GetStatus() : static_cast<std::uint32_t>(QLX_TASK_IDLE);
}

// Takes the status from the command's task if there is one, otherwise from the last entry of its
// history, and passes that on only if the run ended badly. With no task and a last entry of
// QLX_TASK_ABORTED the result is aborted; any ending not listed in the switch, or no history at
// all, gives idle.
std::uint32_t QLX_CommandService::Lookup::GetShownStatus(std::uint32_t commandId) const
{
    if (QLX_SyncTask *task = FindTask(commandId))
        return task->GetStatus();
    QLX_SyncHistory *all = m_Service->m_UserConfig->GetSyncHistory();
    QLX_SyncHistoryCmd *history = nullptr;
    // The tests run from left to right, each one protecting the pointer that the next one follows.
    if (!all || !all->GetCommandHistory(commandId, &history) || !history || !history->GetTaskList()->GetTail())
        return QLX_TASK_IDLE;
    const QLX_SyncHistoryTask *last = history->GetTaskList()->GetTail()->GetItem();
    const std::uint32_t ended = last ? last->GetTaskStatus() : static_cast<std::uint32_t>(QLX_TASK_IDLE);
    switch (ended) {
    case QLX_TASK_FAILED:
    case QLX_TASK_COMPLETED_WITH_ERRORS:
    case QLX_TASK_ABORTED:
    case QLX_TASK_CANCELED:
        return ended;
    default:
        return QLX_TASK_IDLE;
    }
}

QLX_SyncTask *QLX_CommandService::Lookup::FindTask(std::uint32_t commandId) const
{
    return m_Service->m_TaskManager->FindTask(commandId);
}

QLX_SyncCommandList *QLX_CommandService::Lookup::GetCommandList() const
{
    return m_Service->m_UserConfig->GetCommandList();
}

// The facts are copied out as values because the command and task pointers must not be used once
// the Lookup, and its locks, end on return.
QLX_CommandService::Facts QLX_CommandService::Look(const Target &target)
{
    Facts f;
    Lookup look(this, target);
    if (!look.GetCommand())
        return f;
    f.Found = true;
    f.Id = look.GetCommand()->GetId();
    f.Name = look.GetCommand()->GetName();
    f.HasTask = look.GetTask() != nullptr;
    f.TaskStatus = look.GetTaskStatus();
    return f;
}

// Starts the Result of an operation: a found command brings its id and name, and the caller then
// sets the code.
QLX_CommandService::Result QLX_CommandService::Found(const Facts &facts)
{
    Result r;
    if (!facts.Found) {
        r.Code = NOT_FOUND;
        return r;
    }
    r.CommandId = facts.Id;
    r.Name = facts.Name;
    return r;
}

// ---------------------------------------------------------------- the round trip

QLX_CommandService::Result QLX_CommandService::RunTask(std::uint32_t code, std::uint32_t commandId,
                                                       std::uint32_t clientId, std::uint32_t debugLevel,
                                                       std::uint32_t waitMs)
{
    Result r;
    QLX_SyncTaskData *request = nullptr;
    // Without a request object nothing is posted, and the caller gets NO_REQUEST instead of
    // TASK_FAILED.
    if (!m_TaskManager->GetTaskData(clientId, &request) || !request) {
        r.Code = NO_REQUEST;
        return r;
    }
    request->SetDebugLevel(debugLevel);
    r.Posted = code;
    // The post comes first and the wait is skipped if it is refused, since no answer would come. A
    // refused post and a wait result other than 1 both end as TASK_FAILED.
    const bool ok = m_TaskManager->PostCommand(code, commandId, request) && request->WaitResult(waitMs) == 1;
    // Client 0 gets a fresh object per request; a connection keeps its own.
    if (clientId == 0)
        m_TaskManager->ReleaseTaskData(request);
    r.Code = ok ? DONE : TASK_FAILED;
    return r;
}

// ---------------------------------------------------------------- run control

QLX_CommandService::Result QLX_CommandService::Start(const Target &target, std::uint32_t clientId,
                                                     std::uint32_t debugLevel, bool resumePaused,
                                                     std::uint32_t waitMs)
{
    const Facts f = Look(target);
    Result r = Found(f);
    if (!f.Found)
        return r;
    // An active run is left alone, and so is a paused one unless resumePaused is set. For a paused
    // task, false gives UNCHANGED with nothing posted, while true posts a resume.
    if (f.TaskStatus == QLX_TASK_ACTIVE || (f.TaskStatus == QLX_TASK_PAUSED && !resumePaused)) {
        r.Code = UNCHANGED;
        return r;
    }
    const bool resume = f.TaskStatus == QLX_TASK_PAUSED;
    // The caller's debug level and wait time apply to a new start only; a resume uses level 0 and
    // the fixed control wait.
    Result done = resume ? RunTask(QLX_TASK_CMD_RESUME, f.Id, clientId, 0, QLX_TASK_CONTROL_WAIT)
                         : RunTask(QLX_TASK_CMD_START, f.Id, clientId, debugLevel, waitMs);
    // Only these two fields are taken over, because the Result from RunTask carries no command id
    // or name.
    r.Code = done.Code;
    r.Posted = done.Posted;
    if (!resume && r.Code == TASK_FAILED) {
        // The refused run's engine kept why in its error log.
        Lookup look(this, Target::WithId(f.Id));
        // A new lookup by id is needed because the first one ended inside Look. If the task or its
        // engine is gone by now, no reason is filled in.
        if (QLX_SyncManager *engine = look.GetEngine())
            r.Reason = engine->GetLastErrorDescription();
    }
    return r;
}

// Posts the code only if the command has a task whose status is fromA or fromB. A caller that
// allows one status passes it twice, as Pause does with active; Stop passes active and paused, so
// stopping an idle task gives UNCHANGED and posts nothing.
QLX_CommandService::Result QLX_CommandService::Control(const Target &target, std::uint32_t code,
                                                       std::uint32_t fromA, std::uint32_t fromB,
                                                       std::uint32_t clientId, std::uint32_t waitMs)
{
    const Facts f = Look(target);
    Result r = Found(f);
    if (!f.Found)
        return r;
    if (!f.HasTask || (f.TaskStatus != fromA && f.TaskStatus != fromB)) {
        r.Code = UNCHANGED;
        return r;
    }
    Result done = RunTask(code, f.Id, clientId, 0, waitMs);
    r.Code = done.Code;
    r.Posted = done.Posted;
    return r;
}

QLX_CommandService::Result QLX_CommandService::Pause(const Target &target, std::uint32_t clientId,
                                                     std::uint32_t waitMs)
{
    return Control(target, QLX_TASK_CMD_PAUSE, QLX_TASK_ACTIVE, QLX_TASK_ACTIVE, clientId, waitMs);
}

QLX_CommandService::Result QLX_CommandService::Resume(const Target &target, std::uint32_t clientId,
                                                      std::uint32_t waitMs)
{
    return Control(target, QLX_TASK_CMD_RESUME, QLX_TASK_PAUSED, QLX_TASK_PAUSED, clientId, waitMs);
}

QLX_CommandService::Result QLX_CommandService::Stop(const Target &target, std::uint32_t clientId,
                                                    std::uint32_t waitMs)
{
    return Control(target, QLX_TASK_CMD_STOP, QLX_TASK_ACTIVE, QLX_TASK_PAUSED, clientId, waitMs);
}

QLX_CommandService::Result QLX_CommandService::StopAll(std::uint32_t clientId, std::uint32_t waitMs)
{
    // The all-commands value stands in place of a command id, so the Result names no single
    // command.
    return RunTask(QLX_TASK_CMD_STOP_ALL, QLX_TASK_ALL_COMMANDS, clientId, 0, waitMs);
}

// ---------------------------------------------------------------- delete

QLX_CommandService::Result QLX_CommandService::Delete(const Target &target, std::uint32_t clientId,
                                                      std::uint32_t waitMs,
                                                      const std::function<void(std::uint32_t)> &removed)
{
    // The order is task, list entry, saved configuration, two-way record, and a failure ends the
    // deletion at that step.
    const Facts f = Look(target);
    Result r = Found(f);
    if (!f.Found)
        return r;
    if (f.IsRunning()) {
        r.Code = ACTIVE;
        return r;
    }
    if (f.HasTask) {
        // No lock is held while the task manager deletes the task.
        Result done = RunTask(QLX_TASK_CMD_DELETE, f.Id, clientId, 0, waitMs);
        // Copied before the check, so that the caller can see which request was posted even when
        // it failed.
        r.Posted = done.Posted;
        if (!done.Ok()) {
            r.Code = done.Code;
            return r;
        }
    }
    // Kept until saved: a refused save puts the command back.
    QLX_ConfigChange change(m_UserConfig);
    {
        // The inner block ends this Lookup, and with it the hold on the task manager, before the
        // callback and the save.
        Lookup look(this, Target::WithId(f.Id));
        QLX_SyncCommandList *list = look.GetCommandList();
        // Found again both ways: the command may have gone, been renamed, or
        // had its name taken by another while the service waited.
        QLX_SyncCommand *byName = nullptr;
        // DeleteCommand below goes by name, so the name must still lead to the command first
        // looked at. Say that was id 7, named A: if id 7 is now called B, the name test fails, and
        // if A now leads to another command, the pointer test fails.
        if (!look.GetCommand() || f.Name != look.GetCommand()->GetName() ||
            !list->GetCommand(f.Name.c_str(), &byName) || byName != look.GetCommand()) {
            r.Code = CHANGED;
            return r;
        }
        // A start may have slipped in while the task was being deleted.
        if (look.GetTask() && look.GetTask()->IsActive()) {
            r.Code = ACTIVE;
            return r;
        }
        if (!list->DeleteCommand(f.Name.c_str())) {
            r.Code = LIST_FAILED;
            return r;
        }
    }
    if (removed)
        removed(f.Id);
    // Saved under the configuration lock only: the task manager need not
    // wait for the disk.
    r.Code = change.Save() ? DONE : SAVE_FAILED;
    // A command of the same name made later starts without this one's
    // two-way record.
    if (r.Code == DONE)
        QLX_SyncRecord::RemoveFor(f.Name.c_str());
    return r;
}

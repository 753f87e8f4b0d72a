// QLX_SyncHistory::Update reads an engine, so it lives with the engines: the
// common library must not depend on them.
#include <new>

#include "common/model/QLX_SyncCommand.h"
#include "common/history/QLX_SyncHistory.h"
#include "common/base/QLX_Time.h"
#include "engines/QLX_SyncManager.h"

// Copies the engine's figures into a new history entry and returns 0 when there is no engine,
// command or memory for it.
int QLX_SyncHistory::Update(QLX_SyncConfigUser *user, QLX_SyncManager *engine)
{
    if (!engine)
        return 0;
    QLX_SyncCommand *command = engine->GetSyncCommand();
    if (!command)
        return 0;
    QLX_SyncHistoryTask *run = new (std::nothrow) QLX_SyncHistoryTask();
    if (!run)
        return 0;
    tagQLX_DATE date{};
    tagQLX_TIME time{};
    QLX_GetCurrentDate(&date);
    QLX_GetCurrentTime(&time);
    // The entry carries the moment of this call, not the start of the run.
    run->SetDate(date);
    run->SetTime(time);
    run->SetTaskId(command->GetSessionId());
    run->SetTaskStatus(engine->GetProcessStatus());
    run->SetErrorCount(engine->GetSyncErrors());
    run->SetProcessTime(engine->GetProcessTime());
    run->SetFilesPerSec(engine->GetFilesPerSec());
    run->SetTotalFiles(engine->GetTotalFiles());
    run->SetTotalSpace(engine->GetTotalSpace());
    run->SetSyncFiles(engine->GetSyncFiles());
    run->SetSyncSpace(engine->GetSyncSpace());
    // The entry is filed under the command's id, while the session id set above tells its runs
    // apart.
    return AddRun(user, command->GetId(), run);
}


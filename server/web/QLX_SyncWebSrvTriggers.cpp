// Sync trigger pages. Not served yet: every handler answers 0 (404).
#include "server/web/QLX_SyncWebSrv.h"

// The handlers return a constant and leave request, command and trigger untouched, so they share
// no state and can run in any order.
int QLX_SyncWebSrv::ShowCommandTriggers(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::GetCommandTriggers(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::CommandAddTrigger(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::CommandEditTrigger(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::CommandEnableTriggers(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::CommandDisableTriggers(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::CommandDeleteTrigger(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::CommandDeleteTriggers(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::ShowTriggerForm(tagQLX_HTTP_WEB_DATA *, QLX_SyncCommand *, QLX_SyncTrigger *)
{
    return 0;
}

// The trigger is neither read nor written: after the 0 it is exactly as the caller passed it, and
// a null one gets the same answer.
int QLX_SyncWebSrv::UpdateSyncTrigger(tagQLX_HTTP_WEB_DATA *, QLX_SyncCommand *, QLX_SyncTrigger *)
{
    return 0;
}

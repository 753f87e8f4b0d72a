// Command control (start, stop, start all, stop all) and the sync error pages.
#include "server/web/QLX_SyncWebSrv.h"

int QLX_SyncWebSrv::StartCommand(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::StopCommand(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::StartAllCommands(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::StopAllCommands(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::ShowCommandErrors(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::SaveSyncErrors(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

// Setup pages. Not served yet: every handler answers 0 (404).
#include "server/web/QLX_SyncWebSrv.h"

// The handlers neither read nor fill the request data, so no setting changes here and they can run
// in any order.
int QLX_SyncWebSrv::ShowSettings(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::SetupErrorLogs(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::SetupPorts(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::SetupLogin(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::SetupSmtp(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::TestSmtp(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

// Returns at once; the server and its running tasks go on.
int QLX_SyncWebSrv::RestartServer(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

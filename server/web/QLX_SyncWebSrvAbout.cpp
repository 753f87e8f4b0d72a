// About, OEM information, help and message console pages. Not served yet: every handler answers 0 (404).
#include "server/web/QLX_SyncWebSrv.h"

int QLX_SyncWebSrv::ShowAbout(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::SetOemInfo(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::ShowHelp(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::ShowMessageConsole(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::SaveMessageLog(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::ClearMessageLog(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

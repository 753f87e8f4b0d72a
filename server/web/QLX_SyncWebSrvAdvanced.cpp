// Advanced settings and copy options pages. Not served yet: every handler answers 0 (404).
#include "server/web/QLX_SyncWebSrv.h"

int QLX_SyncWebSrv::EditCommandAdvanced(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::EditCommandOptions(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

// Configuration backup and restore pages. Not served yet: every handler answers 0 (404).
#include "server/web/QLX_SyncWebSrv.h"

int QLX_SyncWebSrv::BackupConfiguration(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::RestoreConfiguration(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

// Statistics and sync history pages. Not served yet: every handler answers 0 (404).
#include "server/web/QLX_SyncWebSrv.h"

int QLX_SyncWebSrv::ShowSyncHistory(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::ViewStatistics(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::SaveStatistics(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::BuildHistoryChartData(QLX_SyncHistoryCmd *, std::uint32_t, QLX_List<double> *, double *, double *, double *)
{
    return 0;
}

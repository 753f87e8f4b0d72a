#include "engines/sts/QLX_StsScanWorker.h"

#include "common/files/QLX_Directory.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/base/QLX_Report.h"
#include "engines/sts/QLX_StsManager.h"
#include "platform/PlatErrors.h"

QLX_StsScanWorker::QLX_StsScanWorker(QLX_StsManager *engine)
    : QLX_FsdScanWorker(engine), m_StsEngine(engine)
{
}

QLX_StsScanWorker::~QLX_StsScanWorker()
{
    StopProcess();
    SetConnection(nullptr);
}

void QLX_StsScanWorker::SetConnection(QLX_CobalithInterface *connection)
{
    if (m_Connection != connection)
        QLX_Destroy(m_Connection);
    m_Connection = connection;
}

int QLX_StsScanWorker::StartProcess()
{
    if (GetState() == 11) {
        QLX_GetReportFunction("QLX_StsScanWorker", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_StsScanWorker::StartProcess: already running");
        return 0;
    }
    QLX_CobalithInterface *connection = nullptr;
    SetConnection(nullptr);
    if (!m_StsEngine->ConnectToServer(&connection))
        return 0;
    SetConnection(connection);
    if (!QLX_FsdScanWorker::StartProcess()) {
        SetConnection(nullptr);
        return 0;
    }
    return 1;
}

int QLX_StsScanWorker::StopProcess()
{
    if (GetState() == 11) {
        QLX_FsdScanWorker::StopProcess();
        SetConnection(nullptr);
    }
    return 1;
}

int QLX_StsScanWorker::IsDestPathExists(const char *path, std::uint32_t, int *exists,
                                        std::uint32_t *code)
{
    *exists = 0;
    if (!m_Connection) {
        QLX_GetReportFunction("QLX_StsScanWorker", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_StsScanWorker::IsDestPathExists: scan worker is not connected");
        *code = CBL_ERR_UNUSABLE;
        return 0;
    }
    std::uint32_t err = 0;
    if (!m_Connection->GetNetTransport()->IsDirectoryExists(path, &err)) {
        QLX_GetReportFunction("QLX_StsScanWorker", __LINE__)(
            QLX_LEVEL_ERROR,
            "QLX_StsScanWorker::IsDestPathExists: cannot communicate with Cobalith Server");
        *code = err;
        return 0;
    }
    *code = err;
    if (err == QLX_NET_OK)
        *exists = 1;
    return err == QLX_NET_OK || err == QLX_NET_DIR_MISSING;
}

int QLX_StsScanWorker::ParseDestDir(const char *path, QLX_FsdListing *listing, std::uint32_t *code)
{
    if (!m_Connection) {
        *code = CBL_ERR_UNUSABLE;
        return 0;
    }
    // The destination server removes leftovers of interrupted uploads.
    if (!m_StsEngine->ParseRemoteDir(m_Connection, path, listing, code, QLX_PARSE_REMOVE_LEFTOVERS)) {
        QLX_GetReportFunction("QLX_StsScanWorker", __LINE__)(
            QLX_LEVEL_ERROR,
            "QLX_StsScanWorker::ParseDestDir: cannot communicate with Cobalith Server");
        return 0;
    }
    return 1;
}

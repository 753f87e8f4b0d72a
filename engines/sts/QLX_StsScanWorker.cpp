#include "engines/sts/QLX_StsScanWorker.h"

#include <cerrno>
#include <utility>

#include "common/files/QLX_Directory.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_RunState.h"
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
    if (GetState() == QLX_RUN_ACTIVE) {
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
    if (GetState() == QLX_RUN_ACTIVE) {
        QLX_FsdScanWorker::StopProcess();
        SetConnection(nullptr);
    }
    return 1;
}

int QLX_StsScanWorker::IsDestPathExists(const char *path, std::uint32_t level, int *exists,
                                        std::uint32_t *code)
{
    *exists = 0;
    m_ListedPath.clear();
    if (!m_Connection) {
        QLX_GetReportFunction("QLX_StsScanWorker", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_StsScanWorker::IsDestPathExists: scan worker is not connected");
        *code = CBL_ERR_UNUSABLE;
        return 0;
    }
    std::uint32_t err = 0;
    if (level > 0) {
        // The parent's listing showed a directory here; the destination
        // server removes leftovers of interrupted uploads as it lists.
        if (m_StsEngine->ParseRemoteDir(m_Connection, path, &m_Listed, &err, QLX_PARSE_REMOVE_LEFTOVERS)) {
            m_ListedPath = path;
            m_ListedCode = 0;
            *exists = 1;
            *code = QLX_NET_OK;
            return 1;
        }
        if (err == PlatErrorFromErrno(ENOENT) || err == PlatErrorFromErrno(ENOTDIR)) {
            *code = QLX_NET_DIR_MISSING;  // gone since, or no longer a directory
            return 1;
        }
        if (m_Connection->GetNetTransport()->Connected()) {
            // There but not listable: ParseDestDir reports it as before.
            m_ListedPath = path;
            m_ListedCode = err;
            *exists = 1;
            *code = QLX_NET_OK;
            return 1;
        }
    } else if (m_Connection->GetNetTransport()->IsDirectoryExists(path, &err)) {
        *code = err;
        if (err == QLX_NET_OK)
            *exists = 1;
        return err == QLX_NET_OK || err == QLX_NET_DIR_MISSING;
    }
    QLX_GetReportFunction("QLX_StsScanWorker", __LINE__)(
        QLX_LEVEL_ERROR, "QLX_StsScanWorker::IsDestPathExists: cannot communicate with Cobalith Server");
    *code = err;
    return 0;
}

int QLX_StsScanWorker::ParseDestDir(const char *path, QLX_FsdListing *listing, std::uint32_t *code)
{
    if (!m_Connection) {
        *code = CBL_ERR_UNUSABLE;
        return 0;
    }
    int ok = 0;
    if (!m_ListedPath.empty() && m_ListedPath == path) {
        m_ListedPath.clear();
        ok = m_ListedCode == 0;
        if (ok)
            std::swap(*listing, m_Listed);
        else
            *code = m_ListedCode;
    } else {
        // The destination server removes leftovers of interrupted uploads.
        ok = m_StsEngine->ParseRemoteDir(m_Connection, path, listing, code, QLX_PARSE_REMOVE_LEFTOVERS);
    }
    m_Listed.Clear();
    if (!ok) {
        QLX_GetReportFunction("QLX_StsScanWorker", __LINE__)(
            QLX_LEVEL_ERROR,
            "QLX_StsScanWorker::ParseDestDir: cannot communicate with Cobalith Server");
        return 0;
    }
    return 1;
}

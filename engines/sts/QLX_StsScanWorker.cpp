#include "engines/sts/QLX_StsScanWorker.h"

#include <cerrno>
#include <utility>

#include "common/files/QLX_Directory.h"
#include "common/files/QLX_FileSys.h"
#include "common/net/QLX_NetMeta.h"
#include "engines/QLX_SyncWorker.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_RunState.h"
#include "engines/sts/QLX_StsManager.h"
#include "platform/PlatErrors.h"
#include "platform/PlatMeta.h"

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
    if (m_Connection != connection) {
        m_StsEngine->AddPeerMissing(m_Connection);
        QLX_Destroy(m_Connection);
    }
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
        // One connection may serve the run's directory metadata at its end.
        if (m_Connection) {
            m_StsEngine->AddPeerMissing(m_Connection);
            if (m_StsEngine->ParkConnection(m_Connection))
                m_Connection = nullptr;
        }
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
    {
        // Below the root the parent's listing showed a directory here; the
        // root may be a link to a directory, listed through it as the
        // periodic engine does. The destination server removes leftovers
        // of interrupted uploads as it lists.
        if (m_StsEngine->ParseRemoteDir(m_Connection, path, &m_Listed, &err, QLX_PARSE_REMOVE_LEFTOVERS | m_StsEngine->GetListingFlags())) {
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
        ok = m_StsEngine->ParseRemoteDir(m_Connection, path, listing, code,
                                         QLX_PARSE_REMOVE_LEFTOVERS | m_StsEngine->GetListingFlags());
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

void QLX_StsScanWorker::SyncFileMetaData(const QLX_FsdEntry &src, const QLX_FsdEntry &dst)
{
    std::uint32_t bits = QLX_SyncWorker::FileMetaDataFlags(m_StsEngine->GetFileMetaDataFlags());
    // A link and a file of one name: the copy of whichever is newer decides.
    if (!bits || src.Kind != dst.Kind || !m_Connection)
        return;
    bool isLink = src.Kind == QLX_KIND_LINK;
    if (isLink)
        bits &= PLAT_META_OWNER;  // all a link has besides its times
    if (!bits)
        return;
    if (!dst.HasOwner) {
        // A peer that predates owners in its listing takes none of this either.
        m_StsEngine->AddPeerMissing(bits & QLX_NetMeta::kExtraBits);
        return;
    }
    const char *source = GetSourcePath();
    const char *dest = GetDestPath();
    bool same = (!(bits & PLAT_META_OWNER) || (src.Uid == dst.Uid && src.Gid == dst.Gid)) &&
                // Set-id bits never land on a received file: not a difference.
                (!(bits & PLAT_META_MODE) || (src.Mode & 01777) == (dst.Mode & 01777));
    PlatMeta local;
    std::uint32_t err = 0;
    if (same && (bits & (PLAT_META_ACL | PLAT_META_XATTR))) {
        // The peer's digest covers both kinds, whichever are kept.
        std::string digest;
        same = dst.HasDigest && PlatMetaDigest(source, &digest, nullptr) && digest == dst.Digest;
    }
    if (same)
        return;
    QLX_NetTransport *t = m_Connection->GetNetTransport();
    std::uint32_t mode = GetSyncMode();
    // Two-way modes: from the side whose status changed last.
    if ((mode == 3 || mode == 4) && dst.CtimeNs > src.CtimeNs) {
        PlatMeta remote;
        if (t->GetRemoteMeta(dest, bits, QLX_NetMeta::kExtraBits, &remote, &err) &&
            m_StsEngine->ApplyLocalMeta(source, remote, &err))
            return;
        if (err != PlatErrorFromErrno(ENOENT) && !(t->GetPeerMissing() & QLX_NetMeta::kExtraBits))
            m_StsEngine->AddProcessError(m_Command, "Cannot Copy File Meta Data", dest, err, 0);
        return;
    }
    if (!m_StsEngine->ReadLocalMeta(source, bits, &local, &err)) {
        if (err != PlatErrorFromErrno(ENOENT))
            m_StsEngine->AddProcessError(m_Command, "Cannot Copy File Meta Data", source, err, 0);
        return;
    }
    if (!t->SetRemoteMeta(dest, local, QLX_NetMeta::kExtraBits, &err) && err != PlatErrorFromErrno(ENOENT) &&
        !(t->GetPeerMissing() & QLX_NetMeta::kExtraBits))
        m_StsEngine->AddProcessError(m_Command, "Cannot Copy File Meta Data", source, err, 0);
}

void QLX_StsScanWorker::NoteDirPair(const QLX_FsdEntry &src, const QLX_FsdEntry &dst)
{
    std::uint32_t bits = m_StsEngine->GetDirMetaDataBits();
    if (!bits || !dst.HasOwner)
        return;
    std::uint32_t mask = (bits & PLAT_META_OWNER) ? 07777u : 01777u;
    if (((bits & PLAT_META_OWNER) && (src.Uid != dst.Uid || src.Gid != dst.Gid)) ||
        ((bits & PLAT_META_MODE) && (src.Mode & mask) != (dst.Mode & mask)) ||
        ((bits & PLAT_META_DIR_TIMES) && src.MtimeNs != dst.MtimeNs))
        return;
    if (bits & (PLAT_META_ACL | PLAT_META_XATTR)) {
        // The peer's digest covers both kinds, whichever are kept.
        std::string digest;
        if (!dst.HasDigest || !PlatMetaDigest(GetSourcePath(), &digest, nullptr) || digest != dst.Digest)
            return;
    }
    m_StsEngine->MarkDirMetaAlike(GetSourcePath());
}

int QLX_StsScanWorker::IsDirMetaAlike(const char *source) { return m_StsEngine->TakeDirMetaAlike(source); }

#include "engines/sts/QLX_StsSyncWorker.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "common/net/QLX_CobalithInterface.h"
#include "common/net/QLX_NetMeta.h"
#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Heap.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_SyncWorker.h"
#include "engines/QLX_FsdListing.h"
#include "engines/QLX_SourceTree.h"
#include "engines/sts/QLX_StsAction.h"
#include "engines/sts/QLX_StsManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"
#include "platform/PlatMeta.h"

QLX_StsSyncWorker::QLX_StsSyncWorker(QLX_StsManager *engine)
    : QLX_FsdSyncWorker(engine), m_StsEngine(engine),
      m_TransferFlags(BuildTransferFlags(engine->GetSyncCommand()->GetCopyMetaData())),
      m_Preview(engine->GetSyncCommand()->GetPreviewMode() ? 1 : 0)
{
    const char *root = m_Command->GetSourceDirectory();
    char remote[4096];
    if (engine->BuildDestName(root, (std::uint32_t)std::strlen(root), remote, sizeof(remote)))
        m_RemoteRoot = remote;
}

QLX_StsSyncWorker::~QLX_StsSyncWorker()
{
    StopAll();
}

std::uint32_t QLX_StsSyncWorker::BuildTransferFlags(std::uint32_t copyMetaData)
{
    std::uint32_t flags = copyMetaData | 0x1u | 0x4u;
    if (!(flags & QLX_XFER_SIG))
        flags |= QLX_XFER_CRC;
    return flags;
}

int QLX_StsSyncWorker::StartProcess()
{
    if (GetState() == QLX_RUN_ACTIVE) {
        QLX_GetReportFunction("QLX_StsSyncWorker", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_StsSyncWorker::StartProcess: already running");
        return 0;
    }
    QLX_Destroy(m_Connection);
    m_Connection = nullptr;
    if (!m_StsEngine->ConnectToServer(&m_Connection))
        return 0;
    // What it sends of the local tree is read, and what it receives written,
    // beneath the run's open root.
    m_Connection->GetNetTransport()->SetLocalTree(
        [this](const char *path, const PlatOpenSpec &spec, PlatFd &fd, std::uint32_t *err, PlatStat *st) {
            return m_Engine->GetSourceTree()->OpenFile(m_Command->GetSourceDirectory(), path, spec, fd, err, st);
        },
        [this](const char *path, std::uint32_t bits, std::string *target, PlatMeta *meta, std::uint32_t *err) {
            return m_Engine->GetSourceTree()->ReadLink(m_Command->GetSourceDirectory(), path, bits, target, meta,
                                                       err);
        },
        [this](const char *path, int *dirFd, std::string *name, std::uint32_t *err) {
            return LocalParentOf(path, dirFd, name, err);
        });
    if (!QLX_FsdSyncWorker::StartProcess()) {
        QLX_Destroy(m_Connection);
        m_Connection = nullptr;
        return 0;
    }
    return 1;
}

int QLX_StsSyncWorker::StopAll()
{
    QLX_FsdSyncWorker::StopAll();
    ForgetLocalDir();
    m_StsEngine->AddPeerMissing(m_Connection);
    QLX_Destroy(m_Connection);
    m_Connection = nullptr;
    return 1;
}

bool QLX_StsSyncWorker::TakeMayReplace()
{
    bool may = m_MayReplace;
    m_MayReplace = false;
    return may;
}

int QLX_StsSyncWorker::IsStopped() { return GetStopEvent()->Wait(0) == QLX_WAIT_OK; }

int QLX_StsSyncWorker::Fail(const char *text, const char *path, std::uint32_t err,
                            std::uint32_t *code)
{
    m_Engine->AddProcessError(m_Command, text, path, err, 0);
    if (code)
        *code = err;
    return 0;
}

int QLX_StsSyncWorker::CheckConnected(const char *operation, std::uint32_t *code)
{
    if (m_Connection)
        return 1;
    QLX_GetReportFunction("QLX_StsSyncWorker", __LINE__)(
        QLX_LEVEL_ERROR, "QLX_StsSyncWorker::%s: sync worker is not connected", operation);
    if (code)
        *code = CBL_ERR_UNUSABLE;
    return 0;
}

int QLX_StsSyncWorker::ExecuteSyncAction(QLX_FsdAction *action)
{
    // The local directory kept serves one action: the next looks again.
    ForgetLocalDir();
    std::uint32_t code = 0;
    const char *local = action->GetSourcePath();
    const char *remote = action->GetDestPath();
    switch (action->GetType()) {
    case QLX_STS_UPLOAD_DIR:
        // Never the destination root itself: something else in its place is
        // a configuration fault, not an item to replace.
        m_MayReplace = m_Command->GetSyncMode() <= 1 && m_RemoteRoot != remote;
        return DoUploadDirectory(local, remote, &code);
    case QLX_STS_DOWNLOAD_DIR: return DoDownloadDirectory(local, remote, &code);
    case QLX_STS_UPLOAD_FILE:
        m_MayReplace = m_Command->GetSyncMode() <= 1;
        return DoUploadFile(local, remote, action->GetSize(), &code);
    case QLX_STS_DOWNLOAD_FILE: return DoDownloadFile(local, remote, action->GetSize(), &code);
    case QLX_STS_DELETE_LOCAL_DIR: return DoDeleteDirectory(local, &code);
    case QLX_STS_DELETE_REMOTE_DIR: return DoDeleteDestDir(remote, &code);
    case QLX_STS_DELETE_LOCAL_FILE: return DoDeleteFile(local, action->GetSize(), &code);
    case QLX_STS_DELETE_REMOTE_FILE: return DoDeleteDestFile(remote, action->GetSize(), &code);
    default:
        QLX_GetReportFunction("QLX_StsSyncWorker", __LINE__)(
            QLX_LEVEL_ERROR,
            "QLX_StsSyncWorker::ExecuteSyncAction: invalid sync action type - %" PRIu32,
            action->GetType());
        return 0;
    }
}

int QLX_StsSyncWorker::DoUploadFile(const char *local, const char *remote, std::uint64_t size,
                                    std::uint32_t *code)
{
    if (!m_Preview) {
        if (!CheckConnected("DoUploadFile", code))
            return 0;
        // The transport reads the file under a shared lock: a file held
        // exclusively by another process is refused with code 111.
        std::uint32_t err = 0;
        bool mayReplace = TakeMayReplace();
        QLX_NetTransport *t = m_Connection->GetNetTransport();
        // A link goes as a link: the open that refuses to follow it tells.
        bool link = false;
        auto send = [&]() {
            if (!link && t->UploadFile(local, remote, m_TransferFlags, &err))
                return true;
            if (!link && (err != PlatErrorFromErrno(ELOOP) || !PlatIsLink(local)))
                return false;
            link = true;
            return t->UploadLink(local, remote, m_TransferFlags, &err) != 0;
        };
        if (!send()) {
            // A remote directory where the file goes.
            if (!mayReplace || err != PlatErrorFromErrno(EISDIR) || !DoDeleteDestDir(remote, code) || !send())
                return Fail(t->GetLastMetaFailed() ? "Cannot Copy File Meta Data" : "Cannot Upload File", local,
                            err, code);
        }
        if (link)
            NoteLocalInStep(local);
        else
            NoteFileInStep(local, t->GetLastUploadSize(), t->GetLastUploadMtimeNs());
    }
    m_Engine->AddSyncFile(size);
    return 1;
}

int QLX_StsSyncWorker::DoDownloadFile(const char *local, const char *remote, std::uint64_t size,
                                      std::uint32_t *code, bool isLink)
{
    if (!m_Preview) {
        if (!CheckConnected("DoDownloadFile", code))
            return 0;
        std::uint32_t err = 0;
        QLX_NetTransport *t = m_Connection->GetNetTransport();
        // A remote link refuses the open of a file: it comes as a link.
        int ok = !isLink && t->DownloadFile(remote, local, m_TransferFlags, &err);
        bool asLink = false;
        if (!ok && (isLink || err == PlatErrorFromErrno(ELOOP))) {
            asLink = true;
            const std::uint32_t first = err;
            ok = t->DownloadLink(remote, local, m_TransferFlags, &err);
            // No link there: the link met was the local directory's.
            if (!ok && !isLink && err == PlatErrorFromErrno(EINVAL))
                err = first;
        }
        if (!ok)
            return Fail(t->GetLastMetaFailed() ? "Cannot Copy File Meta Data" : "Cannot Download File", remote, err,
                        code);
        if (asLink)
            NoteLocalInStep(local);
        else
            NoteFileInStep(local, t->GetLastDownloadSize(), t->GetLastDownloadMtimeNs());
    }
    m_Engine->AddSyncFile(size);
    return 1;
}

int QLX_StsSyncWorker::DoUploadDirectory(const char *local, const char *remote,
                                         std::uint32_t *code)
{
    if (!CheckConnected("DoUploadDirectory", code))
        return 0;
    if (!m_Engine->WaitWhilePaused(GetStopEvent())) {
        if (code)
            *code = CBL_ERR_STOP_REQUESTED;
        return 0;
    }
    std::uint32_t err = 0;
    bool mayReplace = TakeMayReplace();
    // Listed first: a local directory that cannot be read is one error and
    // makes nothing on the far side, so a later run uploads it as new.
    QLX_FsdListing listing;
    if (!listing.ParseSource(m_Engine->GetSourceTree(), m_Command->GetSourceDirectory(), local, &err))
        return Fail("Cannot Parse Source Directory", local, err, code);
    if (!m_Preview) {
        QLX_NetTransport *t = m_Connection->GetNetTransport();
        int made = t->CreateDirectory(remote, &err);
        if (!made && mayReplace) {
            // A remote file or link where the tree goes.
            std::uint32_t ignored = 0;
            if (t->DeleteFile(remote, &ignored)) {
                m_Engine->AddSyncFile(0);
                made = t->CreateDirectory(remote, &err);
            }
        }
        if (!made || (err != QLX_NET_OK && err != QLX_NET_DIR_EXISTS))
            return Fail("Cannot Create Dest Directory", remote, err, code);
        if (err == QLX_NET_OK)
            m_Engine->AddSyncDir();
        // Its metadata once the run has written everything into it.
        m_Engine->AddDirMetaData(local, remote);
    }
    return TransferEntries(listing, local, remote, true, code);
}

int QLX_StsSyncWorker::DoDownloadDirectory(const char *local, const char *remote,
                                           std::uint32_t *code, std::int64_t remoteMtimeNs)
{
    if (!DownloadTree(local, remote, code))
        return 0;
    if (m_Preview)
        return 1;
    // The tree's content is written: the directory gets its metadata now.
    std::uint32_t bits = QLX_SyncWorker::DirMetaDataFlags(m_Command->GetCopyMetaData());
    if (bits) {
        std::uint32_t err = 0;
        PlatMeta meta;
        QLX_NetTransport *t = m_Connection->GetNetTransport();
        if (t->GetRemoteMeta(remote, bits, QLX_NetMeta::kDirs, &meta, &err)) {
            if (!m_StsEngine->ApplyLocalMeta(local, meta, &err) && PlatIsDir(local))
                return Fail("Cannot Copy File Meta Data", remote, err, code);
            return 1;
        }
        // A peer that predates the request: only the times, from the listing.
        if (!(t->GetPeerMissing() & QLX_NetMeta::kDirs))
            return Fail("Cannot Copy File Meta Data", remote, err, code);
    }
    if (!(m_Command->GetCopyMetaData() & QLX_COPY_DIR_TIMES))
        return 1;
    // Only the times of a remote directory are known here (its listing
    // entry); a tree's top directory finds its own in its parent's listing.
    char parent[4096];
    const char *name = QLX_GetFileName(remote);
    QLX_FsdListing listing;
    std::uint32_t err = 0;
    // Never above the destination root: nothing outside the tree is read.
    if (!remoteMtimeNs && m_RemoteRoot != remote && name && *name && QLX_GetDirName(remote, parent, sizeof(parent)) &&
        m_StsEngine->ParseRemoteDir(m_Connection, parent, &listing, &err)) {
        if (const QLX_FsdEntry *e = listing.FindDir(name))
            remoteMtimeNs = e->MtimeNs;
    }
    if (remoteMtimeNs && !m_StsEngine->SetLocalTimes(local, remoteMtimeNs, &err) && PlatIsDir(local))
        return Fail("Cannot Copy File Meta Data", remote, err, code);
    return 1;
}

int QLX_StsSyncWorker::DownloadTree(const char *local, const char *remote, std::uint32_t *code)
{
    if (!CheckConnected("DoDownloadDirectory", code))
        return 0;
    if (!m_Engine->WaitWhilePaused(GetStopEvent())) {
        if (code)
            *code = CBL_ERR_STOP_REQUESTED;
        return 0;
    }
    std::uint32_t err = 0;
    // Listed first: a remote directory that cannot be listed (or whose
    // listing is refused) is one error and makes nothing here.
    QLX_FsdListing listing;
    if (!m_StsEngine->ParseRemoteDir(m_Connection, remote, &listing, &err))
        return Fail("Cannot Parse Dest Directory", remote, err, code);
    if (!m_Preview && !PlatIsDir(local)) {
        // Anything else of the name, a link to a directory too, is no
        // directory of the tree: what goes into it would land where it
        // points. (A source root that is a link is compared, never made.)
        if (!MakeLocalDir(local, &err) && !(err == CBL_ERR_DIR_EXISTS && PlatIsDir(local)))
            return Fail("Cannot Create Source Directory", local,
                        err == CBL_ERR_DIR_EXISTS ? PlatErrorFromErrno(EEXIST) : err, code);
        m_Engine->AddSyncDir();
    }
    return TransferEntries(listing, remote, local, false, code);
}

int QLX_StsSyncWorker::MakeLocalDir(const char *local, std::uint32_t *err)
{
    // Made in its parent opened beneath the local root, no link on the way
    // followed: a directory of the tree swapped for one gets nothing.
    int parent = -1;
    std::string name;
    const int tree = LocalParentOf(local, &parent, &name, err);
    if (tree < 0)
        return QLX_CreateDirectory(local, err);
    return tree && QLX_CreateDirectoryAt(parent, name.c_str(), err);
}

int QLX_StsSyncWorker::LocalParentOf(const char *local, int *dirFd, std::string *name, std::uint32_t *err)
{
    const char *slash = std::strrchr(local, '/');
    const std::size_t len = slash ? (std::size_t)(slash - local) : 0;
    if (slash && m_LocalDir.IsOpen() && m_LocalDirPath.size() == len &&
        m_LocalDirPath.compare(0, len, local, len) == 0) {
        *dirFd = m_LocalDir.Get();
        name->assign(slash + 1);
        return 1;
    }
    PlatFd dir;
    const int tree = m_Engine->GetSourceTree()->OpenParent(m_Command->GetSourceDirectory(), local, dir, name, err);
    if (tree == 1) {
        m_LocalDir = std::move(dir);
        m_LocalDirPath.assign(local, len);
        *dirFd = m_LocalDir.Get();
    }
    return tree;
}

void QLX_StsSyncWorker::ForgetLocalDir()
{
    m_LocalDir.Reset();
    m_LocalDirPath.clear();
}

int QLX_StsSyncWorker::TransferEntries(const QLX_FsdListing &listing, const char *from,
                                       const char *to, bool upload, std::uint32_t *code)
{
    char source[4096];
    char target[4096];
    // One entry that fails is recorded and the rest of the tree still goes;
    // only a stop ends the transfer at once. Uploads go to an idle sync
    // thread (its own connection) when one is waiting, else several at a
    // time on this connection (see QLX_NetTransport::QueueUpload), their
    // outcomes counted as they come.
    QLX_NetTransport *t = upload && !m_Preview && m_Connection ? m_Connection->GetNetTransport() : nullptr;
    std::vector<const QLX_FsdEntry *> queued;
    int ok = 1;
    auto settle = [&](bool wait) {
        QLX_NetUploadResult r;
        while (t && t->TakeUploadResult(&r, wait)) {
            const QLX_FsdEntry *e = queued[r.Cookie];
            if (r.Ok) {
                m_Engine->AddSyncFile(e->Size);
                char path[4096];
                if (QLX_SyncWorker::BuildFullName(from, e->Name.c_str(), path, sizeof(path)))
                    NoteFileInStep(path, r.Size, r.MtimeNs);
                continue;
            }
            char path[4096];
            if (!QLX_SyncWorker::BuildFullName(from, e->Name.c_str(), path, sizeof(path)))
                QLX_CopyText(path, sizeof(path), from);
            // The first failure gives the call's code.
            std::uint32_t later = 0;
            Fail(r.MetaFailed ? "Cannot Copy File Meta Data" : "Cannot Upload File", path, r.Code,
                 ok ? code : &later);
            ok = 0;
        }
    };
    for (const QLX_FsdEntry &e : listing.GetFiles()) {
        settle(false);
        // Paused: what is in flight lands, nothing more is sent until resumed.
        if (m_Engine->IsPaused()) {
            settle(true);
            m_Engine->WaitWhilePaused(GetStopEvent());
        }
        if (IsStopped()) {
            settle(true);
            if (code)
                *code = CBL_ERR_STOP_REQUESTED;
            return 0;
        }
        if (m_Engine->IsSkipped(e.Name.c_str()))
            continue;
        if (m_Engine->HasRules() && !m_Engine->MatchRules(from, e))
            continue;
        if (!QLX_SyncWorker::BuildFullName(from, e.Name.c_str(), source, sizeof(source)) ||
            !QLX_SyncWorker::BuildFullName(to, e.Name.c_str(), target, sizeof(target))) {
            std::uint32_t later = 0;
            ok = Fail("File Path Too Long", from, CBL_ERR_FILE_PATH_TOO_LONG, ok ? code : &later);
            continue;
        }
        m_Engine->AddTotalFile(e.Size);
        // A link is one small request of its own, never queued.
        if (t && e.Kind != QLX_KIND_LINK) {
            // The record's type is the upload of a file.
            if (m_Engine->TryCopyFile(source, target, e.Size))
                continue;
            queued.push_back(&e);
            t->QueueUpload(source, target, m_TransferFlags, queued.size() - 1);
            continue;
        }
        std::uint32_t err = 0;
        if (!(upload ? DoUploadFile(source, target, e.Size, &err)
                     : DoDownloadFile(target, source, e.Size, &err, e.Kind == QLX_KIND_LINK))) {
            if (ok && code)
                *code = err;
            ok = 0;
        }
    }
    settle(true);
    for (const QLX_FsdEntry &e : listing.GetDirs()) {
        if (IsStopped()) {
            if (code)
                *code = CBL_ERR_STOP_REQUESTED;
            return 0;
        }
        if (m_Engine->IsSkipped(e.Name.c_str()))
            continue;
        if (!QLX_SyncWorker::BuildFullName(from, e.Name.c_str(), source, sizeof(source)) ||
            !QLX_SyncWorker::BuildFullName(to, e.Name.c_str(), target, sizeof(target))) {
            std::uint32_t later = 0;
            ok = Fail("Directory Path Too Long", from, CBL_ERR_DIR_PATH_TOO_LONG, ok ? code : &later);
            continue;
        }
        if (m_Engine->IsDirExcluded(source) || m_Engine->IsDirExcluded(target))
            continue;
        m_Engine->AddTotalDirs(1);
        // An idle sync thread takes a sub-tree upload when a record is free
        // (the record's type is the upload of a directory tree).
        std::uint32_t err = 0;
        int done = upload ? m_Engine->TryCopyDir(source, target) ||
                                DoUploadDirectory(source, target, &err)
                          : DoDownloadDirectory(target, source, &err, e.MtimeNs);
        if (!done) {
            if (ok && code)
                *code = err;
            ok = 0;
        }
    }
    return ok;
}

int QLX_StsSyncWorker::DoDeleteDestDir(const char *remote, std::uint32_t *code)
{
    if (!m_Preview) {
        if (!CheckConnected("DoDeleteDestDir", code))
            return 0;
        std::uint32_t err = 0;
        if (!m_Connection->GetNetTransport()->DeleteDirectory(remote, &err))
            return Fail("Cannot Delete Directory", remote, err, code);
    }
    m_Engine->AddSyncDir();
    m_Engine->NoteDeleted(remote, 1, QLX_SyncRecord::DEST_SIDE);
    return 1;
}

int QLX_StsSyncWorker::DoDeleteDestFile(const char *remote, std::uint64_t size,
                                        std::uint32_t *code)
{
    if (!m_Preview) {
        if (!CheckConnected("DoDeleteDestFile", code))
            return 0;
        std::uint32_t err = 0;
        if (!m_Connection->GetNetTransport()->DeleteFile(remote, &err))
            return Fail("Cannot Delete File", remote, err, code);
    }
    m_Engine->AddSyncFile(size);
    m_Engine->NoteDeleted(remote, 0, QLX_SyncRecord::DEST_SIDE);
    return 1;
}

void QLX_StsSyncWorker::NoteFileInStep(const char *local, std::uint64_t size, std::int64_t mtimeNs)
{
    // As the upload read it or the download placed it, never a later look
    // at the name: a file changed meanwhile differs from the record and is
    // this side's change at the next run, instead of the far copy coming
    // back over it.
    if (m_Engine->GetRecord())
        m_Engine->NoteInStep(local, QLX_KIND_FILE, size, mtimeNs, true, QLX_SyncRecord::SOURCE_SIDE);
}

void QLX_StsSyncWorker::NoteLocalInStep(const char *local)
{
    // The transfer gives both copies the local file's size and times.
    PlatStat st;
    if (!m_Engine->GetRecord() || !PlatLstat(local, &st, nullptr))
        return;
    bool link = st.Kind == PLAT_KIND_LINK;  // measured as listings measure it: no data
    m_Engine->NoteInStep(local, link ? QLX_KIND_LINK : QLX_KIND_FILE, link ? 0 : st.Size, st.MtimeNs, true,
                         QLX_SyncRecord::SOURCE_SIDE);
}

#pragma once
#include <cstdint>
#include <string>

#include "engines/fsd/QLX_FsdSyncWorker.h"
#include "platform/PlatFd.h"

class QLX_CobalithInterface;
class QLX_FsdListing;
class QLX_StsManager;

// A sync thread of the server-to-server engine: carries out uploads and
// downloads of files and trees and deletions on the destination server
// through its own connection (made by StartProcess, dropped by StopAll).
// Local deletions are those of the periodic engine's worker.
class QLX_StsSyncWorker : public QLX_FsdSyncWorker {
public:
    explicit QLX_StsSyncWorker(QLX_StsManager *engine);
    ~QLX_StsSyncWorker() override;

    int StartProcess() override;
    int StopAll() override;

    int ExecuteSyncAction(QLX_FsdAction *action) override;
    int DoUploadDirectory(const char *local, const char *remote, std::uint32_t *code);
    // Brings the remote tree at remote to local. The local directory gets
    // the remote one's metadata that the command keeps after its content
    // (mode, owner, ACLs, extended attributes, times with 0x100). From a
    // peer that predates metadata requests only the times come:
    // remoteMtimeNs when given (not 0), else the one the remote parent's
    // listing shows.
    int DoDownloadDirectory(const char *local, const char *remote, std::uint32_t *code,
                            std::int64_t remoteMtimeNs = 0);
    int DoUploadFile(const char *local, const char *remote, std::uint64_t size,
                     std::uint32_t *code);
    // isLink: the remote item is known to be a link (from its listing);
    // otherwise a link is found by the refused open of a file.
    int DoDownloadFile(const char *local, const char *remote, std::uint64_t size,
                       std::uint32_t *code, bool isLink = false);
    int DoDeleteDestDir(const char *remote, std::uint32_t *code);
    int DoDeleteDestFile(const char *remote, std::uint64_t size, std::uint32_t *code);

    // The command's copy-metadata bits with 0x1 and 0x4, and block CRCs
    // (0x4000) unless SHA-256 block checks (0x8000) are asked for.
    static std::uint32_t BuildTransferFlags(std::uint32_t copyMetaData);
    std::uint32_t GetTransferFlags() const { return m_TransferFlags; }

private:
    // A link's download or upload completed: the pair is in step, as the
    // local link is now.
    void NoteLocalInStep(const char *local);
    // A file's upload or download completed: the pair is in step at the
    // size and time the transfer gave the far or the local copy.
    void NoteFileInStep(const char *local, std::uint64_t size, std::int64_t mtimeNs);
    // 0 with code 144 (reported) when the worker holds no connection.
    int CheckConnected(const char *operation, std::uint32_t *code);
    int IsStopped();
    // DoDownloadDirectory without the directory's own times.
    int DownloadTree(const char *local, const char *remote, std::uint32_t *code);
    // QLX_CreateDirectory of a local directory brought from the far side:
    // below the local root made in its parent opened beneath the run's open
    // root, no link followed (a link there fails with ELOOP, making
    // nothing); by path at the root itself.
    int MakeLocalDir(const char *local, std::uint32_t *err);
    // The directory that holds local, opened beneath the run's open root
    // (QLX_SourceTree::OpenParent), into *dirFd (kept for the next items of
    // the same directory in the same action) and its name into *name; the
    // same results.
    int LocalParentOf(const char *local, int *dirFd, std::string *name, std::uint32_t *err);
    void ForgetLocalDir();
    // Sends (upload) or fetches the files and sub-trees of a listing of the
    // directory from into the directory to on the other side.
    int TransferEntries(const QLX_FsdListing &listing, const char *from, const char *to,
                        bool upload, std::uint32_t *code);
    // Whether the upload at hand may replace a remote item of the other kind
    // (set for a queued upload in sync modes 0 and 1, where the scan queues
    // one over such an item; never for what a tree upload walks into).
    bool TakeMayReplace();
    int Fail(const char *text, const char *path, std::uint32_t err, std::uint32_t *code);

    QLX_StsManager *m_StsEngine;
    QLX_CobalithInterface *m_Connection = nullptr;
    std::uint32_t m_TransferFlags;
    int m_Preview;
    bool m_MayReplace = false;
    std::string m_RemoteRoot;  // the command's destination directory
    PlatFd m_LocalDir;         // the directory of the last local item received
    std::string m_LocalDirPath;
};

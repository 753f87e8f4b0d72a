#pragma once
#include <cstdint>
#include <string>

#include "common/files/QLX_FileSys.h"
#include "platform/PlatFile.h"

class QLX_Event;
struct QLX_FsdEntry;
class QLX_SyncManager;
class QLX_SyncCommand;
struct PlatMeta;

// Counters that a copy moves. Each engine maps them onto its own counters
// (the periodic engine: SyncFiles/SyncSpace/SyncDirs). Called from worker
// threads; implementations must be safe for concurrent use.
class QLX_CopyCounters {
public:
    virtual ~QLX_CopyCounters() = default;
    // One file or link brought over; bytes written (block-level: rewritten).
    virtual void OnFileSynced(std::uint64_t bytes) = 0;
    // One missing destination directory created on the way.
    virtual void OnDirCreated() = 0;
    // A copy completed: written now holds the source's content, size and
    // modification time (kind: QLX_KIND_FILE or QLX_KIND_LINK).
    virtual void OnFileInStep(const char *written, std::uint32_t kind, std::uint64_t size,
                              std::int64_t mtimeNs)
    {
        (void)written, (void)kind, (void)size, (void)mtimeNs;
    }
};

// The worker copy procedure shared by every engine: brings one source file
// to a destination path by a link copy, a block-level copy (only changed
// 40960-byte blocks rewritten) or a direct copy, with optional SHA-256
// verification and the metadata of the copy-metadata bits.
//
// No loss: a direct copy is written to a temporary name beside the
// destination and renamed over it only when complete, verified and given its
// metadata; any failure or stop removes the temporary file and leaves the old
// destination as it was. A block-level copy rewrites the destination in
// place; when it fails or is stopped after opening the destination, the
// destination's modification time is set to the epoch so that the next run
// copies it again.
//
// One object per worker thread (it owns the worker's buffers); not safe for
// concurrent use. All operations return 1 for success and 0 for failure.
// Failures are recorded in the engine's process log (fatal flag 0) and leave
// *code as it was, except where noted; a stop (the stop event set) ends a copy
// within one block with code 123 and records nothing.
class QLX_SyncWorker {
public:
    // engine records the errors of command; counters receive the counts;
    // reportName names the worker in level-5 reports ("QLX_FsdSyncWorker").
    // copyMetaData is the command's copy-metadata bits; 4 (times) is always
    // added. Nothing is allocated until InitBuffers.
    QLX_SyncWorker(QLX_SyncManager *engine, QLX_SyncCommand *command, QLX_CopyCounters *counters,
                   const char *reportName, int preview, std::uint32_t copyMetaData);
    virtual ~QLX_SyncWorker();
    QLX_SyncWorker(const QLX_SyncWorker &) = delete;
    QLX_SyncWorker &operator=(const QLX_SyncWorker &) = delete;

    // Allocates the copy buffer and, with block-level on, the two block
    // buffers. 0 after a level-5 report when an allocation fails.
    int InitBuffers();
    void ReleaseBuffers();

    // The worker thread's stop event, checked once per block (may be null).
    void SetStopEvent(QLX_Event *stopEvent) { m_StopEvent = stopEvent; }
    // Real-time file engine: an open that fails because the file is in use
    // (code 111) is not recorded; *code becomes 111 and GetRetry() 1. So is
    // a source that shrinks or vanishes while it is copied: a newer change
    // of it follows, and the copy is tried again if nothing newer replaces it.
    void SetRetryOnBusy(int on) { m_RetryOnBusy = on; }
    // Real-time directory engine: a source that shrinks or vanishes while it
    // is copied is not recorded either (the monitor reports that change and
    // the directory is compared again); the copy ends with 0 and *code 111,
    // without a retry.
    void SetSourceChangeFollows(int on) { m_SourceChangeFollows = on; }
    // Whether directories created by ValidateDirectory are counted (default 1).
    void SetCountCreatedDirs(int on) { m_CountCreatedDirs = on; }
    // 1 when the last failed copy asked for a retry (see SetRetryOnBusy).
    int GetRetry() const { return m_Retry; }

    int IsPreview() const { return m_Preview; }
    int IsVerify() const { return m_Verify; }
    int IsBlockLevel() const { return m_BlockLevel; }
    std::uint32_t GetMetaDataFlags() const { return m_MetaFlags; }

    // Chooses the copy: source a link -> link copy; block-level on and the
    // destination an existing regular file -> block-level; else direct.
    // size is the caller's (listing) size, counted in preview mode. A source
    // that no longer exists is success with nothing counted.
    // destNew: the caller knows that nothing is at dest, nor a mark of it
    // (dest lies in a directory this run made), so no mark is cleared.
    int DoCopyFile(const char *source, const char *dest, std::uint64_t size, std::uint32_t *code,
                   int destNew = 0);
    int DoCopyFileLink(const char *source, const char *dest, std::uint32_t *code);
    int DoCopyFileDirect(const char *source, const char *dest, std::uint64_t size,
                         std::uint32_t *code);
    int DoCopyFileBitLevel(const char *source, const char *dest, std::uint64_t size,
                           std::uint32_t *code);
    // Gives the directory dest the metadata of the directory source that
    // the bits ask for (mode, owner, ACLs, extended attributes, and times
    // with 0x100). Call it once the directory's content is written: writing
    // into a directory moves its modification time. Nothing happens in
    // preview mode or without such bits; a directory gone meanwhile is
    // success. A failure is recorded as "Cannot Copy File Meta Data" with
    // the destination path (the source's when the source is gone) and
    // gives 0. The side below the destination root (dest, or source for a
    // copy back) is reached beneath it and changed or read through its own
    // descriptor: a link among its directories is refused (ELOOP, recorded
    // with that side's path), never followed.
    int CopyDirMetaData(const char *source, const char *dest);
    // The same for an engine without a worker at hand: bits are the
    // directory bits (DirMetaDataFlags), errors go to engine for command.
    static int CopyDirMetaData(QLX_SyncManager *engine, QLX_SyncCommand *command,
                               std::uint32_t bits, const char *source, const char *dest);
    // After a write at dest: the destination directory holding it gets the
    // metadata of its source directory. Engine gives the directory bits
    // (GetDirMetaDataFlags) and maps a destination directory to its source
    // one (BuildSourceDirName).
    template <class Engine>
    static void CopyParentDirMetaData(Engine *engine, QLX_SyncCommand *command, const char *dest)
    {
        std::uint32_t bits = engine->GetDirMetaDataFlags();
        char destDir[4096], sourceDir[4096];
        if (bits && dest && *dest && QLX_GetDirName(dest, destDir, sizeof destDir) &&
            engine->BuildSourceDirName(destDir, sourceDir))
            CopyDirMetaData(engine, command, bits, sourceDir, destDir);
    }
    // The directory bits of a copy-metadata word (0 when it asks for none).
    static std::uint32_t DirMetaDataFlags(std::uint32_t copyMetaData);
    // 1 when a failure's code says the item vanished since it was seen (it,
    // or a directory of its path, is gone or no directory any more): what
    // follows its change is all there is to do, not an error.
    static int IsGoneCode(std::uint32_t code);
    // Whether path is a directory, told apart from a failure: 1 a directory,
    // 0 something else or gone (IsGoneCode), -1 with *err when it cannot be
    // examined (a directory of its path cannot be searched), which is
    // neither. A link is followed only when followLink is set.
    static int ExamineDir(const char *path, bool followLink, std::uint32_t *err);
    // The bits a file pair of unchanged content is kept equal in: mode,
    // owner, ACLs, extended attributes (0 when the word asks for none).
    static std::uint32_t FileMetaDataFlags(std::uint32_t copyMetaData);
    // A file pair the modification times call unchanged (src and dst are
    // their entries of local listings): when the metadata that bits
    // (FileMetaDataFlags, 0 for none) asks for differs, it is set on the
    // other side without copying the content. It goes from source to dest,
    // or in the two-way modes (syncMode 3 and 4) from the side whose status
    // changed last (ctime) to the other. Only what differs is written; mode
    // and owner are compared from the listings without a call. A side gone
    // meanwhile is success; a failure is recorded as "Cannot Copy File Meta
    // Data" with the path written from and gives 0. dest is reached beneath
    // the destination root and changed or read through its own descriptor:
    // a link among its directories is refused (ELOOP, recorded with dest).
    static int SyncFileMetaData(QLX_SyncManager *engine, QLX_SyncCommand *command, std::uint32_t bits,
                                std::uint32_t syncMode, const char *source, const char *dest,
                                const QLX_FsdEntry &src, const QLX_FsdEntry &dst);
    // This worker's directory bits (0 in preview mode).
    std::uint32_t GetDirMetaDataFlags() const
    {
        return m_Preview ? 0 : DirMetaDataFlags(m_MetaFlags);
    }

    // Creates the missing directories above dest. On failure *code is set
    // (144 for an unusable path or a missing disk root, else the creation's).
    // A link or a file as one of them below the destination root is refused
    // (recorded with ELOOP or ENOTDIR): nothing is written through it.
    // The directory checked last is kept, below the root as the descriptor
    // the check opened: the next copy into it skips the check and creates,
    // names, renames and marks its file relative to that descriptor, so a
    // link swapped in on the directory's path later takes nothing out of
    // the tree. When the directory went meanwhile (the create finds it
    // removed) it is checked, and made, again.
    int ValidateDirectory(const char *dest, std::uint32_t *code);
    // QLX_CreateDirectory of dest just after ValidateDirectory(dest) passed:
    // made in the directory it kept, relative to that descriptor (by path
    // where none is kept), so a link swapped in for it since the check gets
    // nothing. A kept directory gone meanwhile with a link in its place fails
    // with ELOOP. Nothing is recorded: the caller records *err.
    int CreateDestDir(const char *dest, std::uint32_t *err);
    // The directory kept is checked again at its next use, and its
    // descriptor closed. A long-lived worker calls it before and after each
    // action: the destination may change (a link put in) between two, and
    // an idle worker holds no directory open.
    void ForgetKnownDir()
    {
        m_KnownDir.clear();
        m_KnownDirFd.Reset();
    }

    // Whether dir and the directories above it, up to the command's
    // destination root, are real directories: a link there (or another
    // item) would take a write, delete or rename out of the tree. The root
    // itself may be or lie under a link. 1 when they are, or when dir does
    // not lie below the root; -1 when one is a link (*err ELOOP) or another
    // item (ENOTDIR); 0 when one is missing (ENOENT) or cannot be looked up
    // (the look-up's code). *bad (may be null) gets the path up to the
    // component at fault. keep (may be null) gets the descriptor of dir
    // when it was checked (it stays closed when dir is not below the root).
    static int CheckDestDir(QLX_SyncCommand *command, const char *dir, std::uint32_t *err,
                            std::string *bad = nullptr, PlatFd *keep = nullptr);
    // The same for the directories that hold path (path itself may be a link).
    static int CheckDestParents(QLX_SyncCommand *command, const char *path, std::uint32_t *err);
    // CheckDestParents for a delete or rename at dest: 1 to go on, 0 when
    // nothing is there (a directory of the path missing or not one), -1 when
    // a link is in the way: the refusal is recorded with the action's text
    // (refusal) and *code (may be null) set to ELOOP. The directory passed
    // last (here or by ValidateDirectory) is not looked at again.
    int CheckDestForChange(const char *dest, const char *refusal, std::uint32_t *code);

    // Deletes, removals and renames of destination items. Below the
    // command's destination root the item's directory is opened beneath it
    // with no link among the directories followed, and the change is made
    // relative to that (PlatDeleteFileBelow and the others): a link swapped
    // in since the last check fails it with ELOOP and nothing outside
    // changes. Anywhere else (a two-way source) by the path, as before. 1
    // done; 0 with *err, the codes of PlatDeleteFile, PlatRemoveDir,
    // PlatRemoveTree and PlatRename (a directory given to DeleteDestFile
    // fails with EISDIR).
    static int DeleteDestFile(QLX_SyncCommand *command, const char *path, std::uint32_t *err);
    static int RemoveDestDir(QLX_SyncCommand *command, const char *path, std::uint32_t *err);
    static int RemoveDestTree(QLX_SyncCommand *command, const char *path, std::uint32_t *err);
    static int RenameDest(QLX_SyncCommand *command, const char *from, const char *to, std::uint32_t *err);

    // directory + "/" + name into out (length bytes); 0 when it does not fit.
    static int BuildFullName(const char *directory, const char *name, char *out,
                             std::uint32_t length);

protected:
    // The destination's SHA-256 as 64 upper-case hex digits (tests replace
    // it to force a mismatch).
    virtual int CalcDestSignature(const char *path, char *hex, std::uint32_t length,
                                  std::uint32_t *code);

private:
    int BeginCopy(const char *source, const char *dest, std::uint64_t size, std::uint32_t *code,
                  PlatFd &in, PlatStat *st, int *result);
    // The source file opened for reading: below the source root beneath
    // the run's open root, else by its path.
    bool OpenSourceFile(const char *source, const PlatOpenSpec &spec, PlatFd &in, std::uint32_t *err,
                        PlatStat *st);
    // The link source read beneath the run's open source root (1 or 0);
    // -1 when it does not lie below the source root.
    int ReadSourceLink(const char *source, std::uint32_t bits, std::string *target, PlatMeta *meta,
                       std::uint32_t *err);
    // written: the path the verification reads. sourceFd: the file read,
    // whose ACLs and attributes are taken; writtenFd: the file written (open),
    // which gets the metadata.
    int FinishCopy(const char *source, const char *written, const char *dest,
                   const char *sourceHex, const PlatStat &st, std::uint32_t *code, int sourceFd,
                   int writtenFd);
    // The direct copy of a small file through an unnamed temporary file: 1
    // copied, 0 failed (recorded), -1 when it has to go through a named one
    // (in is then where the copy left it).
    int CopyUnnamed(const char *source, const char *dest, const PlatStat &st, PlatFd &in,
                    std::uint32_t *code);
    int IsStopped();
    // 1 when dest's directory is the one ValidateDirectory passed last.
    int IsKnownDestDir(const char *dest);
    // QLX_CreateDirectory of one missing directory ValidateDirectory builds:
    // below the root made in its parent opened beneath the root (the one
    // open per directory made), by path at the root or above. A link or a
    // file as that parent fails with ELOOP or ENOTDIR, making nothing.
    int CreateMissingDir(const char *path, std::uint32_t *err);
    // dir becomes the known directory; fd is its descriptor (none: by path).
    void KeepKnownDir(const char *dir, PlatFd fd);
    // What the "at" forms take for dest, in the known directory: its name
    // there and *dirFd that directory's descriptor, or dest itself with
    // PLAT_NO_DIR where none is kept.
    const char *DestAt(const char *dest, int *dirFd) const;
    // The file metadata bits and the times of st given to writtenFd (the
    // mode and owner of st, ACLs and attributes read from sourceFd); then
    // the check that source is still a regular file (EISDIR / EINVAL if not).
    int CopyFileMeta(const char *source, const PlatStat &st, std::uint32_t *err, int sourceFd, int writtenFd);
    int Record(const char *text, const char *path, std::uint32_t code);
    int OpenFailed(const char *path, std::uint32_t code, std::uint32_t *codeOut);
    // The source changed under the copy: a retry (see SetRetryOnBusy) or a record.
    int SourceChanged(const char *text, const char *path, std::uint32_t err, std::uint32_t *code);

    QLX_SyncManager *m_Engine;
    QLX_SyncCommand *m_Command;
    QLX_CopyCounters *m_Counters;
    const char *m_ReportName;
    int m_Preview;
    int m_Verify;
    int m_BlockLevel;
    std::uint32_t m_MetaFlags;
    QLX_Event *m_StopEvent = nullptr;
    int m_RetryOnBusy = 0;
    int m_SourceChangeFollows = 0;
    int m_CountCreatedDirs = 1;
    int m_Retry = 0;
    int m_LinkFallback = 0;  // inside DoCopyFile: a link source turns to the link copy
    int m_DestNew = 0;       // inside DoCopyFile: see its destNew
    int m_NoUnnamed = 0;     // unnamed files cannot be made or named here
    std::string m_KnownDir;
    PlatFd m_KnownDirFd;  // the known directory below the root, opened by its check
    int m_KnownDirUsed = 0;
    unsigned char *m_CopyBuffer = nullptr;
    unsigned char *m_SourceBlock = nullptr;
    unsigned char *m_DestBlock = nullptr;
};

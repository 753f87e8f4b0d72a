#pragma once
#include <cstdint>

#include "common/threads/QLX_ThreadObj.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_FsdListing.h"

class QLX_FsdManager;
class QLX_SyncCommand;

// A scan thread of the periodic engine: takes directory pairs from the
// engine's task list, lists both sides one level deep, compares them by the
// command's sync mode and queues what must be done; a sub-directory present
// on both sides becomes a further pair.
//
// The destination side is reached only through IsDestPathExists and
// ParseDestDir, so that the server-to-server engine can put a remote server
// there.
class QLX_FsdScanWorker : public QLX_ThreadObj {
public:
    // Takes its settings from the engine's command copy (after Init).
    explicit QLX_FsdScanWorker(QLX_FsdManager *engine);
    ~QLX_FsdScanWorker() override;

    // Starts the thread: 1, or 0 (state 0) when it cannot be started.
    virtual int StartProcess();
    // Stops the thread and waits for it (ends within about 100 ms).
    virtual int StopProcess();
    std::uint32_t ThreadFunc() override;

    std::uint32_t GetWorkerId() const { return m_WorkerId; }
    void SetWorkerId(std::uint32_t id) { m_WorkerId = id; }
    std::uint32_t GetState() const { return m_State; }

    // Handles one directory pair; 0 with *code when the pair failed (the
    // failure is already recorded unless the run was stopped).
    int DoProcess(const char *source, const char *dest, std::uint32_t level, std::uint32_t *code);

protected:
    // Destination side. exists out: 1 directory, 0 missing. 0 (with *code)
    // when the test itself failed.
    virtual int IsDestPathExists(const char *path, std::uint32_t level, int *exists,
                                 std::uint32_t *code);
    virtual int ParseDestDir(const char *path, QLX_FsdListing *listing, std::uint32_t *code);
    // A file pair the modification times call unchanged (src and dst are
    // their listing entries at m_SourcePath / m_DestPath): metadata that
    // differs is set on the other side (QLX_SyncWorker::SyncFileMetaData).
    virtual void SyncFileMetaData(const QLX_FsdEntry &src, const QLX_FsdEntry &dst);
    // A directory pair both sides have, about to be queued as a pair
    // (entries of the parents' listings; paths at m_SourcePath and
    // m_DestPath). Nothing by default.
    virtual void NoteDirPair(const QLX_FsdEntry &src, const QLX_FsdEntry &dst) {}
    // Whether the metadata of the pair at source was found alike when its
    // parents were listed (NoteDirPair); asked once per pair. 0 by default:
    // the pair is always given its metadata at the end of the run.
    virtual int IsDirMetaAlike(const char *source) { return 0; }
    const char *GetSourcePath() const { return m_SourcePath; }
    const char *GetDestPath() const { return m_DestPath; }
    std::uint32_t GetSyncMode() const { return m_SyncMode; }
    // Name under which messages are reported ("QLX_FsdScan").
    virtual const char *GetReportName() const { return "QLX_FsdScan"; }

    QLX_FsdManager *m_Engine;
    QLX_SyncCommand *m_Command;

private:
    // sourceMissing: the source directory is gone; only the destination is
    // listed (two-way, a directory the record knows).
    int DoCompare(const char *source, const char *dest, std::uint32_t level, std::uint32_t *code,
                  bool sourceMissing = false);
    int SyncMissingSource(const char *source, const char *dest, std::uint32_t level,
                          std::uint32_t *code);
    // Makes the missing source directory of the pair before an item is
    // copied back into it.
    int EnsureSourceDir(std::uint32_t *code);
    int SyncSourceDirs(const QLX_FsdListing &src, const QLX_FsdListing &dst, std::uint32_t level,
                       std::uint32_t *code);
    int SyncDestDirs(const QLX_FsdListing &src, const QLX_FsdListing &dst, std::uint32_t level,
                     std::uint32_t *code);
    int SyncSourceFiles(const QLX_FsdListing &src, const QLX_FsdListing &dst, std::uint32_t *code);
    int SyncDestFiles(const QLX_FsdListing &src, const QLX_FsdListing &dst, std::uint32_t *code);
    // A file and a directory of the same name: 1 when the source side may
    // replace the destination item in one action (modes 0, 1); otherwise
    // the conflict is recorded and the entry skipped.
    int ResolveConflict(const char *sourcePath);
    int Fail(const char *text, const char *path, std::uint32_t code, std::uint32_t *codeOut);
    int BuildPaths(const char *name);

    std::uint32_t m_WorkerId = 0;
    int m_Rules = 0;
    std::uint32_t m_SyncMode = 0;
    std::uint32_t m_SourceRootLength = 0;
    std::uint32_t m_State = QLX_RUN_IDLE;
    std::uint32_t m_PairActions = 0;  // actions queued while comparing the pair at hand
    // Paths of the pair being compared and of the entry at hand.
    const char *m_Source = nullptr;
    const char *m_Dest = nullptr;
    bool m_SourceMissing = false;
    char m_SourcePath[4096];
    char m_DestPath[4096];
};

#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/threads/QLX_Event.h"
#include "common/threads/QLX_FastDataQueue.h"
#include "common/threads/QLX_Semaphore.h"
#include "engines/QLX_ExcludeDirs.h"
#include "engines/QLX_SyncManager.h"
#include "engines/QLX_SyncRecord.h"
#include "engines/fsd/QLX_FsdAction.h"
#include "engines/QLX_FsdListing.h"

class QLX_SyncCommand;
class QLX_FsdScanWorker;
class QLX_FsdSyncWorker;

// What a directory-pair comparison decided, independent of where the
// destination lives. The periodic engine turns each into an action of its
// own numbering; the server-to-server engine into uploads and downloads.
enum QLX_SyncDecision : std::uint32_t {
    QLX_DECIDE_COPY_TREE = 1,       // source tree -> destination
    QLX_DECIDE_COPY_TREE_BACK = 2,  // destination tree -> source
    QLX_DECIDE_DELETE_DEST_TREE = 3,
    QLX_DECIDE_COPY_FILE = 4,       // size: the source file's
    QLX_DECIDE_COPY_FILE_BACK = 5,  // size: the destination file's
    QLX_DECIDE_DELETE_DEST_FILE = 6,
};

// Periodic file synchronisation (command type 2). One run walks the source
// tree depth first (a last-in first-out list of directory pairs compared by
// the scan threads), queues file and directory operations in a ring of at
// most 64 action records, which the sync threads carry out, and ends by
// itself when every pair is compared and every action released.
//
// The manager is built for reuse by the server-to-server engine, which
// derives from it and overrides: GetClassName/GetEngineType (report names,
// type 3), CreateScanWorker/CreateSyncWorker (its own workers, derived from
// QLX_FsdScanWorker and QLX_FsdSyncWorker), and QueueDecision, mapping each
// decision onto its own action types through QueueAction. The scan worker's
// destination side (IsDestPathExists, ParseDestDir) and the sync worker's
// ExecuteSyncAction are virtual for the same reason.
class QLX_FsdManager : public QLX_SyncManager {
public:
    QLX_FsdManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                   QLX_ConfigObj *options);
    ~QLX_FsdManager() override;

    // QLX_SyncManager slots.
    std::uint32_t ThreadFunc() override;
    QLX_SyncCommand *GetSyncCommand() override { return m_Command; }
    int GetStatusInfo(QLX_ConfigObj *status) override;
    const char *GetStatusName() override { return GetPeriodicStatusName(GetProcessStatus()); }
    std::uint32_t GetPendingCount() override;
    int Init(QLX_SyncCommand *command) override;
    // Also refused (0) unless the last Init succeeded: one start per Init.
    int StartProcess() override;
    int ResetProcess() override;
    int StopProcess(char *buffer, std::uint32_t length) override;
    std::uint32_t GetTotalActions() override { return m_QueuedActions.load(); }
    std::uint32_t GetTotalDirs() override { return m_TotalDirs.load(); }
    std::uint32_t GetTotalFiles() override { return m_TotalFiles.load(); }
    std::uint64_t GetTotalSpace() override { return m_TotalSpace.load(); }
    std::uint32_t GetSyncFiles() override { return m_SyncFiles.load(); }
    std::uint64_t GetSyncSpace() override { return m_SyncSpace.load(); }
    std::uint32_t GetSyncDirs() { return m_SyncDirs.load(); }
    std::uint32_t GetStatusColumnCount() override { return 7; }
    const char *GetStatusColumnIcon(std::uint32_t column) override
    {
        return GetPeriodicColumnIcon(column);
    }
    const char *GetStatusColumnTitle(std::uint32_t column) override
    {
        return GetPeriodicColumnTitle(column);
    }
    int GetStatusColumnValue(std::uint32_t column, char *buffer, std::uint32_t length) override
    {
        return GetPeriodicColumnValue(column, buffer, length);
    }

    // ---- Used by the scan and sync threads; all safe for concurrent use.

    // Pushes a directory pair (its source path) on the task list; counts
    // TotalDirs. 0 with code 137 when it cannot be added.
    int AddScanDir(const char *path, std::uint32_t level, std::uint32_t *code);
    // Pops the newest pair, waiting up to timeoutMs; buffer holds 4096 bytes.
    int GetScanDir(std::uint32_t timeoutMs, char *buffer, std::uint32_t *level);
    // Counts a pair as done (the arguments are for reports only).
    void ScanDirDone(const char *path, int success, std::uint32_t code);

    // Queues one decision of a comparison. Waits (100 ms at a time) for a
    // free record; 0 with code 120 when the run stops first. A full ring
    // (cannot happen with at most 64 records) is reported and gives 0.
    virtual int QueueDecision(QLX_SyncDecision decision, const char *source, const char *dest,
                              std::uint64_t size, std::uint32_t *code);
    // The periodic engine's own queuing operations (types 1-4).
    int CopyDir(const char *source, const char *dest, std::uint32_t *code);
    int DeleteDir(const char *dest, std::uint32_t *code);
    int CopyFile(const char *source, const char *dest, std::uint64_t size, std::uint32_t *code);
    int DeleteFile(const char *dest, std::uint64_t size, std::uint32_t *code);

    // Queues a directory-tree copy only when a free record is at hand at
    // once (sync threads share out the sub-trees of a large copy this way;
    // they never wait for a record, which could stall them all). 0 when none
    // was free: the caller copies the tree itself.
    int TryCopyDir(const char *source, const char *dest);
    // Queues a file copy (type 3; for the server-to-server engine a file
    // upload) only when a sync thread that is not busy with an action (one
    // waiting for work, or one still starting) has no queued action to
    // claim it already, and a free record is at hand; a copy of 8 MiB or
    // more also while fewer actions wait than there are sync threads (more
    // than one). Never waits. 0 when not queued: the caller copies the file
    // itself. destNew as for QLX_SyncWorker::DoCopyFile.
    int TryCopyFile(const char *source, const char *dest, std::uint64_t size, int destNew = 0);

    // Takes the oldest pending action (waits up to timeoutMs); the caller
    // carries it out and hands it back with ReleaseAction, whatever happened.
    int GetAction(QLX_FsdAction **action, std::uint32_t timeoutMs);
    int ReleaseAction(QLX_FsdAction *action);

    // 1 when the file entry of directory passes the command's rules (always
    // 1 without rules).
    int MatchRules(const char *directory, const QLX_FsdEntry &entry);
    int HasRules() const { return m_HasRules; }
    // The destination directory of a source directory: the command's
    // destination, "/", and the source path after the source root.
    int BuildDestName(const char *source, std::uint32_t rootLength, char *out,
                      std::uint32_t length);
    int IsDirExcluded(const char *path) { return m_ExcludeDirs.IsDirExcluded(path); }
    // Skip option 0x2000: names starting with "." are passed over.
    int IsSkipped(const char *name) const { return m_SkipHidden && name[0] == '.'; }
    // The metadata bits a file pair of unchanged content is kept equal in
    // (QLX_SyncWorker::SyncFileMetaData); 0 in preview mode.
    std::uint32_t GetFileMetaDataFlags() const { return m_FileMetaBits; }

    void AddTotalDirs(std::uint32_t n) { m_TotalDirs.fetch_add(n); }
    void AddTotalFile(std::uint64_t size)
    {
        m_TotalFiles.fetch_add(1);
        m_TotalSpace.fetch_add(size);
    }
    void AddSyncDir() { m_SyncDirs.fetch_add(1); }
    void AddSyncFile(std::uint64_t size)
    {
        m_SyncFiles.fetch_add(1);
        m_SyncSpace.fetch_add(size);
    }
    QLX_Event *GetRunStopEvent() { return GetStopEvent(); }

    // Remembers a directory pair whose destination directory is given the
    // source's directory metadata when the run has carried out all its
    // actions (writing into a directory moves its times, so it cannot be
    // done earlier). Nothing is kept when the command asks for no directory
    // metadata, or in preview mode.
    void AddDirMetaData(const char *source, const char *dest);

    // The record of the last two-way run (sync mode 3), loaded when the run
    // starts; null in every other mode.
    const QLX_SyncRecord *GetRecord() const { return m_Record.IsOpen() ? &m_Record : nullptr; }
    // The item at path (of the tree side says) is equal on both sides:
    // found so by a comparison, or made so by a copy (withParents: its
    // directories too).
    void NoteInStep(const char *path, std::uint32_t kind, std::uint64_t size, std::int64_t mtimeNs,
                    bool withParents, QLX_SyncRecord::Side side = QLX_SyncRecord::EITHER_SIDE);
    // A deletion the run made at path: off the record, and listed in the
    // sync log of a two-way run.
    void NoteDeleted(const char *path, int directory,
                     QLX_SyncRecord::Side side = QLX_SyncRecord::EITHER_SIDE);

protected:
    // Report names ("QLX_FsdManager") and the engine type checked by Init.
    virtual const char *GetClassName() const { return "QLX_FsdManager"; }
    virtual std::uint32_t GetEngineType() const { return 2; }
    // The end of a finished run: each remembered (source, destination)
    // directory pair, parents first, gets the source's metadata of bits
    // (the directory bits of the command). Stops early when the run is
    // stopped. The default copies them locally.
    virtual void ApplyDirMetaPairs(const std::vector<std::pair<std::string, std::string>> &pairs,
                                   std::uint32_t bits);
    // Worker factories; the engine deletes what they return.
    virtual QLX_FsdScanWorker *CreateScanWorker();
    virtual QLX_FsdSyncWorker *CreateSyncWorker();
    // Called on the run's thread before the first worker is created and
    // after the last one stopped (also when starting them failed).
    virtual void PrepareWorkers() {}
    virtual void WorkersStopped() {}
    // Before the two-way record is saved: the copies in a destination tree
    // on another machine written out to its disk (the local trees the
    // record writes out itself). 0 with *err keeps the record unsaved.
    virtual int FlushFarTree(std::uint32_t *err) { return 1; }
    // Puts an action of the engine's own numbering into the pending ring.
    int QueueAction(const char *opName, std::uint32_t type, const char *source, const char *dest,
                    std::uint64_t size, std::uint32_t *code);

private:
    void Reset();
    void ClearAll();
    int InitActionQueue();
    int GetEmptyAction(QLX_FsdAction **action, std::uint32_t *code);
    int StartSyncWorkers();
    int StartScanWorkers();
    void StopScanWorkers();
    void StopSyncWorkers();
    // Queues an action of type only with a free record at hand at once.
    int TryQueue(std::uint32_t type, const char *source, const char *dest, std::uint64_t size,
                 int destNew = 0);
    // Puts a record back into the free ring without counting it released.
    int ReturnRecord(QLX_FsdAction *action);
    // The end of a run: the remembered directory pairs get their metadata.
    void ApplyDirMetaData();

    QLX_SyncCommand *m_Command = nullptr;
    QLX_SyncRecord m_Record;
    std::atomic<std::uint32_t> m_FailedPairs{0};
    std::atomic<std::uint32_t> m_QueuedActions{0};
    std::atomic<std::uint32_t> m_TotalDirs{0};
    std::atomic<std::uint32_t> m_TotalFiles{0};
    std::atomic<std::uint64_t> m_TotalSpace{0};
    std::atomic<std::uint32_t> m_SyncDirs{0};
    std::atomic<std::uint32_t> m_SyncFiles{0};
    std::atomic<std::uint64_t> m_SyncSpace{0};
    QLX_FastDataQueue<QLX_FsdAction *> m_PendingRing{64};
    QLX_FastDataQueue<QLX_FsdAction *> m_FreeRing{64};
    std::atomic<std::uint32_t> m_ReleasedActions{0};
    std::atomic<std::uint32_t> m_BusySyncThreads{0};  // sync threads between GetAction and ReleaseAction
    std::atomic<std::uint32_t> m_ScanSubmitted{0};
    std::atomic<std::uint32_t> m_ScanDone{0};
    QLX_Event m_RunGate;
    // Wakes the manager thread early when the run may have ended or must stop.
    QLX_Event m_Wake{0, 0};
    std::vector<std::pair<std::string, std::uint32_t>> m_ScanTasks;  // last in, first out
    std::mutex m_TaskLock;
    QLX_Semaphore m_TaskSemaphore{0, 1000000};
    std::vector<QLX_FsdScanWorker *> m_ScanWorkers;
    std::vector<QLX_FsdSyncWorker *> m_SyncWorkers;
    std::atomic<std::uint32_t> m_ScanThreads{0};
    std::atomic<std::uint32_t> m_SyncThreads{0};
    QLX_ExcludeDirs m_ExcludeDirs;
    int m_HasRules = 0;
    int m_Ready = 0;  // Init prepared a run that has not been started
    int m_SkipHidden = 0;
    std::uint32_t m_ActionRecords = 0;  // records made by InitActionQueue
    std::uint32_t m_DirMetaBits = 0;    // directory bits of the run (0: none kept)
    std::uint32_t m_FileMetaBits = 0;   // bits unchanged files are kept equal in (0: none)
    std::mutex m_DirMetaLock;
    std::vector<std::pair<std::string, std::string>> m_DirMetaPairs;
};

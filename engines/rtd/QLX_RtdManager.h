#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/threads/QLX_FastDataQueue.h"
#include "engines/QLX_ExcludeDirs.h"
#include "engines/QLX_SyncManager.h"
#include "engines/QLX_SyncRecord.h"
#include "engines/rtd/QLX_RtdAction.h"
#include "engines/rtd/QLX_RtdChangeQueue.h"
#include "engines/rtd/QLX_RtdMonitor.h"
#include "engines/rtd/QLX_RtdScanManager.h"

class QLX_RtdWorker;
class QLX_RtdInitialSync;
class QLX_FsdListing;
struct QLX_FsdEntry;

// A directory pair with changes not yet handed to the scan manager.
struct tagQLX_RTD_DIR_STATUS {
    std::string SourceDir;
    std::string DestDir;
    std::uint32_t ChangeCount = 0;
    std::uint64_t LastChangeTime = 0;  // 100-ns absolute time of the newest change
    std::uint32_t Levels = 0;          // depth for directory copies of this pair
};

// Real-time directory synchronisation (command type 1). The manager thread
// starts the sync threads, the scan manager, the change monitor on the
// source and (when asked) the initial sync; it turns change records into
// dirty directory pairs and, every 200 ms, hands every pair that has been
// quiet longer than the sync pending time, or that changed more often than
// the pending changes, to the scan manager, which compares it one level
// deep and queues actions for the sync threads.
//
// A run lasts until it is stopped. When the manager's own thread, the sync
// workers, the scan manager, the change monitor or the initial sync cannot
// start, or the monitor dies while the run goes on (the source root deleted
// or moved away, notifications that cannot be read), the run ends as failed
// with a fatal process error.
class QLX_RtdManager : public QLX_SyncManager {
public:
    QLX_RtdManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options);
    ~QLX_RtdManager() override;
    void Destroy() override { delete this; }

    // QLX_SyncManager slots.
    std::uint32_t ThreadFunc() override;
    QLX_SyncCommand *GetSyncCommand() override { return m_Command; }
    // "MonitorStatus", "SyncThreads", "TotalActions", "TotalDirs",
    // "TotalFiles", "TotalSpace", "PendingChanges", "SyncErrors".
    int GetStatusInfo(QLX_ConfigObj *status) override;
    const char *GetStatusName() override { return GetRealTimeStatusName(GetProcessStatus()); }
    // Dirty pairs + change records + actions not yet released + waiting and
    // running scans + 1 while the initial sync walks.
    std::uint32_t GetPendingCount() override;
    int Init(QLX_SyncCommand *command) override;
    int StartProcess() override;
    int ResetProcess() override;
    // Summary "TA=%lu, DSL=%lu, DSI=%lu, MEM=%I64u" when length is not 0.
    int StopProcess(char *buffer, std::uint32_t length) override;
    std::uint32_t GetTotalActions() override { return m_TotalActions.load(); }
    std::uint32_t GetTotalDirs() override { return m_TotalDirs.load(); }
    std::uint32_t GetTotalFiles() override { return m_TotalFiles.load(); }
    std::uint64_t GetTotalSpace() override { return m_TotalSpace.load(); }
    std::uint32_t GetSyncFiles() override { return m_TotalFiles.load(); }
    std::uint64_t GetSyncSpace() override { return m_TotalSpace.load(); }
    std::uint32_t GetStatusColumnCount() override { return 6; }
    const char *GetStatusColumnIcon(std::uint32_t column) override { return GetRealTimeColumnIcon(column); }
    const char *GetStatusColumnTitle(std::uint32_t column) override { return GetRealTimeColumnTitle(column); }
    int GetStatusColumnValue(std::uint32_t column, char *buffer, std::uint32_t length) override
    {
        return GetRealTimeColumnValue(column, GetTotalDirs(), GetTotalFiles(), GetTotalSpace(), buffer, length);
    }

    // ---- Used by the scan, the workers and the initial sync; safe for
    // concurrent use.

    // Queue one action; wait (100 ms at a time) for a free record and give
    // 0 with code 120 when the run stops first.
    int CopyDir(const char *source, const char *dest, std::uint32_t levels, std::uint32_t *code);
    int DeleteDir(const char *dest, std::uint32_t *code);
    int CopyFile(const char *source, const char *dest, std::uint64_t size, std::uint32_t *code);
    int DeleteFile(const char *dest, std::uint64_t size, std::uint32_t *code);
    // Oldest pending action (waits up to timeoutMs); give it back with
    // ReleaseAction whatever happened.
    int GetAction(QLX_RtdAction **action, std::uint32_t timeoutMs);
    int ReleaseAction(QLX_RtdAction *action);
    // Queues a file copy only when a worker is waiting for work that no
    // queued action already claims and a free record is at hand; a copy of
    // 8 MiB or more also while fewer actions wait than there are workers
    // (more than one). Never waits. 0 when not queued: the caller copies
    // the file itself.
    int TryCopyFile(const char *source, const char *dest, std::uint64_t size);

    // Destination path of a source path: destination root + "/" + the part
    // of path after rootLength (one leading '/' skipped). 0 when it does not
    // fit 4096 bytes.
    int BuildDestName(const char *path, std::uint32_t rootLength, char *buffer);
    // The source directory of a directory of the destination tree (the
    // destination root included): source root + the part after the
    // destination root. 0 when destDir lies outside the destination tree or
    // the name does not fit 4096 bytes.
    int BuildSourceDirName(const char *destDir, char *buffer) const;
    // The directory metadata bits destination directories follow their
    // source directories with (0: none; always 0 in preview mode and in the
    // two-way modes, where neither side's metadata wins).
    std::uint32_t GetDirMetaDataFlags() const { return m_DirMetaBits; }
    // The metadata bits a file pair of unchanged content is kept equal in
    // (QLX_SyncWorker::SyncFileMetaData); 0 in preview mode.
    std::uint32_t GetFileMetaDataFlags() const { return m_FileMetaBits; }
    // The directory pair of a change record: the item's directory and the
    // matching destination directory (for a rescan record, the directory
    // itself). 0 (level 5) when the names cannot be built.
    int BuildScanDirNames(const QLX_RtdChange *change, char *sourceDir, char *destDir);
    // Finds or adds the dirty entry of a pair (manager thread only).
    int GetDirStatus(const char *sourceDir, const char *destDir, tagQLX_RTD_DIR_STATUS **entry);
    // Hands every due dirty pair to the scan manager (manager thread only).
    int CheckDirStatus();
    // Turns one change record into a dirty pair (manager thread only).
    void ProcessChange(const QLX_RtdChange *change);

    // 1 when path is a directory: a link is never taken for one, except a
    // command root that is a link to a directory.
    int IsDirItem(const char *path) const;
    // The same, told apart from a failure: 1 a directory, 0 something else
    // or gone, -1 with *err when it cannot be examined (a directory of its
    // path cannot be searched), which is neither.
    int ExamineDir(const char *path, std::uint32_t *err) const;
    // Lists dir one level deep (QLX_FsdListing::Parse); 0 with *err also
    // when dir can be read but not searched: the items it names could not
    // be examined and the listing would lack them.
    static int ParseDir(const char *dir, QLX_FsdListing *listing, std::uint32_t *err,
                        const char *reporter = nullptr, const char *treeRoot = nullptr);
    // ParseDir of a directory of the source side: below the source root it
    // is listed beneath the run's open root (QLX_FsdListing::ParseSource),
    // a link swapped in for it or above it failing the listing (ELOOP).
    int ParseSourceDir(const char *dir, QLX_FsdListing *listing, std::uint32_t *err,
                       const char *reporter = nullptr);
    // Records an error of the item name in the directory path once per
    // run, however often its directory is compared (path names the
    // directory: the item's own path may not fit).
    void RecordItemOnce(const char *description, const char *path, const std::string &name, std::uint32_t code);
    int IsSourceRoot(const char *path) const { return m_SourceRoot == path; }
    int IsDirExcluded(const char *path) const { return m_ExcludeDirs.IsDirExcluded(path); }
    int MatchRules(const char *directory, const QLX_FsdEntry &entry, QLX_Event *stop);
    int HasRules() const { return m_HasRules; }
    // Work still to do, the initial sync's walk left out (its throttle).
    std::uint32_t GetPendingWork();

    void AddTotalDir() { m_TotalDirs.fetch_add(1); }
    void AddTotalFile(std::uint64_t bytes)
    {
        m_TotalFiles.fetch_add(1);
        m_TotalSpace.fetch_add(bytes);
    }
    // The record of the two-way command (sync mode 3) while it runs; null
    // in every other mode. It is saved now and then and when the run ends.
    const QLX_SyncRecord *GetRecord() const { return m_Record.IsOpen() ? &m_Record : nullptr; }
    // The item at path (of either tree) is equal on both sides: found so by
    // a comparison or the initial sync, or made so by a copy.
    void NoteInStep(const char *path, std::uint32_t kind, std::uint64_t size, std::int64_t mtimeNs,
                    bool withParents);
    // A deletion at path: off the record, and listed as the run's.
    void NoteDeleted(const char *path, int directory);
    QLX_RtdScanManager *GetScanManager() { return &m_ScanManager; }
    QLX_RtdMonitor *GetMonitor() { return &m_Monitor; }
    QLX_RtdChangeQueue *GetChangeQueue() { return &m_ChangeQueue; }
    std::uint32_t GetDirtyCount() const { return m_DirtyCount.load(); }

private:
    void Reset();
    void ClearAll();
    int InitActionQueue();
    int GetEmptyAction(QLX_RtdAction **action, std::uint32_t *code);
    int QueueAction(const char *opName, std::uint32_t type, const char *source, const char *dest,
                    std::uint32_t levels, std::uint64_t size, std::uint32_t *code);
    int StartWorkers();
    int StopWorkers();
    void CheckInitialSync(QLX_RtdInitialSync *initial);
    // A directory the monitor cannot watch, as an error of the run.
    void RecordUnwatched(const QLX_RtdChange *change);
    // Marks every directory of the tree at path as a dirty pair.
    void MarkTree(const char *path, std::uint32_t rootLength, std::uint64_t time);

    QLX_SyncCommand *m_Command = nullptr;
    std::atomic<std::uint32_t> m_TotalActions{0};
    std::atomic<std::uint32_t> m_TotalDirs{0};
    std::atomic<std::uint32_t> m_TotalFiles{0};
    std::atomic<std::uint64_t> m_TotalSpace{0};
    QLX_RtdChangeQueue m_ChangeQueue;
    QLX_RtdMonitor m_Monitor;
    QLX_RtdScanManager m_ScanManager;
    QLX_FastDataQueue<QLX_RtdAction *> m_PendingRing{64};
    QLX_FastDataQueue<QLX_RtdAction *> m_FreeRing{64};
    std::atomic<std::uint32_t> m_ReleasedActions{0};
    std::atomic<std::uint32_t> m_IdleWorkers{0};  // workers waiting in GetAction
    std::mutex m_PendingLock;  // pending put and total-actions count move together
    std::vector<QLX_RtdWorker *> m_Workers;
    std::atomic<std::uint32_t> m_SyncThreads{0};
    // Dirty pairs in order of their first change, found by source directory;
    // handed-on entries are kept in the free list for re-use.
    std::list<tagQLX_RTD_DIR_STATUS> m_Dirty;
    std::list<tagQLX_RTD_DIR_STATUS> m_Free;
    std::unordered_map<std::string, std::list<tagQLX_RTD_DIR_STATUS>::iterator> m_DirtyIndex;
    std::atomic<std::uint32_t> m_DirtyCount{0};
    std::atomic<std::uint32_t> m_InitialWalking{0};
    QLX_ExcludeDirs m_ExcludeDirs;
    int m_HasRules = 0;
    std::string m_SourceRoot, m_DestRoot;  // normalised
    QLX_SyncRecord m_Record;
    std::atomic<std::uint32_t> m_RecordChanges{0};  // since it was last saved
    std::uint32_t m_DirMetaBits = 0;
    std::uint32_t m_FileMetaBits = 0;
    std::mutex m_RecordedLock;
    std::unordered_set<std::string> m_Recorded;  // of RecordItemOnce, this run
};

#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engines/QLX_ExcludeDirs.h"
#include "engines/QLX_SyncManager.h"
#include "engines/rtf/QLX_RtfAction.h"
#include "engines/rtf/QLX_RtfActionManager.h"
#include "engines/rtf/QLX_RtfChangeQueue.h"
#include "engines/rtf/QLX_RtfMonitor.h"
#include "engines/rtf/QLX_RtfScanner.h"

class QLX_SyncCommand;
class QLX_RtfWorker;

// Real-time file synchronisation (command type 0). The manager thread
// starts the sync threads, the action manager, the change monitor on the
// source and, when the command asks for it, the initial-sync scanner; it
// then turns every change record into at most one action (after the
// command's rules and skip options) until the run is stopped:
//   added file/link -> copy, added directory -> create directory,
//   modified file -> copy, removed -> delete (file or directory, as the
//   destination item is), old+new name back to back -> rename,
//   a lost-notification rescan of a directory -> the actions that bring
//   that directory level in step again.
// When the manager's own thread, the sync workers, the action manager, the
// change monitor or the initial sync cannot start, or the monitor dies while
// the run goes on (the source root deleted or moved away, notifications that
// cannot be read), the run ends as failed with a fatal process error.
// The summary of StopProcess is "TA=.., TF=.., TD=..".
class QLX_RtfManager : public QLX_SyncManager {
public:
    QLX_RtfManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                   QLX_ConfigObj *options);
    ~QLX_RtfManager() override;

    // QLX_SyncManager slots.
    std::uint32_t ThreadFunc() override;
    QLX_SyncCommand *GetSyncCommand() override { return m_Command; }
    int GetStatusInfo(QLX_ConfigObj *status) override;
    const char *GetStatusName() override { return GetRealTimeStatusName(GetProcessStatus()); }
    // Postponed + pending (with those in hand) actions + queued changes.
    std::uint32_t GetPendingCount() override;
    int Init(QLX_SyncCommand *command) override;
    int StartProcess() override;
    int ResetProcess() override;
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

    // Counters, called by the sync threads.
    void AddTotalFile(std::uint64_t bytes)
    {
        m_TotalFiles.fetch_add(1);
        m_TotalSpace.fetch_add(bytes);
    }
    void AddTotalDir() { m_TotalDirs.fetch_add(1); }

    // Both reset the counters and state (Reset) or pass one request on
    // (AddAction: 1 and counted when queued as new).
    int Reset();
    int AddAction(const tagQLX_RTF_ACTION_REQUEST *request);
    // Change processing (manager thread): 1 keep / 0 drop (excluded
    // directories and what lies in them, the command's rules).
    int FilterChange(QLX_RtfChange *change);
    // 1 when request is to be handed to the action manager.
    int ProcessChange(QLX_RtfChange *change, tagQLX_RTF_ACTION_REQUEST *request);
    // Destination root, "/", and path after its first rootLength bytes.
    // 0 when it does not fit.
    int BuildDestName(const char *path, std::uint32_t rootLength, char *out, std::uint32_t size);

    // The source directory of destDir, a directory of the destination tree
    // (its root included); 0 when it lies outside or does not fit 4096 bytes.
    int BuildSourceDirName(const char *destDir, char *out) const;
    // The directory metadata bits destination directories follow their
    // source directories with (0: none, and always 0 in preview mode).
    std::uint32_t GetDirMetaDataFlags() const { return m_DirMetaBits; }

    // Skip option 0x2000: names starting with "." (hidden) are passed over.
    int IsSkipped(const char *name) const { return m_SkipHidden && name[0] == '.'; }
    int IsDirExcluded(const char *path) const { return m_ExcludeDirs.IsDirExcluded(path); }

    QLX_RtfActionManager *GetActionManager() { return &m_ActionManager; }
    QLX_RtfChangeQueue *GetChangeQueue() { return &m_ChangeQueue; }
    QLX_RtfMonitor *GetMonitor() { return &m_Monitor; }
    QLX_RtfScanner *GetScanner() { return &m_Scanner; }
    std::uint32_t GetPendingActionCount() { return m_ActionManager.GetPendingCount(); }
    std::uint32_t GetSyncThreads() const { return m_SyncThreads.load(); }

    // A source item that cannot arrive (its copy cannot be named, it cannot
    // be examined or listed): one error of the run per item, however many
    // changes, walks or tree copies meet it. Any thread.
    void RecordLostItem(const char *path, const char *description, std::uint32_t code);
    // RecordLostItem for an item whose path (its own, or its copy's) is too
    // long: "Directory Path Too Long" or "File Path Too Long".
    void RecordLongName(const char *path, bool directory);

private:
    int StartWorkers();
    void StopWorkers();
    // Skip options against the examined attributes.
    int IsSkippedItem(std::uint32_t attributes) const;
    // The deletion of the destination item dest (a file or a directory, as
    // it is there or as a waiting action will make it); 0 when nothing is
    // to be deleted, or when dest cannot be examined (recorded).
    int RemovalRequest(const char *dest, tagQLX_RTF_ACTION_REQUEST *request);
    // Queues what brings one directory level of the source in step again.
    void RescanDirectory(QLX_RtfChange *change);
    // Initial sync: resume or end the walk as the queues allow.
    void CheckScanner();
    // Why the copy of a change's item cannot be named, as an error.
    void RecordTooLong(const QLX_RtfChange *change);
    // A directory the monitor cannot watch, as an error.
    void RecordUnwatched(const QLX_RtfChange *change);
    // The items of a directory whose own path is too long, as errors.
    void RecordLongNames(const QLX_RtfChange *change);

    QLX_SyncCommand *m_Command = nullptr;
    int m_SkipHidden = 0;
    int m_SkipSystem = 0;
    std::uint32_t m_DirMetaBits = 0;
    std::atomic<std::uint32_t> m_TotalActions{0};
    std::atomic<std::uint32_t> m_TotalDirs{0};
    std::atomic<std::uint32_t> m_TotalFiles{0};
    std::atomic<std::uint64_t> m_TotalSpace{0};
    QLX_RtfChangeQueue m_ChangeQueue;
    QLX_RtfMonitor m_Monitor;
    QLX_RtfActionManager m_ActionManager;
    QLX_RtfScanner m_Scanner;
    std::vector<QLX_RtfWorker *> m_Workers;
    std::atomic<std::uint32_t> m_SyncThreads{0};
    QLX_ExcludeDirs m_ExcludeDirs;
    int m_HasRules = 0;
    int m_InitialSync = 0;
    std::mutex m_LostLock;
    std::set<std::string> m_LostItems;  // under m_LostLock
};

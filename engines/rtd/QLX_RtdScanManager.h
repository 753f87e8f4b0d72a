#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/threads/QLX_DataQueue.h"
#include "common/threads/QLX_ThreadObj.h"
#include "engines/QLX_ExcludeDirs.h"

class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_SyncCommand;
class QLX_RtdManager;
class QLX_RtdScan;

// Keeps at most one waiting comparison per source directory (the path as
// it is, case kept) and runs them one after the other on its own thread.
// ScanDirectory is safe for concurrent use (the engine thread and the
// initial sync call it); run control from one thread.
class QLX_RtdScanManager : public QLX_ThreadObj {
public:
    QLX_RtdScanManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig);
    ~QLX_RtdScanManager() override;
    void Destroy() override { delete this; }

    // Binds the engine and its command copy; 0 (level 5) when the
    // exclusions cannot be set.
    int Init(QLX_RtdManager *engine);
    int StartProcess();
    int StopProcess();
    int ClearAll();
    std::uint32_t ThreadFunc() override;

    // Queues a comparison of the pair; a pair whose source already waits is
    // absorbed (its copies then descend as deep as the deeper request asks).
    // 1 also for an excluded pair (nothing queued); 0 (level 5) when not
    // running, for empty paths, or when the scan cannot be queued.
    int ScanDirectory(const char *source, const char *dest, std::uint32_t levels);
    // 1 when the file entry of directory passes the command's rules.
    int MatchRules(const char *directory, const struct QLX_FsdEntry &entry);

    // Waiting plus running comparisons.
    std::uint32_t GetPendingScans();
    std::uint32_t GetState() const { return m_State.load(); }
    QLX_RtdManager *GetEngine() const { return m_Engine; }
    QLX_SyncCommand *GetCommand() const { return m_Command; }

private:
    QLX_OrvConfig *m_ProductConfig;
    QLX_SyncConfigUser *m_UserConfig;
    QLX_RtdManager *m_Engine = nullptr;
    QLX_SyncCommand *m_Command = nullptr;
    QLX_DataQueue<QLX_RtdScan *> m_Queue{1000000};
    std::unordered_map<std::string, QLX_RtdScan *> m_Hash;  // waiting scans by source
    QLX_ExcludeDirs m_ExcludeDirs;
    std::mutex m_HashLock;
    std::atomic<std::uint32_t> m_State{10};
    std::uint32_t m_NextScanId = 0;
    std::atomic<std::uint32_t> m_Running{0};
};

#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/threads/QLX_ThreadObj.h"
#include "engines/QLX_ExcludeDirs.h"

class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_SyncCommand;
class QLX_RtdManager;
class QLX_RtdScanManager;
class QLX_FsdListing;
struct QLX_FsdEntry;

// The initial sync of a directory command: walks the source tree once,
// depth first, on its own thread and hands every directory whose
// destination is missing a subdirectory or has a missing or different file
// (size or modification time) to the scan manager, with copies of the whole
// tree. It pauses while more than the stop limit of work is pending and
// goes on once less than the start limit is (a start limit of 0: once
// nothing is pending). Directories whose path repeats its last component
// three times from level 3 on are taken for a loop and skipped.
// Run control from the engine thread; the counts from any thread.
class QLX_RtdInitialSync : public QLX_ThreadObj {
public:
    QLX_RtdInitialSync(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig);
    ~QLX_RtdInitialSync() override;
    void Destroy() override { delete this; }

    int Init(QLX_RtdManager *engine);
    int StartProcess();
    int StopProcess();
    int ClearAll();
    std::uint32_t ThreadFunc() override;

    int AddScanDir(const char *path, std::uint32_t level, std::uint32_t *code);
    int ProcessDir(const std::string &path, std::uint32_t level, std::uint32_t *code);
    int IsRecursiveDir(const std::string &path) const;
    int IsDestChanged(const QLX_FsdEntry &entry, const char *destPath) const;

    std::uint32_t GetState() const { return m_State.load(); }
    std::uint32_t GetAdded() const { return m_Added.load(); }
    std::uint32_t GetProcessed() const { return m_Processed.load(); }
    // 1 once every directory found has been processed.
    int IsComplete() const
    {
        // Processed first: a directory in hand has added its subdirectories
        // before it counts as processed, so a later added count that equals
        // it proves nothing was in hand.
        std::uint32_t processed = m_Processed.load();
        return processed != 0 && processed == m_Added.load();
    }

private:
    int ProcessSubDirs(const std::string &path, const QLX_FsdListing &listing, std::uint32_t level,
                       std::uint32_t *missing, std::uint32_t *code);
    int ProcessFiles(const std::string &path, const QLX_FsdListing &listing, std::uint32_t *code);
    int HandOn(const std::string &path);
    void Throttle();

    QLX_OrvConfig *m_ProductConfig;
    QLX_SyncConfigUser *m_UserConfig;
    QLX_RtdManager *m_Engine = nullptr;
    QLX_SyncCommand *m_Command = nullptr;
    QLX_RtdScanManager *m_ScanManager = nullptr;
    std::vector<std::pair<std::string, std::uint32_t>> m_Tasks;  // back = front of the walk
    QLX_ExcludeDirs m_ExcludeDirs;
    char m_Root[4096] = {};
    std::uint32_t m_RootLength = 0;
    std::atomic<std::uint32_t> m_State{10};
    std::atomic<std::uint32_t> m_Added{0};
    std::atomic<std::uint32_t> m_Processed{0};
    std::uint32_t m_MaxPath = 4096;
    std::uint32_t m_LoopCheckLevel = 3;
    std::uint32_t m_LoopRepeatCount = 3;
    std::uint32_t m_LoopCheck = 1;
    int m_RulesActive = 0;
};

#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/threads/QLX_ThreadObj.h"
#include "engines/QLX_ExcludeDirs.h"

class QLX_ProcessLog;
class QLX_SourceTree;

// One item found by the walk.
struct tagQLX_DIR_SCAN_ITEM {
    std::uint32_t Type;  // 0 file (or link), 1 directory
    const char *Path;    // full path
};

// Called once per item on the scan thread; 1 goes on, 0 ends the walk.
typedef int (*QLX_DIR_SCAN_CALLBACK)(const tagQLX_DIR_SCAN_ITEM *item, void *context);

// A small directory walker: one thread takes directory tasks (last in,
// first out), lists each (sorted, links not followed, excluded directories
// left out and not entered) and calls back once for every file and
// directory below the submitted roots. It can be paused between items,
// resumed and stopped. The walk is complete when no task is in hand and
// every submitted task is completed.
//
// Run control from one thread; Pause may also be called from the callback;
// the counts from any thread.
class QLX_DirScanManager : public QLX_ThreadObj {
public:
    explicit QLX_DirScanManager(QLX_ProcessLog *log);
    ~QLX_DirScanManager() override;
    QLX_DirScanManager(const QLX_DirScanManager &) = delete;
    QLX_DirScanManager &operator=(const QLX_DirScanManager &) = delete;

    // Stops a walk and forgets its tasks and counts. 1.
    int ClearAll();
    // Submits a directory to walk. 0 (code 137) when it cannot be stored.
    int AddScanDir(const char *path, std::uint32_t level, std::uint32_t *code);
    QLX_ExcludeDirs *GetExcludeDirs() { return &m_ExcludeDirs; }
    // The walk lists below root beneath tree's open root (no link among
    // the directories followed); set before StartProcess. Without it every
    // directory is listed by its path.
    void SetSourceTree(QLX_SourceTree *tree, const char *root)
    {
        m_Tree = tree;
        m_TreeRoot = root ? root : "";
    }
    // Starts the walk thread. 0 when running or without a callback.
    int StartProcess(QLX_DIR_SCAN_CALLBACK callback, void *context);
    int Pause();
    int Resume();
    int IsPaused() const { return m_Paused.load() ? 1 : 0; }
    // Ends the walk thread (a paused walk too). 1.
    int StopAll();
    std::uint32_t ThreadFunc() override;

    std::uint32_t GetSubmittedTasks() const { return m_Submitted.load(); }
    std::uint32_t GetCompletedTasks() const { return m_Completed.load(); }
    std::uint32_t GetInHand() const { return m_InHand.load(); }
    int IsScanCompleted() const
    {
        // In hand first: a task is submitted before the one that found it completes.
        std::uint32_t inHand = m_InHand.load();
        std::uint32_t completed = m_Completed.load();
        return inHand == 0 && completed == m_Submitted.load() ? 1 : 0;
    }

private:
    struct Task {
        std::string Path;
        std::uint32_t Level;
    };
    int IsStopped();
    // false when the walk is to end (stop or callback 0).
    bool WaitWhilePaused();
    bool ScanOne(const Task &task);

    QLX_ProcessLog *m_Log;
    QLX_ExcludeDirs m_ExcludeDirs;
    QLX_SourceTree *m_Tree = nullptr;
    std::string m_TreeRoot;
    QLX_DIR_SCAN_CALLBACK m_Callback = nullptr;
    void *m_Context = nullptr;
    std::mutex m_TaskLock;
    std::vector<Task> m_Tasks;
    std::atomic<bool> m_Paused{false};
    std::atomic<std::uint32_t> m_Submitted{0};
    std::atomic<std::uint32_t> m_Completed{0};
    std::atomic<std::uint32_t> m_InHand{0};
};

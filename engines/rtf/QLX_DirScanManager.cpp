/*
 * Walks directory trees on one thread, using a locked stack of tasks that the walk itself refills.
 * Roots go in through AddScanDir before StartProcess, since the thread ends as soon as it finds
 * the stack empty. ScanOne lists one directory, hands each item to the callback and pushes the
 * subdirectories back as new tasks. Pause and stop are looked at before each task and each item.
 */
#include "engines/rtf/QLX_DirScanManager.h"

#include <new>

#include "engines/QLX_SourceTree.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"

QLX_DirScanManager::QLX_DirScanManager(QLX_ProcessLog *log) : m_Log(log) { m_Valid = 1; }

QLX_DirScanManager::~QLX_DirScanManager() { StopAll(); }

int QLX_DirScanManager::IsStopped() { return GetStopEvent()->Wait(0) == QLX_WAIT_OK; }

int QLX_DirScanManager::ClearAll()
{
    // The thread must have ended first: it changes the counts outside m_TaskLock.
    StopAll();
    std::lock_guard<std::mutex> hold(m_TaskLock);
    m_Tasks.clear();
    m_Submitted = 0;
    m_Completed = 0;
    m_InHand = 0;
    m_Paused = false;
    m_ExcludeDirs.ClearAll();
    return 1;
}

int QLX_DirScanManager::AddScanDir(const char *path, std::uint32_t level, std::uint32_t *code)
{
    std::lock_guard<std::mutex> hold(m_TaskLock);
    try {
        m_Tasks.push_back(Task{path, level});
    } catch (const std::bad_alloc &) {
        if (code)
            *code = CBL_ERR_QUEUE_DIR_TASK;
        return 0;
    }
    m_Submitted.fetch_add(1);
    return 1;
}

int QLX_DirScanManager::StartProcess(QLX_DIR_SCAN_CALLBACK callback, void *context)
{
    if (!callback || IsRunning())
        return 0;
    Unlock("QLX_DirScanManager::StartProcess");  // join an ended walk before reuse
    m_Callback = callback;
    m_Context = context;
    return Lock("QLX_DirScanManager::StartProcess") ? 1 : 0;
}

int QLX_DirScanManager::Pause()
{
    m_Paused = true;
    return 1;
}

int QLX_DirScanManager::Resume()
{
    m_Paused = false;
    return 1;
}

int QLX_DirScanManager::StopAll()
{
    Unlock("QLX_DirScanManager::StopAll");
    return 1;
}

bool QLX_DirScanManager::WaitWhilePaused()
{
    // Polls every 20 ms, so Resume needs no signal, while a stop ends the wait at once.
    while (m_Paused.load())
        if (GetStopEvent()->Wait(20) == QLX_WAIT_OK)
            return false;
    return !IsStopped();
}

std::uint32_t QLX_DirScanManager::ThreadFunc()
{
    for (;;) {
        if (!WaitWhilePaused())
            return 1;
        Task task;
        {
            std::lock_guard<std::mutex> hold(m_TaskLock);
            if (m_Tasks.empty())
                return 1;
            // Taking the newest task goes down one branch before its siblings, in reverse of
            // listing order.
            task = std::move(m_Tasks.back());
            m_Tasks.pop_back();
            m_InHand.fetch_add(1);
        }
        bool goOn = ScanOne(task);
        // Counted before m_InHand falls, so a reader seeing 0 in hand also sees this completion. A
        // root with two subdirectories reads 3 submitted, 1 completed here.
        m_Completed.fetch_add(1);
        m_InHand.fetch_sub(1);
        if (!goOn)
            return 1;
    }
}

bool QLX_DirScanManager::ScanOne(const Task &task)
{
    std::vector<PlatDirEntry> entries;
    std::uint32_t err = 0;
    if (!(m_Tree ? m_Tree->ListDir(m_TreeRoot.c_str(), task.Path.c_str(), entries, &err)
                 : PlatListDir(task.Path.c_str(), entries, &err)))
        return true;  // vanished or unreadable: the monitor reports what follows
    for (const PlatDirEntry &e : entries) {
        if (!WaitWhilePaused())
            return false;
        std::string path = PlatPathJoin(task.Path, e.Name);
        bool dir = e.Stat.Kind == PLAT_KIND_DIR;
        if (dir && m_ExcludeDirs.IsDirExcluded(path.c_str()))
            continue;
        // Path points into the local string, so a callback that keeps it must copy it.
        tagQLX_DIR_SCAN_ITEM item{dir ? 1u : 0u, path.c_str()};
        if (!m_Callback(&item, m_Context))
            return false;
        if (dir) {
            std::uint32_t code = 0;
            AddScanDir(path.c_str(), task.Level + 1, &code);
        }
    }
    return true;
}

/*
 * Queues comparisons of directory pairs and runs them one at a time on its own thread.
 * ScanDirectory enters a scan in both m_Queue, which gives the order, and m_Hash, which finds a
 * waiting scan by its source; ThreadFunc takes it out of both, runs it and deletes it. A running
 * scan may call ScanDirectory again for a subdirectory. Init must succeed before StartProcess,
 * since the scans use the engine and command it stores.
 */
#include "engines/rtd/QLX_RtdScanManager.h"

#include <new>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/base/QLX_Time.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_SyncCompare.h"
#include "engines/rtd/QLX_RtdManager.h"
#include "engines/rtd/QLX_RtdScan.h"

QLX_RtdScanManager::QLX_RtdScanManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig)
    : m_ProductConfig(productConfig), m_UserConfig(userConfig)
{
    m_Valid = m_Queue.IsValid();
}

QLX_RtdScanManager::~QLX_RtdScanManager()
{
    Unlock("QLX_RtdScanManager");
    ClearAll();
}

int QLX_RtdScanManager::Init(QLX_RtdManager *engine)
{
    m_Engine = engine;
    m_Command = engine ? engine->GetSyncCommand() : nullptr;
    // A null engine leaves m_Command null and fails here, before the command is dereferenced.
    if (!m_Command || !m_ExcludeDirs.SetExcludeDirs(*m_Command->GetExcludeDirs())) {
        QLX_GetReportFunction("QLX_RtdScanManager", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_RtdScanManager::Init: cannot init exclude directories");
        return 0;
    }
    return 1;
}

int QLX_RtdScanManager::StartProcess()
{
    if (m_State.load() == QLX_RUN_ACTIVE) {
        QLX_GetReportFunction("QLX_RtdScanManager", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_RtdScanManager::StartProcess: already running");
        return 0;
    }
    Unlock("QLX_RtdScanManager::StartProcess");
    ClearAll();
    m_NextScanId = 0;
    // ScanDirectory refuses requests in any other state, so this is set before Lock and replaced
    // by QLX_RUN_FAILED if Lock fails.
    m_State.store(QLX_RUN_ACTIVE);
    if (!Lock("QLX_RtdScanManager::StartProcess")) {
        m_State.store(QLX_RUN_FAILED);
        return 0;
    }
    return 1;
}

int QLX_RtdScanManager::StopProcess()
{
    // A run that never started or has failed keeps its state and counts as stopped.
    if (m_State.load() != QLX_RUN_ACTIVE)
        return 1;
    Unlock("QLX_RtdScanManager::StopProcess");
    ClearAll();
    m_State.store(QLX_RUN_COMPLETED);
    return 1;
}

int QLX_RtdScanManager::ClearAll()
{
    std::lock_guard<std::mutex> hold(m_HashLock);
    QLX_RtdScan *scan = nullptr;
    // Deletes waiting scans only: one that ThreadFunc has taken is no longer in the queue and is
    // deleted there. The zero timeout ends the loop once the queue is empty.
    while (m_Queue.Take(scan, 0))
        delete scan;
    m_Hash.clear();
    return 1;
}

std::uint32_t QLX_RtdScanManager::GetPendingScans()
{
    std::lock_guard<std::mutex> hold(m_HashLock);
    // Two waiting scans and one running give 3. The lock keeps a scan that is just passing from
    // waiting to running from being missed or counted twice.
    return (std::uint32_t)m_Hash.size() + m_Running.load();
}

int QLX_RtdScanManager::ScanDirectory(const char *source, const char *dest, std::uint32_t levels)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction("QLX_RtdScanManager", __LINE__);
    if (m_State.load() != QLX_RUN_ACTIVE) {
        report(QLX_LEVEL_ERROR, "QLX_RtdScanManager::ScanDirectory: scan manager is not running.");
        return 0;
    }
    if (!source || !*source) {
        report(QLX_LEVEL_ERROR, "QLX_RtdScanManager::ScanDirectory: source directory is empty.");
        return 0;
    }
    if (!dest || !*dest) {
        report(QLX_LEVEL_ERROR, "QLX_RtdScanManager::ScanDirectory: dest directory is empty.");
        return 0;
    }
    // An excluded directory is a success with nothing to do; 0 would make a calling QLX_RtdScan
    // abandon the rest of its pair.
    if (m_ExcludeDirs.IsDirExcluded(source) || m_ExcludeDirs.IsDirExcluded(dest))
        return 1;
    char src[4096], dst[4096];
    if (!QLX_NormalizePath(source, src, sizeof src, 1) || !QLX_NormalizePath(dest, dst, sizeof dst, 1)) {
        report(QLX_LEVEL_ERROR, "QLX_RtdScanManager::ScanDirectory: cannot init scan object");
        return 0;
    }
    std::lock_guard<std::mutex> hold(m_HashLock);
    try {
        auto waiting = m_Hash.find(src);
        if (waiting != m_Hash.end()) {
            // One waiting scan serves all requests for its source, as it lists the directories
            // only when it runs. Levels only grow: waiting with 1, a request for 3 makes it 3, and
            // a later one for 2 changes nothing.
            waiting->second->RaiseLevels(levels);
            return 1;
        }
        QLX_RtdScan *scan = new (std::nothrow) QLX_RtdScan();
        if (!scan) {
            report(QLX_LEVEL_ERROR, "QLX_RtdScanManager::ScanDirectory: cannot create scan object");
            return 0;
        }
        if (!scan->Init(m_NextScanId++, levels, src, dst)) {
            report(QLX_LEVEL_ERROR, "QLX_RtdScanManager::ScanDirectory: cannot init scan object");
            delete scan;
            return 0;
        }
        m_Hash.emplace(src, scan);
        if (!m_Queue.Put(scan)) {
            report(QLX_LEVEL_ERROR, "QLX_RtdScanManager::ScanDirectory: cannot add scan object");
            // The entry must go before the scan is deleted, or the next request for this source
            // would find a dangling pointer.
            m_Hash.erase(src);
            delete scan;
            return 0;
        }
    } catch (const std::bad_alloc &) {
        report(QLX_LEVEL_ERROR, "QLX_RtdScanManager::ScanDirectory: cannot update scan hash");
        return 0;
    }
    return 1;
}

std::uint32_t QLX_RtdScanManager::ThreadFunc()
{
    QLX_Event *stop = GetStopEvent();
    while (stop->Wait(0) != QLX_WAIT_OK) {
        if (m_Engine && !m_Engine->WaitWhilePaused(stop))
            continue;
        QLX_RtdScan *scan = nullptr;
        // The wait is bounded so that the stop event and a pause are noticed while the queue stays
        // empty.
        if (!m_Queue.Take(scan, 100))
            continue;
        {
            // Counted as running before it stops counting as waiting.
            std::lock_guard<std::mutex> hold(m_HashLock);
            m_Running.store(1);
            // From here a new request for this source queues a fresh scan, so a change that
            // arrives during the comparison is not lost.
            m_Hash.erase(scan->GetSource());
        }
        std::uint32_t code = 0;
        scan->SetStarted(QLX_GetAbsTime());
        // Runs without m_HashLock, because the scan may call ScanDirectory, which takes that
        // non-recursive mutex. A failed scan does not end the loop.
        scan->DoProcess(this, &code);
        scan->SetEnded(QLX_GetAbsTime());
        delete scan;
        // Cleared last, so scans queued by this one are already in m_Hash and the pending count
        // does not drop to 0 in between.
        m_Running.store(0);
    }
    return 1;
}

int QLX_RtdScanManager::MatchRules(const char *directory, const QLX_FsdEntry &entry)
{
    return QLX_MatchEntryRules(m_Command, directory, entry, GetStopEvent());
}

/*
 * Feeds what is noticed below one watched directory into a change queue it does not own.
 * StartProcess checks and normalizes the directory, then sets the exclusions and the root before
 * it starts the thread. The three handlers below turn batches of changes, failed watches and
 * overlong paths into records, each stamped with m_RootLength and the direction kept by
 * StartProcess.
 */
#include "engines/rtd/QLX_RtdMonitor.h"

#include <cstring>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "engines/rtd/QLX_RtdChangeQueue.h"

QLX_RtdMonitor::QLX_RtdMonitor(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                               QLX_RtdChangeQueue *changeQueue)
    : QLX_DirMonitor(productConfig, userConfig, "QLX_RtdMonitor"), m_ChangeQueue(changeQueue)
{
}

// Unlock runs here while this class's overrides are still in force; from the base destructor a
// virtual call would no longer reach them.
QLX_RtdMonitor::~QLX_RtdMonitor() { Unlock("QLX_RtdMonitor"); }

int QLX_RtdMonitor::StartProcess(QLX_SyncCommand *command, const char *directory, std::uint32_t direction)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction("QLX_RtdMonitor", __LINE__);
    m_Command = command;
    m_Direction = direction;
    if (GetState() == QLX_MONITOR_RUNNING) {
        report(QLX_LEVEL_ERROR, "QLX_RtdMonitor::StartProcess: already running");
        return 0;
    }
    if (!directory || !*directory) {
        report(QLX_LEVEL_ERROR, "QLX_RtdMonitor::StartProcess: monitor directory is missing");
        return 0;
    }
    char root[4096];
    // A path whose normalized form does not fit root is refused with the same report as a missing
    // one.
    if (!QLX_IsPathExists(directory) || !QLX_NormalizePath(directory, root, sizeof root, 1)) {
        report(QLX_LEVEL_ERROR, "QLX_RtdMonitor::StartProcess: monitor directory (%s) does not exist", directory);
        return 0;
    }
    if (!SetExcludeDirs(command)) {
        report(QLX_LEVEL_ERROR, "QLX_RtdMonitor::StartProcess: cannot set exclude directories");
        return 0;
    }
    SetRoot(root);
    return StartThread("QLX_RtdMonitor::StartProcess");
}

void QLX_RtdMonitor::OnWatchFailed(const std::string &path, std::uint32_t code)
{
    // Too long for a record (and for the system): the report is all.
    if (path.size() >= QLX_CHANGE_PATH_SIZE)
        return;
    m_ChangeQueue->PostChanges("QLX_RtdMonitor", 1, [&](QLX_RtdChange *change, std::uint32_t) {
        change->Action = QLX_RTD_CHANGE_UNWATCHED;
        change->Code = code;
        // The size check above leaves room for the terminating null that size() + 1 includes.
        std::memcpy(change->Path, path.c_str(), path.size() + 1);
        change->RootLength = m_RootLength;
        change->Direction = m_Direction;
    });
}

void QLX_RtdMonitor::OnPathTooLong(std::uint64_t time, const std::string &dir)
{
    m_ChangeQueue->PostChanges("QLX_RtdMonitor", 1, [&](QLX_RtdChange *change, std::uint32_t) {
        change->Time = time;
        change->Action = QLX_CHANGE_RESCAN_DIR;
        std::memcpy(change->Path, dir.c_str(), dir.size() + 1);
        change->RootLength = m_RootLength;
        change->Direction = m_Direction;
    });
}

int QLX_RtdMonitor::DoProcessChanges(std::uint64_t time, std::uint32_t count, const std::uint32_t *actions,
                                     const char *const *paths)
{
    // The lambda captures by reference, so it is valid only during this call. With count 3 it
    // fills records from actions[0] to actions[2], all with the same time.
    return m_ChangeQueue->PostChanges("QLX_RtdMonitor", count, [&](QLX_RtdChange *change, std::uint32_t i) {
        change->Time = time;
        change->Action = actions[i];
        std::strncpy(change->Path, paths[i], sizeof change->Path - 1);
        change->RootLength = m_RootLength;
        change->Direction = m_Direction;
    });
}

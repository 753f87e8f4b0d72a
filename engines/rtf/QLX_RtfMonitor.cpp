/*
 * Turns what the directory monitor base reports about the source tree into records of the engine's
 * change queue. StartProcess checks the source directory, hands its normalised path to the base
 * and starts the thread. The three overrides then post through PostChanges, whose callback fills
 * in the records. Each record carries the root length and a pointer to this monitor, so whoever
 * takes it from the queue can split the path and reach the rename slot.
 */
#include "engines/rtf/QLX_RtfMonitor.h"

#include <cstdio>
#include <cstring>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "engines/rtf/QLX_RtfChangeQueue.h"

QLX_RtfMonitor::QLX_RtfMonitor(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                               QLX_RtfChangeQueue *changeQueue)
    : QLX_DirMonitor(productConfig, userConfig, "QLX_RtfMonitor"), m_ChangeQueue(changeQueue)
{
    // The engine copies a file once its write session is closed.
    m_TrackWrites = true;
}

QLX_RtfMonitor::~QLX_RtfMonitor() { Unlock("QLX_RtfMonitor"); }

void QLX_RtfMonitor::SetRename(std::uint32_t id, const char *path)
{
    // An id of 0xFFFFFFFF with an empty path is the empty slot that ResetRename leaves. A null
    // path is stored as an empty one.
    m_RenameId = id;
    std::snprintf(m_RenamePath, sizeof m_RenamePath, "%s", path ? path : "");
}

int QLX_RtfMonitor::StartProcess(QLX_SyncCommand *command)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction("QLX_RtfMonitor", __LINE__);
    m_Command = command;
    if (!SetExcludeDirs(command)) {
        report(QLX_LEVEL_ERROR, "QLX_RtfMonitor::StartProcess: cannot set exclude directories");
        return 0;
    }
    if (GetState() == QLX_MONITOR_RUNNING) {
        report(QLX_LEVEL_ERROR, "QLX_RtfMonitor::StartProcess: already running");
        return 0;
    }
    const char *directory = command ? command->GetSourceDirectory() : nullptr;
    if (!directory || !*directory) {
        report(QLX_LEVEL_ERROR, "QLX_RtfMonitor::StartProcess: monitor directory is missing");
        return 0;
    }
    char root[4096];
    // A directory that exists but cannot be normalised into 4096 bytes gets the same report as a
    // missing one.
    if (!QLX_IsPathExists(directory) || !QLX_NormalizePath(directory, root, sizeof root, 1)) {
        report(QLX_LEVEL_ERROR, "QLX_RtfMonitor::StartProcess: monitor directory (%s) does not exist", directory);
        return 0;
    }
    // The root has to be in place before the thread that works from it starts.
    SetRoot(root);
    return StartThread("QLX_RtfMonitor::StartProcess");
}

void QLX_RtfMonitor::OnWatchFailed(const std::string &path, std::uint32_t code)
{
    // Too long for a record (and for the system): the report is all.
    if (path.size() >= QLX_CHANGE_PATH_SIZE)
        return;
    m_ChangeQueue->PostChanges("QLX_RtfMonitor", 1, [&](QLX_RtfChange *change, std::uint32_t) {
        change->Action = QLX_RTF_CHANGE_UNWATCHED;
        change->Code = code;
        // The extra byte is the terminator; the length test above leaves room for it.
        std::memcpy(change->Path, path.c_str(), path.size() + 1);
        change->RootLength = m_RootLength;
        change->Monitor = this;
    });
}

void QLX_RtfMonitor::OnPathTooLong(std::uint64_t time, const std::string &dir)
{
    m_ChangeQueue->PostChanges("QLX_RtfMonitor", 1, [&](QLX_RtfChange *change, std::uint32_t) {
        change->Time = time;
        change->Action = QLX_RTF_CHANGE_LONG_NAMES;
        std::memcpy(change->Path, dir.c_str(), dir.size() + 1);
        change->RootLength = m_RootLength;
        change->Monitor = this;
    });
}

int QLX_RtfMonitor::DoProcessChanges(std::uint64_t time, std::uint32_t count, const std::uint32_t *actions,
                                     const char *const *paths)
{
    return m_ChangeQueue->PostChanges("QLX_RtfMonitor", count, [&](QLX_RtfChange *change, std::uint32_t i) {
        change->Time = time;
        change->Action = actions[i];
        // m_PostWrite is one value for the whole call, so it can describe a single record only.
        // With a count of 2, both records get QLX_WRITE_UNKNOWN.
        change->WriteState = count == 1 ? m_PostWrite : QLX_WRITE_UNKNOWN;
        std::strncpy(change->Path, paths[i], sizeof change->Path - 1);
        change->RootLength = m_RootLength;
        change->Monitor = this;
    });
}

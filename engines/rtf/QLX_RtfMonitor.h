#pragma once
#include <cstdint>
#include <string>

#include "engines/QLX_DirMonitor.h"

class QLX_RtfChangeQueue;

// The file engine's change monitor (see QLX_DirMonitor): every record goes
// into the engine's change queue and points back to this monitor. The
// rename slot is the file engine's manager thread's own (the monitor never
// touches it): it pairs the two halves of a rename, which arrive back to
// back with adjacent ids.
class QLX_RtfMonitor : public QLX_DirMonitor {
public:
    // changeQueue: the engine's (not owned, outlives the monitor).
    QLX_RtfMonitor(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                   QLX_RtfChangeQueue *changeQueue);
    ~QLX_RtfMonitor() override;
    void Destroy() override { delete this; }

    // Starts watching the command's source directory. 0 with a level-5
    // report when the exclusions cannot be set, when running already, or
    // when the source is empty or missing (state unchanged); 0 with state 0
    // when the thread cannot start.
    int StartProcess(QLX_SyncCommand *command);

    // Rename slot (manager thread only).
    std::uint32_t GetRenameId() const { return m_RenameId; }
    const char *GetRenamePath() const { return m_RenamePath; }
    void SetRename(std::uint32_t id, const char *path);
    void ResetRename() { SetRename(0xFFFFFFFF, ""); }

protected:
    int DoProcessChanges(std::uint64_t time, std::uint32_t count, const std::uint32_t *actions,
                         const char *const *paths) override;
    // Posts a QLX_RTF_CHANGE_UNWATCHED record, so the run's errors say it.
    void OnWatchFailed(const std::string &path, std::uint32_t code) override;
    // Posts a QLX_RTF_CHANGE_LONG_NAMES record for dir.
    void OnPathTooLong(std::uint64_t time, const std::string &dir) override;

private:
    QLX_RtfChangeQueue *m_ChangeQueue;
    std::uint32_t m_RenameId = 0xFFFFFFFF;
    char m_RenamePath[4096] = {};
};

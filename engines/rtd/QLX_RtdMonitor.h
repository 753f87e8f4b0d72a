#pragma once
#include <cstdint>

#include "engines/QLX_DirMonitor.h"

class QLX_RtdChangeQueue;

// The directory engine's change monitor (see QLX_DirMonitor): every record
// goes into the engine's change queue with the monitor's direction.
class QLX_RtdMonitor : public QLX_DirMonitor {
public:
    // changeQueue: the engine's (not owned, outlives the monitor).
    QLX_RtdMonitor(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                   QLX_RtdChangeQueue *changeQueue);
    ~QLX_RtdMonitor() override;
    void Destroy() override { delete this; }

    // Starts watching directory for command (its excluded directories are
    // not watched). 0 with a level-5 report when running already, when the
    // directory is null, empty or missing, or when the exclusions cannot be
    // set; the state is then unchanged. 0 with state 0 when the thread
    // cannot start.
    int StartProcess(QLX_SyncCommand *command, const char *directory, std::uint32_t direction);
    std::uint32_t GetDirection() const { return m_Direction; }

protected:
    int DoProcessChanges(std::uint64_t time, std::uint32_t count, const std::uint32_t *actions,
                         const char *const *paths) override;
    // Posts a QLX_RTD_CHANGE_UNWATCHED record, so the run's errors say it.
    void OnWatchFailed(const std::string &path, std::uint32_t code) override;
    // Posts a rescan of dir: its comparison names each such item.
    void OnPathTooLong(std::uint64_t time, const std::string &dir) override;

private:
    QLX_RtdChangeQueue *m_ChangeQueue;
    std::uint32_t m_Direction = 0;
};

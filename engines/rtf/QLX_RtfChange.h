#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"
#include "engines/QLX_ChangeQueue.h"

class QLX_RtfMonitor;

// The file engine's own record: the monitor could not watch the directory
// Path (Code says why), so its changes will not come.
inline constexpr std::uint32_t QLX_RTF_CHANGE_UNWATCHED = 7;
// Also the engine's own: the directory Path holds an item whose own path
// is too long for a record.
inline constexpr std::uint32_t QLX_RTF_CHANGE_LONG_NAMES = 8;

// One change in a file engine's tree, from the monitor or the initial scan.
class QLX_RtfChange : public QLX_Object {
public:
    QLX_RtfChange() { m_Valid = 1; }
    void Destroy() override { delete this; }
    void Reset()
    {
        Id = 0;
        Action = QLX_CHANGE_NONE;
        Time = 0;
        RootLength = 0;
        Path[0] = 0;
        Monitor = nullptr;
        WriteState = 0;
        Code = 0;
    }

    std::uint32_t Id = 0;                   // per-queue number (adjacent for a rename pair)
    std::uint32_t Action = QLX_CHANGE_NONE; // QLX_CHANGE_*
    std::uint64_t Time = 0;                 // QLX_GetAbsTime() when the events were read
    std::uint32_t RootLength = 0;           // strlen of the monitored root inside Path
    char Path[QLX_CHANGE_PATH_SIZE] = {};   // full path of the item
    QLX_RtfMonitor *Monitor = nullptr;      // producer; null for the initial scan's records
    std::uint32_t WriteState = 0;           // QLX_WRITE_* of an added or modified file (monitor only)
    std::uint32_t Code = 0;                 // why, for QLX_RTF_CHANGE_UNWATCHED
};

#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"
#include "engines/QLX_ChangeQueue.h"

// The directory engine's own record: the monitor could not watch the
// directory Path (Code says why), so its changes will not come.
inline constexpr std::uint32_t QLX_RTD_CHANGE_UNWATCHED = 7;

// One change in a directory engine's tree, as the monitor saw it.
class QLX_RtdChange : public QLX_Object {
public:
    QLX_RtdChange() { m_Valid = 1; }
    void Destroy() override { delete this; }
    void Reset()
    {
        Id = 0;
        Action = QLX_CHANGE_NONE;
        Time = 0;
        Direction = 0;
        RootLength = 0;
        Path[0] = 0;
        Code = 0;
    }

    std::uint32_t Id = 0;                   // per-queue number (adjacent for a rename pair)
    std::uint32_t Action = QLX_CHANGE_NONE; // QLX_CHANGE_*
    std::uint64_t Time = 0;                 // QLX_GetAbsTime() when the events were read
    std::uint32_t Direction = 0;            // 0: the source tree
    std::uint32_t RootLength = 0;           // strlen of the monitored root inside Path
    char Path[QLX_CHANGE_PATH_SIZE] = {};   // full path of the item
    std::uint32_t Code = 0;                 // why, for QLX_RTD_CHANGE_UNWATCHED
};

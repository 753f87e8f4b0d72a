#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"

// Action types of the directory engine.
enum : std::uint32_t {
    QLX_RTD_COPY_DIR = 1,
    QLX_RTD_DELETE_DIR = 2,
    QLX_RTD_COPY_FILE = 3,
    QLX_RTD_DELETE_FILE = 4,
};

// One operation for a sync thread of the directory engine. The engine makes
// a fixed set of them; each is at any time in its free ring, its pending
// ring or the hands of one thread.
class QLX_RtdAction : public QLX_Object {
public:
    QLX_RtdAction()
    {
        Reset();
        m_Valid = 1;
    }
    void Destroy() override { delete this; }
    void Reset()
    {
        Id = 0;
        Type = 0xFFFFFFFF;
        Levels = 0xFFFFFFFF;
        Source[0] = 0;
        Dest[0] = 0;
        Size = 0;
    }

    std::uint32_t Id;        // the engine's total-actions count when handed out
    std::uint32_t Type;      // QLX_RTD_*
    std::uint32_t Levels;    // how deep a directory copy descends (0: its files only)
    char Source[4096];
    char Dest[4096];
    std::uint64_t Size;
};

#pragma once
#include <cstdint>
#include <string>

#include "common/base/QLX_Object.h"

// Action types of the real-time file engine.
enum : std::uint32_t {
    QLX_RTF_NONE = 0,
    QLX_RTF_COPY_FILE = 1,
    QLX_RTF_RENAME_FILE = 2,
    QLX_RTF_DELETE_FILE = 3,
    QLX_RTF_CREATE_DIR = 4,
    QLX_RTF_RENAME_DIR = 5,
    QLX_RTF_DELETE_DIR = 6,
    QLX_RTF_RESET = 0xFFFFFFFF,
};

// What one change asks for. For a rename, SourcePath and DestPath are the
// old and new destination paths, and ItemPath is the item's new path in the
// source tree: a pending copy that a file rename is merged into reads from
// there, and a rename whose old item never reached the destination copies
// it from there. ItemPath is empty for the other types. WriteState
// (QLX_WRITE_*) tells of a copy whether the file is still open for writing:
// such a copy waits for the close, which merges into it.
struct tagQLX_RTF_ACTION_REQUEST {
    std::uint32_t Type;
    std::uint64_t Size;
    char SourcePath[4096];
    char DestPath[4096];
    char ItemPath[4096];
    std::uint32_t WriteState;
};

// One unit of work between the manager thread and the sync threads.
class QLX_RtfAction : public QLX_Object {
public:
    QLX_RtfAction() { Reset(); m_Valid = 1; }
    void Destroy() override { delete this; }

    int Reset()
    {
        Id = 0;
        Type = QLX_RTF_RESET;
        DueTime = 0;
        RetryCount = 0;
        RetryDelay = 0;
        Postponed = 0;
        LastError = 0;
        PostponedAt = 0;
        SourcePath.clear();
        DestPath.clear();
        Size = 0;
        ItemPath.clear();
        ReadyTime = 0;
        return 1;
    }
    // One more postponement at now (100-ns ticks): the delay grows by step
    // per retry up to limit; step and limit are in seconds.
    int SetRetry(std::uint64_t now, std::uint32_t step, std::uint32_t limit, std::uint32_t code)
    {
        ++RetryCount;
        Postponed = 1;
        PostponedAt = now;
        std::uint32_t delay = RetryCount * step;
        RetryDelay = delay < limit ? delay : limit;
        DueTime = now + (std::uint64_t)RetryDelay * 10000000ull;
        LastError = code;
        return 1;
    }
    int IsDue(std::uint64_t now) const { return now >= DueTime ? 1 : 0; }
    // The hash key: renames are found by the item's current path.
    const std::string &GetKey() const
    {
        return (Type == QLX_RTF_RENAME_FILE || Type == QLX_RTF_RENAME_DIR) ? SourcePath : DestPath;
    }
    int IsRename() const { return Type == QLX_RTF_RENAME_FILE || Type == QLX_RTF_RENAME_DIR; }

    std::uint32_t Id;
    std::uint32_t Type;
    std::uint64_t DueTime;
    std::uint32_t RetryCount;
    std::uint32_t RetryDelay;  // seconds
    std::uint32_t Postponed;
    std::uint32_t LastError;
    std::uint64_t PostponedAt;
    // Paths are held at their own length: a burst queues many actions.
    std::string SourcePath;
    std::string DestPath;
    std::uint64_t Size;
    std::string ItemPath;
    // Not handed out before this absolute time: the notifications of one
    // write arrive a moment apart and merge into the action meanwhile.
    std::uint64_t ReadyTime = 0;
};

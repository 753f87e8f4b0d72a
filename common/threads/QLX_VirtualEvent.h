#pragma once
#include <cstdint>

// The platform event behind QLX_Event. Safe for concurrent use.
// A manual-reset event stays signalled until Reset and releases every
// waiter; an auto-reset event releases one waiter (or one later Wait) and
// resets itself.
class QLX_VirtualEvent {
public:
    virtual ~QLX_VirtualEvent() {}
    virtual void Destroy() { delete this; }
    // Time-out in ms (0 polls, QLX_INFINITE waits without limit): 1 when
    // signalled, 15 when the time-out passed.
    virtual std::uint32_t Wait(std::uint32_t timeoutMs) = 0;
    virtual std::uint32_t Set() = 0;     // signal; 1
    virtual std::uint32_t Reset() = 0;   // clear; 1
    // 1 when signalled now; does not consume an auto-reset signal.
    virtual std::uint32_t IsSet() = 0;
};

// Creates a platform event: manualReset non-zero for a manual-reset event,
// initialState non-zero to start signalled. The caller deletes it. Null
// when it cannot be made.
QLX_VirtualEvent *QLX_CreateEvent(int manualReset, int initialState);

#pragma once
#include <cstdint>

// The platform mutex behind QLX_Mutex: recursive (the owner may lock again
// and must unlock as often) and timed. Safe for concurrent use.
class QLX_VirtualMutex {
public:
    virtual ~QLX_VirtualMutex() {}
    virtual void Destroy() { delete this; }
    // Time-out in ms (0 tries once, QLX_INFINITE waits without limit):
    // 1 when owned, 15 when the time-out passed.
    virtual std::uint32_t Lock(std::uint32_t timeoutMs) = 0;
    // Releases one level of ownership; 1, or 0 when the caller is not the owner.
    virtual std::uint32_t Unlock() = 0;
};

// Creates a platform mutex; the caller deletes it. Null when it cannot be made.
QLX_VirtualMutex *QLX_CreateMutex();

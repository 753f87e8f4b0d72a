#pragma once

// Common base of the waitable handles (mutex, event, semaphore). It carries
// no state; it lets a caller hold any of them by one type.
class QLX_SyncObject {
public:
    virtual ~QLX_SyncObject() {}
};

// Wait results of every handle: owned or signalled, or the time-out passed.
enum : unsigned {
    QLX_WAIT_OK = 1,
    QLX_WAIT_TIMEOUT = 15,
};
// Time-out that waits without limit.
constexpr unsigned QLX_INFINITE = 4294967295u;

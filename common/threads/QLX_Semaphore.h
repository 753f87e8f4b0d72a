#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/base/QLX_Object.h"
#include "common/threads/QLX_SyncObject.h"

// Counting semaphore: a count between 0 and a maximum. Wait takes one count,
// Release gives one back. Safe for concurrent use from any number of threads.
class QLX_Semaphore : public QLX_SyncObject, public QLX_Object {
public:
    // initial must not exceed maximum, and maximum must be at least 1;
    // otherwise "Cannot create QLX_VirtualSemaphore" is reported and the
    // valid flag stays 0.
    QLX_Semaphore(std::uint32_t initial, std::uint32_t maximum);
    ~QLX_Semaphore() override;

    // Takes one count, waiting up to ms milliseconds for one (0 polls,
    // QLX_INFINITE waits without limit). QLX_WAIT_OK (1) when a count
    // was taken, QLX_WAIT_TIMEOUT (15) when the time passed first.
    virtual std::uint32_t Wait(std::uint32_t ms);

    // Adds one count and wakes one waiter. 1, or 0 when the count is already
    // at the maximum (nothing changes then).
    virtual int Release();

    // The current count (a snapshot; it may change at once).
    virtual std::uint32_t GetCount();

    std::uint32_t GetMaximum() const { return m_Maximum; }

private:
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::uint32_t m_Count = 0;
    std::uint32_t m_Maximum = 0;
};

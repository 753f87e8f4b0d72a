#pragma once
#include <cstdint>
#include <mutex>

#include "common/base/QLX_Object.h"
#include "common/threads/QLX_Semaphore.h"

// The guard shared by QLX_FastDataQueue and QLX_DataQueue: a mutex around a
// store (a ring or a linked queue with Put/Push, Get/Pop and GetCount) and a
// semaphore that counts the items available, so that a taker sleeps in Take
// instead of polling. Any number of threads may Put and Take at once. The
// queue never deletes what its pointers point to: whoever takes an item (or
// drains the queue) owns it.
template <typename T, typename Store>
class QLX_GuardedQueue : public QLX_Object {
public:
    // Refuses puts while limit items wait; the semaphore's maximum is
    // limit + 1 so that a release after an accepted put never fails.
    QLX_GuardedQueue(std::uint32_t limit, std::uint32_t storeArg)
        : m_Limit(limit), m_Semaphore(0, limit + 1), m_Store(storeArg)
    {
        m_Valid = (m_Semaphore.IsValid() && m_Store.IsValid()) ? 1 : 0;
    }

    // Appends item. 1 on success; 0 when the limit is reached, memory ran
    // out or the queue is invalid: the item then stays with the caller. A
    // refused put leaves no count behind that a taker could wait for in vain.
    int Put(T item)
    {
        if (!m_Valid)
            return 0;
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            if (m_Store.GetCount() >= m_Limit || !m_Store.Put(item))
                return 0;
        }
        m_Semaphore.Release();
        return 1;
    }

    // Takes the oldest item, waiting up to ms milliseconds (0 polls,
    // QLX_INFINITE waits without limit). 1 with out set, 0 when nothing came.
    int Take(T &out, std::uint32_t ms)
    {
        if (!m_Valid || m_Semaphore.Wait(ms) != QLX_WAIT_OK)
            return 0;
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Store.Get(out);
    }

    // Ends one wait of a taker without an item: that Take gives 0 at once.
    // For a producer of something other than items (an event the taker
    // also looks at) that must not wait for the taker's time-out.
    void Wake() { m_Semaphore.Release(); }

    // Items waiting (a snapshot).
    std::uint32_t GetCount()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Store.GetCount();
    }

    // The most items that may wait at once.
    std::uint32_t GetLimit() const { return m_Limit; }

private:
    std::uint32_t m_Limit;
    std::mutex m_Lock;
    QLX_Semaphore m_Semaphore;
    Store m_Store;
};

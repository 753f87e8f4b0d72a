#pragma once
#include <cstdint>
#include <mutex>

#include "common/QLX_FastQueue.h"
#include "common/QLX_Object.h"
#include "common/QLX_Semaphore.h"

// Guarded ring of N pointers: any number of threads may Put and Take at the
// same time. The semaphore counts the items available, so a taker sleeps in
// Take instead of polling. The queue never deletes what its pointers point
// to: whoever takes an item (or drains the queue) owns it. T is a pointer.
template <typename T>
class QLX_FastDataQueue : public QLX_Object {
public:
    explicit QLX_FastDataQueue(std::uint32_t capacity)
        : m_Semaphore(0, capacity + 1), m_Ring(capacity)
    {
        m_Valid = (m_Semaphore.IsValid() && m_Ring.IsValid()) ? 1 : 0;
    }

    // Appends item. 1 on success; 0 when N items are already waiting (or the
    // queue is invalid): the item then stays with the caller, who reports.
    int Put(T item)
    {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            if (!m_Ring.Put(item))
                return 0;
        }
        // Never fails: at most N items are held, the maximum is N + 1.
        m_Semaphore.Release();
        return 1;
    }

    // Takes the oldest item, waiting up to ms milliseconds (0 polls,
    // QLX_INFINITE waits without limit). 1 with out set, 0 when nothing came.
    int Take(T &out, std::uint32_t ms)
    {
        if (m_Semaphore.Wait(ms) != QLX_WAIT_OK)
            return 0;
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Ring.Get(out);
    }

    // Items waiting (a snapshot).
    std::uint32_t GetCount()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Ring.GetCount();
    }

    std::uint32_t GetCapacity() const { return m_Ring.GetCapacity(); }

private:
    std::mutex m_Lock;
    QLX_Semaphore m_Semaphore;
    QLX_FastQueue<T> m_Ring;
};

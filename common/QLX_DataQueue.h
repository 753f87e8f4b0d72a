#pragma once
#include <cstdint>
#include <mutex>

#include "common/QLX_Object.h"
#include "common/QLX_Queue.h"
#include "common/QLX_Semaphore.h"

// Guarded linked queue of pointers, built with a maximum M: at most M + 1 items
// (the semaphore's maximum) wait at once. Any number of threads may Put and
// Take at the same time. Never deletes what its pointers point to: whoever
// takes an item (or drains the queue) owns it. T is a pointer type.
template <typename T>
class QLX_DataQueue : public QLX_Object {
public:
    explicit QLX_DataQueue(std::uint32_t maximum) : m_Semaphore(0, maximum + 1)
    {
        m_Valid = m_Semaphore.IsValid();
    }

    // Appends item. 1 on success; 0 when the queue already holds M + 1 items
    // or memory ran out: the item then stays with the caller. A refused put
    // leaves nothing behind that a taker could wait for in vain.
    int Put(T item)
    {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            // The semaphore's count never exceeds the items held, so below the
            // maximum the release after the push cannot fail.
            if (m_List.GetCount() >= m_Semaphore.GetMaximum())
                return 0;
            if (!m_List.Push(item))
                return 0;
        }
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
        return m_List.Pop(out);
    }

    // Items waiting (a snapshot).
    std::uint32_t GetCount()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_List.GetCount();
    }

    // The most items that may wait at once (M + 1).
    std::uint32_t GetLimit() const { return m_Semaphore.GetMaximum(); }

private:
    std::mutex m_Lock;
    QLX_Semaphore m_Semaphore;
    QLX_Queue<T> m_List;
};

#pragma once
#include <cstdint>
#include <deque>
#include <new>

#include "common/base/QLX_Object.h"

// Unbounded first-in first-out queue of pointers, no locking of its own (see
// QLX_DataQueue for the guarded form). Holds the pointers only and never
// deletes what they point to. T must be a pointer type.
template <typename T>
class QLX_Queue : public QLX_Object {
public:
    QLX_Queue() { m_Valid = 1; }
    // The guarded form's store interface; the argument is unused.
    explicit QLX_Queue(std::uint32_t) : QLX_Queue() {}

    // Appends item. 1, or 0 when memory ran out (the item stays with the caller).
    virtual int Push(T item)
    {
        try {
            m_Items.push_back(item);
        } catch (const std::bad_alloc &) {
            return 0;
        }
        return 1;
    }

    // Takes the oldest item. 0 when the queue is empty (out untouched), else 1.
    virtual int Pop(T &out)
    {
        if (m_Items.empty())
            return 0;
        out = m_Items.front();
        m_Items.pop_front();
        return 1;
    }

    int Put(T item) { return Push(item); }
    int Get(T &out) { return Pop(out); }

    std::uint32_t GetCount() const { return static_cast<std::uint32_t>(m_Items.size()); }

private:
    std::deque<T> m_Items;
};

#pragma once
#include <cstdint>
#include <cstdlib>

#include "common/base/QLX_Object.h"
#include "common/base/QLX_Report.h"

// Fixed ring of N pointers, first in first out. No locking of its own (see
// QLX_FastDataQueue for the guarded form). Holds the pointers only and never
// deletes what they point to. T must be a pointer type.
template <typename T>
class QLX_FastQueue : public QLX_Object {
public:
    // Valid flag 1 when the ring of `capacity` slots (at least 1) was allocated;
    // otherwise "MemAlloc error." is reported and the valid flag stays 0.
    explicit QLX_FastQueue(std::uint32_t capacity)
    {
        if (capacity > 0)
            m_Ring = static_cast<T *>(std::calloc(capacity, sizeof(T)));
        if (!m_Ring) {
            QLX_GetReportFunction("QLX_FastQueue", __LINE__)(QLX_LEVEL_ERROR, "MemAlloc error.");
            return;
        }
        m_Capacity = capacity;
        m_Valid = 1;
    }
    ~QLX_FastQueue() override { std::free(m_Ring); }

    // Stores item at the write slot. 0 when the ring is full (or invalid):
    // the item stays with the caller.
    int Put(T item)
    {
        if (!m_Ring || m_Count == m_Capacity)
            return 0;
        m_Ring[m_Write % m_Capacity] = item;
        ++m_Write;
        ++m_Count;
        return 1;
    }

    // Takes the oldest item. 0 when the ring is empty (out untouched).
    int Get(T &out)
    {
        if (!m_Ring || m_Count == 0)
            return 0;
        out = m_Ring[m_Read % m_Capacity];
        ++m_Read;
        --m_Count;
        return 1;
    }

    std::uint32_t GetCount() const { return m_Count; }
    std::uint32_t GetCapacity() const { return m_Capacity; }
    int IsFull() const { return m_Count == m_Capacity; }

private:
    T *m_Ring = nullptr;
    // Free-running; the slot is counter mod capacity, and the 32-bit wrap
    // keeps slot order because callers use capacities that divide 2^32.
    std::uint32_t m_Read = 0;
    std::uint32_t m_Write = 0;
    std::uint32_t m_Count = 0;
    std::uint32_t m_Capacity = 0;
};

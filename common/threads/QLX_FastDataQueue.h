#pragma once
#include <cstdint>

#include "common/threads/QLX_FastQueue.h"
#include "common/threads/QLX_GuardedQueue.h"

// Guarded ring of N pointers (see QLX_GuardedQueue for the guard): at most N
// items wait; the N+1st put is refused and the item stays with the caller,
// who reports its own overflow. T is a pointer type.
template <typename T>
class QLX_FastDataQueue : public QLX_GuardedQueue<T, QLX_FastQueue<T>> {
public:
    explicit QLX_FastDataQueue(std::uint32_t capacity) : QLX_GuardedQueue<T, QLX_FastQueue<T>>(capacity, capacity) {}

    std::uint32_t GetCapacity() const { return this->GetLimit(); }
};

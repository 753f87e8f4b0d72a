#pragma once
#include <cstdint>

#include "common/threads/QLX_GuardedQueue.h"
#include "common/threads/QLX_Queue.h"

// Guarded linked queue of pointers built with a maximum M (see
// QLX_GuardedQueue for the guard): at most M + 1 items wait at once, a put
// beyond that is refused and the item stays with the caller. T is a pointer.
template <typename T>
class QLX_DataQueue : public QLX_GuardedQueue<T, QLX_Queue<T>> {
public:
    explicit QLX_DataQueue(std::uint32_t maximum) : QLX_GuardedQueue<T, QLX_Queue<T>>(maximum + 1, 0) {}
};

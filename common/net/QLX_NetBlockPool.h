#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The process-wide store of idle file-block buffers. Streams of large files
// free and need a block's buffer at the rate of blocks; a buffer of a block
// is above the allocator's mapping threshold, so without the store each one
// is mapped, faulted in page by page and unmapped again, and every stream of
// the process waits on the same address-space lock. The store keeps a few
// idle buffers (the limit, 4 by default) while transfers are running and
// frees them all when the last one ends, so an idle process holds none.
// Safe for concurrent use.
class QLX_NetBlockPool {
public:
    // Gives *buf an idle buffer (its size is left 0, its capacity at least a
    // block) when it holds less than a block's capacity and one is stored;
    // leaves *buf as it is otherwise.
    static void Take(std::vector<std::uint8_t> *buf);
    // Stores buf's storage for reuse when it holds one or two blocks'
    // capacity, the store has room and a transfer is running; frees it
    // otherwise. *buf is left empty either way.
    static void Give(std::vector<std::uint8_t> *buf);
    // A transfer that takes and gives buffers begins / ends; when the last
    // one ends the idle buffers are freed.
    static void Enter();
    static void Leave();
    // Idle buffers most kept (0: none).
    static void SetLimit(std::size_t buffers);
    static std::size_t GetIdle();
};

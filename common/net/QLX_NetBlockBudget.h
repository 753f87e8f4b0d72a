#pragma once
#include <cstdint>

// The process-wide budget of file blocks waiting in transfer queues (read
// ahead to be sent, or received and waiting to be written). Each transfer
// may always keep one block waiting without it, so every stream moves on;
// further blocks are taken from the budget, which all streams of the
// process share: many streams stay within a bounded memory while a few go
// as deep as they like. Safe for concurrent use.
class QLX_NetBlockBudget {
public:
    // Takes one block's place; false when the budget is spent.
    static bool TryTake();
    // Gives back a place taken by TryTake.
    static void Give();
    // Places in all (blocks of QLX_NET_BLOCK_SIZE); the default is 8.
    static void SetLimit(std::uint32_t blocks);
    static std::uint32_t GetInUse();
};

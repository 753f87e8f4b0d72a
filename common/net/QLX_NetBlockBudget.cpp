/*
 * Counts taken places in one atomic against a limit held in another, without a lock; each
 * successful TryTake needs one matching Give.
 */
#include "common/net/QLX_NetBlockBudget.h"

#include <atomic>

namespace {

std::atomic<std::uint32_t> g_Limit{8};
std::atomic<std::uint32_t> g_InUse{0};

} // namespace

bool QLX_NetBlockBudget::TryTake()
{
    std::uint32_t used = g_InUse.load(std::memory_order_relaxed);
    while (used < g_Limit.load(std::memory_order_relaxed)) {
        // A failed exchange reloads used, so the limit is tested again before the next try.
        if (g_InUse.compare_exchange_weak(used, used + 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

void QLX_NetBlockBudget::Give()
{
    g_InUse.fetch_sub(1, std::memory_order_acq_rel);
}

void QLX_NetBlockBudget::SetLimit(std::uint32_t blocks)
{
    // Lowering the limit below g_InUse revokes nothing; TryTake fails until enough places are
    // given back.
    g_Limit.store(blocks, std::memory_order_relaxed);
}

std::uint32_t QLX_NetBlockBudget::GetInUse()
{
    return g_InUse.load(std::memory_order_relaxed);
}

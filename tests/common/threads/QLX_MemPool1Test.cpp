/*
 * Takes one pool through its whole life: not ready, initialised, filled over several pages, reset
 * and cleared. Each count builds on the allocations before it, so the order of the steps matters.
 * A 24576-byte request fills a page exactly.
 */
#include "common/threads/QLX_MemPool1.h"

#include <cstdint>
#include <gtest/gtest.h>

#include "common/base/QLX_Report.h"

namespace {

int Count(tagQLX_ERROR_DESCR *, void *ctx)
{
    ++*static_cast<int *>(ctx);
    return 1;
}

TEST(QLX_MemPool1, PagesFillAndNumberAsAllocationsArrive)
{
    QLX_MemPool1 pool;
    EXPECT_EQ(pool.IsReady(), 0);
    ASSERT_EQ(pool.Init(), 1);
    EXPECT_EQ(pool.GetReady()->IsSet(), 1u);

    void *whole = pool.AllocBuffer(24576);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(pool.GetCurrentPage()->Free, 0u);
    EXPECT_EQ(pool.GetPageCount(), 1u);

    void *a = pool.AllocBuffer(20000);
    std::uint32_t firstNo = pool.GetCurrentPage()->PageNumber;
    // After a, 24576 - 20000 = 4576 bytes are left, too few for b, so b opens the third page.
    void *b = pool.AllocBuffer(20000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pool.GetPageCount(), 3u);
    EXPECT_EQ(pool.GetCurrentPage()->PageNumber, firstNo + 1);
    // Pieces are aligned for any record even after odd lengths.
    void *odd = pool.AllocBuffer(3);
    void *next = pool.AllocBuffer(8);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(odd) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(next) % 8, 0u);
    // Requested bytes are counted without the padding: odd adds 3, though next starts on a
    // multiple of 8.
    EXPECT_EQ(pool.GetAllocatedLength(), 24576u + 40000u + 3u + 8u);

    EXPECT_EQ(pool.ReleaseBuffer(a), 0);
    EXPECT_EQ(pool.GetAllocatedLength(), 24576u + 40000u + 3u + 8u);

    int reports = 0;
    QLX_SetErrorCallback(&Count, &reports);
    EXPECT_EQ(pool.AllocBuffer(24577), nullptr);
    // The callback holds the address of a local, so it must go before the test returns.
    QLX_SetErrorCallback(nullptr, nullptr);
    EXPECT_EQ(reports, 1);

    pool.Reset();
    EXPECT_EQ(pool.GetPageCount(), 1u);
    EXPECT_EQ(pool.GetAllocatedLength(), 0u);
    EXPECT_EQ(pool.GetCurrentPage()->Free, 24576u);
    pool.ClearAll();
    EXPECT_EQ(pool.IsReady(), 0);
    EXPECT_EQ(pool.GetReady()->IsSet(), 0u);
    EXPECT_NE(pool.AllocBuffer(10), nullptr);  // a page is added on demand
}

} // namespace

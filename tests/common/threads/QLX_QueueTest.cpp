/*
 * Checks the counting semaphore and the two queue kinds, first on one thread and then under
 * contention. The queue tests put small numbers disguised as pointers, so order and loss can be
 * read from the values that come out. Both many-thread tests pass their queue to RunManyThreads,
 * which starts the producers and consumers, joins them and only then examines what was received.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "common/threads/QLX_DataQueue.h"
#include "common/threads/QLX_FastDataQueue.h"
#include "common/threads/QLX_Semaphore.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since)
{
    // The cast cuts off part milliseconds, which is one reason the waits of 100 ms below are
    // checked against 95.
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The result is a number in pointer form and must never be dereferenced; the tests only compare it
// or turn it back.
int *Item(std::uintptr_t n) { return reinterpret_cast<int *>(n); }

TEST(QLX_Semaphore, CountsUpToItsMaximum)
{
    QLX_Semaphore sem(1, 2);
    ASSERT_EQ(sem.IsValid(), 1u);
    EXPECT_EQ(sem.Wait(0), QLX_WAIT_OK);
    EXPECT_EQ(sem.Wait(0), QLX_WAIT_TIMEOUT);
    EXPECT_EQ(sem.Release(), 1);
    EXPECT_EQ(sem.Release(), 1);
    EXPECT_EQ(sem.Release(), 0) << "a release beyond the maximum must be refused";
    EXPECT_EQ(sem.GetCount(), 2u);
}

TEST(QLX_Semaphore, RefusesImpossibleCounts)
{
    // An initial count above the maximum and a maximum of zero both leave the object invalid.
    EXPECT_EQ(QLX_Semaphore(3, 2).IsValid(), 0u);
    EXPECT_EQ(QLX_Semaphore(0, 0).IsValid(), 0u);
}

TEST(QLX_Semaphore, TimedWaitEndsAfterItsTimeAndWakesOnRelease)
{
    QLX_Semaphore sem(0, 1);
    auto start = Clock::now();
    EXPECT_EQ(sem.Wait(100), QLX_WAIT_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 95);

    std::thread releaser([&] {
        // The pause normally lets the main thread block first. If the release came earlier, the
        // wait would take the stored count and still succeed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sem.Release();
    });
    EXPECT_EQ(sem.Wait(QLX_INFINITE), QLX_WAIT_OK);
    releaser.join();
}

TEST(QLX_FastDataQueue, KeepsOrderAcrossTheWrapAndRefusesThe33rd)
{
    QLX_FastDataQueue<int *> queue(32);
    ASSERT_EQ(queue.IsValid(), 1u);
    std::uintptr_t next_put = 1, next_take = 1;
    // Each round starts at a different slot, so a full ring crosses the wrap.
    for (int offset : {0, 5, 13, 31}) {
        // These pairs move the starting point without leaving anything queued. Counted modulo 32,
        // the full fills start after 0, 5, 18 and 17 puts.
        for (int i = 0; i < offset; ++i) {
            int *out = nullptr;
            ASSERT_EQ(queue.Put(Item(next_put++)), 1);
            ASSERT_EQ(queue.Take(out, 0), 1);
            ASSERT_EQ(out, Item(next_take++));
        }
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(queue.Put(Item(next_put++)), 1);
        // No real item reaches 999, as the numbering ends at 177, so a refused value that slipped
        // in would show in the takes below. next_put is left alone because nothing was stored.
        EXPECT_EQ(queue.Put(Item(999)), 0) << "offset " << offset;
        for (int i = 0; i < 32; ++i) {
            int *out = nullptr;
            ASSERT_EQ(queue.Take(out, 0), 1);
            EXPECT_EQ(out, Item(next_take++)) << "offset " << offset << " item " << i;
        }
        int *out = nullptr;
        EXPECT_EQ(queue.Take(out, 0), 0);
    }
}

TEST(QLX_FastDataQueue, EmptyTakeWaitsItsTime)
{
    QLX_FastDataQueue<int *> queue(4);
    int *out = Item(7);
    auto start = Clock::now();
    EXPECT_EQ(queue.Take(out, 100), 0);
    long ms = ElapsedMs(start);
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(out, Item(7)) << "a failed take leaves the out value alone";
}

TEST(QLX_DataQueue, RefusedPutAtTheLimitLeavesNoPhantomCount)
{
    QLX_DataQueue<int *> queue(3);
    // The requested 3 has become 4, so the fifth put is the first one refused.
    ASSERT_EQ(queue.GetLimit(), 4u);
    for (std::uintptr_t i = 1; i <= 4; ++i)
        ASSERT_EQ(queue.Put(Item(i)), 1);
    EXPECT_EQ(queue.Put(Item(5)), 0);
    for (std::uintptr_t i = 1; i <= 4; ++i) {
        int *out = nullptr;
        ASSERT_EQ(queue.Take(out, 0), 1);
        EXPECT_EQ(out, Item(i));
    }
    // A refused put that still raised the count would make this take succeed with a fifth item
    // that was never stored.
    int *out = nullptr;
    EXPECT_EQ(queue.Take(out, 0), 0);
    // Usable again after being full.
    EXPECT_EQ(queue.Put(Item(6)), 1);
    EXPECT_EQ(queue.Take(out, 0), 1);
    EXPECT_EQ(out, Item(6));
}

// Producers and consumers at once: every item arrives exactly once, in each
// producer's own order. Runs both queue kinds through one body.
template <typename Q>
void RunManyThreads(Q &queue)
{
    constexpr int kProducers = 4, kPerProducer = 2000;
    std::vector<std::thread> threads;
    // Each consumer appends only to its own list, and the outer vector keeps its size, so no lock
    // is needed. The lists are read after the joins.
    std::vector<std::vector<std::uintptr_t>> seen(2);
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&queue, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // The producer sits above bit 20 and its item number below: producer 3, item 2000
                // gives 3 * 1048576 + 2000 = 3147728. Numbering from 1 keeps the first value of
                // producer 0 from being a null pointer.
                std::uintptr_t v = (static_cast<std::uintptr_t>(p) << 20) | (i + 1);
                while (!queue.Put(Item(v)))
                    std::this_thread::yield();
            }
        });
    }
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&queue, &seen, c] {
            int *out = nullptr;
            // A consumer ends once a take finds nothing for 200 ms. There is no end marker, so a
            // longer stall of the producers would end it early.
            while (queue.Take(out, 200))
                seen[c].push_back(reinterpret_cast<std::uintptr_t>(out));
        });
    }
    for (auto &t : threads)
        t.join();
    std::set<std::uintptr_t> all;
    for (auto &list : seen) {
        std::vector<int> last(kProducers, 0);
        for (auto v : list) {
            int p = static_cast<int>(v >> 20), i = static_cast<int>(v & 0xFFFFF);
            // One consumer may miss numbers that the other took, so they must rise but need not be
            // consecutive.
            EXPECT_GT(i, last[p]) << "items of one producer came out of order";
            last[p] = i;
            all.insert(v);
        }
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kProducers * kPerProducer));
    // The set drops duplicates, so equal sizes mean that no item was received twice; the check
    // above shows that none was lost.
    EXPECT_EQ(seen[0].size() + seen[1].size(), all.size());
}

TEST(QLX_FastDataQueue, ManyProducersAndConsumers)
{
    QLX_FastDataQueue<int *> queue(64);
    RunManyThreads(queue);
}

TEST(QLX_DataQueue, ManyProducersAndConsumers)
{
    QLX_DataQueue<int *> queue(64);
    RunManyThreads(queue);
}

} // namespace

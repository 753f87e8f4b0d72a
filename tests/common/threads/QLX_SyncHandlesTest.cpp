/*
 * Checks the mutex, the event and the thread object through their numeric results, where a wait or
 * lock gives 1 for success and 15 for a timeout. Threads started by the tests supply the second
 * party that ownership and waiting need. The two thread classes build on the same parts: Lock
 * starts the body, Unlock raises the stop event and waits for the body to end, and the body
 * watches that event itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/threads/QLX_Event.h"
#include "common/threads/QLX_Mutex.h"
#include "common/threads/QLX_ThreadObj.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(QLX_Mutex, RecursiveOwnershipTimeoutsAndForeignUnlock)
{
    QLX_Mutex m;
    ASSERT_EQ(m.IsValid(), 1u);
    EXPECT_EQ(m.Lock(0), 1u);
    EXPECT_EQ(m.Lock(QLX_INFINITE), 1u);  // the owner may lock again
    // 9 is neither result of Unlock, so the 0 expected later must have been written by the thread.
    std::uint32_t other = 0, otherUnlock = 9;
    std::thread t([&] {
        other = m.Lock(50);
        otherUnlock = m.Unlock();  // not the owner
    });
    t.join();
    EXPECT_EQ(other, 15u);
    EXPECT_EQ(otherUnlock, 0u);
    // Two locks need two unlocks: after this one the count is 1, and t2 is still turned away.
    EXPECT_EQ(m.Unlock(), 1u);
    std::thread t2([&] { other = m.Lock(0); });
    t2.join();
    EXPECT_EQ(other, 15u);  // still held once
    EXPECT_EQ(m.Unlock(), 1u);
    EXPECT_EQ(m.Unlock(), 0u);  // nothing left to release
    std::thread t3([&] {
        other = m.Lock(0);
        m.Unlock();
    });
    t3.join();
    EXPECT_EQ(other, 1u);
}

TEST(QLX_Event, AutoAndManualResetAndWaitResults)
{
    // The first argument selects manual reset, the second the initial state.
    QLX_Event autoEv(0, 0), manual(1, 0), initiallySet(1, 1);
    EXPECT_EQ(autoEv.Wait(0), 15u);
    EXPECT_EQ(initiallySet.Wait(0), 1u);
    autoEv.Set();
    EXPECT_EQ(autoEv.IsSet(), 1u);  // looking does not consume it
    EXPECT_EQ(autoEv.Wait(0), 1u);
    EXPECT_EQ(autoEv.Wait(0), 15u);  // the wait consumed it
    manual.Set();
    EXPECT_EQ(manual.Wait(0), 1u);
    EXPECT_EQ(manual.Wait(10), 1u);  // stays set
    manual.Reset();
    EXPECT_EQ(manual.Wait(0), 15u);

    // A waiter on another thread is released by Set; a timed wait really waits.
    std::atomic<std::uint32_t> got{0};
    std::thread t([&] { got = autoEv.Wait(QLX_INFINITE); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    autoEv.Set();
    t.join();
    EXPECT_EQ(got.load(), 1u);
    auto t0 = Clock::now();
    EXPECT_EQ(autoEv.Wait(60), 15u);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(55));
}

class Worker : public QLX_ThreadObj {
public:
    explicit Worker(int ignoreStopMs) : m_IgnoreStopMs(ignoreStopMs) {}
    // The thread must end here, while the members that ThreadFunc uses still exist; in the base
    // destructor they would already be gone.
    ~Worker() override { Unlock("Worker::~Worker"); }
    std::uint32_t ThreadFunc() override
    {
        ++Runs;
        // During this sleep the stop event goes unnoticed, which makes the worker slow to end.
        if (m_IgnoreStopMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_IgnoreStopMs));
        while (GetStopEvent()->Wait(5) != 1) {
        }
        Finished = true;
        return 7;
    }
    std::atomic<int> Runs{0};
    std::atomic<bool> Finished{false};

private:
    int m_IgnoreStopMs;
};

TEST(QLX_ThreadObj, StartStopRestartAndStatus)
{
    Worker w(0);
    EXPECT_EQ(w.Wait(0), 0u);  // never started
    EXPECT_EQ(w.Unlock("test"), 1);
    ASSERT_NE(w.Lock("test"), 0);
    EXPECT_EQ(w.Lock("test"), 0);  // already running
    EXPECT_EQ(w.IsRunning(), 1);
    EXPECT_EQ(w.Wait(20), 15u);
    EXPECT_EQ(w.Unlock("test"), 1);
    EXPECT_TRUE(w.Finished);
    // The status is the value ThreadFunc returned.
    EXPECT_EQ(w.GetStatus(), 7u);
    EXPECT_EQ(w.IsRunning(), 0);
    // A stopped thread starts again with its stop event cleared.
    w.Finished = false;
    ASSERT_NE(w.Lock("test"), 0);
    EXPECT_EQ(w.Wait(20), 15u);
    EXPECT_EQ(w.Unlock("test"), 1);
    EXPECT_EQ(w.Runs, 2);
}

TEST(QLX_ThreadObj, SlowThreadIsWarnedAboutAndStillJoined)
{
    Worker w(300);
    // The worker sleeps 300 ms against a limit of 50, so Unlock reports 0 yet returns only after
    // the body has ended. The bound of 200 allows for the part of the sleep already over when t0
    // is taken.
    w.SetExitTimeout(50);
    ASSERT_NE(w.Lock("test"), 0);
    auto t0 = Clock::now();
    EXPECT_EQ(w.Unlock("test"), 0);  // not in time...
    EXPECT_TRUE(w.Finished);         // ...but waited for, never abandoned
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(200));
}

class SelfStopper : public QLX_ThreadObj {
public:
    ~SelfStopper() override { Unlock("SelfStopper::~SelfStopper"); }
    std::uint32_t ThreadFunc() override
    {
        // A thread cannot join itself, so this call may only raise the stop event and return.
        SelfResult = Unlock("SelfStopper::ThreadFunc");
        SawStop = GetStopEvent()->Wait(0) == 1;
        return 3;
    }
    int SelfResult = -1;
    bool SawStop = false;
};

TEST(QLX_ThreadObj, StopAskedFromItsOwnBodyOnlySignals)
{
    SelfStopper w;
    ASSERT_NE(w.Lock("test"), 0);
    // SelfResult and SawStop are plain members, so the test reads them only after this wait has
    // seen the thread end.
    EXPECT_EQ(w.Wait(5000), 1u);
    EXPECT_EQ(w.SelfResult, 1);
    EXPECT_TRUE(w.SawStop);
    EXPECT_EQ(w.GetStatus(), 3u);
    EXPECT_EQ(w.Unlock("test"), 1);
}

} // namespace

/*
 * Keeps a count under a mutex, with a condition variable for threads that wait for it to rise
 * above zero. Wait takes one from the count or times out, and Release adds one and wakes a waiter.
 */
#include "common/threads/QLX_Semaphore.h"

#include <chrono>

#include "common/base/QLX_Report.h"

QLX_Semaphore::QLX_Semaphore(std::uint32_t initial, std::uint32_t maximum)
{
    if (maximum == 0 || initial > maximum) {
        QLX_GetReportFunction("QLX_Semaphore", __LINE__)(QLX_LEVEL_ERROR, "Cannot create QLX_VirtualSemaphore");
        return;
    }
    m_Count = initial;
    m_Maximum = maximum;
    m_Valid = 1;
}

QLX_Semaphore::~QLX_Semaphore() = default;

std::uint32_t QLX_Semaphore::Wait(std::uint32_t ms)
{
    std::unique_lock<std::mutex> hold(m_Lock);
    auto ready = [this] { return m_Count > 0; };
    if (ms == 0 && m_Count == 0)
        return QLX_WAIT_TIMEOUT;  // a poll needs no timed wait in the kernel
    if (ms == QLX_INFINITE) {
        m_Cond.wait(hold, ready);
    } else if (!m_Cond.wait_for(hold, std::chrono::milliseconds(ms), ready)) {
        return QLX_WAIT_TIMEOUT;
    }
    --m_Count;
    return QLX_WAIT_OK;
}

int QLX_Semaphore::Release()
{
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        // At the maximum the count stays as it is and nobody is woken: with maximum 3 and count 3
        // the result is 0.
        if (m_Count >= m_Maximum)
            return 0;
        ++m_Count;
    }
    m_Cond.notify_one();
    return 1;
}

std::uint32_t QLX_Semaphore::GetCount()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Count;
}

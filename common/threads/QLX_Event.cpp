/*
 * Builds a waitable event from a mutex, a condition variable and one flag, behind a handle that
 * owns it and forwards calls. Wait blocks until the flag is set or the time runs out, while Set
 * and Reset change the flag under the same lock. In auto-reset mode a successful wait clears the
 * flag; in manual mode it stays set until Reset. A handle without a platform event returns its
 * failure values instead of blocking.
 */
#include "common/threads/QLX_Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "common/base/QLX_Report.h"
#include "common/threads/QLX_SyncObject.h"

namespace {

class PlatEvent : public QLX_VirtualEvent {
public:
    PlatEvent(bool manual, bool initial) : m_Manual(manual), m_Signalled(initial) {}

    std::uint32_t Wait(std::uint32_t timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        auto ready = [this] { return m_Signalled; };
        // A poll (stop checks between steps) needs no timed wait in the kernel.
        if (timeoutMs == 0 && !m_Signalled)
            return QLX_WAIT_TIMEOUT;
        if (timeoutMs == QLX_INFINITE)
            m_Cond.wait(lock, ready);
        else if (!m_Cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
            return QLX_WAIT_TIMEOUT;
        // Cleared while the lock is still held, so two waiters cannot both get through on one Set
        // in auto-reset mode.
        if (!m_Manual)
            m_Signalled = false;
        return QLX_WAIT_OK;
    }
    std::uint32_t Set() override
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            // Sets do not add up: two of them before a wait still let only one auto-reset waiter
            // through.
            m_Signalled = true;
        }
        if (m_Manual)
            m_Cond.notify_all();
        else
            m_Cond.notify_one();
        return 1;
    }
    std::uint32_t Reset() override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Signalled = false;
        return 1;
    }
    std::uint32_t IsSet() override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Signalled ? 1 : 0;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    bool m_Manual;
    bool m_Signalled;
};

} // namespace

QLX_VirtualEvent *QLX_CreateEvent(int manualReset, int initialState)
{
    return new (std::nothrow) PlatEvent(manualReset != 0, initialState != 0);
}

QLX_Event::QLX_Event(int manualReset, int initialState)
{
    m_Event = QLX_CreateEvent(manualReset, initialState);
    if (m_Event)
        m_Valid = 1;
    else
        QLX_GetReportFunction("QLX_Event", __LINE__)(5, "Cannot create QLX_VirtualEvent");
}

QLX_Event::~QLX_Event()
{
    delete m_Event;
}

std::uint32_t QLX_Event::Wait(std::uint32_t timeoutMs)
{
    return m_Event ? m_Event->Wait(timeoutMs) : QLX_WAIT_TIMEOUT;
}

std::uint32_t QLX_Event::Set()
{
    return m_Event ? m_Event->Set() : 0;
}

std::uint32_t QLX_Event::Reset()
{
    return m_Event ? m_Event->Reset() : 0;
}

std::uint32_t QLX_Event::IsSet()
{
    return m_Event ? m_Event->IsSet() : 0;
}

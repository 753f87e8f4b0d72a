/*
 * Provides a recursive lock with an optional time limit, behind a handle that owns the platform
 * mutex and forwards to it. Lock picks the blocking, polling or timed form and then records the
 * owning thread and the depth. Unlock checks that record first, and each successful Lock needs its
 * own Unlock before another thread can get in.
 */
#include "common/threads/QLX_Mutex.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "common/base/QLX_Report.h"
#include "common/threads/QLX_SyncObject.h"

namespace {

class PlatMutex : public QLX_VirtualMutex {
public:
    std::uint32_t Lock(std::uint32_t timeoutMs) override
    {
        bool got;
        if (timeoutMs == QLX_INFINITE) {
            m_Mutex.lock();
            got = true;
        } else if (timeoutMs == 0) {
            got = m_Mutex.try_lock();
        } else {
            got = m_Mutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
        }
        if (!got)
            return QLX_WAIT_TIMEOUT;
        m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        ++m_Depth;
        return QLX_WAIT_OK;
    }
    std::uint32_t Unlock() override
    {
        // Unlocking a mutex this thread does not own is refused rather
        // than left undefined.
        if (m_Owner.load(std::memory_order_relaxed) != std::this_thread::get_id() || m_Depth == 0)
            return 0;
        // After two Locks the first Unlock leaves depth 1 and the owner in place; the second
        // clears the owner. This comes before the real unlock, since a later store could overwrite
        // the id of the next thread to lock.
        if (--m_Depth == 0)
            m_Owner.store(std::thread::id(), std::memory_order_relaxed);
        m_Mutex.unlock();
        return 1;
    }

private:
    std::recursive_timed_mutex m_Mutex;
    std::atomic<std::thread::id> m_Owner{};
    std::uint32_t m_Depth = 0;  // changed only by the owner
};

} // namespace

QLX_VirtualMutex *QLX_CreateMutex()
{
    return new (std::nothrow) PlatMutex();
}

QLX_Mutex::QLX_Mutex()
{
    m_Mutex = QLX_CreateMutex();
    if (m_Mutex)
        m_Valid = 1;
    else
        QLX_GetReportFunction("QLX_Mutex", __LINE__)(5, "Cannot create QLX_VirtualMutex");
}

QLX_Mutex::~QLX_Mutex()
{
    delete m_Mutex;
}

std::uint32_t QLX_Mutex::Lock(std::uint32_t timeoutMs)
{
    return m_Mutex ? m_Mutex->Lock(timeoutMs) : QLX_WAIT_TIMEOUT;
}

std::uint32_t QLX_Mutex::Unlock()
{
    return m_Mutex ? m_Mutex->Unlock() : 0;
}

/*
 * Runs a worker body on a std::thread and stops it cooperatively through an event. Lock creates
 * the thread object, whose lambda runs ThreadFunc, stores its status and then raises a done flag
 * under a mutex. Wait, IsRunning and Unlock read that flag, while deleting the thread object
 * performs the join. A body that ended by itself therefore keeps its thread object until the next
 * Lock, Unlock or the destructor.
 */
#include "common/threads/QLX_ThreadObj.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "common/base/QLX_Report.h"
#include "common/threads/QLX_SyncObject.h"

// The platform thread: one std::thread and the "body has returned" flag.
class QLX_VirtualThread {
public:
    ~QLX_VirtualThread() { Join(); }

    bool Start(QLX_ThreadObj *owner)
    {
        try {
            m_Thread = std::thread([this, owner] {
                // Known to the body before it runs: the std::thread member
                // may not be assigned yet when the body asks IsSelf.
                m_Id.store(std::this_thread::get_id());
                std::uint32_t status = owner->ThreadFunc();
                // Stored before the done flag is raised, so a caller whose Wait gave 1 reads the
                // final status.
                owner->SetStatus(status);
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Done = true;
                m_Cond.notify_all();
            });
        } catch (...) {
            return false;
        }
        m_Valid = 1;
        return true;
    }

    // 1 when the body returned within ms, 15 otherwise.
    std::uint32_t Wait(std::uint32_t ms)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // Testing the flag makes a wait that starts after the body returned succeed at once, and a
        // spurious wake-up goes on waiting.
        auto done = [this] { return m_Done; };
        if (ms == QLX_INFINITE)
            m_Cond.wait(lock, done);
        else if (!m_Cond.wait_for(lock, std::chrono::milliseconds(ms), done))
            return QLX_WAIT_TIMEOUT;
        return QLX_WAIT_OK;
    }

    // Until the body starts, m_Id holds the default id, which equals no running thread's id.
    bool IsSelf() const { return m_Id.load() == std::this_thread::get_id(); }

    bool IsDone()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Done;
    }

    void Join()
    {
        if (m_Thread.joinable())
            m_Thread.join();
    }

    std::uint32_t m_Valid = 0;

private:
    std::thread m_Thread;
    std::atomic<std::thread::id> m_Id{};
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    bool m_Done = false;
};

namespace {
std::atomic<QLX_ThreadObj::StartFaultFn> g_StartFault{nullptr};
}  // namespace

void QLX_ThreadObj::SetStartFaultHook(StartFaultFn fn) { g_StartFault.store(fn); }

QLX_ThreadObj::QLX_ThreadObj(int comFlag) : m_ComFlag(static_cast<std::uint32_t>(comFlag))
{
    m_Valid = m_StopEvent.IsValid();
}

QLX_ThreadObj::~QLX_ThreadObj()
{
    // Virtual dispatch in a base destructor stops at this class, so a subclass's Unlock override
    // is not reached from here.
    if (m_Thread)
        Unlock("QLX_ThreadObj::~QLX_ThreadObj");
}

int QLX_ThreadObj::Lock(const char *caller)
{
    if (m_Thread) {
        if (!m_Thread->IsDone()) {
            QLX_GetReportFunction("QLX_ThreadObj", __LINE__)(5, "%s: thread is already running",
                                                              caller ? caller : "");
            return 0;
        }
        delete m_Thread;  // joins the ended thread
        m_Thread = nullptr;
    }
    // The event is manual reset and stays set after an Unlock; without this a restarted body would
    // see a stop request at its first poll.
    m_StopEvent.Reset();
    StartFaultFn fault = g_StartFault.load();
    // Assigned before Start, so a body that calls Unlock at once already finds its own thread
    // object here.
    m_Thread = fault && fault(caller ? caller : "") ? nullptr : new (std::nothrow) QLX_VirtualThread();
    if (!m_Thread || !m_Thread->Start(this)) {
        delete m_Thread;
        m_Thread = nullptr;
        QLX_GetReportFunction("QLX_ThreadObj", __LINE__)(5, "%s: cannot start thread", caller ? caller : "");
        return 0;
    }
    return 1;
}

int QLX_ThreadObj::Unlock(const char *caller)
{
    if (!m_Thread)
        return 1;
    m_StopEvent.Set();
    // Asked from its own body: the thread ends when the body returns; the
    // next Lock or the destructor joins it.
    if (m_Thread->IsSelf())
        return 1;
    int inTime = 1;
    // With the default of 10000, a body needing 12 seconds is reported after 10, the delete below
    // blocks for the other 2, and the result is 0.
    if (m_Thread->Wait(m_ExitTimeout) != QLX_WAIT_OK) {
        inTime = 0;
        QLX_GetReportFunction("QLX_ThreadObj", __LINE__)(
            4, "%s: thread did not stop within %u ms, still waiting for it", caller ? caller : "", m_ExitTimeout);
    }
    delete m_Thread;  // joins
    m_Thread = nullptr;
    return inTime;
}

std::uint32_t QLX_ThreadObj::Wait(std::uint32_t ms)
{
    if (!m_Thread || !m_Thread->m_Valid)
        return 0;
    return m_Thread->Wait(ms);
}

int QLX_ThreadObj::IsRunning() const
{
    return m_Thread && !m_Thread->IsDone() ? 1 : 0;
}

#pragma once
#include <cstdint>

#include "common/threads/QLX_Event.h"
#include "common/base/QLX_Object.h"

class QLX_VirtualThread;  // the platform thread, defined in QLX_ThreadObj.cpp

// Base of every long-lived worker. A subclass supplies ThreadFunc, which
// runs on the thread that Lock starts and should return soon after
// GetStopEvent()->Wait(0 or 100) gives 1. Lock and Unlock are called by the
// owner from one thread at a time; the stop event and the accessors are
// safe to use from the worker.
//
// Unlock sets the stop event and waits up to the exit time-out for the
// thread to end. A thread that does not end in time is reported (level 4,
// with the caller's name) and still waited for: it is never abandoned, so
// no thread outlives the object it runs on. A subclass whose ThreadFunc
// uses its own members must call Unlock in its own destructor (the base
// destructor also stops the thread, but the subclass's members are gone by
// then). Unlock called from the thread's own body only sets the stop
// event; an object must never be destroyed from its own thread.
class QLX_ThreadObj : public QLX_Object {
public:
    explicit QLX_ThreadObj(int comFlag = 0);
    ~QLX_ThreadObj() override;
    void Destroy() override { delete this; }

    // Starts the thread (the stop event is reset first). Non-zero when it
    // was started; 0 when it runs already or cannot be started (reported
    // with caller, level 5).
    virtual int Lock(const char *caller);
    // Stops the thread as described above; 1 when it ended within the
    // time-out, 0 when it had to be waited for longer, 1 when none ran.
    virtual int Unlock(const char *caller);
    // The thread body; its result becomes GetStatus() once it returns.
    virtual std::uint32_t ThreadFunc() = 0;

    // Waits up to ms for the thread to end: 1 ended (or never ran after a
    // start), 15 time-out; 0 at once when no thread was started.
    std::uint32_t Wait(std::uint32_t ms);
    // 1 while the thread body runs.
    int IsRunning() const;

    QLX_Event *GetStopEvent() { return &m_StopEvent; }
    std::uint32_t GetStatus() const { return m_Status; }
    void SetStatus(std::uint32_t status) { m_Status = status; }
    std::uint32_t GetExitTimeout() const { return m_ExitTimeout; }
    void SetExitTimeout(std::uint32_t ms) { m_ExitTimeout = ms; }
    std::uint32_t NeedWindowsCOM() const { return m_ComFlag; }

    // Test seam: while set, fn is asked with the caller by every Lock of
    // any object; true fails that start as a thread that cannot be created.
    typedef bool (*StartFaultFn)(const char *caller);
    static void SetStartFaultHook(StartFaultFn fn);

private:
    QLX_VirtualThread *m_Thread = nullptr;
    QLX_Event m_StopEvent{1, 0};  // manual reset: every poll after Unlock sees it
    std::uint32_t m_Status = 0;
    std::uint32_t m_ExitTimeout = 10000;
    std::uint32_t m_ComFlag = 0;
};

#pragma once

#include "common/threads/QLX_Mutex.h"

// Holds the configuration lock (QLX_SyncConfigUser::GetConfigLock()) for a
// scope. The lock is recursive, so a holder may call code that takes it
// again. Waits without limit.
class QLX_ConfigLockGuard {
public:
    explicit QLX_ConfigLockGuard(QLX_Mutex *mutex) : m_Mutex(mutex)
    {
        if (m_Mutex)
            m_Mutex->Lock(4294967295u);
    }
    ~QLX_ConfigLockGuard()
    {
        if (m_Mutex)
            m_Mutex->Unlock();
    }
    QLX_ConfigLockGuard(const QLX_ConfigLockGuard &) = delete;
    QLX_ConfigLockGuard &operator=(const QLX_ConfigLockGuard &) = delete;

private:
    QLX_Mutex *m_Mutex;
};

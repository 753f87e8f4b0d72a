#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"
#include "common/threads/QLX_SyncObject.h"
#include "common/threads/QLX_VirtualMutex.h"

// Recursive, timed mutex handle owning one platform mutex. When the
// platform mutex cannot be made, "Cannot create QLX_VirtualMutex" is
// reported (level 5) and IsValid() stays 0; Lock then gives 15 and Unlock
// 0. Not copyable. Safe for concurrent use.
class QLX_Mutex : public QLX_VirtualMutex, public QLX_SyncObject, public QLX_Object {
public:
    QLX_Mutex();
    ~QLX_Mutex() override;
    void Destroy() override { delete this; }
    std::uint32_t Lock(std::uint32_t timeoutMs = 4294967295u) override;
    std::uint32_t Unlock() override;

    QLX_VirtualMutex *GetVirtualMutex() { return m_Mutex; }

private:
    QLX_VirtualMutex *m_Mutex = nullptr;
};

// Holds a QLX_Mutex locked (waiting without limit) for one scope.
class QLX_MutexLock {
public:
    explicit QLX_MutexLock(QLX_Mutex &m) : m_Mutex(m) { m_Mutex.Lock(4294967295u); }
    ~QLX_MutexLock() { m_Mutex.Unlock(); }
    QLX_MutexLock(const QLX_MutexLock &) = delete;
    QLX_MutexLock &operator=(const QLX_MutexLock &) = delete;

private:
    QLX_Mutex &m_Mutex;
};

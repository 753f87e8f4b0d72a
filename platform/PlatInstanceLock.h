#pragma once
#include <cstdint>

#include "platform/PlatFd.h"

// An exclusive lock that marks one running instance of a program on a
// directory (a server on its configuration root). It is an flock on a lock
// file inside the directory, so it ends with the process however the process
// ends: a killed instance leaves no stale lock behind. The holder's process
// id is written into the file for the refusal of a second instance.
// Not copyable; one thread at a time per object.
class PlatInstanceLock {
public:
    PlatInstanceLock() = default;
    PlatInstanceLock(const PlatInstanceLock &) = delete;
    PlatInstanceLock &operator=(const PlatInstanceLock &) = delete;
    ~PlatInstanceLock() { Release(); }

    // Takes the lock on "<dir>/<name>" (the file is created 0600 when
    // missing; dir must exist). True when this object now holds it (also
    // when it already did). False when another process holds it: *err is
    // CBL_ERR_CANNOT_OPEN_NOW (111) and *holder its process id (0 when it
    // cannot be read); on other failures *err is the system's code and
    // *holder 0. err and holder may be null.
    bool Acquire(const char *dir, const char *name, std::uint32_t *holder, std::uint32_t *err);
    // Gives the lock up. The lock file stays.
    void Release();
    bool IsHeld() const { return m_Fd.IsOpen(); }

private:
    PlatFd m_Fd;
};

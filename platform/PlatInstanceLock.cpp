/*
 * Marks a running instance by holding an flock on a file for as long as m_Fd keeps it open.
 * Acquire opens the file, tries the lock without waiting, and either writes its own pid or reads
 * the holder's.
 */
#include "platform/PlatInstanceLock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "platform/PlatErrors.h"

namespace {

// The process id written in the lock file, 0 when there is none.
std::uint32_t ReadHolder(int fd)
{
    char text[32] = {0};
    ssize_t n = ::pread(fd, text, sizeof(text) - 1, 0);
    // An empty or unreadable file gives 0. Otherwise "4711\n" gives 4711, as strtoul stops at the
    // line break.
    if (n <= 0)
        return 0;
    text[n] = 0;
    char *end = nullptr;
    unsigned long pid = std::strtoul(text, &end, 10);
    return (end != text && pid <= 0xFFFFFFFFul) ? static_cast<std::uint32_t>(pid) : 0;
}

} // namespace

bool PlatInstanceLock::Acquire(const char *dir, const char *name, std::uint32_t *holder, std::uint32_t *err)
{
    if (holder)
        *holder = 0;
    if (m_Fd.IsOpen())
        return true;
    std::string path = std::string(dir) + "/" + name;
    int fd;
    do {
        // O_NOFOLLOW refuses a link in place of the lock file. O_CLOEXEC keeps a program started
        // by exec from inheriting the descriptor and, with it, the lock.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (err)
            *err = PlatLastError();
        return false;
    }
    PlatFd owned(fd);
    int rc;
    do {
        // flock belongs to the open file, not the process, so a second object in the same process
        // is refused too.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        bool busy = errno == EWOULDBLOCK;
        if (err)
            *err = busy ? CBL_ERR_CANNOT_OPEN_NOW : PlatLastError();
        if (busy && holder)
            *holder = ReadHolder(fd);
        return false;
    }
    char text[32];
    int len = std::snprintf(text, sizeof(text), "%ld\n", static_cast<long>(::getpid()));
    // The pid is only for the message of a second instance: the lock holds
    // without it.
    ssize_t written = ::ftruncate(fd, 0) == 0 ? ::pwrite(fd, text, static_cast<std::size_t>(len), 0) : -1;
    (void)written;
    m_Fd = std::move(owned);
    return true;
}

void PlatInstanceLock::Release()
{
    // Deleting the file as well could let two instances lock different files under one name.
    m_Fd.Reset();
}

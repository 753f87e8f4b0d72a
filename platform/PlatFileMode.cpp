/*
 * Changes permission bits with fchmodat, dropping mode bits above 07777, and translates errno
 * through PlatErrorFromErrno when that fails.
 */
#include "platform/PlatFileMode.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/PlatErrors.h"

bool PlatSetMode(const char *path, std::uint32_t mode, std::uint32_t *err)
{
    if (fchmodat(AT_FDCWD, path, static_cast<mode_t>(mode & 07777), 0) == 0)
        return true;
    if (err)
        *err = PlatErrorFromErrno(errno);
    return false;
}

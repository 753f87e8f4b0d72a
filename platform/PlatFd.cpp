/*
 * Swaps the owned descriptor, leaving it open when fd is the same one.
 */
#include "platform/PlatFd.h"

#include <unistd.h>

void PlatFd::Reset(int fd)
{
    if (m_Fd >= 0 && m_Fd != fd)
        ::close(m_Fd);
    m_Fd = fd;
}

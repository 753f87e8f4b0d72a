/*
 * Links the process to its service manager in both directions: state reports leave as single
 * datagrams, and controls come in as signals. The signals are first blocked and later collected
 * with sigtimedwait, both from the same set, so no signal handler is involved. Blocking has to
 * come first, since an unblocked SIGTERM would end the process by default.
 */
#include "platform/PlatServiceHost.h"

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

sigset_t ControlSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

} // namespace

bool PlatServiceHost::IsManaged()
{
    const char *path = std::getenv("NOTIFY_SOCKET");
    return path && *path;
}

bool PlatServiceHost::Notify(const char *state)
{
    const char *path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path || !state)
        return false;
    if (path[0] != '/' && path[0] != '@')
        return false;

    sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::size_t len = std::strlen(path);
    if (len >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path, len);
    // The length decides the name: "/run/x" counts 6 bytes plus its terminator, "@abc" counts 4,
    // because a trailing zero would become part of an abstract name.
    socklen_t addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
    if (path[0] == '@')
        addr.sun_path[0] = '\0'; // abstract name: no terminator counted
    else
        addrLen += 1;

    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ssize_t sent;
    do {
        sent = sendto(fd, state, std::strlen(state), MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr *>(&addr), addrLen);
    } while (sent < 0 && errno == EINTR);
    close(fd);
    return sent >= 0 && static_cast<std::size_t>(sent) == std::strlen(state);
}

void PlatServiceHost::BlockControlSignals()
{
    sigset_t set = ControlSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a closed pipe or socket then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

std::uint32_t PlatServiceHost::WaitControl(std::uint32_t ms)
{
    sigset_t set = ControlSignals();
    timespec ts;
    // 1500 ms becomes 1 s and 500000000 ns; tv_nsec must stay below one second.
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    int sig = sigtimedwait(&set, nullptr, &ts);
    switch (sig) {
    case SIGTERM:
    case SIGINT:
        return CONTROL_STOP;
    case SIGUSR1:
        return CONTROL_PAUSE;
    case SIGUSR2:
        return CONTROL_CONTINUE;
    default:
        return CONTROL_NONE; // time-out or interrupted
    }
}

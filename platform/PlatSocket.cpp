/*
 * Wraps one TCP descriptor for connecting, listening, accepting and moving exact byte counts with
 * time-outs. Transfers try the system call without blocking first and wait in poll only when it
 * cannot proceed, then try again. Errors go to an optional errno-style output. Two members carry
 * the state: the descriptor, -1 when there is none, and a down flag that makes further transfers
 * fail until the socket is closed or replaced. A failed transfer sets that flag, because part of
 * the data may already have moved.
 */
#include "platform/PlatSocket.h"
#include "platform/PlatPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>



#include "platform/PlatTime.h"

namespace {

// Connections not yet accepted. Clients that connect in bursts (a hundred
// at once) must not overflow it: a dropped connection request is retried
// by the client's system only after a second or more, and its connect
// times out. The system caps it at its own limit.
constexpr int kListenBacklog = SOMAXCONN;

void SetErr(int *err, int value)
{
    if (err)
        *err = value;
}

// Reads the flags first so that the descriptor's other status flags survive the change.
bool SetNonBlocking(int fd, bool on)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// Turns off the delay that gathers small writes, so a short request or reply leaves at once.
void SetNoDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// Waits for the events on fd; 1 ready, 0 time-out, -1 error (errno set).
int PollFd(int fd, short events, std::uint32_t timeoutMs)
{
    struct pollfd p {};
    p.fd = fd;
    p.events = events;
    // The end time is fixed once, so signals that interrupt poll do not restart the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // A negative time-out would make poll wait without limit. At 0 it still checks once, so a
        // time-out of 0 is a plain poll.
        if (left < 0)
            left = 0;
        int rc = poll(&p, 1, static_cast<int>(left));
        // An error or hang-up on the descriptor also counts as ready; the caller's next system
        // call reports it.
        if (rc > 0)
            return 1;
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

} // namespace

PlatSocket::~PlatSocket() { Close(); }

// Takes over the descriptor and leaves -1 behind, so the other object's destructor closes nothing.
PlatSocket::PlatSocket(PlatSocket &&other) noexcept
{
    m_Fd = other.m_Fd;
    m_Down = other.m_Down.load();
    other.m_Fd = -1;
}

PlatSocket &PlatSocket::operator=(PlatSocket &&other) noexcept
{
    if (this != &other) {
        // The descriptor held so far would leak if it were overwritten without this.
        Close();
        m_Fd = other.m_Fd;
        m_Down = other.m_Down.load();
        other.m_Fd = -1;
    }
    return *this;
}

void PlatSocket::Close()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
    m_Fd = -1;
    // Clearing the flag lets the same object be connected or listen again.
    m_Down = false;
}

// Ends traffic but keeps the descriptor, so its number cannot be reused while another thread still
// waits on it. The flag is set before the shutdown, so a thread woken from poll already sees it.
void PlatSocket::Shutdown()
{
    m_Down = true;
    if (m_Fd >= 0)
        ::shutdown(m_Fd, SHUT_RDWR);
}

// Tries the resolved addresses in order until one connects. The time-out applies to each address,
// not the whole call: two silent addresses at 5000 ms can take 10 seconds, and the name lookup
// comes on top. On failure the error of the last address is reported.
bool PlatSocket::Connect(const char *host, std::uint16_t port, std::uint32_t timeoutMs, int *err)
{
    Close();
    if (!host || !*host) {
        SetErr(err, EINVAL);
        return false;
    }
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: a host with only loopback addresses must still reach itself.
    char service[16];
    std::snprintf(service, sizeof(service), "%u", static_cast<unsigned>(port));
    struct addrinfo *list = nullptr;
    int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0 || !list) {
        // Only EAI_SYSTEM leaves its reason in errno; other lookup failures have codes of their
        // own and are reported as an unreachable host.
        SetErr(err, rc == EAI_SYSTEM ? errno : EHOSTUNREACH);
        return false;
    }
    int lastErr = ECONNREFUSED;
    for (struct addrinfo *ai = list; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        // A blocking connect would wait as long as the system likes; this way PollFd sets the
        // limit.
        SetNonBlocking(fd, true);
        int c = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (c != 0 && errno == EINPROGRESS) {
            int w = PollFd(fd, POLLOUT, timeoutMs);
            if (w == 1) {
                // Writable only means that the attempt has ended. SO_ERROR tells how, and it is
                // put in errno so that both kinds of failure are read from one place below.
                int soErr = 0;
                socklen_t len = sizeof(soErr);
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
                c = soErr == 0 ? 0 : -1;
                errno = soErr;
            } else {
                c = -1;
                errno = w == 0 ? ETIMEDOUT : errno;
            }
        }
        if (c == 0) {
            // Blocking mode can return because the transfers pass MSG_DONTWAIT on each call.
            SetNonBlocking(fd, false);
            SetNoDelay(fd);
            m_Fd = fd;
            m_Down = false;
            freeaddrinfo(list);
            return true;
        }
        lastErr = errno;
        ::close(fd);
    }
    freeaddrinfo(list);
    SetErr(err, lastErr);
    return false;
}

// Prefers one IPv6 socket that also takes IPv4 clients and uses plain IPv4 only where IPv6 is
// missing. With port 0 the system picks a port, which GetLocalPort then tells.
bool PlatSocket::Listen(std::uint16_t port, bool loopbackOnly, int *err)
{
    Close();
    int one = 1;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        int zero = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
        // Lets a restarted server bind while connections of its earlier run are still in
        // time-wait.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        struct sockaddr_in6 a {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_any;
        if (loopbackOnly) {
            // ::ffff:127.0.0.1 takes IPv4 loopback clients on the dual-stack socket.
            inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
        }
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 && ::listen(fd, kListenBacklog) == 0) {
            m_Fd = fd;
            return true;
        }
        // Saved first, because close may change errno.
        int e = errno;
        ::close(fd);
        // Only a host without IPv6 falls back to IPv4. A port that is taken
        // (say by an IPv6-only listener) is a failure: an IPv4-only listen
        // would look like success while part of the port belongs to another.
        if (e != EADDRNOTAVAIL && e != EAFNOSUPPORT) {
            SetErr(err, e);
            return false;
        }
    } else if (errno != EAFNOSUPPORT) {
        SetErr(err, errno);
        return false;
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetErr(err, errno);
        return false;
    }
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || ::listen(fd, kListenBacklog) != 0) {
        SetErr(err, errno);
        ::close(fd);
        return false;
    }
    m_Fd = fd;
    return true;
}

bool PlatSocket::Accept(PlatSocket *client, std::uint32_t timeoutMs, int *err)
{
    // False with 0 here means that no client came and the caller may simply try again; another
    // value is a real failure.
    SetErr(err, 0);
    if (m_Fd < 0 || m_Down) {
        SetErr(err, EBADF);
        return false;
    }
    int w = PollFd(m_Fd, POLLIN, timeoutMs);
    if (w == 0)
        return false;
    if (w < 0) {
        SetErr(err, errno);
        return false;
    }
    int fd = ::accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // A connection that went away between poll and accept is no error.
        if (errno == EAGAIN || errno == ECONNABORTED || errno == EINTR)
            return false;
        SetErr(err, errno);
        return false;
    }
    SetNoDelay(fd);
    // A connection the client object still holds is closed before the new one takes its place.
    client->Close();
    client->m_Fd = fd;
    client->m_Down = false;
    return true;
}

// Gives 1 also when the peer has closed, since end of stream is readable; the next receive then
// tells. An unusable socket gives -1 without a wait.
int PlatSocket::WaitReadable(std::uint32_t timeoutMs)
{
    if (m_Fd < 0 || m_Down)
        return -1;
    return PollFd(m_Fd, POLLIN, timeoutMs);
}

// Must run directly after the failed call, as it reads that call's errno. True means try the
// transfer again; false means the socket is marked down.
bool PlatSocket::WaitAfterAgain(short events, std::uint32_t timeoutMs, int *err)
{
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        int w = PollFd(m_Fd, events, timeoutMs);
        if (w == 1 && !m_Down)
            return true;
        // A wait that ran out comes first. A wake-up caused by Shutdown is told as ESHUTDOWN, and
        // only otherwise does errno hold poll's own error.
        SetErr(err, w == 0 ? ETIMEDOUT : (m_Down ? ESHUTDOWN : errno));
    } else {
        SetErr(err, errno);
    }
    // A failed transfer leaves the stream at an unknown point: the socket is done.
    m_Down = true;
    return false;
}

// Adds an overall deadline to the wait for a single step. deadlineMs is a point on the
// PlatMonotonicMs clock, with 0 for none, and is looked at only after a call that moved nothing.
// ETIME tells that the deadline passed, ETIMEDOUT that the peer was idle too long.
bool PlatSocket::WaitBy(short events, std::uint32_t timeoutMs, std::uint64_t deadlineMs, int *err)
{
    std::uint32_t wait = timeoutMs;
    if (deadlineMs) {
        // A peer that trickles bytes does not hold the transfer open for ever.
        std::uint64_t now = PlatMonotonicMs();
        if (now >= deadlineMs) {
            SetErr(err, ETIME);
            m_Down = true;
            return false;
        }
        // With timeoutMs 30000 and 5000 ms left, the wait is 5000 ms, and running out is reported
        // as ETIME.
        if (deadlineMs - now < wait)
            wait = static_cast<std::uint32_t>(deadlineMs - now);
    }
    int e = 0;
    if (WaitAfterAgain(events, wait, &e))
        return true;
    // A wait cut short by the deadline ended at the deadline.
    SetErr(err, e == ETIMEDOUT && wait < timeoutMs ? ETIME : e);
    return false;
}

bool PlatSocket::SendAll(const void *data, std::size_t len, std::uint32_t timeoutMs, int *err,
                         std::uint64_t deadlineMs)
{
    return SendAll2(data, len, nullptr, 0, timeoutMs, err, deadlineMs);
}

// Sends two buffers as one stream without joining them in memory, so a header and its body can
// leave in one call. The time-out starts afresh with each wait; only deadlineMs limits the whole
// transfer.
bool PlatSocket::SendAll2(const void *a, std::size_t alen, const void *b, std::size_t blen,
                          std::uint32_t timeoutMs, int *err, std::uint64_t deadlineMs)
{
    if (m_Fd < 0 || m_Down) {
        SetErr(err, ENOTCONN);
        return false;
    }
    struct iovec iov[2];
    iov[0].iov_base = const_cast<void *>(a);
    iov[0].iov_len = alen;
    iov[1].iov_base = const_cast<void *>(b);
    iov[1].iov_len = blen;
    int first = 0;
    while (first < 2) {
        // Empty buffers are passed over, so a null pointer with length 0 is never sent, and two
        // empty buffers succeed without a system call.
        if (iov[first].iov_len == 0) {
            ++first;
            continue;
        }
        struct msghdr m {};
        m.msg_iov = iov + first;
        m.msg_iovlen = 2 - first;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
        ssize_t n = ::sendmsg(m_Fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (WaitBy(POLLOUT, timeoutMs, deadlineMs, err))
                continue;
            return false;
        }
        std::size_t done = static_cast<std::size_t>(n);
        // Steps past what was sent. With lengths 4 and 10 and 7 bytes sent, the first buffer is
        // finished, 3 bytes count against the second, and its last 7 remain for the next round.
        while (first < 2 && done >= iov[first].iov_len) {
            done -= iov[first].iov_len;
            iov[first].iov_len = 0;
            ++first;
        }
        if (first < 2) {
            iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + done;
            iov[first].iov_len -= done;
        }
    }
    return true;
}

bool PlatSocket::RecvAll(void *data, std::size_t len, std::uint32_t timeoutMs, int *err)
{
    return RecvAllBy(data, len, timeoutMs, 0, err);
}

// Returns true only with all len bytes in data; after a failure the buffer may hold a part of
// them. A length of 0 succeeds at once on a usable socket.
bool PlatSocket::RecvAllBy(void *data, std::size_t len, std::uint32_t timeoutMs, std::uint64_t deadlineMs,
                           int *err)
{
    if (m_Fd < 0 || m_Down) {
        SetErr(err, ENOTCONN);
        return false;
    }
    char *p = static_cast<char *>(data);
    std::size_t got = 0;
    while (got < len) {
        ssize_t n = ::recv(m_Fd, p + got, len - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            // A close before the first byte is a normal end and gives 0. A close after some bytes
            // has cut a message short and gives ECONNRESET.
            SetErr(err, got == 0 ? 0 : ECONNRESET);
            m_Down = true;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (WaitBy(POLLIN, timeoutMs, deadlineMs, err))
            continue;
        return false;
    }
    return true;
}

namespace {

// Numeric text of one end of a connected socket (peer or local).
std::string AddressText(int fd, bool peer)
{
    if (fd < 0)
        return {};
    struct sockaddr_storage ss {};
    socklen_t len = sizeof(ss);
    if ((peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len)
              : getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len)) != 0)
        return {};
    // Stays empty for an address family other than the two below.
    char text[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET) {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
    } else if (ss.ss_family == AF_INET6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr))
            inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], text, sizeof(text));
        else
            inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof(text));
    }
    return text;
}

}  // namespace

std::string PlatSocket::GetPeerHost() const { return AddressText(m_Fd, true); }

std::string PlatSocket::GetLocalHost() const { return AddressText(m_Fd, false); }

// Unknown is -1 and not 0, because 0 is the user id of root.
long PlatSocket::GetLocalPeerUid() const
{
    unsigned uid = 0;
    return m_Fd >= 0 && PlatTcpPeerUid(m_Fd, &uid) ? static_cast<long>(uid) : -1;
}

// Gives the port in host byte order, or 0 when there is no socket or its address cannot be read.
std::uint16_t PlatSocket::GetLocalPort() const
{
    if (m_Fd < 0)
        return 0;
    struct sockaddr_storage ss {};
    socklen_t len = sizeof(ss);
    if (getsockname(m_Fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return 0;
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    return 0;
}




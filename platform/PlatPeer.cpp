#include "platform/PlatPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// An address and port as 16 bytes of IPv6 (IPv4 mapped) and a port.
struct Endpoint {
    unsigned char Addr[16];
    unsigned Port;
};

bool FromSockaddr(const sockaddr_storage &ss, Endpoint *e)
{
    std::memset(e, 0, sizeof(*e));
    if (ss.ss_family == AF_INET) {
        auto *a = reinterpret_cast<const sockaddr_in *>(&ss);
        e->Addr[10] = e->Addr[11] = 0xff;
        std::memcpy(e->Addr + 12, &a->sin_addr, 4);
        e->Port = ntohs(a->sin_port);
        return true;
    }
    if (ss.ss_family == AF_INET6) {
        auto *a = reinterpret_cast<const sockaddr_in6 *>(&ss);
        std::memcpy(e->Addr, &a->sin6_addr, 16);
        e->Port = ntohs(a->sin6_port);
        return true;
    }
    return false;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6): the table
// prints each 32-bit word of the address in host byte order.
bool ParseTableEndpoint(const char *text, bool v6, Endpoint *e)
{
    std::memset(e, 0, sizeof(*e));
    unsigned words[4] = {0, 0, 0, 0};
    unsigned port = 0;
    if (v6) {
        if (std::sscanf(text, "%8x%8x%8x%8x:%x", &words[0], &words[1], &words[2], &words[3], &port) != 5)
            return false;
        for (int i = 0; i < 4; ++i)
            std::memcpy(e->Addr + 4 * i, &words[i], 4);
    } else {
        if (std::sscanf(text, "%8x:%x", &words[0], &port) != 2)
            return false;
        e->Addr[10] = e->Addr[11] = 0xff;
        std::memcpy(e->Addr + 12, &words[0], 4);
    }
    e->Port = port;
    return true;
}

bool Same(const Endpoint &a, const Endpoint &b)
{
    return a.Port == b.Port && std::memcmp(a.Addr, b.Addr, 16) == 0;
}

bool MatchLine(const char *line, bool v6, const Endpoint &peer, const Endpoint &self, unsigned *uid)
{
    char local[64], remote[64];
    unsigned st = 0, owner = 0;
    unsigned long inode = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line, " %*s %63s %63s %x %*s %*s %*s %u %*s %lu", local, remote, &st, &owner, &inode) != 5)
        return false;
    Endpoint l, r;
    if (!ParseTableEndpoint(local, v6, &l) || !ParseTableEndpoint(remote, v6, &r))
        return false;
    // The peer's socket: its local end is our peer, its remote end us.
    if (!Same(l, peer) || !Same(r, self))
        return false;
    // A socket no process holds (closed by its owner: time-wait, orphaned)
    // shows uid 0, which is not its owner.
    if (inode == 0)
        return false;
    *uid = owner;
    return true;
}

// Reads the table in blocks on the stack: no allocation per lookup, as
// every login from this host makes one.
bool FindInTable(const char *path, bool v6, const Endpoint &peer, const Endpoint &self, unsigned *uid)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[16384];
    std::size_t have = 0;
    bool heading = true, found = false;
    for (;;) {
        ssize_t n = ::read(fd, buf + have, sizeof(buf) - 1 - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
        buf[have] = 0;
        char *line = buf;
        for (char *eol; !found && (eol = std::strchr(line, '\n')) != nullptr; line = eol + 1) {
            *eol = 0;
            if (heading)
                heading = false;
            else
                found = MatchLine(line, v6, peer, self, uid);
        }
        if (found)
            break;
        // Keep the partial last line for the next block (a line is far
        // shorter than the buffer; a longer one is dropped).
        have = static_cast<std::size_t>(buf + have - line);
        if (have >= sizeof(buf) - 1)
            have = 0;
        std::memmove(buf, line, have);
    }
    ::close(fd);
    return found;
}

// The kernel's socket table asked for one socket by its addresses
// (sock_diag, as ss does): the socket whose local end is peer and whose
// remote end is self. 1 found (*uid set); 0 the kernel answered that no
// process holds such a socket; -1 it could not be asked.
int AskSocketDiag(int family, const Endpoint &peer, const Endpoint &self, unsigned *uid)
{
    int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return -1;
    struct {
        struct nlmsghdr Head;
        struct inet_diag_req_v2 Req;
    } q;
    std::memset(&q, 0, sizeof(q));
    q.Head.nlmsg_len = sizeof(q);
    q.Head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    q.Head.nlmsg_flags = NLM_F_REQUEST;
    q.Req.sdiag_family = static_cast<std::uint8_t>(family);
    q.Req.sdiag_protocol = IPPROTO_TCP;
    q.Req.idiag_states = ~0u;
    q.Req.id.idiag_sport = htons(static_cast<std::uint16_t>(peer.Port));
    q.Req.id.idiag_dport = htons(static_cast<std::uint16_t>(self.Port));
    if (family == AF_INET) {
        std::memcpy(q.Req.id.idiag_src, peer.Addr + 12, 4);
        std::memcpy(q.Req.id.idiag_dst, self.Addr + 12, 4);
    } else {
        std::memcpy(q.Req.id.idiag_src, peer.Addr, 16);
        std::memcpy(q.Req.id.idiag_dst, self.Addr, 16);
    }
    q.Req.id.idiag_cookie[0] = q.Req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    struct sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof(kernel));
    kernel.nl_family = AF_NETLINK;
    int found = -1;
    if (::sendto(nl, &q, sizeof(q), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) ==
        static_cast<ssize_t>(sizeof(q))) {
        alignas(struct nlmsghdr) char buf[8192];
        struct timeval tv = {1, 0};
        ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ssize_t n = ::recv(nl, buf, sizeof(buf), 0);
        auto *h = reinterpret_cast<struct nlmsghdr *>(buf);
        for (int len = static_cast<int>(n); n > 0 && NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(struct nlmsgerr))) {
                // No such socket: a definite answer, the tables would tell
                // no more (and reading them costs the most when many
                // connections have just closed).
                if (reinterpret_cast<struct nlmsgerr *>(NLMSG_DATA(h))->error == -ENOENT)
                    found = 0;
                break;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                h->nlmsg_len < NLMSG_LENGTH(sizeof(struct inet_diag_msg)))
                break;
            auto *m = reinterpret_cast<struct inet_diag_msg *>(NLMSG_DATA(h));
            // As in the table: a socket its owner closed tells no owner.
            if (m->idiag_inode == 0) {
                found = 0;
                break;
            }
            *uid = m->idiag_uid;
            found = 1;
            break;
        }
    }
    ::close(nl);
    return found;
}

} // namespace

int PlatPeerIsSameUser(long long fd)
{
    if (fd < 0)
        return 0;
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return 0;
    return cred.uid == geteuid() ? 1 : 0;
}

bool PlatTcpPeerUid(long long fd, unsigned *uid)
{
    if (fd < 0 || !uid)
        return false;
    sockaddr_storage p{}, s{};
    socklen_t pl = sizeof(p), sl = sizeof(s);
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&p), &pl) != 0 ||
        getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&s), &sl) != 0)
        return false;
    Endpoint peer, self;
    if (!FromSockaddr(p, &peer) || !FromSockaddr(s, &self))
        return false;
    // The peer's socket may be IPv4 or IPv6 whatever ours is.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    bool v4 = std::memcmp(peer.Addr, mapped, 12) == 0;
    const int asked4 = v4 ? AskSocketDiag(AF_INET, peer, self, uid) : 0;
    if (asked4 == 1)
        return true;
    const int asked6 = AskSocketDiag(AF_INET6, peer, self, uid);
    if (asked6 == 1)
        return true;
    // The tables only when the kernel could not be asked.
    if (asked4 == 0 && asked6 == 0)
        return false;
    return (v4 && FindInTable("/proc/net/tcp", false, peer, self, uid)) ||
           FindInTable("/proc/net/tcp6", true, peer, self, uid);
}

unsigned PlatGetEffectiveUid()
{
    return static_cast<unsigned>(::geteuid());
}

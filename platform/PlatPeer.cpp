#include "platform/PlatPeer.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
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

bool FindInTable(const char *path, bool v6, const Endpoint &peer, const Endpoint &self, unsigned *uid)
{
    FILE *f = std::fopen(path, "re");
    if (!f)
        return false;
    char line[512];
    bool found = false;
    if (!std::fgets(line, sizeof(line), f)) {  // the heading
        std::fclose(f);
        return false;
    }
    while (!found && std::fgets(line, sizeof(line), f)) {
        char local[64], remote[64];
        unsigned st = 0, owner = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid
        if (std::sscanf(line, " %*s %63s %63s %x %*s %*s %*s %u", local, remote, &st, &owner) != 4)
            continue;
        Endpoint l, r;
        if (!ParseTableEndpoint(local, v6, &l) || !ParseTableEndpoint(remote, v6, &r))
            continue;
        // The peer's socket: its local end is our peer, its remote end us.
        if (Same(l, peer) && Same(r, self)) {
            *uid = owner;
            found = true;
        }
    }
    std::fclose(f);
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
    return (v4 && FindInTable("/proc/net/tcp", false, peer, self, uid)) ||
           FindInTable("/proc/net/tcp6", true, peer, self, uid);
}

unsigned PlatGetEffectiveUid()
{
    return static_cast<unsigned>(::geteuid());
}

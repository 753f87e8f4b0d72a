#pragma once
// A client connection to a loopback TCP port, for tests that speak to a
// server themselves; -1 when refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <random>
#include <set>

inline sockaddr_in LoopbackV4(unsigned short port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
}

inline int ConnectLoopbackV4(unsigned short port)
{
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (c < 0)
        return -1;
    sockaddr_in to = LoopbackV4(port);
    if (::connect(c, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0)
        return c;
    ::close(c);
    return -1;
}

// A TCP port on 127.0.0.1 that was free a moment ago, taken below the range
// the kernel hands to outgoing connections: a port from that range (a bind
// to port 0) is soon given to another test's connect while the server that
// is to listen on it still starts, and that server then cannot bind it.
// A port is given once per process, so that servers set up together never
// share one.
inline int FreeLoopbackPort()
{
    static const int low = [] {
        int from = 0, to = 0;
        std::FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
        bool read = f && std::fscanf(f, "%d %d", &from, &to) == 2 && from > 2048;
        if (f)
            std::fclose(f);
        return read ? from : 32768;
    }();
    static std::mutex lock;
    static std::set<int> given;
    static std::mt19937 pick{std::random_device{}()};
    std::lock_guard<std::mutex> hold(lock);
    std::uniform_int_distribution<int> in(low > 21024 ? low - 20000 : 1024, low - 1);
    for (int tries = 0; tries < 500; ++tries) {
        int port = in(pick);
        if (given.count(port))
            continue;
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return 0;
        sockaddr_in at = LoopbackV4(static_cast<unsigned short>(port));
        bool free = ::bind(s, reinterpret_cast<sockaddr *>(&at), sizeof(at)) == 0;
        ::close(s);
        if (free) {
            given.insert(port);
            return port;
        }
    }
    return 0;
}

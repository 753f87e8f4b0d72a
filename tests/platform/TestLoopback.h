#pragma once
// A client connection to a loopback TCP port, for tests that speak to a
// server themselves; -1 when refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline int ConnectLoopbackV4(unsigned short port)
{
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (c < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(c, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0)
        return c;
    ::close(c);
    return -1;
}

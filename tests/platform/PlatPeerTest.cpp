// Who is at the other end of a loopback TCP connection, as the kernel's
// socket table tells it: the account that runs the connecting process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestLoopback.h"
#include "platform/PlatPeer.h"

namespace {

// A listening loopback socket of the given family; its port in *port.
int Listen(int family, unsigned short *port)
{
    int s = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage a{};
    socklen_t len;
    if (family == AF_INET) {
        auto *in = reinterpret_cast<sockaddr_in *>(&a);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(*in);
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&a);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;  // dual-stack, as the servers listen
        len = sizeof(*in6);
    }
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(s, 4) != 0)
        return -1;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&a)->sin_port
                                    : reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
    return s;
}

} // namespace

TEST(PlatPeer, LoopbackPeerUidOnBothListenerFamilies)
{
    for (int family : {AF_INET, AF_INET6}) {
        unsigned short port = 0;
        int l = Listen(family, &port);
        ASSERT_GE(l, 0) << family;
        int c = ConnectLoopbackV4(port);
        ASSERT_GE(c, 0);
        int a = ::accept(l, nullptr, nullptr);
        ASSERT_GE(a, 0);
        unsigned uid = 12345;
        EXPECT_TRUE(PlatTcpPeerUid(a, &uid)) << family;
        EXPECT_EQ(PlatGetEffectiveUid(), uid) << family;
        ::close(a);
        ::close(c);
        ::close(l);
    }
}

// Once the peer has closed its end the kernel shows its socket with uid 0,
// so any account that closes straight after sending would pass for root.
TEST(PlatPeer, APeerThatClosedItsEndHasNoOwner)
{
    for (int family : {AF_INET, AF_INET6}) {
        unsigned short port = 0;
        int l = Listen(family, &port);
        ASSERT_GE(l, 0) << family;
        int c = ConnectLoopbackV4(port);
        ASSERT_GE(c, 0);
        int a = ::accept(l, nullptr, nullptr);
        ASSERT_GE(a, 0);
        ::close(c);
        char b = 0;
        EXPECT_EQ(0, ::read(a, &b, 1)) << family;  // its FIN is in: the close is done
        unsigned uid = 12345;
        EXPECT_FALSE(PlatTcpPeerUid(a, &uid)) << family << " uid " << uid;
        ::close(a);
        ::close(l);
    }
}

TEST(PlatPeer, AnotherAccountsProcessIsToldApart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another account";
    unsigned short port = 0;
    int l = Listen(AF_INET6, &port);
    ASSERT_GE(l, 0);
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        int c = ConnectLoopbackV4(port);
        char b = 0;
        ::read(ready[0], &b, 1);  // held open until the parent has looked
        ::_exit(c >= 0 ? 0 : 3);
    }
    int a = ::accept(l, nullptr, nullptr);
    ASSERT_GE(a, 0);
    unsigned uid = 0;
    EXPECT_TRUE(PlatTcpPeerUid(a, &uid));
    EXPECT_EQ(65534u, uid);
    ::write(ready[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    ::close(a);
    ::close(l);
    ::close(ready[0]);
    ::close(ready[1]);
}

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SrvHarness.h"
#include "platform/TestLoopback.h"

using namespace srvtest;

namespace {

int LocalPort(int fd)
{
    sockaddr_in at{};
    socklen_t len = sizeof(at);
    return getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len) == 0 ? ntohs(at.sin_port) : 0;
}

} // namespace

// A port picked for a server that has yet to start must not be one the
// kernel can hand to another test's outgoing connection meanwhile, nor one
// already given to another server of the same test.
TEST(SrvHarness, FreePortsLieOutsideTheOutgoingRangeAndAreNeverGivenTwice)
{
    int low = 0, high = 0;
    std::FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    ASSERT_TRUE(f);
    ASSERT_EQ(2, std::fscanf(f, "%d %d", &low, &high));
    std::fclose(f);

    // The range is where outgoing connections really get their ports.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = LoopbackV4(0);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof(at)));
    ASSERT_EQ(0, listen(listener, 4));
    int out = ConnectLoopbackV4(static_cast<unsigned short>(LocalPort(listener)));
    ASSERT_GE(out, 0);
    int outgoing = LocalPort(out);
    EXPECT_GE(outgoing, low);
    EXPECT_LE(outgoing, high);
    close(out);
    close(listener);

    std::set<int> given;
    for (int i = 0; i < 200; ++i) {
        int port = FreePort();
        ASSERT_GT(port, 0);
        EXPECT_TRUE(port < low || port > high) << port << " in " << low << "-" << high;
        EXPECT_TRUE(given.insert(port).second) << port << " given twice";
    }
}

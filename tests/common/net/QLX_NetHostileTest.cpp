// The server side of the control port against a hostile client: raw
// frames, log injection, oversized and slow frames, idle and surplus
// connections, password guessing.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetRawPeer.h"
#include "NetTestServer.h"
#include "common/base/QLX_Report.h"

namespace {

class Reports {
public:
    Reports() { QLX_SetErrorCallback(&Reports::Cb, this); }
    ~Reports() { QLX_SetErrorCallback(nullptr, nullptr); }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Messages;
    }
    bool Saw(const std::string &text)
    {
        for (auto &m : All())
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static int Cb(tagQLX_ERROR_DESCR *d, void *ctx)
    {
        auto *self = static_cast<Reports *>(ctx);
        std::lock_guard<std::mutex> g(self->m_Lock);
        self->m_Messages.push_back(d->Message);
        return 0;
    }
    std::mutex m_Lock;
    std::vector<std::string> m_Messages;
};

} // namespace

TEST(QLX_NetHostile, RequestNamesCannotForgeLogLines)
{
    Reports reports;
    NetTestServer server;
    NetRawPeer peer(server.GetPort());
    ASSERT_TRUE(peer.Ok());
    QLX_NetMessage m;
    m.SetControlCode(99);
    m.SetCommandName("Bad\n12:00:00 QLX forged\r\x1b[2J\x7f");
    ASSERT_TRUE(peer.Send(m));
    QLX_NetMessage reply;
    ASSERT_TRUE(peer.Receive(&reply, 5000));
    EXPECT_TRUE(reports.Saw("Invalid command - Bad?12:00:00 QLX forged??[2J?"));
    for (const std::string &line : reports.All())
        for (char c : line)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
}

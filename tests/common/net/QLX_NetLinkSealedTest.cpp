// Sealed frames of every size between two links over loopback: attachments
// around the sizes where a frame is sealed and opened in pieces arrive
// whole both ways, and a changed byte deep inside a large attachment closes
// the link with nothing of it handed out.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "NetTestRelay.h"
#include "common/net/QLX_NetLink.h"
#include "common/net/QLX_NetMessage.h"
#include "common/net/QLX_NetTransport.h"

namespace {

// A server link and a client link, sealed with the same login, joined by a
// relay that can damage a frame of the client's.
class SealedPair {
public:
    SealedPair()
    {
        int e = 0;
        m_Listen.Listen(0, true, &e);
        m_Relay.reset(new NetTestRelay(m_Listen.GetLocalPort()));
        std::thread open([&] { m_Opened = Client.Open("127.0.0.1", m_Relay->GetPort(), 3000, nullptr); });
        PlatSocket s;
        if (m_Listen.Accept(&s, 3000, &e)) {
            Server.Adopt(std::move(s));
            Server.Start();
        }
        open.join();
        std::uint8_t key[QLX_NET_KEY_SIZE], nonce[QLX_NET_NONCE_SIZE];
        for (std::size_t i = 0; i < sizeof(key); ++i)
            key[i] = static_cast<std::uint8_t>(i * 7 + 1);
        for (std::size_t i = 0; i < sizeof(nonce); ++i)
            nonce[i] = static_cast<std::uint8_t>(i * 5 + 3);
        m_Sealed = m_Opened && Server.EnableSealing(key, nonce, true) && Client.EnableSealing(key, nonce, false);
    }
    bool Ready() const { return m_Sealed; }
    NetTestRelay &Relay() { return *m_Relay; }

    QLX_NetLink Server, Client;

private:
    PlatSocket m_Listen;
    std::unique_ptr<NetTestRelay> m_Relay;
    bool m_Opened = false;
    bool m_Sealed = false;
};

void Fill(QLX_NetMessage *m, std::size_t size, std::uint32_t seed)
{
    m->SetControlCode(QLX_NET_CODE_UPLOAD);
    m->SetCommandName("Block");
    m->GetData()->AddField("Offset", static_cast<std::uint64_t>(seed));
    std::vector<std::uint8_t> &att = m->GetAttachment();
    att.resize(size);
    for (std::size_t i = 0; i < size; ++i)
        att[i] = static_cast<std::uint8_t>(i * 131 + i / 977 + seed);
}

} // namespace

TEST(QLX_NetLinkSealed, AttachmentsOfEverySizeArriveWholeBothWays)
{
    SealedPair pair;
    ASSERT_TRUE(pair.Ready());
    const std::size_t k = 1024;
    // Around the size from which a frame is read in parts (64 KiB) and the
    // piece it is sealed in (256 KiB), and several pieces with a short last.
    const std::size_t sizes[] = {0,           1,           64 * k - 200, 64 * k - 80,  64 * k,
                                 64 * k + 1,  256 * k - 1, 256 * k,      256 * k + 1,  512 * k,
                                 QLX_NET_BLOCK_SIZE,       QLX_NET_BLOCK_SIZE + 3,    3 * QLX_NET_BLOCK_SIZE + 17};
    std::uint32_t seed = 0;
    for (std::size_t size : sizes) {
        for (bool fromClient : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (fromClient ? " client to server" : " server to client"));
            QLX_NetLink &from = fromClient ? pair.Client : pair.Server;
            QLX_NetLink &to = fromClient ? pair.Server : pair.Client;
            QLX_NetMessage sent, got;
            Fill(&sent, size, ++seed);
            // A message received before leaves a larger attachment behind.
            got.GetAttachment().assign(2 * QLX_NET_BLOCK_SIZE, 0xEE);
            std::uint32_t err = 0;
            std::thread send([&] { EXPECT_EQ(1, from.Send(&sent, &err)); });
            std::uint32_t rerr = 0;
            ASSERT_EQ(1, to.Receive(&got, 5000, &rerr));
            send.join();
            std::uint64_t off = 0;
            EXPECT_EQ(1, got.GetData()->GetField("Offset", &off));
            EXPECT_EQ(seed, off);
            EXPECT_STREQ("Block", got.GetCommandName());
            EXPECT_TRUE(got.GetAttachment() == sent.GetAttachment());
        }
    }
}

TEST(QLX_NetLinkSealed, ChangedByteInsideALargeAttachmentClosesTheLink)
{
    for (std::size_t size : {std::size_t(300 * 1024), std::size_t(QLX_NET_BLOCK_SIZE)}) {
        SCOPED_TRACE(size);
        SealedPair pair;
        ASSERT_TRUE(pair.Ready());
        QLX_NetMessage sent, got;
        Fill(&sent, size, 1);
        pair.Relay().SetAction(NetTestRelay::FlipNextClientFrame);
        std::uint32_t err = 0;
        ASSERT_EQ(1, pair.Client.Send(&sent, &err));
        std::uint32_t rerr = 0;
        EXPECT_EQ(0, pair.Server.Receive(&got, 5000, &rerr));
        EXPECT_NE(0u, rerr);
        EXPECT_TRUE(got.GetAttachment().empty());
        EXPECT_EQ(0, pair.Server.IsConnected());
    }
}

// The typed record operations of the interface, through a server agent that
// keeps what it is sent.
#include <gtest/gtest.h>

#include <memory>

#include "NetTestServer.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/model/QLX_SyncCommand.h"

namespace {

// Keeps the last command record and the last product record it was given and serves them back. The
// name argument is ignored, so a record stored under one name is returned for any other.
class StoringAgent : public NetTestAgent {
public:
    int SetCommandObj(const char *name, QLX_ConfigObj *command) override
    {
        // The agent stores its own copy, so the record does not depend on the sender's object
        // living on. A second call replaces and frees the first copy.
        m_Command.reset(new QLX_ConfigObj(*command));
        return 1;
    }
    // Hands out a fresh copy, which leaves m_Command in the agent's hands. With nothing stored the
    // output is null and the result 0.
    int GetCommandObj(const char *name, QLX_ConfigObj **command) override
    {
        *command = m_Command ? new QLX_ConfigObj(*m_Command) : nullptr;
        return m_Command ? 1 : 0;
    }
    int SetProductConfig(QLX_ConfigObj *config) override
    {
        m_Product.reset(new QLX_ConfigObj(*config));
        return 1;
    }
    int GetProductConfig(QLX_ConfigObj **config) override
    {
        *config = m_Product ? new QLX_ConfigObj(*m_Product) : nullptr;
        return m_Product ? 1 : 0;
    }
    std::unique_ptr<QLX_ConfigObj> m_Command, m_Product;
};

} // namespace

TEST(QLX_CobalithInterface, TypedRecordsRoundTrip)
{
    NetTestServer server;
    // The factory is set before Connect so that the connection is served by a StoringAgent.
    server.m_Make = [] { return new StoringAgent(); };
    QLX_CobalithInterface c;
    ASSERT_EQ(1, c.Connect("127.0.0.1", server.GetPort(), 2000, nullptr));
    std::uint32_t flag = 0, r1;
    char r2[256];
    ASSERT_EQ(1, c.Login("h", "admin", "s3cret-pass", &flag, &r1, r2));

    QLX_SyncCommand empty(nullptr);
    EXPECT_EQ(0, c.GetCommand("Cmd", &empty));  // nothing stored yet

    QLX_SyncCommand cmd(nullptr);
    cmd.SetName("Cmd");
    cmd.SetType(3);
    cmd.SetSourceDirectory("/src/dir");
    cmd.SetDestHostName("peer:9152");
    cmd.SetSyncMode(4);
    ASSERT_EQ(1, c.SetCommand("Cmd", &cmd));
    // A new record, so the values checked below can only come from the reply.
    QLX_SyncCommand back(nullptr);
    ASSERT_EQ(1, c.GetCommand("Cmd", &back));
    EXPECT_STREQ("/src/dir", back.GetSourceDirectory());
    EXPECT_STREQ("peer:9152", back.GetDestHostName());
    EXPECT_EQ(3u, back.GetType());
    EXPECT_EQ(4u, back.GetSyncMode());

    QLX_OrvConfig product(202);
    product.SetControlPort(9333);
    ASSERT_EQ(1, c.SetProductConfig(&product));
    QLX_OrvConfig got(202);
    ASSERT_EQ(1, c.GetProductConfig(&got));
    EXPECT_EQ(9333, got.GetControlPort());
}

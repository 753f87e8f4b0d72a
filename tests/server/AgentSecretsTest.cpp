// The control agent in-process, where its stored secrets can be read back:
// what a logged-in client can and cannot make it do with them.
#include <gtest/gtest.h>

#include "platform/PlatPeer.h"

#include <cstdlib>
#include <string>

#include "SrvHarness.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "server/QLX_CobalithAgent.h"
#include "server/QLX_CobalithCtrl.h"
#include "server/QLX_CobalithFact.h"

using namespace srvtest;

namespace {

// A controller in a fresh configuration root with one logged-in agent.
class AgentSecrets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable has to be set before Init, so that the controller works in this test's own
        // directory.
        setenv("COBALITH_HOME", m_Home.Path().c_str(), 1);
        char arg0[] = "cblsrv", arg1[] = "-console";
        char *argv[] = {arg0, arg1};
        std::uint32_t status = 0;
        ASSERT_TRUE(m_Ctrl.Init(2, argv, &status)) << status;
        // The factory gets pointers to the configurations and the log inside m_Ctrl, so m_Ctrl
        // must outlive it.
        m_Fact = new QLX_CobalithFact(m_Ctrl.GetProductConfig(), m_Ctrl.GetUserConfig(), m_Ctrl.GetDebugLog(),
                                      &m_Ctrl);
        m_Agent = m_Fact->CreateAgent(1);
        ASSERT_TRUE(m_Agent);
        m_Agent->LoginDone("127.0.0.1", "admin", 1);
    }
    void TearDown() override
    {
        // Deleted while m_Ctrl still exists: the fixture's members are destroyed after TearDown.
        // If Init failed, m_Fact is still null and the delete does nothing.
        delete m_Fact;
        unsetenv("COBALITH_HOME");
    }
    std::string StoredSmtpPassword() { return m_Ctrl.GetUserConfig()->GetEmailPassword(); }

    TempDir m_Home;
    QLX_CobalithCtrl m_Ctrl;
    QLX_CobalithFact *m_Fact = nullptr;
    QLX_CobalithAgent *m_Agent = nullptr;
};

} // namespace

TEST_F(AgentSecrets, EmptySmtpPasswordKeepsTheStoredOneOnlyForTheSameServerAndAccount)
{
    struct {
        const char *what, *host;
        std::uint32_t port;
        const char *user;
        std::string kept;
    } rows[] = {
        {"same server and account", "smtp.example.test", 2525, "mailer", "Smtp-Secret-1"},
        {"another host", "mail.attacker.test", 2525, "mailer", ""},
        {"another port", "smtp.example.test", 2526, "mailer", ""},
        {"another account", "smtp.example.test", 2525, "other", ""},
    };
    for (auto &r : rows) {
        std::uint32_t ok = 0;
        // Stored anew for each row, because the row before may have emptied the password.
        ASSERT_EQ(1, m_Agent->SetupSmtpServer("smtp.example.test", "mailer", "Smtp-Secret-1", "a@example.test", 2525,
                                              1, 1, 1, 0, &ok));
        ASSERT_EQ("Smtp-Secret-1", StoredSmtpPassword());
        ASSERT_EQ(1, m_Agent->SetupSmtpServer(r.host, r.user, "", "a@example.test", r.port, 1, 1, 1, 0, &ok));
        // Dropping the old password is no failure: the setup is still accepted, and only the
        // stored password tells the rows apart.
        EXPECT_EQ(1u, ok) << r.what;
        EXPECT_EQ(r.kept, StoredSmtpPassword()) << r.what;
    }
}

TEST_F(AgentSecrets, ShippedLoginIsTakenFromLoopbackPeersOnly)
{
    char secret[256];
    struct {
        const char *peer;
        bool shippedTaken;
    } rows[] = {
        {"127.0.0.1", true},  {"127.10.0.3", true}, {"::1", true},  {"::ffff:127.0.0.1", true},
        {"192.0.2.7", false}, {"2001:db8::5", false}, {"", false}, {"127.0.0.1.example.test", false},
    };
    for (auto &r : rows) {
        m_Agent->SetPeerAddress(r.peer);
        // The uid is the test's own in every row, so the address alone decides. The last row
        // begins like a loopback address but is a host name, and the empty one is no address.
        m_Agent->SetPeerUid(static_cast<long>(PlatGetEffectiveUid()));
        EXPECT_EQ(r.shippedTaken, m_Agent->GetLoginSecret("admin", secret, sizeof(secret))) << r.peer;
    }
    // On this host too, another account than root or the server's own is
    // not taken, nor one the socket table did not show.
    m_Agent->SetPeerAddress("127.0.0.1");
    // The address is now a loopback one, so the uid alone decides.
    for (long uid : {65534L, -1L}) {
        m_Agent->SetPeerUid(uid);
        EXPECT_FALSE(m_Agent->GetLoginSecret("admin", secret, sizeof(secret))) << uid;
    }
    // A login of its own works from anywhere.
    m_Ctrl.GetUserConfig()->SetServerPassword("A-Login-Of-Its-Own");
    // The uid is still -1 from the loop above, so this also shows that a login of its own does not
    // depend on the account.
    for (auto &r : rows) {
        m_Agent->SetPeerAddress(r.peer);
        EXPECT_TRUE(m_Agent->GetLoginSecret("admin", secret, sizeof(secret))) << r.peer;
        EXPECT_STREQ("A-Login-Of-Its-Own", secret);
    }
}

// Control protocol over loopback: login, sealing, every slot of the
// control interface, the name table and the framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetTestRelay.h"
#include "NetTestServer.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/net/QLX_NetLink.h"
#include "common/net/QLX_NetTransport.h"
#include "common/base/QLX_Report.h"

namespace {

// The password that logs in "admin" in these tests. The sealed-frame test also searches the
// captured traffic for this text.
constexpr const char *kPassword = "s3cret-pass";

// Collects every report while it lives.
class ReportCatcher {
public:
    // Registers this object as the context of the one report callback. The destructor sets the
    // callback to null and does not restore an earlier one, so two catchers must not overlap.
    // Declaring it ahead of a server keeps it alive until that server is destroyed.
    ReportCatcher() { QLX_SetErrorCallback(&ReportCatcher::Cb, this); }
    ~ReportCatcher() { QLX_SetErrorCallback(nullptr, nullptr); }
    bool Saw(const std::string &text)
    {
        // Reports may arrive from server threads while the test thread searches, so both sides
        // take the same lock.
        std::lock_guard<std::mutex> g(m_Lock);
        for (auto &m : m_Messages)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    // Static because the callback is a plain function pointer; ctx is the pointer given in the
    // constructor. The text is copied into a string, so it stays readable after the callback
    // returns.
    static int Cb(tagQLX_ERROR_DESCR *d, void *ctx)
    {
        auto *self = static_cast<ReportCatcher *>(ctx);
        std::lock_guard<std::mutex> g(self->m_Lock);
        self->m_Messages.push_back(d->Message);
        return 0;
    }
    std::mutex m_Lock;
    std::vector<std::string> m_Messages;
};

// Polls a condition that another thread will make true. It tries up to 300 times with 10 ms
// pauses, about 3 seconds, and returns without sleeping if the condition already holds.
bool WaitFor(const std::function<bool()> &cond)
{
    for (int i = 0; i < 300; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Compares raw bytes, so zero bytes inside the captured traffic do not end the search.
bool Contains(const std::vector<std::uint8_t> &hay, const std::string &needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Returns -1 when the login call itself fails, otherwise the flag it delivered: 1 for logged in, 0
// for refused. Callers must compare with 1, since -1 would also count as true.
int LoginAs(QLX_CobalithClient &c, const char *user, const char *pw)
{
    // The outputs start with values a login does not deliver here. If Login left them alone, r1
    // would still be 7 and r2 would still be "x", and the checks below would fail.
    std::uint32_t flag = 7, r1 = 7;
    char r2[256] = "x";
    if (!c.Login("client-host", user, pw, &flag, &r1, r2))
        return -1;
    EXPECT_EQ(0u, r1);
    EXPECT_STREQ("", r2);
    return static_cast<int>(flag);
}

} // namespace

// Calls the methods one by one over a real connection. The test agent records each call as its
// name and inputs joined by "|", which LastCall returns, and fills the outputs with values made
// from the method name or a number. The last digit of such a number is the zero-based position of
// the argument, so 1002 belongs to argument 2 and a swapped output shows at once.
TEST(QLX_CobalithProtocol, EverySlotCarriesItsArgumentsAndResults)
{
    NetTestServer server;
    ASSERT_EQ(1u, server.IsValid());
    QLX_CobalithInterface c;
    EXPECT_EQ(0, c.IsServerAgent());
    std::uint32_t err = 0;
    ASSERT_EQ(1, c.Connect("localhost", server.GetPort(), 2000, &err)) << err;
    EXPECT_EQ(server.GetPort(), c.GetPort());
    ASSERT_EQ(1, LoginAs(c, "admin", kPassword));
    // The server works on its own threads, so the test waits until exactly one agent can be seen
    // before it asks the server what that agent received.
    ASSERT_TRUE(WaitFor([&] { return server.OnlyAgent() != nullptr; }));
    EXPECT_EQ("client-host", server.LastHost());
    std::uint32_t status = 0;
    EXPECT_EQ(1, c.GetStatus(&status));
    EXPECT_EQ(1u, status);
    {
        std::uint32_t o2 = 0;
        QLX_ConfigObj *o3 = nullptr;
        // The numeric inputs also follow their position: 7 plus the zero-based index, here 7 for
        // argument 0 and 8 for argument 1. Inputs that changed places would therefore alter the
        // recorded text.
        EXPECT_EQ(1, c.GetDebugLog(7, 8, &o2, &o3)) << "GetDebugLog";
        EXPECT_EQ("GetDebugLog|7|8", server.LastCall());
        EXPECT_EQ(1002u, o2) << "GetDebugLog";
        // A fatal check, because the pointer is used right below. It leaves the test instead of
        // dereferencing null.
        ASSERT_NE(nullptr, o3) << "GetDebugLog";
        EXPECT_STREQ("GetDebugLog.3", o3->GetName());
        char v3[16] = "";
        EXPECT_EQ(1, o3->GetField("K", v3, sizeof(v3)));
        EXPECT_STREQ("v3", v3);
        // An object returned through a pointer output belongs to the caller, who must delete it.
        // The same holds in the blocks that follow.
        delete o3;
    }
    {
        EXPECT_EQ(1, c.ClearDebugLog()) << "ClearDebugLog";
        EXPECT_EQ("ClearDebugLog", server.LastCall());
    }
    {
        QLX_ConfigObj *o0 = nullptr;
        // Two objects come back in one reply. Their names and their K values carry different
        // positions, 0 and 1, so an exchange of the two would be noticed.
        QLX_ConfigObj *o1 = nullptr;
        EXPECT_EQ(1, c.GetStatusEx(&o0, &o1)) << "GetStatusEx";
        EXPECT_EQ("GetStatusEx", server.LastCall());
        ASSERT_NE(nullptr, o0) << "GetStatusEx";
        EXPECT_STREQ("GetStatusEx.0", o0->GetName());
        char v0[16] = "";
        EXPECT_EQ(1, o0->GetField("K", v0, sizeof(v0)));
        EXPECT_STREQ("v0", v0);
        delete o0;
        ASSERT_NE(nullptr, o1) << "GetStatusEx";
        EXPECT_STREQ("GetStatusEx.1", o1->GetName());
        char v1[16] = "";
        EXPECT_EQ(1, o1->GetField("K", v1, sizeof(v1)));
        EXPECT_STREQ("v1", v1);
        delete o1;
    }
    {
        QLX_ConfigObj *o0 = nullptr;
        EXPECT_EQ(1, c.GetStatusObj(&o0)) << "GetStatusObj";
        EXPECT_EQ("GetStatusObj", server.LastCall());
        ASSERT_NE(nullptr, o0) << "GetStatusObj";
        EXPECT_STREQ("GetStatusObj.0", o0->GetName());
        char v0[16] = "";
        EXPECT_EQ(1, o0->GetField("K", v0, sizeof(v0)));
        EXPECT_STREQ("v0", v0);
        delete o0;
    }
    {
        // The string outputs are passed without a size, so the callee cannot know how much room
        // there is. The tests give each of them 256 bytes.
        char o0[256] = "";
        char o1[256] = "";
        std::uint32_t o2 = 0;
        std::uint32_t o3 = 0;
        char o4[256] = "";
        EXPECT_EQ(1, c.GetServerInfo(o0, o1, &o2, &o3, o4)) << "GetServerInfo";
        EXPECT_EQ("GetServerInfo", server.LastCall());
        EXPECT_STREQ("GetServerInfo.0", o0);
        EXPECT_STREQ("GetServerInfo.1", o1);
        EXPECT_EQ(1062u, o2) << "GetServerInfo";
        EXPECT_EQ(1063u, o3) << "GetServerInfo";
        EXPECT_STREQ("GetServerInfo.4", o4);
    }
    {
        std::uint32_t o0 = 0;
        std::uint32_t o1 = 0;
        std::uint32_t o2 = 0;
        std::uint32_t o3 = 0;
        std::uint64_t o4 = 0;
        EXPECT_EQ(1, c.GetServerCounters(&o0, &o1, &o2, &o3, &o4)) << "GetServerCounters";
        EXPECT_EQ("GetServerCounters", server.LastCall());
        EXPECT_EQ(1070u, o0) << "GetServerCounters";
        EXPECT_EQ(1071u, o1) << "GetServerCounters";
        EXPECT_EQ(1072u, o2) << "GetServerCounters";
        EXPECT_EQ(1073u, o3) << "GetServerCounters";
        // The value is 4294967300, just beyond 32 bits. If the counter were cut to 32 bits on the
        // way, only 4 would arrive.
        EXPECT_EQ(0x100000000ull + 4, o4) << "GetServerCounters";
    }
    {
        char o0[256] = "";
        char o1[256] = "";
        EXPECT_EQ(1, c.GetServiceInfo(o0, o1)) << "GetServiceInfo";
        EXPECT_EQ("GetServiceInfo", server.LastCall());
        EXPECT_STREQ("GetServiceInfo.0", o0);
        EXPECT_STREQ("GetServiceInfo.1", o1);
    }
    {
        QLX_ConfigObj *o0 = nullptr;
        EXPECT_EQ(1, c.GetProductConfig(&o0)) << "GetProductConfig";
        EXPECT_EQ("GetProductConfig", server.LastCall());
        ASSERT_NE(nullptr, o0) << "GetProductConfig";
        EXPECT_STREQ("GetProductConfig.0", o0->GetName());
        char v0[16] = "";
        EXPECT_EQ(1, o0->GetField("K", v0, sizeof(v0)));
        EXPECT_STREQ("v0", v0);
        delete o0;
    }
    {
        // The record of the call holds only the name of an input object. The field V travels
        // along, but its arrival is not checked in this block.
        QLX_ConfigObj in0("InObj0");
        in0.AddField("V", "x");
        EXPECT_EQ(1, c.SetProductConfig(&in0)) << "SetProductConfig";
        EXPECT_EQ("SetProductConfig|InObj0", server.LastCall());
    }
    {
        QLX_ConfigObj *o0 = nullptr;
        EXPECT_EQ(1, c.GetUserConfig(&o0)) << "GetUserConfig";
        EXPECT_EQ("GetUserConfig", server.LastCall());
        ASSERT_NE(nullptr, o0) << "GetUserConfig";
        EXPECT_STREQ("GetUserConfig.0", o0->GetName());
        char v0[16] = "";
        EXPECT_EQ(1, o0->GetField("K", v0, sizeof(v0)));
        EXPECT_STREQ("v0", v0);
        delete o0;
    }
    {
        QLX_ConfigObj in0("InObj0");
        in0.AddField("V", "x");
        EXPECT_EQ(1, c.SetUserConfig(&in0, 8)) << "SetUserConfig";
        EXPECT_EQ("SetUserConfig|InObj0|8", server.LastCall());
    }
    {
        std::uint32_t o9 = 0;
        // The "%s" in the inputs must come back unchanged in the recorded call. If one of these
        // strings were used as a format on its way, the text would differ or the call would go
        // wrong. The numbers 11 to 15 are again 7 plus the positions 4 to 8.
        EXPECT_EQ(1, c.SetupSmtpServer("in 0 %s", "in 1 %s", "in 2 %s", "in 3 %s", 11, 12, 13, 14, 15, &o9)) << "SetupSmtpServer";
        EXPECT_EQ("SetupSmtpServer|in 0 %s|in 1 %s|in 2 %s|in 3 %s|11|12|13|14|15", server.LastCall());
        EXPECT_EQ(1139u, o9) << "SetupSmtpServer";
    }
    {
        QLX_ConfigObj *o0 = nullptr;
        EXPECT_EQ(1, c.GetSmtpServerSetup(&o0)) << "GetSmtpServerSetup";
        EXPECT_EQ("GetSmtpServerSetup", server.LastCall());
        ASSERT_NE(nullptr, o0) << "GetSmtpServerSetup";
        EXPECT_STREQ("GetSmtpServerSetup.0", o0->GetName());
        char v0[16] = "";
        EXPECT_EQ(1, o0->GetField("K", v0, sizeof(v0)));
        EXPECT_STREQ("v0", v0);
        delete o0;
    }
    {
        std::uint32_t o0 = 0;
        EXPECT_EQ(1, c.TestSmtpServer(&o0)) << "TestSmtpServer";
        EXPECT_EQ("TestSmtpServer", server.LastCall());
        EXPECT_EQ(1150u, o0) << "TestSmtpServer";
    }
    {
        // In the test agent this call is recorded like the others and ends nothing: the blocks
        // after it keep using the same connection.
        EXPECT_EQ(1, c.StopServer()) << "StopServer";
        EXPECT_EQ("StopServer", server.LastCall());
    }
    {
        EXPECT_EQ(1, c.Suspend()) << "Suspend";
        EXPECT_EQ("Suspend", server.LastCall());
    }
    {
        EXPECT_EQ(1, c.StartWebServer()) << "StartWebServer";
        EXPECT_EQ("StartWebServer", server.LastCall());
    }
    {
        EXPECT_EQ(1, c.StopWebServer()) << "StopWebServer";
        EXPECT_EQ("StopWebServer", server.LastCall());
    }
    {
        std::uint32_t o0 = 0;
        EXPECT_EQ(1, c.GetCommandCount(&o0)) << "GetCommandCount";
        EXPECT_EQ("GetCommandCount", server.LastCall());
        EXPECT_EQ(1200u, o0) << "GetCommandCount";
    }
    {
        char o1[256] = "";
        std::uint32_t o2 = 0;
        EXPECT_EQ(1, c.GetCommandInfo(7, o1, &o2)) << "GetCommandInfo";
        EXPECT_EQ("GetCommandInfo|7", server.LastCall());
        EXPECT_STREQ("GetCommandInfo.1", o1);
        EXPECT_EQ(1212u, o2) << "GetCommandInfo";
    }
    {
        std::uint32_t o1 = 0;
        std::uint32_t o2 = 0;
        EXPECT_EQ(1, c.GetCommandStatus("in 0 %s", &o1, &o2)) << "GetCommandStatus";
        EXPECT_EQ("GetCommandStatus|in 0 %s", server.LastCall());
        EXPECT_EQ(1221u, o1) << "GetCommandStatus";
        EXPECT_EQ(1222u, o2) << "GetCommandStatus";
    }
    {
        std::uint32_t o1 = 0;
        std::uint32_t o2 = 0;
        std::uint32_t o3 = 0;
        EXPECT_EQ(1, c.GetCommandStatusEx("in 0 %s", &o1, &o2, &o3)) << "GetCommandStatusEx";
        EXPECT_EQ("GetCommandStatusEx|in 0 %s", server.LastCall());
        EXPECT_EQ(1231u, o1) << "GetCommandStatusEx";
        EXPECT_EQ(1232u, o2) << "GetCommandStatusEx";
        EXPECT_EQ(1233u, o3) << "GetCommandStatusEx";
    }
    {
        QLX_ConfigObj *o1 = nullptr;
        EXPECT_EQ(1, c.GetCommandStatusObj("in 0 %s", &o1)) << "GetCommandStatusObj";
        EXPECT_EQ("GetCommandStatusObj|in 0 %s", server.LastCall());
        ASSERT_NE(nullptr, o1) << "GetCommandStatusObj";
        EXPECT_STREQ("GetCommandStatusObj.1", o1->GetName());
        char v1[16] = "";
        EXPECT_EQ(1, o1->GetField("K", v1, sizeof(v1)));
        EXPECT_STREQ("v1", v1);
        delete o1;
    }
    {
        std::uint32_t o1 = 0;
        std::uint32_t o2 = 0;
        char o3[256] = "";
        std::uint32_t o4 = 0;
        std::uint32_t o5 = 0;
        QLX_ConfigObj *o6 = nullptr;
        // Numbers, a string and an object are mixed among the outputs. Position 3 is the string
        // and position 6 the object, so the numbers skip from 1252 to 1254; reading the reply in
        // another order would break several checks at once.
        EXPECT_EQ(1, c.GetCommandStatusFull("in 0 %s", &o1, &o2, o3, &o4, &o5, &o6)) << "GetCommandStatusFull";
        EXPECT_EQ("GetCommandStatusFull|in 0 %s", server.LastCall());
        EXPECT_EQ(1251u, o1) << "GetCommandStatusFull";
        EXPECT_EQ(1252u, o2) << "GetCommandStatusFull";
        EXPECT_STREQ("GetCommandStatusFull.3", o3);
        EXPECT_EQ(1254u, o4) << "GetCommandStatusFull";
        EXPECT_EQ(1255u, o5) << "GetCommandStatusFull";
        ASSERT_NE(nullptr, o6) << "GetCommandStatusFull";
        EXPECT_STREQ("GetCommandStatusFull.6", o6->GetName());
        char v6[16] = "";
        EXPECT_EQ(1, o6->GetField("K", v6, sizeof(v6)));
        EXPECT_STREQ("v6", v6);
        delete o6;
    }
    {
        QLX_ConfigObj *o1 = nullptr;
        EXPECT_EQ(1, c.GetCommandStatusLabels("in 0 %s", &o1)) << "GetCommandStatusLabels";
        EXPECT_EQ("GetCommandStatusLabels|in 0 %s", server.LastCall());
        ASSERT_NE(nullptr, o1) << "GetCommandStatusLabels";
        EXPECT_STREQ("GetCommandStatusLabels.1", o1->GetName());
        char v1[16] = "";
        EXPECT_EQ(1, o1->GetField("K", v1, sizeof(v1)));
        EXPECT_STREQ("v1", v1);
        delete o1;
    }
    {
        QLX_ConfigObj *o1 = nullptr;
        EXPECT_EQ(1, c.GetCommandErrors("in 0 %s", &o1)) << "GetCommandErrors";
        EXPECT_EQ("GetCommandErrors|in 0 %s", server.LastCall());
        ASSERT_NE(nullptr, o1) << "GetCommandErrors";
        EXPECT_STREQ("GetCommandErrors.1", o1->GetName());
        char v1[16] = "";
        EXPECT_EQ(1, o1->GetField("K", v1, sizeof(v1)));
        EXPECT_STREQ("v1", v1);
        delete o1;
    }
    {
        std::uint32_t o1 = 0;
        // The answer is carried as a plain number. 1281 arrives whole, which shows that it is not
        // reduced to 0 or 1.
        EXPECT_EQ(1, c.IsCommandExists("in 0 %s", &o1)) << "IsCommandExists";
        EXPECT_EQ("IsCommandExists|in 0 %s", server.LastCall());
        EXPECT_EQ(1281u, o1) << "IsCommandExists";
    }
    {
        // Both inputs have the same type, so the compiler would not catch an exchange of source
        // and target; the differing digits in the texts do.
        EXPECT_EQ(1, c.CopyCommand("in 0 %s", "in 1 %s")) << "CopyCommand";
        EXPECT_EQ("CopyCommand|in 0 %s|in 1 %s", server.LastCall());
    }
    {
        EXPECT_EQ(1, c.RenameCommand("in 0 %s", "in 1 %s")) << "RenameCommand";
        EXPECT_EQ("RenameCommand|in 0 %s|in 1 %s", server.LastCall());
    }
    {
        QLX_ConfigObj *o0 = nullptr;
        EXPECT_EQ(1, c.GetCommandList(&o0)) << "GetCommandList";
        EXPECT_EQ("GetCommandList", server.LastCall());
        ASSERT_NE(nullptr, o0) << "GetCommandList";
        EXPECT_STREQ("GetCommandList.0", o0->GetName());
        char v0[16] = "";
        EXPECT_EQ(1, o0->GetField("K", v0, sizeof(v0)));
        EXPECT_STREQ("v0", v0);
        delete o0;
    }
    {
        std::uint32_t o0 = 0;
        QLX_ConfigObj *o1 = nullptr;
        // The number and the object are separate outputs: 1320 is not the size of the returned
        // list, just the marker for argument 0 of this method.
        EXPECT_EQ(1, c.GetCommandStatusList(&o0, &o1)) << "GetCommandStatusList";
        EXPECT_EQ("GetCommandStatusList", server.LastCall());
        EXPECT_EQ(1320u, o0) << "GetCommandStatusList";
        ASSERT_NE(nullptr, o1) << "GetCommandStatusList";
        EXPECT_STREQ("GetCommandStatusList.1", o1->GetName());
        char v1[16] = "";
        EXPECT_EQ(1, o1->GetField("K", v1, sizeof(v1)));
        EXPECT_STREQ("v1", v1);
        delete o1;
    }
    {
        std::uint32_t o2 = 0;
        // Two inputs come before the output, so the output is argument 2 and its marker ends in 2.
        EXPECT_EQ(1, c.AddCommand("in 0 %s", 8, &o2)) << "AddCommand";
        EXPECT_EQ("AddCommand|in 0 %s|8", server.LastCall());
        EXPECT_EQ(1332u, o2) << "AddCommand";
    }
    {
        EXPECT_EQ(1, c.DeleteCommand("in 0 %s")) << "DeleteCommand";
        EXPECT_EQ("DeleteCommand|in 0 %s", server.LastCall());
    }
    {
        EXPECT_EQ(1, c.MoveCommandUp("in 0 %s")) << "MoveCommandUp";
        EXPECT_EQ("MoveCommandUp|in 0 %s", server.LastCall());
    }
    {
        EXPECT_EQ(1, c.MoveCommandDown("in 0 %s")) << "MoveCommandDown";
        EXPECT_EQ("MoveCommandDown|in 0 %s", server.LastCall());
    }
    {
        QLX_ConfigObj *o1 = nullptr;
        EXPECT_EQ(1, c.GetCommandObj("in 0 %s", &o1)) << "GetCommandObj";
        EXPECT_EQ("GetCommandObj|in 0 %s", server.LastCall());
        ASSERT_NE(nullptr, o1) << "GetCommandObj";
        EXPECT_STREQ("GetCommandObj.1", o1->GetName());
        char v1[16] = "";
        EXPECT_EQ(1, o1->GetField("K", v1, sizeof(v1)));
        EXPECT_STREQ("v1", v1);
        delete o1;
    }
    {
        QLX_ConfigObj in1("InObj1");
        in1.AddField("V", "x");
        // A string and an object go out in one request. The recorded text shows that both arrived,
        // in this order.
        EXPECT_EQ(1, c.SetCommandObj("in 0 %s", &in1)) << "SetCommandObj";
        EXPECT_EQ("SetCommandObj|in 0 %s|InObj1", server.LastCall());
    }
    {
        EXPECT_EQ(1, c.StartCommand("in 0 %s", 8)) << "StartCommand";
        EXPECT_EQ("StartCommand|in 0 %s|8", server.LastCall());
    }
    {
        EXPECT_EQ(1, c.PauseCommand("in 0 %s")) << "PauseCommand";
        EXPECT_EQ("PauseCommand|in 0 %s", server.LastCall());
    }
    {
        EXPECT_EQ(1, c.ResumeCommand("in 0 %s")) << "ResumeCommand";
        EXPECT_EQ("ResumeCommand|in 0 %s", server.LastCall());
    }
    {
        EXPECT_EQ(1, c.StopCommand("in 0 %s")) << "StopCommand";
        EXPECT_EQ("StopCommand|in 0 %s", server.LastCall());
    }
    {
        QLX_ConfigObj *o0 = nullptr;
        EXPECT_EQ(1, c.GetSyncHistory(&o0)) << "GetSyncHistory";
        EXPECT_EQ("GetSyncHistory", server.LastCall());
        ASSERT_NE(nullptr, o0) << "GetSyncHistory";
        EXPECT_STREQ("GetSyncHistory.0", o0->GetName());
        char v0[16] = "";
        EXPECT_EQ(1, o0->GetField("K", v0, sizeof(v0)));
        EXPECT_STREQ("v0", v0);
        delete o0;
    }
    {
        QLX_ConfigObj *o1 = nullptr;
        EXPECT_EQ(1, c.GetCommandHistory("in 0 %s", &o1)) << "GetCommandHistory";
        EXPECT_EQ("GetCommandHistory|in 0 %s", server.LastCall());
        ASSERT_NE(nullptr, o1) << "GetCommandHistory";
        EXPECT_STREQ("GetCommandHistory.1", o1->GetName());
        char v1[16] = "";
        EXPECT_EQ(1, o1->GetField("K", v1, sizeof(v1)));
        EXPECT_STREQ("v1", v1);
        delete o1;
    }
    {
        EXPECT_EQ(1, c.ClearCommandHistory("in 0 %s")) << "ClearCommandHistory";
        EXPECT_EQ("ClearCommandHistory|in 0 %s", server.LastCall());
    }
    {
        std::uint32_t o4 = 0;
        char o5[256] = "";
        // Four inputs of one type are followed by a number and a string. The markers 1464 and
        // "ConnectNetworkDrive.5" show that outputs are counted on from the inputs, not from zero.
        EXPECT_EQ(1, c.ConnectNetworkDrive("in 0 %s", "in 1 %s", "in 2 %s", "in 3 %s", &o4, o5)) << "ConnectNetworkDrive";
        EXPECT_EQ("ConnectNetworkDrive|in 0 %s|in 1 %s|in 2 %s|in 3 %s", server.LastCall());
        EXPECT_EQ(1464u, o4) << "ConnectNetworkDrive";
        EXPECT_STREQ("ConnectNetworkDrive.5", o5);
    }
    {
        QLX_ConfigObj *o0 = nullptr;
        EXPECT_EQ(1, c.GetAvailableDiskLetters(&o0)) << "GetAvailableDiskLetters";
        EXPECT_EQ("GetAvailableDiskLetters", server.LastCall());
        ASSERT_NE(nullptr, o0) << "GetAvailableDiskLetters";
        EXPECT_STREQ("GetAvailableDiskLetters.0", o0->GetName());
        char v0[16] = "";
        EXPECT_EQ(1, o0->GetField("K", v0, sizeof(v0)));
        EXPECT_STREQ("v0", v0);
        delete o0;
    }
    {
        std::uint32_t o1 = 0;
        EXPECT_EQ(1, c.EnableFileTransfers("in 0 %s", &o1)) << "EnableFileTransfers";
        EXPECT_EQ("EnableFileTransfers|in 0 %s", server.LastCall());
        EXPECT_EQ(1481u, o1) << "EnableFileTransfers";
    }
}

TEST(QLX_CobalithProtocol, RequestsBeforeLoginAreRefused)
{
    // Client and server run in one process and share the report callback, so the catcher sees the
    // reports of either side. It is declared first and so outlives the server.
    ReportCatcher reports;
    NetTestServer server;
    QLX_CobalithInterface c;
    ASSERT_EQ(1, c.Connect("127.0.0.1", server.GetPort(), 2000, nullptr));
    std::uint32_t status = 9, code = 0;
    EXPECT_EQ(0, c.GetStatus(&status));
    EXPECT_EQ(0, c.StopServer());
    // The transport has requests of its own beneath the typed interface. They must be refused too,
    // and they give the reason in their code output, where the typed calls above only return 0.
    QLX_NetTransport *t = c.GetNetTransport();
    EXPECT_EQ(0, t->IsDirectoryExists("/tmp", &code));
    EXPECT_EQ(QLX_NET_DENIED, code);
    QLX_ConfigObj in("Echo"), out("Echo");
    EXPECT_EQ(0, t->ServerEcho(&in, &out, &code));
    EXPECT_EQ(QLX_NET_DENIED, code);
    EXPECT_TRUE(reports.Saw("Cobalith Server authentication failed."));
    EXPECT_TRUE(reports.Saw("Please, login with a valid user name and password."));
    // The connection stays usable for a login.
    EXPECT_EQ(1, LoginAs(c, "admin", kPassword));
    EXPECT_EQ(1, c.GetStatus(&status));
}

// Runs a list of logins over one connection and asks for the status after each. A refused login is
// still a completed call, so LoginAs gives 0 and not -1, and the connection can be tried again.
TEST(QLX_CobalithProtocol, WrongLoginThenRightLoginOnOneConnection)
{
    NetTestServer server;
    QLX_CobalithInterface c;
    ASSERT_EQ(1, c.Connect("127.0.0.1", server.GetPort(), 2000, nullptr));
    struct {
        const char *user, *pw;
        int loggedIn;
    } rows[] = {
        {"admin", "wrong", 0}, {"nobody", kPassword, 0}, {"admin", "", 0}, {"admin", kPassword, 1},
        // A later wrong login logs the (sealed) connection out again.
        {"admin", "S3CRET-PASS", 0}, {"admin", kPassword, 1},
    };
    std::uint32_t status = 0;
    // The order of the rows matters. Row four logs in, so row five starts from a logged-in state,
    // and its upper-case password must be refused and end that state. Row six then shows that
    // logging in works once more.
    for (auto &r : rows) {
        EXPECT_EQ(r.loggedIn, LoginAs(c, r.user, r.pw)) << r.user << "/" << r.pw;
        // GetStatus needs a login, so its result tells whether the server, and not only the
        // returned flag, treats the connection as logged in.
        EXPECT_EQ(r.loggedIn, c.GetStatus(&status)) << r.user << "/" << r.pw;
    }
}

TEST(QLX_CobalithProtocol, SealedFramesHideEverythingOnTheWire)
{
    NetTestServer server;
    // The relay sits between client and server and keeps a copy of the bytes passing through. The
    // client therefore connects to the relay's port, not to the server's.
    NetTestRelay relay(server.GetPort());
    QLX_CobalithInterface c;
    ASSERT_EQ(1, c.Connect("127.0.0.1", relay.GetPort(), 2000, nullptr));
    ASSERT_EQ(1, LoginAs(c, "admin", kPassword));
    ASSERT_TRUE(c.GetNetTransport()->GetLink()->IsSealed());
    // Marks where the login exchange ends in the capture. Only what follows this point is expected
    // to hide names and field texts.
    std::size_t loginBytes = relay.CapturedSize();
    QLX_ConfigObj cmd("MyCommandObject");
    cmd.AddField("SourceDirectory", "/very/private/field/text");
    EXPECT_EQ(1, c.SetCommandObj("Secret Command Name", &cmd));
    char host[256], version[256], r2[256];
    std::uint32_t type, r1;
    EXPECT_EQ(1, c.GetServerInfo(host, version, &type, &r1, r2));
    std::vector<std::uint8_t> wire = relay.Captured();
    // Without this check an empty capture would pass the searches below, as nothing can be found
    // in no bytes.
    ASSERT_GT(wire.size(), loginBytes);
    // The password is searched for in the whole capture, login included, because it must not
    // appear in readable form even before the connection is sealed.
    EXPECT_FALSE(Contains(wire, kPassword));
    std::vector<std::uint8_t> after(wire.begin() + static_cast<long>(loginBytes), wire.end());
    // These texts cover the different places a request can give something away: the method name,
    // the command name, the object's name, a field's name and its value.
    for (const char *text : {"/very/private/field/text", "SourceDirectory", "Secret Command Name", "SetCommandObj",
                             "GetServerInfo", "MyCommandObject"})
        EXPECT_FALSE(Contains(after, text)) << text;
}

TEST(QLX_CobalithProtocol, ForgedOrReplayedSealedFrameClosesTheConnection)
{
    // Each action gets its own server, relay and client, since the connection is expected to be
    // dead at the end of a round.
    for (auto action : {NetTestRelay::FlipNextClientFrame, NetTestRelay::ReplayLastClientFrame,
                        NetTestRelay::DropNextClientFrame}) {
        NetTestServer server;
        NetTestRelay relay(server.GetPort());
        QLX_CobalithInterface c;
        // Limits the wait for a reply that will not come: with a dropped frame the next call would
        // otherwise hang for as long as the default allows.
        c.GetNetTransport()->SetReplyTimeout(3000);
        ASSERT_EQ(1, c.Connect("127.0.0.1", relay.GetPort(), 2000, nullptr));
        ASSERT_EQ(1, LoginAs(c, "admin", kPassword));
        std::uint32_t status = 0;
        // Shows that sealed requests pass through the relay untouched before it starts to
        // interfere, so a later failure comes from the action.
        ASSERT_EQ(1, c.GetStatus(&status));
        relay.SetAction(action);
        // A dropped frame gets no answer; the next one is out of order.
        c.GetStatus(&status);
        // By the second call the connection must be unusable for all three actions. The result of
        // the call before it is not checked, because it depends on the action.
        EXPECT_EQ(0, c.GetStatus(&status)) << action;
        // The server closes on its own thread, so the agent count may fall to 0 a little after the
        // client call has failed.
        EXPECT_TRUE(WaitFor([&] { return server.GetAgentCount() == 0; })) << action;
    }
}

// Talks to the server through a bare socket in order to send frames the client class would not
// build. A header has 12 bytes and its last four give the length, lowest byte first. The first
// three rows send nothing but the header, so the server has to give up on that alone; the last one
// sends the 3 bytes it announces, too few for a message.
TEST(QLX_CobalithProtocol, MalformedFramesCloseTheConnection)
{
    ReportCatcher reports;
    NetTestServer server;
    struct {
        const char *what;
        std::vector<std::uint8_t> bytes;
    } rows[] = {
        {"bad magic", {'X', 'B', 'L', 'F', 1, 0, 0, 0, 80, 0, 0, 0}},
        {"over-long", {'C', 'B', 'L', 'F', 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"sealed before login", {'C', 'B', 'L', 'F', 1, 0, 1, 0, 100, 0, 0, 0}},
        {"too short", {'C', 'B', 'L', 'F', 1, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3}},
    };
    // One server handles all rows. That the next row can connect shows that a bad frame costs only
    // its own connection.
    for (auto &r : rows) {
        PlatSocket s;
        int e = 0;
        ASSERT_TRUE(s.Connect("127.0.0.1", server.GetPort(), 2000, &e));
        // The server speaks first. Its greeting must be read completely, or its bytes would be
        // taken for an answer to the bad frame below.
        std::uint8_t hello[12];
        ASSERT_TRUE(s.RecvAll(hello, 12, 2000, &e));
        // Takes the body length from the two low bytes of the length field, which is enough for a
        // greeting shorter than 65536 bytes.
        std::vector<std::uint8_t> rest(hello[8] | (hello[9] << 8));
        ASSERT_TRUE(s.RecvAll(rest.data(), rest.size(), 2000, &e));
        ASSERT_TRUE(s.SendAll(r.bytes.data(), r.bytes.size(), 2000, &e));
        std::uint8_t b;
        // No byte may come back. A failed read with e still 0 means that the peer closed the
        // connection, while a timeout would set an error.
        EXPECT_FALSE(s.RecvAll(&b, 1, 3000, &e)) << r.what;
        EXPECT_EQ(0, e) << r.what << ": closed by the server, not timed out";
    }
    EXPECT_TRUE(reports.Saw("connection closed"));
}

TEST(QLX_NetLinkFrame, DecodeRefusesBadFrames)
{
    QLX_NetMessage m;
    m.SetControlCode(QLX_NET_CODE_REQUEST);
    // 63 characters is the longest name a message keeps, so the name field is filled up to its
    // terminator.
    m.SetCommandName(std::string(63, 'n').c_str());
    m.GetData()->AddField("F", "v");
    std::vector<std::uint8_t> inner;
    ASSERT_EQ(1, QLX_NetLink::EncodeInner(&m, &inner));
    // Builds the 12-byte header by hand: the mark, four further bytes and then the length.
    // EncodeInner delivers what comes after it.
    std::vector<std::uint8_t> frame = {'C', 'B', 'L', 'F', 1, 0, 0, 0};
    std::uint32_t len = static_cast<std::uint32_t>(inner.size());
    // Writes the length lowest byte first. A length of 300, which is 0x12C, becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
    frame.insert(frame.end(), inner.begin(), inner.end());
    QLX_NetMessage back;
    // The intact frame has to decode first. Otherwise the refusals below could come from a mistake
    // in building it.
    ASSERT_EQ(1, QLX_NetLink::DecodeFrame(frame.data(), frame.size(), &back));
    EXPECT_EQ(std::string(63, 'n'), back.GetCommandName());
    char v[8] = "";
    EXPECT_EQ(1, back.GetData()->GetField("F", v, sizeof(v)));
    // Every truncation fails, and so does a name without its terminator.
    for (std::size_t n = 0; n < frame.size(); ++n)
        EXPECT_EQ(0, QLX_NetLink::DecodeFrame(frame.data(), n, &back)) << n;
    std::vector<std::uint8_t> noNul = frame;
    // Skips the 12 header bytes and the 8 bytes ahead of the name, then fills all 64 bytes of the
    // name field. The terminator at offset 83 (12 + 8 + 63) is overwritten, so the name has no end
    // within its field.
    std::memset(noNul.data() + 12 + 8, 'x', 64);
    EXPECT_EQ(0, QLX_NetLink::DecodeFrame(noNul.data(), noNul.size(), &back));
}

TEST(QLX_NetServer, NameTableDispatchesExactNamesAndReportsUnknownOnes)
{
    ReportCatcher reports;
    // "ab" and "ba" share a bucket; so do names of the same byte sum.
    EXPECT_EQ(QLX_NameHashTable<int>::GetBucket("ab"), QLX_NameHashTable<int>::GetBucket("ba"));
    // Three entries go into one bucket: 'a' and 'b' add up to 195 in either order. Find must
    // therefore compare the names themselves, and for the doubled "ab" it returns the entry added
    // first, 1 and not 3.
    QLX_NameHashTable<int> table;
    table.Add("ab", 1);
    table.Add("ba", 2);
    table.Add("ab", 3);  // stands behind the first entry
    // A null name is answered with 1 like a normal one, but takes up no further bucket, as the
    // count of 1 below shows.
    EXPECT_EQ(1, table.Add(nullptr, 4));
    int v = 0;
    EXPECT_EQ(1, table.Find("ab", &v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(1, table.Find("ba", &v));
    EXPECT_EQ(2, v);
    // Names are matched with regard to case.
    EXPECT_EQ(0, table.Find("AB", &v));
    EXPECT_EQ(1u, table.GetBucketsInUse());

    NetTestServer server;
    QLX_NetMessage req, reply;
    req.SetCommandName("NoSuchRequest");
    // Calls the dispatcher directly, without an agent or a connection. A name that is not in the
    // table gives 0 and a report that quotes the name.
    EXPECT_EQ(0, server.DoCommand(nullptr, &req, &reply));
    EXPECT_TRUE(reports.Saw("Invalid command - NoSuchRequest"));
    // A command without a callback is refused when it is registered, so it does not wait in the
    // table to fail at the first request.
    EXPECT_EQ(0, server.RegisterCommand("X", nullptr));
    EXPECT_TRUE(reports.Saw("Invalid callback function !!!"));
}

TEST(QLX_NetServerAgent, InternalCodesAndFullNames)
{
    // The internal codes are 2 to 11, both included. The rows test each border from both sides: 1
    // and 12 are outside.
    struct {
        std::uint32_t code;
        int internal;
    } codes[] = {{0, 0}, {1, 0}, {2, 1}, {11, 1}, {12, 0}};
    for (auto &c : codes)
        EXPECT_EQ(c.internal, QLX_NetServerAgent::IsInternalCommand(c.code)) << c.code;
    // A slash is put between directory and name only if the directory does not end with one, and
    // an empty directory gives "/c". The "%s" row shows that the directory is copied as text and
    // not used as a format.
    struct {
        const char *dir, *name, *full;
    } names[] = {{"/a/b", "c", "/a/b/c"}, {"/a/b/", "c", "/a/b/c"}, {"", "c", "/c"}, {"/100%s", "x", "/100%s/x"}};
    char out[64];
    for (auto &n : names) {
        EXPECT_EQ(1, QLX_NetServerAgent::BuildFullName(n.dir, n.name, out, sizeof(out)));
        EXPECT_STREQ(n.full, out);
    }
    // "/abc/d" needs 7 bytes with its terminator and only 4 are offered. The result is 0 and an
    // empty string rather than a shortened path that would name something else.
    char small[4];
    EXPECT_EQ(0, QLX_NetServerAgent::BuildFullName("/abc", "d", small, sizeof(small)));
    EXPECT_STREQ("", small);
}

TEST(QLX_CobalithProtocol, ClosingTheClientEndsTheConnection)
{
    NetTestServer server;
    {
        QLX_CobalithInterface c;
        ASSERT_EQ(1, c.Connect("127.0.0.1", server.GetPort(), 2000, nullptr));
        // The server counts the connection on its own thread. Without this wait the client could
        // be gone before the server has counted it.
        ASSERT_TRUE(WaitFor([&] { return server.m_Connects == 1; }));
    }
    // The client has left its scope without an explicit close, so its destructor must have ended
    // the connection for the server to notice.
    EXPECT_TRUE(WaitFor([&] { return server.m_Disconnects == 1 && server.GetAgentCount() == 0; }));
    QLX_CobalithInterface refused;
    std::uint32_t err = 0;
    PlatSocket probe;
    int e = 0;
    // Listening on port 0 lets the system choose a free port. The number must be read before
    // Close; afterwards nobody listens there, so a connection attempt is refused.
    ASSERT_TRUE(probe.Listen(0, true, &e));
    std::uint16_t freePort = probe.GetLocalPort();
    probe.Close();
    EXPECT_EQ(0, refused.Connect("127.0.0.1", freePort, 500, &err));
    EXPECT_NE(0u, err);
}

namespace {

// The diagnostic echo tree: below levels, each object holds levels children;
// every object holds fields text fields after them.
void BuildEchoTree(QLX_ConfigObj *obj, std::uint32_t level, std::uint32_t levels, std::uint32_t fields)
{
    // An object at depth levels gets no children, which ends the recursion. With levels 2 and
    // fields 10 there are 1 + 2 + 4 = 7 objects and 70 text fields; with levels 0 only the root
    // gets fields. The number of objects grows steeply: levels 6 gives 55987.
    char name[64], value[64];
    if (level < levels)
        for (std::uint32_t i = 0; i < levels; ++i) {
            std::snprintf(name, sizeof(name), "Level Name %u", i);
            BuildEchoTree(obj->AddConfigObj(name), level + 1, levels, fields);
        }
    for (std::uint32_t j = 0; j < fields; ++j) {
        std::snprintf(name, sizeof(name), "Field Name %u", j);
        std::snprintf(value, sizeof(value), "Field Value %u", j);
        obj->AddField(name, value);
    }
}

} // namespace

TEST(QLX_CobalithProtocol, EchoOfGeneratedTreesComesBackEqual)
{
    NetTestServer server;
    QLX_CobalithInterface c;
    ASSERT_EQ(1, c.Connect("127.0.0.1", server.GetPort(), 2000, nullptr));
    ASSERT_EQ(1, LoginAs(c, "admin", kPassword));
    QLX_NetTransport *t = c.GetNetTransport();
    // Each pair is levels and fields. The list runs from an object with nothing in it to a tree of
    // 55987 objects with 20 text fields each, which tests large messages as well as the empty one.
    const std::uint32_t pairs[][2] = {{0, 0}, {0, 1}, {0, 10}, {2, 10}, {4, 30}, {5, 40}, {6, 20}};
    for (auto &p : pairs) {
        // Both objects are new in each round, so nothing of an earlier tree can make the
        // comparison succeed.
        QLX_ConfigObj in("Echo"), out("Echo");
        BuildEchoTree(&in, 0, p[0], p[1]);
        // The counter runs on over the life of the connection and already holds the login traffic,
        // so the size of this one request is the difference.
        std::uint64_t before = t->GetLink()->GetBytesSent();
        std::uint32_t code = 0;
        ASSERT_EQ(1, t->ServerEcho(&in, &out, &code)) << p[0] << "/" << p[1] << " " << code;
        EXPECT_EQ(1, in.Compare(&out)) << p[0] << "/" << p[1];
        EXPECT_EQ(in.GetDataSize(), out.GetDataSize());
        // On the wire: frame header, tag, message header, payload "Data"
        // holding the tree, whose encoding is exactly GetDataSize bytes.
        std::uint64_t sent = t->GetLink()->GetBytesSent() - before;
        // The fixed part adds up to 120 bytes whatever the size of the tree. The sum also shows
        // that the request goes out as a single frame, since a second one would add another header
        // and tag.
        EXPECT_EQ(12u + 16u + 76u + (11u + 5u) + in.GetDataSize(), sent) << p[0] << "/" << p[1];
    }
}

TEST(QLX_CobalithProtocol, ServerStopEndsOpenConnectionsPromptly)
{
    // The clients are declared outside the server's lifetime, which is ended by hand below, so
    // that they can be questioned once it is gone. Only c1 logs in, so the server has to end a
    // connection in either state.
    QLX_CobalithInterface c1, c2;
    auto *server = new NetTestServer();
    ASSERT_EQ(1, c1.Connect("127.0.0.1", server->GetPort(), 2000, nullptr));
    ASSERT_EQ(1, c2.Connect("127.0.0.1", server->GetPort(), 2000, nullptr));
    ASSERT_EQ(1, LoginAs(c1, "admin", kPassword));
    // Waits until both agents exist. Otherwise the server might be deleted before it has taken
    // over the second connection.
    ASSERT_TRUE(WaitFor([&] { return server->GetAgentCount() == 2; }));
    auto start = std::chrono::steady_clock::now();
    delete server;  // both connections idle in their reads
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::uint32_t status = 0;
    EXPECT_EQ(0, c1.GetStatus(&status));
    // The failed request has made the client notice the loss, and the transport no longer counts
    // as connected.
    EXPECT_EQ(0, c1.GetNetTransport()->Connected());
}

// A socket that holds a free port as the given listener does.
struct PortHolder {
    int fd = -1;
    std::uint16_t port = 0;
    // Binds to port 0, so the system picks the number. The port field stays 0 if binding,
    // listening or reading the address back fails, and users must check it before they rely on the
    // holder.
    PortHolder(int family, bool v6only, bool loopback)
    {
        fd = socket(family, SOCK_STREAM, 0);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET6) {
            int on = v6only ? 1 : 0;
            // The option has to be set before bind to take effect. When it is off, an IPv6 socket
            // on the any address also occupies the port for IPv4.
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = loopback ? in6addr_loopback : in6addr_any;
            len = sizeof(*a);
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
            len = sizeof(*a);
        }
        // The steps run in this order and stop at the first failure. getsockname overwrites the
        // zeroed port in ss with the one the system chose.
        if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) == 0)
            port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                            : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    }
    // Closing the socket gives the port back, so a holder must outlive the attempt to take its
    // port.
    ~PortHolder() { close(fd); }
};

// The smallest usable command server, adding nothing to its base but a constructor and the stop.
// StopAll is called in this destructor and so runs before the base part is destroyed.
class PlainCmdServer : public QLX_VirtualCmdServer {
public:
    PlainCmdServer(std::uint16_t port, std::uint32_t *err) : QLX_VirtualCmdServer("h", port, err) {}
    ~PlainCmdServer() override { StopAll(); }
};

TEST(QLX_VirtualCmdServer, TakenPortLeavesItInvalidWithTheReason)
{
    // The kinds of listener that can already hold a port. The server must fail against each of
    // them, even against one that is bound only to loopback or only to a single address family.
    struct {
        const char *what;
        int family;
        bool v6only, loopback;
    } holders[] = {
        {"dual-stack, any address", AF_INET6, false, false},
        {"IPv6 only, any address", AF_INET6, true, false},
        {"IPv6 loopback only", AF_INET6, true, true},
        {"IPv4, any address", AF_INET, false, false},
        {"IPv4 loopback", AF_INET, false, true},
    };
    for (auto &h : holders) {
        // The port is taken first, and the catcher is in place before the server is built, because
        // the failure is reported from within the constructor.
        PortHolder held(h.family, h.v6only, h.loopback);
        ASSERT_NE(0, held.port) << h.what;
        ReportCatcher reports;
        std::uint32_t err = 0;
        PlainCmdServer server(held.port, &err);
        EXPECT_EQ(0u, server.IsValid()) << h.what;
        EXPECT_EQ(static_cast<std::uint32_t>(EADDRINUSE), err) << h.what;
        // A server that could not listen remains an object that can be called: it refuses to
        // become ready and does not run.
        EXPECT_EQ(0, server.SetReady(true)) << h.what;
        EXPECT_EQ(0, server.IsRunning()) << h.what;
        // The report must name the port as well as the system's reason, so the expected text is
        // built from the port held in this row.
        EXPECT_TRUE(reports.Saw("Cannot listen on port " + std::to_string(held.port) + " - Address already in use"))
            << h.what;
    }
}

TEST(QLX_CobalithProtocol, ConnectionsServeTheirClientsAtTheSameTime)
{
    NetTestServer server;
    std::vector<std::thread> threads;
    // Counts the clients that got through completely. It is atomic because the threads raise it at
    // the same time.
    std::atomic<int> good{0};
    // The loop number is captured by value, as the variable changes while the threads run. It also
    // gives each client its own tree, with 20 to 25 text fields in each of 40 objects, so a reply
    // that reached the wrong client would fail the comparison.
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            QLX_CobalithInterface c;
            if (!c.Connect("127.0.0.1", server.GetPort(), 2000, nullptr) || LoginAs(c, "admin", kPassword) != 1)
                return;
            QLX_ConfigObj in("Echo"), out("Echo");
            BuildEchoTree(&in, 0, 3, 20 + i);
            std::uint32_t code = 0;
            // The same out object takes all five replies. It still equals in each time, so a reply
            // replaces the earlier content instead of being added to it.
            for (int k = 0; k < 5; ++k)
                if (!c.GetNetTransport()->ServerEcho(&in, &out, &code) || !in.Compare(&out))
                    return;
            ++good;
        });
    // The threads use server and good by reference, so they must have ended before the result is
    // read and those variables go away.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(6, good.load());
}

TEST(QLX_NetMessage, CopiesCarryEveryPart)
{
    QLX_NetMessage m;
    m.SetControlCode(7);
    m.SetControlFlags(0x8001);
    const std::string longest(63, 'x');
    m.SetCommandName(longest.c_str());
    // The field sits inside a nested object, so a copy that took over only the top level would
    // fail the comparison.
    m.GetData()->AddConfigObj("Inner")->AddField("F", "v");
    m.GetAttachment() = {1, 2, 3};
    // Copy construction and assignment are tested apart: copy is made from m, while assigned
    // exists as an empty message first and is then overwritten.
    QLX_NetMessage copy(m), assigned;
    assigned = m;
    for (QLX_NetMessage *c : {&copy, &assigned}) {
        EXPECT_EQ(7u, c->GetControlCode());
        EXPECT_EQ(0x8001u, c->GetControlFlags());
        EXPECT_EQ(longest, c->GetCommandName());
        EXPECT_EQ(1, c->GetData()->Compare(m.GetData()));
        EXPECT_EQ(m.GetAttachment(), c->GetAttachment());
    }
    // The copies are independent of the original.
    m.GetData()->Clear();
    // Had the copy shared its data with the original, the Clear above would have emptied it as
    // well.
    EXPECT_EQ(1u, copy.GetData()->GetFieldCount());
    // 80 characters are offered and the first 63 are kept, which leaves room for the terminator in
    // a 64-byte name.
    m.SetCommandName(std::string(80, 'y').c_str());  // cut, never overflowed
    EXPECT_EQ(std::string(63, 'y'), m.GetCommandName());
}

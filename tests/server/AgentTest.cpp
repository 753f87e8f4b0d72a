// The control agent through the real client against a real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SrvClient.h"
#include "SrvHarness.h"
#include "SharedServerTest.h"
#include "platform/TestLoopback.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/net/QLX_NetLink.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatFile.h"
#include "platform/PlatSocket.h"
#include "common/base/QLX_Version.h"

using namespace srvtest;

namespace {

// One console server for the whole suite; every test uses its own
// command names.
class Agent : public SharedServerTest {
protected:
    // True once text appears in the server's console output.
    static bool Logged(const std::string &text) { return s_Proc->WaitForOutput(text, 3000); }

};

// Reads the user configuration, lets change edit its "Settings" and sends
// the settings alone back (commands untouched). False when a step failed.
bool ChangeSettings(QLX_CobalithInterface *c, const std::function<bool(QLX_ConfigObj *)> &change)
{
    QLX_ConfigObj *raw = nullptr;
    // The whole configuration is fetched first, so that the change is made to the settings as the
    // server holds them now and the fields not touched go back with their present values.
    if (!c->GetUserConfig(&raw))
        return false;
    Obj user(raw);
    QLX_ConfigObj *settings = user->GetConfigObj("Settings");
    if (!settings || !change(settings))
        return false;
    // The settings still belong to the fetched configuration, so a copy goes into the new object.
    // With no "Commands" object in it, the server has no command list to compare or replace.
    Obj onlySettings(new QLX_ConfigObj("UserConfig"));
    return onlySettings->AddField(new QLX_ConfigObj(*settings)) && c->SetUserConfig(onlySettings.get(), 0) == 1;
}

// Sets one text field of the settings (or of their child object child).
bool SetSetting(QLX_CobalithInterface *c, const char *child, const char *field, const char *value)
{
    return ChangeSettings(c, [&](QLX_ConfigObj *settings) {
        // A null child means the settings object itself. A child or field that is not found gives
        // false, which makes ChangeSettings stop before anything is sent.
        QLX_ConfigObj *where = child ? settings->GetConfigObj(child) : settings;
        QLX_Field *f = where ? where->GetFieldList()->GetListItem(field) : nullptr;
        return f && f->SetValue(value);
    });
}

std::vector<std::string> CommandNames(QLX_CobalithInterface *c)
{
    std::vector<std::string> names;
    std::uint32_t count = 0;
    // The count and each name are separate requests, so the list is right only while nobody adds
    // or deletes commands in between. The order is the server's own, which the move checks rely
    // on. If the count cannot be read, the result is an empty list.
    c->GetCommandCount(&count);
    for (std::uint32_t i = 0; i < count; ++i) {
        char name[256] = {0};
        std::uint32_t status = 0;
        c->GetCommandInfo(i, name, &status);
        names.push_back(name);
    }
    return names;
}

} // namespace

TEST_F(Agent, StartWarnsWhileTheLoginIsTheShippedOne)
{
    EXPECT_TRUE(Logged("The server login is still the shipped one: it is accepted only from this host's root account or the server's own account."));
}

TEST_F(Agent, LoginSaltIsStoredOnceAndGreetsEveryConnection)
{
    std::string stored = ReadFile(s_Home->File("login.salt"));
    // The file holds two hex digits for each salt byte and one character more, which the
    // comparison below cuts off.
    ASSERT_EQ(2 * QLX_NET_SALT_SIZE + 1, stored.size());
    for (int i = 0; i < 2; ++i) {
        PlatSocket s;
        int e = 0;
        ASSERT_TRUE(s.Connect("127.0.0.1", static_cast<std::uint16_t>(s_Port), 2000, &e));
        // The server speaks first, so nothing is sent here. A frame starts with 12 bytes, and
        // bytes 8 and 9 give the length of the rest, low byte first: 0x34 and 0x01 mean 0x0134, or
        // 308 bytes still to read.
        std::vector<std::uint8_t> f(12);
        ASSERT_TRUE(s.RecvAll(f.data(), 12, 5000, &e));
        f.resize(12 + (f[8] | (f[9] << 8)));
        ASSERT_TRUE(s.RecvAll(f.data() + 12, f.size() - 12, 5000, &e));
        QLX_NetMessage hello;
        ASSERT_EQ(1, QLX_NetLink::DecodeFrame(f.data(), f.size(), &hello));
        // The attachment is the nonce, then the salt, then four more bytes, so the salt starts at
        // QLX_NET_NONCE_SIZE. Both passes compare with the text read before the loop, which shows
        // that a second connection gets the same salt.
        ASSERT_EQ(QLX_NET_NONCE_SIZE + QLX_NET_SALT_SIZE + 4, hello.GetAttachment().size());
        EXPECT_EQ(stored.substr(0, 2 * QLX_NET_SALT_SIZE),
                  PlatHexLower(hello.GetAttachment().data() + QLX_NET_NONCE_SIZE, QLX_NET_SALT_SIZE));
    }
}

TEST_F(Agent, ServerRequests)
{
    std::uint32_t status = 0;
    EXPECT_EQ(1, m_Client->GetStatus(&status));
    EXPECT_EQ(1u, status);

    char host[256], version[256];
    std::uint32_t type = 0, r1 = 7;
    char r2[256] = "x";
    EXPECT_EQ(1, m_Client->GetServerInfo(host, version, &type, &r1, r2));
    EXPECT_STREQ(QLX_VERSION_STRING, version);
    EXPECT_EQ(202u, type);
    EXPECT_NE('\0', host[0]);

    char user[256];
    EXPECT_EQ(1, m_Client->GetServiceInfo(host, user));
    EXPECT_NE('\0', user[0]);

    QLX_ConfigObj *raw = nullptr;
    ASSERT_EQ(1, m_Client->GetStatusObj(&raw));
    Obj st(raw);
    EXPECT_EQ("Ok", Text(st.get(), "Status"));
    EXPECT_EQ(QLX_VERSION_STRING, Text(st.get(), "Version"));

    // The 9 is neither answer, so a 0 below must have been written by the call. The return value
    // tells that the request was answered, while ok and the error text tell how it came out: here
    // 1 and 0 together.
    std::uint32_t ok = 9;
    char error[256] = {0};
    EXPECT_EQ(1, m_Client->ConnectNetworkDrive("Z:", "//server/share", "", "", &ok, error));
    EXPECT_EQ(0u, ok);
    EXPECT_STREQ("Network drives are not supported on this platform.", error);

    ASSERT_EQ(1, m_Client->GetAvailableDiskLetters(&raw));
    Obj letters(raw);
    EXPECT_EQ(0u, letters->GetFieldCount());

    // The answer follows the advanced option, set here through the user
    // configuration; the settings alone travel, so no run is stopped.
    for (const char *value : {"0", "1"}) {
        ASSERT_TRUE(SetSetting(m_Client.get(), "AdvancedOptions", "Enable Server-To-Server File Transfers", value));
        ASSERT_EQ(1, m_Client->EnableFileTransfers("peer-server", &ok));
        // The first character of the setting decides the expected answer, "0" giving 0 and "1"
        // giving 1. The log check then uses the ok just received, so answer and message must
        // agree.
        EXPECT_EQ(value[0] == '1' ? 1u : 0u, ok);
        EXPECT_TRUE(Logged(std::string("Server-to-Server file transfers ") + (ok ? "enabled" : "disabled") +
                           " for - peer-server"));
    }
    // The requester's name goes into the log without its line breaks.
    ASSERT_EQ(1, m_Client->EnableFileTransfers("peer\nforged line", &ok));
    // The line break is replaced by a question mark, so one request cannot write what looks like
    // two log lines. The message says "enabled" because the last pass of the loop left the option
    // on.
    EXPECT_TRUE(Logged("enabled for - peer?forged line"));

    QLX_ConfigObj *server = nullptr, *commands = nullptr;
    ASSERT_EQ(1, m_Client->GetStatusEx(&server, &commands));
    Obj s1(server), s2(commands);
    EXPECT_EQ(1u, U32(s1.get(), "ServerStatus"));
    // The server is shared by the suite, so both zeros need the other tests to end their runs and
    // to delete or rerun a command whose run went wrong.
    EXPECT_EQ(0u, U32(s1.get(), "RunningTasks"));
    EXPECT_EQ(0u, U32(s1.get(), "ErrorTasks"));
    EXPECT_NE(0xDEADBEEFu, U32(s1.get(), "LastDebugMessageId"));
}

TEST_F(Agent, CommandListRequests)
{
    std::uint32_t value = 5;
    ASSERT_EQ(1, m_Client->AddCommand("List A", 2, &value));
    ASSERT_EQ(1, m_Client->AddCommand("List B", 2, &value));
    EXPECT_TRUE(Logged("List A - add command"));

    // Set back to 5, so that the 0 checked after the refused call is seen to come from that call
    // and not from an earlier one.
    value = 5;
    EXPECT_EQ(0, m_Client->AddCommand("List A", 2, &value));
    EXPECT_EQ(0u, value);
    EXPECT_TRUE(Logged("Duplicate command name - List A"));

    std::uint32_t count = 0, exists = 9;
    ASSERT_EQ(1, m_Client->GetCommandCount(&count));
    char name[256];
    std::uint32_t status = 0;
    // Indexes run from 0 to count - 1, so the count itself is the first one out of range: with
    // three commands, index 3 is refused.
    EXPECT_EQ(0, m_Client->GetCommandInfo(count, name, &status));
    EXPECT_TRUE(Logged("Invalid command index - " + std::to_string(count)));
    EXPECT_EQ(1, m_Client->IsCommandExists("List A", &exists));
    EXPECT_EQ(1u, exists);
    EXPECT_EQ(1, m_Client->IsCommandExists("list a", &exists));
    EXPECT_EQ(0u, exists) << "names are case-sensitive";

    // Copy and rename refuse a name in use.
    EXPECT_EQ(0, m_Client->CopyCommand("List A", "List B"));
    EXPECT_EQ(0, m_Client->RenameCommand("List A", "List B"));
    ASSERT_EQ(1, m_Client->CopyCommand("List A", "List A copy"));
    EXPECT_TRUE(Logged("List A - copy command to - List A copy"));
    ASSERT_EQ(1, m_Client->RenameCommand("List A copy", "List C"));
    EXPECT_TRUE(Logged("List A copy - rename command to - List C"));

    // Moves: at the ends nothing changes and the answer is 1.
    auto before = CommandNames(m_Client.get());
    // The ends are taken from the list as it stands, because commands of other tests may come
    // before or after the ones made here.
    ASSERT_EQ(1, m_Client->MoveCommandUp(before.front().c_str()));
    EXPECT_EQ(before, CommandNames(m_Client.get()));
    ASSERT_EQ(1, m_Client->MoveCommandDown(before.back().c_str()));
    EXPECT_EQ(before, CommandNames(m_Client.get()));
    ASSERT_EQ(1, m_Client->MoveCommandDown("List B"));
    auto after = CommandNames(m_Client.get());
    auto posB = std::find(after.begin(), after.end(), "List B") - after.begin();
    auto posC = std::find(after.begin(), after.end(), "List C") - after.begin();
    // From the order A, B, C the move gives A, C, B, so C's place plus one is B's. The two places
    // are compared with each other, since other tests' commands may shift both by the same amount.
    EXPECT_EQ(posC + 1, posB);
    EXPECT_EQ(0, m_Client->MoveCommandUp("No Such Command"));
    EXPECT_TRUE(Logged("Invalid command name - No Such Command"));

    ASSERT_EQ(1, m_Client->DeleteCommand("List C"));
    EXPECT_TRUE(Logged("List C - delete command"));
    // The name is gone after the first delete, so the second is refused. List A and List B stay on
    // the shared server, and later tests have to cope with them.
    EXPECT_EQ(0, m_Client->DeleteCommand("List C"));
}

TEST_F(Agent, NeverRunCommandStatus)
{
    std::uint32_t value = 0;
    ASSERT_EQ(1, m_Client->AddCommand("Idle One", 2, &value));
    std::uint32_t status = 0, errors = 9, pending = 9;
    ASSERT_EQ(1, m_Client->GetCommandStatusEx("Idle One", &status, &errors, &pending));
    // 10 is the idle status, which the status object below spells out as "10 (Idle)". The counts
    // start at 9 so that their zeros are known to be written by the call.
    EXPECT_EQ(10u, status);
    EXPECT_EQ(0u, errors);
    EXPECT_EQ(0u, pending);
    EXPECT_EQ(0, m_Client->GetCommandStatus("Nope", &status, &errors));
    EXPECT_TRUE(Logged("QLX_CobalithAgent::GetCommandStatus: Invalid command name - Nope"));

    QLX_ConfigObj *raw = nullptr;
    ASSERT_EQ(1, m_Client->GetCommandStatusObj("Idle One", &raw));
    Obj st(raw);
    EXPECT_EQ("NA", Text(st.get(), "TaskId"));
    EXPECT_EQ("10 (Idle)", Text(st.get(), "TaskStatus"));
    EXPECT_EQ("10 (Idle)", Text(st.get(), "SyncStatus"));
    EXPECT_EQ("10 (Idle)", Text(st.get(), "MonitorStatus"));
    for (const char *f : {"SyncThreads", "TotalActions", "TotalErrors", "TotalDirs", "TotalFiles", "TotalSpace",
                          "SyncDirs", "SyncFiles", "SyncSpace", "PendingChanges", "PendingActions",
                          "PostponedActions"})
        EXPECT_EQ(0u, U32(st.get(), f)) << f;

    std::uint32_t session = 0, perf = 9;
    char text[256];
    ASSERT_EQ(1, m_Client->GetCommandStatusFull("Idle One", &session, &status, text, &perf, &errors, &raw));
    Obj full(raw);
    EXPECT_EQ(10u, status);
    EXPECT_STREQ("NA", text);
    EXPECT_EQ(0u, full->GetFieldCount());
    // A command without a run has no error list, so the request is refused. The pointer is not
    // wrapped after this call, as it may still be the one that full already holds.
    EXPECT_EQ(0, m_Client->GetCommandErrors("Idle One", &raw));
    EXPECT_TRUE(Logged("Command is not active - Idle One"));

    std::uint32_t listStatus = 0;
    ASSERT_EQ(1, m_Client->GetCommandStatusList(&listStatus, &raw));
    Obj list(raw);
    // Rows of the list are child objects named by the command's id in decimal, so id 7 is found
    // under "7". The id is the one AddCommand gave back in value.
    QLX_ConfigObj *child = list->GetConfigObj(std::to_string(value).c_str());
    ASSERT_NE(nullptr, child);
    EXPECT_EQ("Idle One", Text(child, "Name"));
    EXPECT_EQ("NA", Text(child, "LastSync"));
    EXPECT_EQ("NA", Text(child, "Data"));
    EXPECT_EQ("NA", Text(child, "Performance"));
    EXPECT_EQ(10u, U32(child, "StatusCode"));
    EXPECT_EQ("Idle", Text(child, "StatusString"));

    // Run controls on an idle command change nothing.
    EXPECT_EQ(1, m_Client->PauseCommand("Idle One"));
    EXPECT_EQ(1, m_Client->ResumeCommand("Idle One"));
    EXPECT_EQ(1, m_Client->StopCommand("Idle One"));

    ASSERT_EQ(1, m_Client->GetCommandHistory("Idle One", &raw));
    Obj hist(raw);
    // A command that has not run still has a history object, with its id and a count of zero.
    EXPECT_EQ(value, U32(hist.get(), "CommandId"));
    EXPECT_EQ(0u, U32(hist.get(), "SyncCount"));
}

TEST_F(Agent, SetCommandObjKeepsNameAndId)
{
    std::uint32_t id = 0;
    ASSERT_EQ(1, m_Client->AddCommand("Keep Me", 2, &id));
    QLX_ConfigObj *raw = nullptr;
    ASSERT_EQ(1, m_Client->GetCommandObj("Keep Me", &raw));
    Obj cmd(raw);
    // Change every name-like field to another name.
    for (QLX_Field *f = cmd->GetFieldList()->GetHead(); f; f = f->GetNext())
        if (!f->IsConfigObj() && f->GetValue() && std::strcmp(f->GetValue(), "Keep Me") == 0)
            f->SetValue("Other Name");
    // The object now says "Other Name" wherever it said "Keep Me". The name given with the request
    // picks the command and also stays its name, so a save cannot rename anything; that is what
    // RenameCommand is for.
    ASSERT_EQ(1, m_Client->SetCommandObj("Keep Me", cmd.get()));
    EXPECT_TRUE(Logged("Keep Me - save command"));
    std::uint32_t exists = 0;
    m_Client->IsCommandExists("Keep Me", &exists);
    EXPECT_EQ(1u, exists);
    m_Client->IsCommandExists("Other Name", &exists);
    EXPECT_EQ(0u, exists);
}

TEST_F(Agent, SmtpSetupNeverShowsThePassword)
{
    std::uint32_t ok = 0;
    ASSERT_EQ(1, m_Client->SetupSmtpServer("smtp.example.test", "mailer", "Smtp-Secret-1", "a@example.test", 2525, 1,
                                           1, 1, 0, &ok));
    EXPECT_EQ(1u, ok);
    QLX_ConfigObj *raw = nullptr;
    ASSERT_EQ(1, m_Client->GetSmtpServerSetup(&raw));
    Obj setup(raw);
    EXPECT_EQ("Enabled", Text(setup.get(), "E-Mail Notifications"));
    EXPECT_EQ("smtp.example.test", Text(setup.get(), "SMTP Server"));
    EXPECT_EQ(2525u, U32(setup.get(), "SMTP Server Port"));
    EXPECT_EQ("Yes", Text(setup.get(), "SMTP Server Login"));
    EXPECT_EQ("", Text(setup.get(), "SMTP Password"));
    EXPECT_EQ("TLS", Text(setup.get(), "SMTP Connect Mode"));

    // Test first against a port nobody listens on: refused, nothing changed.
    int dead = FreePort();
    // The last number, 1, asks for a trial connection before storing; the other setups in this
    // test pass 0, so their made-up host is not contacted. The request counts as answered, and the
    // failed trial shows in ok alone.
    ASSERT_EQ(1, m_Client->SetupSmtpServer("127.0.0.1", "x", "y", "b@example.test", dead, 0, 0, 0, 1, &ok));
    EXPECT_EQ(0u, ok);
    EXPECT_TRUE(Logged("Cannot connect to the specified SMTP server."));
    ASSERT_EQ(1, m_Client->GetSmtpServerSetup(&raw));
    Obj still(raw);
    EXPECT_EQ("smtp.example.test", Text(still.get(), "SMTP Server"));

    // A port beyond 16 bits is refused, not stored as another port.
    EXPECT_EQ(0, m_Client->SetupSmtpServer("smtp.other.test", "x", "y", "b@example.test", 70000, 0, 0, 0, 0, &ok));
    // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464. Unlike the failed trial above, a
    // port out of range makes the request itself return 0.
    EXPECT_TRUE(Logged("Invalid SMTP server port - 70000"));
    ASSERT_EQ(1, m_Client->GetSmtpServerSetup(&raw));
    Obj kept(raw);
    EXPECT_EQ(2525u, U32(kept.get(), "SMTP Server Port"));

    ASSERT_EQ(1, m_Client->GetUserConfig(&raw));
    Obj user(raw);
    // The whole configuration is flattened to bytes and searched, so a password would be found in
    // whatever field it stood as plain text. The string is built from the byte range and keeps
    // zero bytes, so the search does not stop at the first one.
    std::uint32_t size = user->GetDataSize();
    std::vector<std::uint8_t> bytes(size);
    ASSERT_EQ(1, user->Serialize(bytes.data(), size));
    std::string flat(bytes.begin(), bytes.end());
    EXPECT_EQ(std::string::npos, flat.find("Smtp-Secret-1"));
    EXPECT_EQ(std::string::npos, flat.find("tulip"));

    // Sending that configuration back (secrets empty) keeps the stored ones:
    // the login still works, and so does an SMTP setup without a password.
    ASSERT_EQ(1, m_Client->SetUserConfig(user.get(), 0));
    // A new connection has to log in, so it succeeds only if the empty login in the returned
    // configuration left the stored one in place.
    EXPECT_TRUE(Connect(s_Port) != nullptr);
    ASSERT_EQ(1, m_Client->SetupSmtpServer("smtp.example.test", "mailer", "", "a@example.test", 2525, 1, 1, 1, 0,
                                           &ok));
    EXPECT_EQ(1u, ok);
}

TEST_F(Agent, DebugLogFromAGivenMessageOn)
{
    ASSERT_EQ(1, m_Client->ClearDebugLog());
    QLX_ConfigObj *raw = nullptr;
    std::uint32_t session = 0;
    ASSERT_EQ(1, m_Client->GetDebugLog(0xFFFFFFFF, 500, &session, &raw));
    Obj all(raw);
    ASSERT_GE(all->GetFieldCount(), 1u);
    // The clear's own message is in the emptied log; a client of an earlier
    // test may still be saying goodbye, so it need not be alone.
    QLX_ConfigObj *first = nullptr;
    // Messages are the child objects of the answer; plain fields among them are passed over. The
    // search stops at the first match, and first stays null if there is none, which the assertion
    // below catches.
    for (QLX_Field *f = all->GetFieldList()->GetHead(); f && !first; f = f->GetNext())
        if (f->IsConfigObj() && Text(static_cast<QLX_ConfigObj *>(f), "Text") == "Clear Debug Log")
            first = static_cast<QLX_ConfigObj *>(f);
    ASSERT_NE(nullptr, first);
    std::uint32_t firstId = U32(first, "Id");

    std::uint32_t exists = 0;
    // The refusal is wanted for its log message, which is sure to be newer than firstId. Both
    // results go into the same variable because neither is read.
    m_Client->GetCommandStatus("Not There", &exists, &exists);
    ASSERT_EQ(1, m_Client->GetDebugLog(firstId, 500, &session, &raw));
    Obj after(raw);
    std::uint32_t messages = 0;
    bool sawClear = false, sawNew = false;
    for (QLX_Field *f = after->GetFieldList()->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        ++messages;
        std::string text = Text(static_cast<QLX_ConfigObj *>(f), "Text");
        sawClear |= text == "Clear Debug Log";
        sawNew |= text.find("Invalid command name - Not There") != std::string::npos;
    }
    // The given id is itself left out, so a client can pass the last id it has seen and get no
    // message twice.
    EXPECT_FALSE(sawClear) << "only messages after the given id";
    EXPECT_TRUE(sawNew);
    // At least one message after firstId is known to exist by now, so a limit of 1 must give
    // exactly one. Only child objects are counted, since the answer may have plain fields too.
    ASSERT_EQ(1, m_Client->GetDebugLog(firstId, 1, &session, &raw));
    Obj one(raw);
    std::uint32_t children = 0;
    for (QLX_Field *f = one->GetFieldList()->GetHead(); f; f = f->GetNext())
        children += f->IsConfigObj() ? 1 : 0;
    EXPECT_EQ(1u, children) << "at most the maximum count";
}

namespace {

// A TCP relay on loopback that records every byte both ways.
class Relay {
public:
    explicit Relay(int target) : m_Target(target)
    {
        m_Listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address has port 0, so the kernel picks a free port, and getsockname reads back
        // which one it was.
        bind(m_Listen, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        listen(m_Listen, 1);
        socklen_t len = sizeof(a);
        getsockname(m_Listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_Port = ntohs(a.sin_port);
        // Started last, because Run uses the listening socket at once. A client may connect before
        // the thread accepts: the socket is already listening and the kernel queues the
        // connection.
        m_Thread = std::thread([this] { Run(); });
    }
    ~Relay()
    {
        // The thread looks at the flag between waits of at most 100 ms, so the join is short. The
        // listening socket is closed after the join, when the thread can no longer use it.
        m_Stop = true;
        m_Thread.join();
        close(m_Listen);
    }
    int Port() const { return m_Port; }
    std::string Captured() { return m_Captured; }

private:
    void Run()
    {
        pollfd lp{m_Listen, POLLIN, 0};
        // Serves a single client. The short poll in place of a blocking accept lets the destructor
        // end the thread even if nobody ever connects.
        while (!m_Stop && poll(&lp, 1, 100) <= 0) {
        }
        if (m_Stop)
            return;
        int a = accept(m_Listen, nullptr, nullptr);
        // The server is contacted only once a client is there. If that fails, the client's socket
        // is closed, so it sees the connection end and does not wait for an answer.
        int b = ConnectLoopbackV4(static_cast<unsigned short>(m_Target));
        if (b < 0) {
            close(a);
            return;
        }
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buf[65536];
        while (!m_Stop) {
            if (poll(p, 2, 100) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                // A hang-up is read like data: recv first gives what is still queued and then 0,
                // which ends the relay below.
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                ssize_t n = recv(p[i].fd, buf, sizeof(buf), 0);
                // When one side ends, the flag stops the outer loop too, and both sockets are
                // closed, so the end reaches the other side.
                if (n <= 0) {
                    m_Stop = true;
                    break;
                }
                // Recorded before it is passed on, so whatever one side has received through the
                // relay is already in the capture. Both directions go into one string in the order
                // they arrive.
                m_Captured.append(buf, static_cast<size_t>(n));
                // Index 1 - i is the opposite side: 0 sends to 1 and 1 to 0. MSG_NOSIGNAL turns a
                // write to a closed connection into an error; the default signal would end the
                // whole test process.
                send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
        }
        close(a);
        close(b);
    }

    int m_Target;
    int m_Listen = -1;
    int m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::string m_Captured;
    std::thread m_Thread;
};

} // namespace

TEST_F(Agent, CapturedSessionCarriesNoPassword)
{
    std::string captured;
    {
        Relay relay(s_Port);
        Client c = Connect(relay.Port());
        ASSERT_TRUE(c);
        std::uint32_t ok = 0;
        // The host name is used nowhere else, so finding it in the capture would mean that this
        // request had travelled in readable form.
        ASSERT_EQ(1, c->SetupSmtpServer("smtp.relay.test", "relay-user", "Relay-Secret-9", "r@example.test", 25, 0,
                                        0, 1, 0, &ok));
        QLX_ConfigObj *raw = nullptr;
        // Fetched so that the server's answer, with the settings just stored, goes through the
        // relay as well: the checks cover both directions.
        ASSERT_EQ(1, c->GetUserConfig(&raw));
        Obj user(raw);
        c.reset();
        captured = relay.Captured();
    }
    // Without this, the searches below would succeed on an empty capture and prove nothing.
    ASSERT_FALSE(captured.empty());
    EXPECT_EQ(std::string::npos, captured.find("Relay-Secret-9"));
    EXPECT_EQ(std::string::npos, captured.find("tulip"));
    EXPECT_EQ(std::string::npos, captured.find("smtp.relay.test")) << "frames after login are sealed";
}

TEST_F(Agent, HundredClientsAtOnce)
{
    // Taken while the fixture's own client is connected, so its thread is part of the number to
    // come back to.
    int before = s_Proc->ThreadCount();
    std::atomic<int> answered{0}, failed{0};
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < 100; ++i)
        clients.emplace_back([&] {
            // The worker threads only count, and the test thread judges the totals after the join.
            // The client disconnects when the lambda ends, so all the connections are on their way
            // out once the joins are done.
            Client c = Connect(s_Port);
            QLX_ConfigObj *raw = nullptr;
            std::uint32_t listStatus = 0;
            if (c && c->GetCommandStatusList(&listStatus, &raw) == 1 && raw)
                ++answered;
            else
                ++failed;
            QLX_Destroy(raw);
        });
    for (auto &t : clients)
        t.join();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(100, answered.load());
    EXPECT_EQ(0, failed.load());
    EXPECT_LT(secs, 10);
    // The connection threads go once their clients have left.
    int after = 0;
    // Up to 100 looks 50 ms apart, about 5 s, since a server thread ends some time after its
    // client has gone.
    for (int i = 0; i < 100; ++i) {
        after = s_Proc->ThreadCount();
        if (after <= before)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Fewer threads than before is fine: a connection of an earlier test may still have been
    // closing when the first count was taken.
    EXPECT_LE(after, before);
    EXPECT_TRUE(s_Proc->Running());
}

namespace {

// Resident memory of a process in KiB (0 when unreadable).
long ResidentKiB(int pid)
{
    std::string st = ReadFile("/proc/" + std::to_string(pid) + "/status");
    auto pos = st.find("VmRSS:");
    // The six characters of "VmRSS:" are skipped. From "VmRSS:   20480 kB" atol then passes the
    // blanks, reads 20480 and stops at the unit.
    return pos == std::string::npos ? 0 : std::atol(st.c_str() + pos + 6);
}

// Sixty-four clients connect, log in, list and leave, again and again, for
// ms milliseconds. A closed connection counts against its address until its
// thread has seen the close, so the storm stays well inside the 128 one
// address may hold, however slowly a busy machine lets those threads run.
void ClientStorm(int port, int ms, std::atomic<int> *answered, std::atomic<int> *failed)
{
    // All threads share one end time, but each finishes the round trip it has begun, so the call
    // can last somewhat longer than ms. It returns after joining them, when both counters are
    // final.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<std::thread> clients;
    for (int i = 0; i < 64; ++i)
        clients.emplace_back([&] {
            while (std::chrono::steady_clock::now() < until) {
                // Made inside the loop, so each pass opens and closes a connection of its own;
                // that coming and going is the load wanted here.
                Client c = Connect(port);
                QLX_ConfigObj *raw = nullptr;
                std::uint32_t listStatus = 0;
                if (c && c->GetCommandStatusList(&listStatus, &raw) == 1 && raw)
                    ++*answered;
                else
                    ++*failed;
                QLX_Destroy(raw);
            }
        });
    for (auto &t : clients)
        t.join();
}

} // namespace

// Rounds of 12 s against a server of its own that uses one malloc arena
// (with one arena per busy thread, resident memory climbs for minutes
// before it levels off, which would hide a leak or fake one). A leak per
// connection adds to memory in every round; what the allocator and the
// thread-stack cache keep after a busier round is a one-off. So at least
// one round after the first must add next to nothing per connection: three
// rounds, and a fourth when neither of the second and third did (a loaded
// machine can leave more threads' memory behind in two rounds running).
TEST(AgentLoad, ClientsComingAndGoingForThirtySecondsLeaveNothingBehind)
{
    TempDir home;
    ServerProcess server;
    int port = FreePort();
    // The server inherits the environment when it starts, so the variable is needed only around
    // Start. It is removed again before the result is checked, so that a failed start does not
    // leave it set for servers of later tests.
    setenv("MALLOC_ARENA_MAX", "1", 1);
    bool started = server.Start(home.Path(), {"-console", "-control_port", std::to_string(port)});
    unsetenv("MALLOC_ARENA_MAX");
    ASSERT_TRUE(started);
    ASSERT_TRUE(server.WaitForOutput("Initialization Completed", 15000)) << server.Output();

    // No client has connected yet, so this is the server at rest, the level each round has to
    // return to.
    int threadsBefore = server.ThreadCount();
    constexpr int kMaxRounds = 4;
    long rss[kMaxRounds] = {};
    int perRound[kMaxRounds] = {};
    std::atomic<int> answered{0}, failed{0};
    // Bytes the round added per connection it served.
    auto added = [&](int r) {
        // From 20000 to 20300 KiB over 30000 connections gives 300 * 1024 / 30000, about 10 bytes
        // each. The round must be at least 1, as it is compared with the one before. A round that
        // served nobody divides by 1 and so shows its full growth.
        return (double)(rss[r] - rss[r - 1]) * 1024.0 / (perRound[r] > 0 ? perRound[r] : 1);
    };
    int rounds = 0;
    for (int round = 0; round < kMaxRounds; ++round) {
        // Rounds 0 to 2 run in any case. The fourth is left out when round 1 or round 2 already
        // stayed below 12 bytes per connection, since the smallest figure decides at the end.
        if (round == 3 && std::min(added(1), added(2)) < 12.0)
            break;
        int before = answered.load();
        ClientStorm(port, 12000, &answered, &failed);
        // The counter runs on through all rounds, so the difference is what this round alone
        // served.
        perRound[round] = answered.load() - before;
        int threads = 0;
        // Waits up to 10 s for the connection threads to end before memory is read. Threads still
        // alive would add their stacks to the figure and look like growth.
        for (int i = 0; i < 200; ++i) {
            threads = server.ThreadCount();
            if (threads <= threadsBefore)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_LE(threads, threadsBefore) << "round " << round;
        rss[round] = ResidentKiB(server.Pid());
        rounds = round + 1;
    }
    if (failed.load()) {
        // What the server said about the connections it turned away.
        std::string why;
        // Only lines that mention a refusal or start with "ERR" are kept, to leave out the log
        // lines of connections that went well.
        std::istringstream lines(server.Output());
        for (std::string line; std::getline(lines, line);)
            if (line.find("refused") != std::string::npos || line.find("ERR") == 0)
                why += line + "\n";
        // Recorded without ending the test, so the memory figures are still worked out and the
        // server is still stopped in the usual way.
        ADD_FAILURE() << failed.load() << " client(s) failed; the server said:\n" << why;
    }
    // A low bar, there to show that a storm took place: with hardly any connections, the memory
    // figures would say nothing.
    EXPECT_GT(answered.load(), 300);
    EXPECT_TRUE(server.Running());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Each round makes tens of thousands of connections: a leak of even a
    // dozen bytes each shows. (The sanitizers hold freed memory back on
    // purpose, and find leaks their own way.)
    double least = added(1);
    std::string figures;
    // Round 0 has no round before it and gives only the starting level; the comparison begins with
    // round 1. The figures for all rounds are gathered so that a failure shows the whole course.
    for (int r = 0; r < rounds; ++r) {
        if (r > 0)
            least = std::min(least, added(r));
        figures += (r ? ", " : "") + std::to_string(rss[r]) + " KiB after " + std::to_string(perRound[r]);
    }
    // The smallest growth is judged because a leak of, say, 16 bytes per connection would lift
    // each round to 16 or more, while a single busy round lifts only its own figure.
    EXPECT_LT(least, 12.0) << "resident memory after each round and its connections: " << figures;
#endif
    server.Signal(SIGTERM);
    int code = -1;
    EXPECT_TRUE(server.Wait(10000, &code));
}

namespace {

// Points the command at a source and destination.
bool SetDirectories(QLX_CobalithInterface *c, const char *name, const std::string &src, const std::string &dst,
                    std::uint32_t copyMetaData)
{
    return EditCommand(c, name, [&](QLX_SyncCommand &cmd) {
        cmd.SetSourceDirectory(src.c_str());
        cmd.SetDestDirectory(dst.c_str());
        cmd.SetSyncMode(0);
        // The tests pass 0x80 here to have files verified after the copy, which makes a run
        // longer, and 0 where that is not needed.
        cmd.SetCopyMetaData(copyMetaData);
    });
}

std::uint32_t StatusOf(QLX_CobalithInterface *c, const char *name)
{
    // The codes these tests meet are 1 for a run that ended well, 10 for idle, 11 for running, 12
    // for paused and 22 for a run that ended with errors.
    std::uint32_t status = 0, errors = 0;
    c->GetCommandStatus(name, &status, &errors);
    return status;
}

bool WaitStatusNot(QLX_CobalithInterface *c, const char *name, std::uint32_t status, int ms)
{
    // Time is counted in sleeps of 50 ms, so 60000 allows 1200 looks, and the requests themselves
    // come on top. The result tells only that the status is no longer the given one, so callers go
    // on to check which one it became.
    for (int waited = 0; waited < ms; waited += 50) {
        if (StatusOf(c, name) != status)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Runs a command to its end while file is held exclusively, so that the run
// cannot read it and ends with errors.
void RunHoldingFile(QLX_CobalithInterface *c, const char *name, const std::string &file)
{
    PlatOpenSpec spec;
    spec.Share = PLAT_SHARE_EXCLUSIVE;
    // The holder lives until this function returns, so the file stays closed to the server for the
    // whole run. That is why the wait for the end of the run is in here and not left to the
    // caller.
    PlatFd holder;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatFileOpen(file.c_str(), spec, holder, &err));
    ASSERT_EQ(1, c->StartCommand(name, 0));
    // A fatal assertion leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(WaitStatusNot(c, name, 11, 60000));
}

void WriteBigFile(const std::string &path, std::size_t megabytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < megabytes; ++i) {
        // One byte in 64 is rewritten for each block, which is quick and still makes neighbouring
        // blocks differ: block 0 starts with 0, block 1 with 31 and block 2 with 62.
        for (std::size_t j = 0; j < block.size(); j += 64)
            block[j] = static_cast<char>(i * 31 + j);
        std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
}

} // namespace

TEST_F(Agent, RunOfAPeriodicCommand)
{
    TempDir src, dst;
    WriteBigFile(src.File("big.bin"), 512);
    WriteFile(src.File("small.txt"), "hello");
    std::uint32_t id = 0;
    ASSERT_EQ(1, m_Client->AddCommand("Run Big", 2, &id));
    // Verification after copy keeps the run going long enough to look at.
    ASSERT_TRUE(SetDirectories(m_Client.get(), "Run Big", src.Path(), dst.Path(), 0x80));

    ASSERT_EQ(1, m_Client->StartCommand("Run Big", 0));
    // Asked once and kept, because a fast machine may have finished already. The checks inside the
    // branch need a live run; those after it hold either way.
    std::uint32_t status = StatusOf(m_Client.get(), "Run Big");
    if (status == 11) {
        EXPECT_EQ(1, m_Client->StartCommand("Run Big", 0)) << "an active command is not started twice";
        EXPECT_EQ(0, m_Client->DeleteCommand("Run Big"));
        EXPECT_TRUE(Logged("Cannot delete active command - Run Big"));

        QLX_ConfigObj *raw = nullptr;
        ASSERT_EQ(1, m_Client->GetCommandStatusObj("Run Big", &raw));
        Obj st(raw);
        // While a run is in memory the task id is the command's own id; an idle command shows "NA"
        // here.
        EXPECT_EQ(id, U32(st.get(), "TaskId"));

        std::uint32_t session = 0, perf = 0, errors = 0;
        char text[256];
        ASSERT_EQ(1, m_Client->GetCommandStatusFull("Run Big", &session, &status, text, &perf, &errors, &raw));
        Obj full(raw);
        EXPECT_GT(full->GetFieldCount(), 0u) << "one field per status column";

        ASSERT_EQ(1, m_Client->PauseCommand("Run Big"));
        // The run may have ended just before the pause arrived, so the paused state is checked
        // before anything is expected of it. A paused command counts as active and cannot be
        // deleted either.
        if (StatusOf(m_Client.get(), "Run Big") == 12) {
            EXPECT_EQ(0, m_Client->DeleteCommand("Run Big"));
            ASSERT_EQ(1, m_Client->StartCommand("Run Big", 0)) << "a start resumes a paused command";
            // After resuming, the run may still be going or may have finished within this one
            // request, so both answers are right.
            std::uint32_t now = StatusOf(m_Client.get(), "Run Big");
            EXPECT_TRUE(now == 11 || now == 1) << now;
        }
    }
    ASSERT_TRUE(WaitStatusNot(m_Client.get(), "Run Big", 11, 120000));
    EXPECT_EQ(1u, StatusOf(m_Client.get(), "Run Big"));
    EXPECT_EQ(ReadFile(src.File("small.txt")), ReadFile(dst.File("small.txt")));

    QLX_ConfigObj *raw = nullptr;
    ASSERT_EQ(1, m_Client->GetCommandHistory("Run Big", &raw));
    Obj hist(raw);
    EXPECT_GE(U32(hist.get(), "SyncCount"), 1u);

    std::uint32_t actions = 0, errors = 0, dirs = 0, files = 0;
    std::uint64_t bytes = 0;
    ASSERT_EQ(1, m_Client->GetServerCounters(&actions, &errors, &dirs, &files, &bytes));
    // The counters belong to the server and take in the runs of other tests, so they are checked
    // as lower bounds: two files, and 512 MiB or 536870912 bytes.
    EXPECT_GE(files, 2u);
    EXPECT_GE(bytes, 512ull << 20);

    // A finished run stays in memory with its error list, so this is answered now; for a command
    // that has not run, the same request is refused.
    ASSERT_EQ(1, m_Client->GetCommandErrors("Run Big", &raw));
    Obj errs(raw);
    ASSERT_EQ(1, m_Client->ClearCommandHistory("Run Big"));
    EXPECT_TRUE(Logged("Run Big - clear command history"));
    ASSERT_EQ(1, m_Client->DeleteCommand("Run Big")) << "a finished command is deleted with its task";
}

// A run that ended with errors, or failed, counts among the error tasks
// the client's tray shows, as its row's icon does; a clean run does not.
TEST_F(Agent, ErrorTasksCountRunsThatEndedWithErrors)
{
    TempDir src, dst;
    WriteFile(src.File("locked.txt"), "held");
    WriteFile(src.File("free.txt"), "free");
    std::uint32_t id = 0;
    ASSERT_EQ(1, m_Client->AddCommand("Run With Errors", 2, &id));
    ASSERT_TRUE(SetDirectories(m_Client.get(), "Run With Errors", src.Path(), dst.Path(), 0));
    // Each call asks the server afresh. The check inside is a non-fatal one because a fatal
    // assertion cannot be used in a function that returns a value.
    auto errorTasks = [&] {
        QLX_ConfigObj *server = nullptr, *commands = nullptr;
        EXPECT_EQ(1, m_Client->GetStatusEx(&server, &commands));
        Obj s1(server), s2(commands);
        return U32(s1.get(), "ErrorTasks");
    };
    // Taken as the base because the server is shared: the test looks at the change its own command
    // makes, not at the total.
    const std::uint32_t before = errorTasks();
    ASSERT_NO_FATAL_FAILURE(RunHoldingFile(m_Client.get(), "Run With Errors", src.File("locked.txt")));
    ASSERT_EQ(22u, StatusOf(m_Client.get(), "Run With Errors"));
    EXPECT_EQ(before + 1, errorTasks());
    // The file is free again, so this run ends well and the count drops back. The number therefore
    // follows how each command last ended and does not add up failures over time.
    ASSERT_EQ(1, m_Client->StartCommand("Run With Errors", 0));
    ASSERT_TRUE(WaitStatusNot(m_Client.get(), "Run With Errors", 11, 60000));
    ASSERT_EQ(1u, StatusOf(m_Client.get(), "Run With Errors"));
    EXPECT_EQ(before, errorTasks());
    ASSERT_EQ(1, m_Client->DeleteCommand("Run With Errors"));
}

namespace {

// The status fields of one command in a status list, or "" when absent.
std::string ListRow(const QLX_ConfigObj *list, std::uint32_t id)
{
    const QLX_ConfigObj *row = list->GetConfigObj(std::to_string(id).c_str());
    if (!row)
        return "";
    // The first number is shown as signed, so a stored 0xFFFFFFFF would read -1. A command whose
    // last run had errors gives "22 22 Ready": the status, the status code and its text.
    return std::to_string(static_cast<std::int32_t>(U32(row, "Status"))) + " " +
           std::to_string(U32(row, "StatusCode")) + " " + Text(row, "StatusString");
}

// One command as four different requests describe it, kept together so that views from before and
// after a restart can be compared. Errors starts at 9 so that a 0 must have come from the server.
struct StatusView {
    std::uint32_t ErrorTasks = 0;
    std::string Polled, Listed;  // rows of GetStatusEx and of GetCommandStatusList
    std::uint32_t Info = 0, Status = 0, Errors = 9;
};

// The position must be that of the named command in the server's list, as one request goes by
// index and another by name. The name check below shows when the two do not match.
StatusView ViewOf(QLX_CobalithInterface *c, std::uint32_t pos, const char *name, std::uint32_t id)
{
    StatusView v;
    QLX_ConfigObj *server = nullptr, *commands = nullptr, *list = nullptr;
    EXPECT_EQ(1, c->GetStatusEx(&server, &commands));
    Obj s1(server), s2(commands);
    v.ErrorTasks = U32(s1.get(), "ErrorTasks");
    v.Polled = ListRow(s2.get(), id);
    std::uint32_t listStatus = 0;
    EXPECT_EQ(1, c->GetCommandStatusList(&listStatus, &list));
    Obj l(list);
    v.Listed = ListRow(l.get(), id);
    char got[256] = {0};
    EXPECT_EQ(1, c->GetCommandInfo(pos, got, &v.Info));
    EXPECT_STREQ(name, got);
    EXPECT_EQ(1, c->GetCommandStatus(name, &v.Status, &v.Errors));
    return v;
}

} // namespace

// After a restart no command has a task. A command whose last run ended
// with errors still reads so in the client's poll, the status list, the
// utility's requests and the error-task count; one that ran cleanly or
// never ran reads idle; the next start runs as it always did.
TEST(AgentRestart, LastRunThatWentWrongStillShowsAfterARestart)
{
    // Two destinations keep the runs apart: the clean one has to copy everything itself and finds
    // nothing left by the other.
    TempDir home, src, dst, dst2;
    WriteFile(src.File("locked.txt"), "held");
    WriteFile(src.File("free.txt"), "free");
    auto serve = [&](ServerProcess &proc, int *port) {
        *port = FreePort();
        // Both servers start on the same home directory, so the second can know about the runs
        // only from what the first one stored there. The port is new each time.
        return proc.Start(home.Path(), {"-console", "-control_port", std::to_string(*port)}) &&
               proc.WaitForOutput("Initialization Completed", 15000);
    };
    std::uint32_t errs = 0, clean = 0, never = 0;
    StatusView before;
    {
        // The first server lives in its own block and has ended before the second starts, so the
        // two do not work on the same directory at once.
        ServerProcess first;
        int port = 0;
        ASSERT_TRUE(serve(first, &port)) << first.Output();
        Client c = Connect(port);
        ASSERT_TRUE(c);
        ASSERT_EQ(1, c->AddCommand("Errs", 2, &errs));
        ASSERT_EQ(1, c->AddCommand("Clean", 2, &clean));
        ASSERT_EQ(1, c->AddCommand("Never", 2, &never));
        ASSERT_TRUE(SetDirectories(c.get(), "Errs", src.Path(), dst.Path(), 0));
        ASSERT_TRUE(SetDirectories(c.get(), "Clean", src.Path(), dst2.Path(), 0));
        ASSERT_NO_FATAL_FAILURE(RunHoldingFile(c.get(), "Errs", src.File("locked.txt")));
        // The file was released when RunHoldingFile returned, so the same source now copies
        // without errors.
        ASSERT_EQ(1, c->StartCommand("Clean", 0));
        ASSERT_TRUE(WaitStatusNot(c.get(), "Clean", 11, 60000));
        before = ViewOf(c.get(), 0, "Errs", errs);
        ASSERT_EQ(22u, before.Status);
        ASSERT_EQ(1u, before.ErrorTasks);
        c.reset();
        first.Signal(SIGTERM);
        // The second server must not start until this one has finished its shutdown and left its
        // files complete.
        ASSERT_TRUE(first.Wait(15000, nullptr));
    }
    ServerProcess second;
    int port = 0;
    ASSERT_TRUE(serve(second, &port)) << second.Output();
    Client c = Connect(port);
    ASSERT_TRUE(c);
    const StatusView after = ViewOf(c.get(), 0, "Errs", errs);
    EXPECT_EQ(1u, after.ErrorTasks);
    // The polled row must be the same text as before the restart, so a client that is polling sees
    // no change in this command.
    EXPECT_EQ(before.Polled, after.Polled);
    EXPECT_EQ("22 22 Ready", after.Listed);
    EXPECT_EQ(22u, after.Info);
    EXPECT_EQ(22u, after.Status);
    EXPECT_EQ(0u, after.Errors) << "no run is in memory to count its errors";
    // A clean last run is not carried over: after the restart it reads like a command that never
    // ran. Only a run that went wrong is kept in view.
    const StatusView cleanView = ViewOf(c.get(), 1, "Clean", clean);
    EXPECT_EQ("10 10 Idle", cleanView.Listed);
    EXPECT_EQ(10u, cleanView.Info);
    EXPECT_EQ(10u, cleanView.Status);
    const StatusView neverView = ViewOf(c.get(), 2, "Never", never);
    EXPECT_EQ("10 10 Idle", neverView.Polled);
    EXPECT_EQ(10u, neverView.Status);

    // The run dialog's request tells a task and its engine: none yet.
    std::uint32_t session = 0, status = 0, perf = 9, errors = 9;
    char text[256];
    QLX_ConfigObj *raw = nullptr;
    ASSERT_EQ(1, c->GetCommandStatusFull("Errs", &session, &status, text, &perf, &errors, &raw));
    Obj full(raw);
    // The other requests answer 22 for this command. This one describes a task in memory, and
    // after a restart there is none, so it says idle and "NA".
    EXPECT_EQ(10u, status);
    EXPECT_STREQ("NA", text);

    // Run controls act as on an idle command; the start runs.
    EXPECT_EQ(1, c->PauseCommand("Errs"));
    EXPECT_EQ(1, c->StopCommand("Errs"));
    ASSERT_EQ(1, c->StartCommand("Errs", 0));
    ASSERT_TRUE(WaitStatusNot(c.get(), "Errs", 11, 60000));
    // The good run replaces the remembered bad one, so the status becomes 1 and the server counts
    // no error task any more.
    const StatusView rerun = ViewOf(c.get(), 0, "Errs", errs);
    EXPECT_EQ(1u, rerun.Status);
    EXPECT_EQ(0u, rerun.ErrorTasks);
    EXPECT_EQ(1, c->DeleteCommand("Clean"));
    c.reset();
    second.Signal(SIGTERM);
    EXPECT_TRUE(second.Wait(15000, nullptr));
}

TEST_F(Agent, ConfigurationAndWebRequests)
{
    QLX_ConfigObj *raw = nullptr;
    ASSERT_EQ(1, m_Client->GetProductConfig(&raw));
    Obj product(raw);
    EXPECT_EQ(202u, U32(product.get(), "ProductType"));
    // Sent back as received, which must be accepted and saved: the check on the product type
    // concerns only a configuration that names another product.
    ASSERT_EQ(1, m_Client->SetProductConfig(product.get()));
    EXPECT_TRUE(Logged("Product Configuration File Saved"));

    // Another product's configuration is refused and nothing is saved.
    Obj foreign(new QLX_ConfigObj(*product));
    // The change is made in a copy, 202 becoming 203, so the refusal can come from nothing but the
    // type.
    foreign->GetFieldList()->GetListItem("ProductType")->SetValue("203");
    EXPECT_EQ(0, m_Client->SetProductConfig(foreign.get()));
    EXPECT_TRUE(Logged("Cannot deserialize configuration object"));

    EXPECT_EQ(1, m_Client->Suspend());
    EXPECT_TRUE(Logged("Cobalith Suspended"));
    EXPECT_EQ(1, m_Client->StartWebServer());
    EXPECT_EQ(1, m_Client->StopWebServer());

    ASSERT_EQ(1, m_Client->GetCommandList(&raw));
    Obj list(raw);
    ASSERT_TRUE(list);
    ASSERT_EQ(1, m_Client->GetSyncHistory(&raw));
    Obj history(raw);
    ASSERT_TRUE(history);

    // With e-mail off the test answers 0 without connecting anywhere.
    ASSERT_TRUE(SetSetting(m_Client.get(), nullptr, "EnableEmail", "0"));
    // Starts at 9 to show that the 0 is written by the call. The request returns 1 because it was
    // answered; the result of the trial itself is in ok.
    std::uint32_t ok = 9;
    ASSERT_EQ(1, m_Client->TestSmtpServer(&ok));
    EXPECT_EQ(0u, ok);
    EXPECT_TRUE(Logged("E-Mail Notifications are disabled"));
}

// A configuration refused part way through (a command list that reads
// well, settings that do not) leaves the commands as they were.
TEST_F(Agent, RefusedUserConfigChangesNoCommand)
{
    TempDir src, dst, other;
    std::uint32_t id = 0;
    ASSERT_EQ(1, m_Client->AddCommand("Refused Config", 2, &id));
    ASSERT_TRUE(SetDirectories(m_Client.get(), "Refused Config", src.Path(), dst.Path(), 0x80));
    QLX_ConfigObj *raw = nullptr;
    ASSERT_EQ(1, m_Client->GetUserConfig(&raw));
    Obj user(raw);
    QLX_ConfigObj *commands = user->GetConfigObj("Commands"), *cmd = nullptr;
    ASSERT_NE(nullptr, commands);
    for (QLX_Field *f = commands->GetFieldList()->GetHead(); f && !cmd; f = f->GetNext())
        if (f->IsConfigObj() && Text(static_cast<QLX_ConfigObj *>(f), "Name") == "Refused Config")
            cmd = static_cast<QLX_ConfigObj *>(f);
    ASSERT_NE(nullptr, cmd);
    QLX_Field *dest = nullptr;
    ASSERT_TRUE(cmd->GetFieldByName("DestDirectory", &dest) && dest);
    // This is a valid change that would be taken over if the command list were applied on its own.
    // The directory left on the server later tells whether that happened.
    ASSERT_TRUE(dest->SetValue(other.Path().c_str()));
    QLX_ConfigObj *settings = user->GetConfigObj("Settings");
    ASSERT_NE(nullptr, settings);
    QLX_ConfigObj *plugins = settings->GetConfigObj("Plugins");
    // The object is created when the settings have none, so the entry that must be refused has a
    // place in either case.
    if (!plugins) {
        plugins = new QLX_ConfigObj("Plugins");
        ASSERT_TRUE(settings->AddField(plugins));
    }
    ASSERT_TRUE(plugins->AddField("NotAModule", "x"));

    EXPECT_EQ(0, m_Client->SetUserConfig(user.get(), 0));
    // The command is fetched anew from the server, as the local copy already holds the changed
    // directory. It must still name dst and not other.
    ASSERT_EQ(1, m_Client->GetCommandObj("Refused Config", &raw));
    Obj after(raw);
    EXPECT_EQ(dst.Path(), Text(after.get(), "DestDirectory"));
    ASSERT_EQ(1, m_Client->DeleteCommand("Refused Config"));
}

TEST_F(Agent, NewCommandListStopsOnlyTheRunsItChanges)
{
    TempDir src, dst, other;
    WriteBigFile(src.File("big.bin"), 512);
    std::uint32_t id = 0;
    ASSERT_EQ(1, m_Client->AddCommand("Replaced Run", 2, &id));
    ASSERT_TRUE(SetDirectories(m_Client.get(), "Replaced Run", src.Path(), dst.Path(), 0x80));
    // 512 MiB with verification gives the run a good chance to be alive during the next requests.
    // Where it has ended already, the test is skipped, as there is no run left to stop or to
    // spare.
    ASSERT_EQ(1, m_Client->StartCommand("Replaced Run", 0));
    if (StatusOf(m_Client.get(), "Replaced Run") != 11)
        GTEST_SKIP() << "the run ended before the configuration could be sent";

    // The list sent back as it is: the run goes on.
    QLX_ConfigObj *raw = nullptr;
    ASSERT_EQ(1, m_Client->GetUserConfig(&raw));
    Obj user(raw);
    ASSERT_NE(nullptr, user->GetConfigObj("Commands"));
    ASSERT_EQ(1, m_Client->SetUserConfig(user.get(), 0));
    if (StatusOf(m_Client.get(), "Replaced Run") != 11)
        GTEST_SKIP() << "the run ended before the changed configuration could be sent";

    // The command changed: its run is stopped before the command is replaced.
    QLX_ConfigObj *cmd = nullptr;
    // The object fetched earlier is used again, so the only difference from what the server holds
    // is the directory set below.
    for (QLX_Field *f = user->GetConfigObj("Commands")->GetFieldList()->GetHead(); f && !cmd; f = f->GetNext()) {
        char name[256] = {};
        if (f->IsConfigObj() && static_cast<QLX_ConfigObj *>(f)->GetField("Name", name, sizeof name) &&
            !std::strcmp(name, "Replaced Run"))
            cmd = static_cast<QLX_ConfigObj *>(f);
    }
    ASSERT_NE(nullptr, cmd);
    QLX_Field *dest = nullptr;
    ASSERT_TRUE(cmd->GetFieldByName("DestDirectory", &dest) && dest);
    ASSERT_TRUE(dest->SetValue(other.Path().c_str()));
    ASSERT_EQ(1, m_Client->SetUserConfig(user.get(), 0));
    // Asked once, without waiting: by the time SetUserConfig returns, the run has to be over,
    // neither running (11) nor paused (12).
    std::uint32_t status = StatusOf(m_Client.get(), "Replaced Run");
    EXPECT_NE(11u, status) << "the run was stopped before its command was replaced";
    EXPECT_NE(12u, status);
    QLX_ConfigObj *server = nullptr, *commands = nullptr;
    ASSERT_EQ(1, m_Client->GetStatusEx(&server, &commands));
    Obj s1(server), s2(commands);
    // The count covers the whole shared server, so it also needs the runs of the other tests to
    // have ended.
    EXPECT_EQ(0u, U32(s1.get(), "RunningTasks"));
    ASSERT_EQ(1, m_Client->DeleteCommand("Replaced Run"));
}

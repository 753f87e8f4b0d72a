// The server process end to end: console and service runs of the real
// cblsrv on loopback, in a temporary configuration root.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SrvClient.h"
#include "SrvHarness.h"
#include "common/base/QLX_Version.h"

using namespace srvtest;

namespace {

// Starts real server processes as a console program and as a service, and judges them by exit
// code, output, control port, notify messages and what a later run finds stored. SetSmtpServer and
// StoredSmtpServer work as a pair: one changes a setting on a running server, the other starts a
// second server on the same home to read it back, so the first must have ended in between. Console
// runs are followed through their output and service runs through a NotifyListener that stands in
// for the service manager. This limit is the longest wait, in milliseconds, for a start to
// complete.
const int kStartMs = 15000;

// Sets the SMTP server (kept in memory until the server stops) so a later
// run shows whether the configuration was saved at the stop.
void SetSmtpServer(int port, const char *server)
{
    // The connection lasts until this function returns, and the console test relies on that for
    // its "Disconnected" line.
    Client c = Connect(port);
    ASSERT_TRUE(c);
    std::uint32_t ok = 0;
    // The return value tells whether the call went through, and ok carries the server's own
    // answer, so both are checked.
    ASSERT_EQ(1, c->SetupSmtpServer(server, "acct", "pw", "from@example.com", 2525, 0, 0, 0, 0, &ok));
    ASSERT_EQ(1u, ok);
}

// Starts a server on home, reads the stored SMTP server and stops it again.
std::string StoredSmtpServer(const std::string &home)
{
    int port = FreePort();
    ServerProcess p;
    // Failures come back as marker texts, so the caller's comparison shows which step went wrong.
    if (!p.Start(home, {"-console", "-control_port", std::to_string(port)}) ||
        !p.WaitForOutput("Initialization Completed", kStartMs))
        return "<no start>";
    Client c = Connect(port);
    if (!c)
        return "<no login>";
    QLX_ConfigObj *raw = nullptr;
    c->GetSmtpServerSetup(&raw);
    Obj setup(raw);
    std::string server = Text(setup.get(), "SMTP Server");
    c->StopServer();
    c.reset();
    // Waits for the process to end before returning, so that the home directory is not left in
    // use.
    p.Wait(10000, nullptr);
    return server;
}

// Replaces the product type of the stored product configuration.
void ForgeProductType(const std::string &home, const std::string &type)
{
    std::string path = home + "/cblith.xml";
    std::string xml = ReadFile(path);
    // The surrounding ">" and "<" are part of the pattern, so it matches 202 as a whole value and
    // not as the start of a longer number.
    const std::string from = "\"ProductType\">202<";
    auto pos = xml.find(from);
    // If the pattern is absent the function returns here and the file stays unchanged.
    ASSERT_NE(std::string::npos, pos) << xml;
    xml.replace(pos, from.size(), "\"ProductType\">" + type + "<");
    WriteFile(path, xml);
}

} // namespace

TEST(ServerProcess, ConsoleStartsServesAndStopsInOrderOnSigterm)
{
    ConsoleServer s;
    ASSERT_TRUE(s.Start()) << s.proc.Output();
    std::string out = s.proc.Output();
    EXPECT_NE(std::string::npos, out.find("v" QLX_VERSION_STRING " Started on - ")) << out;
    EXPECT_NE(std::string::npos, out.find(":" + std::to_string(s.port))) << out;
    EXPECT_LT(out.find("Started on"), out.find("Initialization Completed"));
    EXPECT_TRUE(FileExists(s.home.File("cblith.xml"))) << "product configuration created on first start";

    SetSmtpServer(s.port, "smtp.before-stop.test");
    // Both lines come from the client inside SetSmtpServer, which has already gone by now.
    EXPECT_TRUE(s.proc.WaitForOutput("admin@testhost - Connected", 5000));
    EXPECT_TRUE(s.proc.WaitForOutput("admin@testhost - Disconnected", 5000));

    ASSERT_TRUE(s.proc.Signal(SIGTERM));
    // Starts at -1 so that an exit code nobody filled in cannot pass for success.
    int code = -1;
    ASSERT_TRUE(s.proc.Wait(10000, &code));
    EXPECT_EQ(0, code);
    EXPECT_FALSE(PortOpen(s.port));

    // The setting was changed just before the signal, so finding it in a new run shows that the
    // SIGTERM path saved it.
    EXPECT_EQ("smtp.before-stop.test", StoredSmtpServer(s.home.Path()));
}

TEST(ServerProcess, StopServerEndsTheProcessQuicklyWithTheConfigurationSaved)
{
    ConsoleServer s;
    ASSERT_TRUE(s.Start()) << s.proc.Output();
    SetSmtpServer(s.port, "smtp.stop-server.test");
    // This client stays connected until the process has ended, so the stop has to work with an
    // open connection.
    Client c = Connect(s.port);
    ASSERT_TRUE(c);
    // Taken before the call, so the measured time includes StopServer itself.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(1, c->StopServer());
    int code = -1;
    // The wait allows 3 s although the limit is 1.5 s; a slow stop is then reported as a time and
    // not just as a process still running.
    ASSERT_TRUE(s.proc.Wait(3000, &code)) << "still running 3 s after StopServer";
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 1500);
    EXPECT_EQ(0, code);
    c.reset();
    EXPECT_EQ("smtp.stop-server.test", StoredSmtpServer(s.home.Path()));
}

TEST(ServerProcess, OnlyExactConsoleArgumentRunsInConsoleElseServiceFailsOutsideManager)
{
    // No argument, another case, a longer word and a missing dash: each must miss the exact match
    // and take the service path.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-Console"}, {"-consolex"}, {"console"},
    };
    for (const auto &args : cases) {
        TempDir home;
        ServerProcess p;
        // No notify address is passed, so the service path finds no manager and the process must
        // end with 1.
        ASSERT_TRUE(p.Start(home.Path(), args));
        int code = -1;
        ASSERT_TRUE(p.Wait(10000, &code)) << (args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(1, code) << (args.empty() ? "(none)" : args[0]);
    }
}

TEST(ServerProcess, ForeignProductTypeIsRefused)
{
    TempDir home;
    {
        // First start creates the default product configuration.
        int port = FreePort();
        ServerProcess p;
        ASSERT_TRUE(p.Start(home.Path(), {"-console", "-control_port", std::to_string(port)}));
        ASSERT_TRUE(p.WaitForOutput("Initialization Completed", kStartMs)) << p.Output();
        p.Signal(SIGTERM);
        // The process must be gone before the file is edited, or its own save at the stop could
        // overwrite the change.
        ASSERT_TRUE(p.Wait(10000, nullptr));
    }
    ForgeProductType(home.Path(), "203");

    ServerProcess console;
    ASSERT_TRUE(console.Start(home.Path(), {"-console"}));
    int code = -1;
    ASSERT_TRUE(console.Wait(10000, &code));
    EXPECT_EQ(1, code);
    std::string out = console.Output();
    // A console run explains the refusal in its output and ends with 1, while the service run
    // below reports it as exit code 106.
    EXPECT_NE(std::string::npos, out.find("Product configuration file is invalid.")) << out;

    NotifyListener manager(home.File("notify.sock"));
    ServerProcess service;
    ASSERT_TRUE(service.Start(home.Path(), {}, manager.Address()));
    ASSERT_TRUE(service.Wait(10000, &code));
    EXPECT_EQ(106, code);
    // The process has already ended, so a short wait is enough to show that it never reported
    // itself ready.
    EXPECT_FALSE(manager.WaitFor("READY=1", 200));
}

TEST(ServerProcess, ServiceReportsReadyPausesContinuesAndStops)
{
    // One round uses a socket file and the other an abstract socket name. The same flag also
    // selects how the service is stopped at the end.
    for (bool abstractName : {false, true}) {
        TempDir home;
        int port = FreePort();
        // Abstract names are not tied to a directory, so the process id keeps parallel test runs
        // apart.
        NotifyListener manager(abstractName ? "cblsrv-test-" + std::to_string(getpid()) : home.File("notify.sock"),
                               abstractName);
        ServerProcess p;
        ASSERT_TRUE(p.Start(home.Path(), {"-control_port", std::to_string(port)}, manager.Address()));
        ASSERT_TRUE(manager.WaitFor("READY=1", kStartMs)) << p.Output();
        {
            Client c = Connect(port);
            ASSERT_TRUE(c) << "control port open once READY=1 arrived";
            QLX_ConfigObj *raw = nullptr;
            std::uint32_t session = 0;
            ASSERT_EQ(1, c->GetDebugLog(0xFFFFFFFF, 500, &session, &raw));
            Obj log(raw);
            ASSERT_TRUE(log);
            // The start-up lines are in the message log before READY=1.
            std::uint32_t size = log->GetDataSize();
            // The log is serialized and searched as raw bytes, which avoids depending on how its
            // entries are nested.
            std::vector<std::uint8_t> bytes(size);
            log->Serialize(bytes.data(), size);
            // Built from iterators, so zero bytes in the data do not cut the text short.
            std::string flat(bytes.begin(), bytes.end());
            EXPECT_NE(std::string::npos, flat.find("Initialization Completed"));
        }
        SetSmtpServer(port, "smtp.paused.test");

        const std::string profile = home.File("cblith.profile");
        // Read after the setting was changed, so a newer time later on must come from the pause.
        auto savedBefore = std::filesystem::last_write_time(profile);
        manager.Forget();
        // SIGUSR1 pauses the service and SIGUSR2 continues it.
        ASSERT_TRUE(p.Signal(SIGUSR1));
        ASSERT_TRUE(manager.WaitFor("STATUS=Paused", 10000));
        EXPECT_FALSE(PortOpen(port)) << "paused: the control port is closed";
        EXPECT_GT(std::filesystem::last_write_time(profile), savedBefore) << "paused: the configuration is saved";

        // The earlier READY=1 must not satisfy the next wait, which is meant for the message sent
        // after continuing.
        manager.Forget();
        ASSERT_TRUE(p.Signal(SIGUSR2));
        ASSERT_TRUE(manager.WaitFor("READY=1", 10000));
        {
            Client c = Connect(port);
            ASSERT_TRUE(c) << "continued: the whole start-up ran again";
            QLX_ConfigObj *raw = nullptr;
            ASSERT_EQ(1, c->GetSmtpServerSetup(&raw));
            Obj setup(raw);
            EXPECT_EQ("smtp.paused.test", Text(setup.get(), "SMTP Server"));
        }

        // The service stops on the manager's stop, and also when a client
        // ends the main loop with StopServer.
        if (abstractName) {
            // Ends this round from the client side. Either way the manager must see STOPPING=1 and
            // the exit code must be 0.
            Client c = Connect(port);
            ASSERT_TRUE(c);
            EXPECT_EQ(1, c->StopServer());
        } else {
            ASSERT_TRUE(p.Signal(SIGTERM));
        }
        EXPECT_TRUE(manager.WaitFor("STOPPING=1", 10000));
        int code = -1;
        ASSERT_TRUE(p.Wait(10000, &code));
        EXPECT_EQ(0, code);
    }
}

TEST(ServerProcess, TakenControlPortFailsTheStartWithItsReason)
{
    // An IPv6-only holder leaves IPv4 free: the server must not start on
    // half of its port either.
    for (int v6only : {0, 1}) {
        int fd = socket(AF_INET6, SOCK_STREAM, 0);
        // Has to be set before bind. With 0 the holder covers IPv4 as well, with 1 it takes the
        // IPv6 side alone.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only));
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        // Port 0 lets the kernel choose a free port; getsockname below reads back which one it
        // was.
        a.sin6_port = 0;
        ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
        ASSERT_EQ(0, listen(fd, 4));
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        // The port is stored in network byte order and has to be converted before it is printed as
        // an argument.
        const std::string port = std::to_string(ntohs(a.sin6_port));
        {
            TempDir home;
            ServerProcess p;
            ASSERT_TRUE(p.Start(home.Path(), {"-console", "-control_port", port}));
            int code = -1;
            ASSERT_TRUE(p.Wait(15000, &code)) << v6only;
            EXPECT_EQ(1, code) << v6only;
            EXPECT_NE(std::string::npos, p.Output().find("Cannot listen on port " + port + " - Address already in use"))
                << p.Output();
            // On Linux 98 is EADDRINUSE, the same error that the line before gives as text.
            EXPECT_NE(std::string::npos, p.Output().find("Cannot start server on port " + port + " (ERR:98)"))
                << p.Output();
            EXPECT_EQ(std::string::npos, p.Output().find("Initialization Completed")) << p.Output();
        }
        {
            TempDir home;
            NotifyListener manager(home.File("notify.sock"));
            ServerProcess p;
            ASSERT_TRUE(p.Start(home.Path(), {"-control_port", port}, manager.Address()));
            int code = -1;
            ASSERT_TRUE(p.Wait(15000, &code)) << v6only;
            // Differs from the 106 of a refused configuration, so the manager can tell the two
            // failures apart.
            EXPECT_EQ(103, code) << "the start-up sequence failed on the controller thread " << v6only;
            EXPECT_FALSE(manager.WaitFor("READY=1", 100)) << v6only;
        }
        close(fd);
    }
}

TEST(ServerProcess, EveryRequestBeforeLoginIsRefused)
{
    ConsoleServer s;
    ASSERT_TRUE(s.Start()) << s.proc.Output();
    // The false leaves out the login, so the connection is open but not authenticated.
    Client c = Connect(s.port, false);
    ASSERT_TRUE(c);
    std::uint32_t u = 0;
    char text[256];
    QLX_ConfigObj *raw = nullptr;
    EXPECT_EQ(0, c->GetStatus(&u));
    EXPECT_EQ(0, c->GetServerInfo(text, text, &u, &u, text));
    EXPECT_EQ(0, c->GetCommandCount(&u));
    EXPECT_EQ(0, c->AddCommand("Sneaky", 2, &u));
    EXPECT_EQ(0, c->GetUserConfig(&raw));
    // A refused request must not hand out an object either.
    EXPECT_EQ(nullptr, raw);
    EXPECT_EQ(0, c->StopServer());

    // Starts at 9, so a 0 afterwards must have been written by the call.
    std::uint32_t ok = 9, r1 = 0;
    // The call itself succeeds with 1 even though the password is wrong; the refusal is in ok.
    ASSERT_EQ(1, c->Login("testhost", "admin", "wrong password", &ok, &r1, text));
    EXPECT_EQ(0u, ok);
    EXPECT_EQ(0, c->GetStatus(&u)) << "a failed login does not log in";

    EXPECT_TRUE(s.proc.WaitForOutput("Cobalith Server authentication failed.", 2000));
    EXPECT_TRUE(s.proc.WaitForOutput("Please, login with a valid user name and password.", 2000));
    // Must come before the successful login below. The search is case-sensitive, so "Disconnected"
    // would not match.
    EXPECT_EQ(std::string::npos, s.proc.Output().find("Connected")) << "no connect line without a login";
    EXPECT_TRUE(s.proc.Running()) << "StopServer before login must not stop the server";

    // The same connection may still log in; the client's texts cannot
    // forge log lines.
    ASSERT_EQ(1, c->Login("test\nhost", "admin", "tulip", &ok, &r1, text));
    EXPECT_EQ(1u, ok);
    // The line break in the host name is logged as "?", which keeps the entry on one line.
    EXPECT_TRUE(s.proc.WaitForOutput("admin@test?host - Connected", 2000)) << s.proc.Output();
    EXPECT_EQ(1, c->GetStatus(&u));
    EXPECT_EQ(1u, u);

    // A later failed login logs the connection out again.
    c->Login("testhost", "admin", "not it", &ok, &r1, text);
    EXPECT_EQ(0u, ok);
    // The same request succeeded a moment ago, so a 0 here shows that the failed login ended the
    // earlier one.
    EXPECT_EQ(0, c->GetStatus(&u));
}

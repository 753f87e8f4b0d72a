// The controller in-process: option parsing, loading with a corrupt
// profile, and a restart request carried out by the main loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SrvClient.h"
#include "SrvHarness.h"
#include "common/base/QLX_Report.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "server/QLX_CobalithAgent.h"
#include "server/QLX_CobalithCtrl.h"
#include "server/QLX_CobalithFact.h"
#include "common/base/QLX_Version.h"

using namespace srvtest;

namespace {

// Collects every report while it lives.
class ReportLog {
public:
    ReportLog() { QLX_SetErrorCallback(&ReportLog::Add, this); }
    ~ReportLog() { QLX_SetErrorCallback(nullptr, nullptr); }
    bool Has(const std::string &text)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        for (auto &m : m_Messages)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }
    int Count(const std::string &text)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        int n = 0;
        for (auto &m : m_Messages)
            n += m.find(text) != std::string::npos;
        return n;
    }
    bool WaitFor(const std::string &text, int ms, int times = 1)
    {
        for (int waited = 0; waited < ms; waited += 20) {
            if (Count(text) >= times)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    static int Add(tagQLX_ERROR_DESCR *d, void *self)
    {
        auto *log = static_cast<ReportLog *>(self);
        std::lock_guard<std::mutex> hold(log->m_Lock);
        log->m_Messages.emplace_back(d->Message);
        return 1;
    }
    std::mutex m_Lock;
    std::vector<std::string> m_Messages;
};

// COBALITH_HOME points at a fresh directory for the test's lifetime.
class HomeScope {
public:
    HomeScope()
    {
        const char *old = std::getenv("COBALITH_HOME");
        m_Old = old ? old : "";
        m_HadOld = old != nullptr;
        setenv("COBALITH_HOME", m_Home.Path().c_str(), 1);
    }
    ~HomeScope()
    {
        if (m_HadOld)
            setenv("COBALITH_HOME", m_Old.c_str(), 1);
        else
            unsetenv("COBALITH_HOME");
    }
    const TempDir &Home() const { return m_Home; }

private:
    TempDir m_Home;
    std::string m_Old;
    bool m_HadOld = false;
};

std::uint32_t InitWith(QLX_CobalithCtrl &ctrl, std::vector<std::string> args)
{
    args.insert(args.begin(), "cblsrv");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    std::uint32_t status = 0;
    return ctrl.Init(static_cast<int>(argv.size()), argv.data(), &status) ? 0 : status;
}

std::string Option(QLX_CobalithCtrl &ctrl, const char *name)
{
    char buf[1024];
    return ctrl.GetParams()->GetField(name, buf, sizeof(buf)) ? buf : "<missing>";
}

} // namespace

TEST(Controller, CommandLineBecomesParams)
{
    HomeScope home;
    struct Case {
        std::vector<std::string> args;
        std::uint32_t status;
        const char *option;
        const char *value;
    };
    const std::vector<Case> cases = {
        {{"-console"}, 0, "console", ""},
        {{"-conf_name", "two", "words"}, 0, "conf_name", "two words"},
        {{"-retries", "1", "-retries", "2"}, 0, "retries", "1 2"},
        {{"-control_port", "1", "-control_port", "2"}, 104, nullptr, nullptr},
        {{"stray", "-console"}, 104, nullptr, nullptr},
        {{"-Conf_name", "x"}, 0, "Conf_name", "x"},
        {{"-web_access_port", std::string(1100, 'p')}, 104, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        QLX_CobalithCtrl ctrl;
        ASSERT_EQ(1u, ctrl.IsValid());
        EXPECT_EQ(c.status, InitWith(ctrl, c.args)) << c.args[0];
        if (c.option) {
            EXPECT_EQ(c.value, Option(ctrl, c.option)) << c.args[0];
        }
    }
    QLX_CobalithCtrl named;
    EXPECT_EQ(0u, InitWith(named, {"-conf_name", "other"}));
    EXPECT_TRUE(FileExists(home.Home().File("other.xml")));
}

TEST(Controller, FactoryGivesOneAgentPerIdAndReportsUnknownIds)
{
    HomeScope home;
    QLX_CobalithCtrl ctrl;
    ASSERT_EQ(0u, InitWith(ctrl, {"-console"}));
    QLX_CobalithFact fact(ctrl.GetProductConfig(), ctrl.GetUserConfig(), ctrl.GetDebugLog(), &ctrl);
    ASSERT_EQ(1u, fact.IsValid());
    ReportLog log;
    QLX_CobalithAgent *one = fact.CreateAgent(1), *two = fact.CreateAgent(2);
    ASSERT_TRUE(one && two);
    EXPECT_NE(one, two);
    EXPECT_EQ(one, fact.GetAgent(1));
    EXPECT_EQ(two, fact.GetAgent(2));
    EXPECT_EQ(1, fact.DeleteAgent(1));
    EXPECT_EQ(nullptr, fact.GetAgent(1));
    EXPECT_TRUE(log.Has("Invalid agent Id - 1"));
    EXPECT_EQ(0, fact.DeleteAgent(1));
    EXPECT_EQ(2, log.Count("Invalid agent Id - 1"));
    EXPECT_EQ(two, fact.GetAgent(2));
    EXPECT_EQ(1u, fact.GetAgentCount());
}

TEST(Controller, CorruptProfileIsKeptAsideAndReplacedByDefaults)
{
    HomeScope home;
    {
        QLX_CobalithCtrl first;
        ASSERT_EQ(0u, InitWith(first, {}));
        ASSERT_EQ(1, first.GetUserConfig()->SaveConfig());
    }
    ASSERT_TRUE(FileExists(home.Home().File("cblith.profile")));
    WriteFile(home.Home().File("cblith.profile"), "not a profile at all");

    ReportLog log;
    QLX_CobalithCtrl ctrl;
    EXPECT_EQ(0u, InitWith(ctrl, {}));
    EXPECT_TRUE(log.Has("User configuration file is corrupted."));
    bool keptAside = false;
    if (DIR *d = opendir(home.Home().Path().c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind("cblith.profile.corrupt-", 0) == 0)
                keptAside = true;
        closedir(d);
    }
    EXPECT_TRUE(keptAside);
    EXPECT_STREQ("admin", ctrl.GetUserConfig()->GetServerUserName());
}

namespace {

// A controller whose main loop runs on a thread of the test, listening on a
// free port of a fresh configuration root.
struct LiveController {
    HomeScope home;
    ReportLog log;
    QLX_CobalithCtrl ctrl;
    int port = FreePort();
    std::atomic<int> result{-1};
    std::thread loop;

    bool Start()
    {
        if (InitWith(ctrl, {"-control_port", std::to_string(port), "-web_access_port", std::to_string(FreePort())}) != 0)
            return false;
        loop = std::thread([this] { result = ctrl.RunLoop(); });
        return log.WaitFor("Initialization Completed", 10000);
    }
    // Waits for the loop's end; its result.
    int Join()
    {
        if (loop.joinable())
            loop.join();
        return result.load();
    }
    ~LiveController()
    {
        if (loop.joinable()) {
            if (Client c = Connect(port))
                c->StopServer();
            loop.join();
        }
    }
};

} // namespace

TEST(Controller, RestartRequestRunsTheStartSequenceAgain)
{
    LiveController live;
    ASSERT_TRUE(live.Start());
    live.ctrl.SetRestartRequest(1);
    ASSERT_TRUE(live.log.WaitFor("------------ SERVER RESTART COMMAND ------------", 3000));
    // The whole start sequence runs again from the configuration in memory.
    ASSERT_TRUE(live.log.WaitFor("Initialization Completed", 10000, 2));
    EXPECT_EQ(2, live.log.Count("v" QLX_VERSION_STRING " Started on - "));
    // The web interface is restarted with the rest.
    EXPECT_EQ(2, live.log.Count("Web Interface Started on - "));
    Client c = Connect(live.port);
    ASSERT_TRUE(c) << "the new listener serves";
    EXPECT_EQ(1, c->StopServer());
    EXPECT_EQ(1, live.Join());
    EXPECT_FALSE(PortOpen(live.port));
}

TEST(Controller, StopRequestDuringARestartIsNotLost)
{
    LiveController live;
    ASSERT_TRUE(live.Start());
    Client c = Connect(live.port);
    ASSERT_TRUE(c);
    live.ctrl.SetRestartRequest(1);
    ASSERT_TRUE(live.log.WaitFor("------------ SERVER RESTART COMMAND ------------", 3000));
    // The old server still answers during the restart's pause.
    EXPECT_EQ(1, c->StopServer());
    EXPECT_EQ(1, live.Join());
    EXPECT_FALSE(PortOpen(live.port));
}

TEST(Controller, StatusReportGoesOutWithItsPdfWhichIsThenRemoved)
{
    HomeScope home;
    TempDir sinkDir, reports;
    ServerProcess sink;
    ASSERT_TRUE(sink.StartProgram("/usr/bin/python3",
                                  {std::string(CBL_SOURCE_DIR) + "/tests/server/smtp_sink.py", "store",
                                   sinkDir.Path()},
                                  sinkDir.Path()));
    int smtpPort = 0;
    for (int i = 0; i < 300 && !smtpPort; ++i) {
        if (FileExists(sinkDir.File("port")))
            smtpPort = std::atoi(ReadFile(sinkDir.File("port")).c_str());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(0, smtpPort) << ReadFile(sinkDir.File("output.txt"));

    QLX_CobalithCtrl ctrl;
    ASSERT_EQ(0u, InitWith(ctrl, {}));
    QLX_SyncConfigUser *user = ctrl.GetUserConfig();
    // E-mail off: nothing to do, and nothing is sent.
    user->SetEnableEmail(0);
    EXPECT_EQ(1, ctrl.SendStatusReport());

    user->SetEnableEmail(1);
    user->SetEmailServer("127.0.0.1");
    user->SetEmailServerPort(static_cast<std::uint16_t>(smtpPort));
    user->SetEmailLogin(0);
    user->SetEmailSecureConnect(0);
    user->SetEmailAddress("cobalith@example.test");
    user->SetStatusNotificationsAddress("ops@example.test");
    user->SetReportsDirectory(reports.Path().c_str());
    ASSERT_EQ(1, ctrl.SendStatusReport());

    std::string mail;
    for (int i = 0; i < 300 && mail.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (FileExists(sinkDir.File("mail001.eml")))
            mail = ReadFile(sinkDir.File("mail001.eml"));
    }
    ASSERT_FALSE(mail.empty()) << "no status report mail";
    EXPECT_NE(std::string::npos, mail.find(std::string("Cobalith Status Notification - ") + ctrl.GetHostName()));
    EXPECT_NE(std::string::npos, mail.find("ops@example.test"));
    EXPECT_NE(std::string::npos, mail.find(".pdf"));
    // The attachment is removed once the mail is done with.
    bool pdfLeft = true;
    for (int i = 0; i < 100 && pdfLeft; ++i) {
        pdfLeft = false;
        if (DIR *d = opendir(reports.Path().c_str())) {
            while (dirent *e = readdir(d))
                pdfLeft |= std::string(e->d_name).find(".pdf") != std::string::npos;
            closedir(d);
        }
        if (pdfLeft)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(pdfLeft);
    EXPECT_FALSE(FileExists(sinkDir.File("mail002.eml")));
}

#include "platform/PlatSmtp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/PlatDir.h"
#include "platform/PlatTime.h"
#include "platform/TestTempDir.h"

extern char **environ;

namespace {

// A loopback socket bound to a free port; listening when asked (never
// accepting), else closed again so the port is free for a server.
struct Loopback {
    int Fd = -1;
    std::uint16_t Port = 0;
    explicit Loopback(bool listenOnIt)
    {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(Fd, reinterpret_cast<sockaddr *>(&a), &len);
        Port = ntohs(a.sin_port);
        if (listenOnIt) {
            ::listen(Fd, 4);
        } else {
            ::close(Fd);
            Fd = -1;
        }
    }
    ~Loopback()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// aiosmtpd on loopback saving every message into a maildir.
class SmtpServer {
public:
    explicit SmtpServer(const std::string &maildir)
    {
        Loopback free(false);
        m_Port = free.Port;
        std::string listen = "127.0.0.1:" + std::to_string(m_Port);
        const char *argv[] = {"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", listen.c_str(),
                              "-c", "aiosmtpd.handlers.Mailbox", maildir.c_str(), nullptr};
        if (::posix_spawn(&m_Pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
            m_Pid = -1;
    }
    ~SmtpServer()
    {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            int status = 0;
            ::waitpid(m_Pid, &status, 0);
        }
    }
    // Waits until the server answers (at most about 10 s).
    bool WaitReady() const
    {
        PlatSmtpServer s = Server();
        s.ConnectTimeoutMs = 500;
        for (int i = 0; i < 100; ++i) {
            std::string error;
            if (PlatSmtpProbe(s, error))
                return true;
            PlatSleepMs(100);
        }
        return false;
    }
    PlatSmtpServer Server() const
    {
        PlatSmtpServer s;
        s.Host = "127.0.0.1";
        s.Port = m_Port;
        s.ConnectTimeoutMs = 3000;
        s.TotalTimeoutMs = 10000;
        return s;
    }

private:
    pid_t m_Pid = -1;
    std::uint16_t m_Port = 0;
};

std::vector<std::string> Delivered(const std::string &maildir)
{
    std::vector<std::string> out;
    std::vector<PlatDirEntry> v;
    if (PlatListDir((maildir + "/new").c_str(), v, nullptr, true))
        for (const auto &e : v)
            out.push_back(TestTempDir::Read(maildir + "/new/" + e.Name));
    return out;
}

TEST(PlatSmtp, SendsHtmlMailWithAttachmentAndStripsHeaderInjection)
{
    TestTempDir dir;
    std::string maildir = dir / "mail";
    SmtpServer server(maildir);
    ASSERT_TRUE(server.WaitReady());
    std::string pdf = dir.Write("Status Report.pdf", "%PDF-1.4 fake report");

    PlatMailMessage m;
    m.From = "Cobalith <cbl@example.org>";
    m.To = {"ops@example.org", "Second <two@example.org>"};
    m.Subject = "Status\r\nBcc: evil@example.org";
    m.Body = "<html><body>All commands completed</body></html>";
    m.Html = true;
    m.Attachments.push_back({pdf, "", "application/pdf"});
    std::string error;
    ASSERT_TRUE(PlatSmtpSend(server.Server(), m, error)) << error;

    auto mails = Delivered(maildir);
    ASSERT_EQ(mails.size(), 1u);
    const std::string &mail = mails[0];
    EXPECT_NE(mail.find("Subject: StatusBcc: evil@example.org"), std::string::npos);
    EXPECT_EQ(mail.find("\nBcc:"), std::string::npos);
    EXPECT_NE(mail.find("To: ops@example.org, Second <two@example.org>"), std::string::npos);
    EXPECT_NE(mail.find("text/html"), std::string::npos);
    EXPECT_NE(mail.find("All commands completed"), std::string::npos);
    EXPECT_NE(mail.find("filename=\"Status Report.pdf\""), std::string::npos);
    EXPECT_NE(mail.find("JVBERi0xLjQgZmFrZSByZXBvcnQ="), std::string::npos);  // the PDF, base64

    // STARTTLS required, but this server offers none: refused, nothing sent.
    PlatSmtpServer tls = server.Server();
    tls.Mode = PLAT_SMTP_STARTTLS;
    m.Attachments.clear();
    EXPECT_FALSE(PlatSmtpSend(tls, m, error));
    EXPECT_FALSE(error.empty());
    // A missing attachment fails the send.
    m.Attachments.push_back({dir / "missing.pdf", "", ""});
    EXPECT_FALSE(PlatSmtpSend(server.Server(), m, error));
    EXPECT_EQ(Delivered(maildir).size(), 1u);
}

TEST(PlatSmtp, RefusedAndSilentServersFailWithinTheirTimeOuts)
{
    PlatMailMessage m;
    m.From = "a@example.org";
    m.To = {"b@example.org"};
    m.Subject = "x";
    m.Body = "x";
    std::string error;

    Loopback closed(false);
    PlatSmtpServer s;
    s.Host = "127.0.0.1";
    s.Port = closed.Port;
    s.ConnectTimeoutMs = 1000;
    s.TotalTimeoutMs = 1000;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(PlatSmtpSend(s, m, error));
    EXPECT_FALSE(PlatSmtpProbe(s, error));
    EXPECT_FALSE(error.empty());

    // Accepts the connection but never greets: the total time-out ends it.
    Loopback silent(true);
    s.Port = silent.Port;
    EXPECT_FALSE(PlatSmtpSend(s, m, error));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

} // namespace

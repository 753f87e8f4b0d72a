#pragma once
// Test fixtures for mail: a free loopback port, a silent listener and a
// real SMTP server (aiosmtpd) that saves each message into a maildir.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/PlatDir.h"
#include "platform/PlatSmtp.h"
#include "platform/PlatTime.h"
#include "platform/TestTempDir.h"

extern char **environ;

namespace testsmtp {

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

inline std::vector<std::string> Delivered(const std::string &maildir)
{
    std::vector<std::string> out;
    std::vector<PlatDirEntry> v;
    if (PlatListDir((maildir + "/new").c_str(), v, nullptr, true))
        for (const auto &e : v)
            out.push_back(TestTempDir::Read(maildir + "/new/" + e.Name));
    return out;
}

} // namespace testsmtp

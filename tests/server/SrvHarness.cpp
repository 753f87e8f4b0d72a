/*
 * Runs a server or helper program as a child process and lets a test observe it from outside,
 * through its log file, its exit status, /proc and the notify socket. Start and StartProgram both
 * go through Spawn and record the pid and log path that the other ServerProcess methods rely on.
 * The pid and the reaped flag are shared state: once Wait or Running has collected the exit,
 * signalling and waiting stop. Waiting is done by polling against a steady-clock deadline.
 */
#include "SrvHarness.h"
#include "platform/TestLoopback.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace srvtest {

TempDir::TempDir()
{
    char tmpl[] = "/tmp/cblsrv-test-XXXXXX";
    const char *p = mkdtemp(tmpl);
    m_Path = p ? p : "/tmp";
    chmod(m_Path.c_str(), 0700);
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The constructor falls back to /tmp itself when mkdtemp fails, and that shared directory must
    // not be deleted.
    if (m_Path != "/tmp")
        std::filesystem::remove_all(m_Path, ec);
}

int FreePort()
{
    return FreeLoopbackPort();
}

bool PortOpen(int port)
{
    int fd = ConnectLoopbackV4(static_cast<unsigned short>(port));
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool FileExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

ServerProcess::~ServerProcess()
{
    // After reaping, the kernel may give the pid to an unrelated process, so the kill is limited
    // to a child not yet collected. The waitpid afterwards keeps the killed child from staying a
    // zombie.
    if (m_Pid > 0 && !m_Reaped) {
        kill(m_Pid, SIGKILL);
        int st;
        waitpid(m_Pid, &st, 0);
    }
}

namespace {

pid_t Spawn(const std::string &exe, const std::vector<std::string> &args, const std::string &logPath,
            const std::string &home, const std::string &notifySocket)
{
    std::vector<std::string> argvS{exe};
    argvS.insert(argvS.end(), args.begin(), args.end());
    // These pointers refer to the strings inside argvS, so argvS must be complete before this loop
    // and outlive the posix_spawn call. Adding a string later could reallocate the vector and
    // leave them dangling. The same holds for envS and envp.
    std::vector<char *> argv;
    for (auto &s : argvS)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<std::string> envS;
    for (char **e = environ; *e; ++e) {
        // Inherited values are dropped so that the child sees just what the caller passed, even
        // when the test run itself has them set. Both prefixes are 14 characters long, counting
        // the equals sign.
        if (!std::strncmp(*e, "COBALITH_HOME=", 14) || !std::strncmp(*e, "NOTIFY_SOCKET=", 14))
            continue;
        envS.push_back(*e);
    }
    if (!home.empty())
        envS.push_back("COBALITH_HOME=" + home);
    if (!notifySocket.empty())
        envS.push_back("NOTIFY_SOCKET=" + notifySocket);
    std::vector<char *> envp;
    for (auto &s : envS)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open of descriptor 1. Duplicating it gives both streams one file offset, so
    // errors and normal output do not overwrite each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none;
    sigemptyset(&none);
    // A signal mask survives exec. With an empty one the child can receive SIGTERM even if the
    // spawning thread has it blocked.
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, &at, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    return rc == 0 ? pid : -1;
}

} // namespace

bool ServerProcess::Start(const std::string &home, const std::vector<std::string> &args,
                          const std::string &notifySocket)
{
    m_LogPath = home + "/cblsrv-output.txt";
    // The web interface is on by default: a test server takes a free port
    // for it unless the test names one.
    std::vector<std::string> all = args;
    if (std::find(all.begin(), all.end(), "-web_access_port") == all.end()) {
        all.push_back("-web_access_port");
        all.push_back(std::to_string(FreePort()));
    }
    m_Pid = Spawn(std::string(CBL_BINARY_DIR) + "/cblsrv", all, m_LogPath, home, notifySocket);
    m_Reaped = false;
    return m_Pid > 0;
}

bool ServerProcess::StartProgram(const std::string &exe, const std::vector<std::string> &args,
                                 const std::string &dir)
{
    m_LogPath = dir + "/output.txt";
    m_Pid = Spawn(exe, args, m_LogPath, "", "");
    m_Reaped = false;
    return m_Pid > 0;
}

bool ServerProcess::Signal(int sig)
{
    return m_Pid > 0 && !m_Reaped && kill(m_Pid, sig) == 0;
}

bool ServerProcess::Wait(int ms, int *exitCode)
{
    if (m_Pid <= 0 || m_Reaped)
        return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int st = 0;
        // WNOHANG keeps control here so the deadline can be checked. The check comes after this
        // call, so a wait of 0 ms still notices a child that has already exited.
        pid_t r = waitpid(m_Pid, &st, WNOHANG);
        if (r == m_Pid) {
            m_Reaped = true;
            // A normal exit with 3 gives 3, while death by SIGKILL (9) gives 128 + 9 = 137.
            if (exitCode)
                *exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ServerProcess::Running()
{
    if (m_Pid <= 0 || m_Reaped)
        return false;
    int st;
    // This collects the exit status for good, so a later Wait returns false and reports no exit
    // code.
    if (waitpid(m_Pid, &st, WNOHANG) == m_Pid) {
        m_Reaped = true;
        return false;
    }
    return true;
}

std::string ServerProcess::Output() const
{
    return ReadFile(m_LogPath);
}

bool ServerProcess::WaitForOutput(const std::string &text, int ms) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The whole log is read again on each round, so text written before the call counts too. Spawn
    // truncates the log, which keeps output of an earlier run in the same directory from matching.
    while (Output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int ServerProcess::ThreadCount() const
{
    std::string st = ReadFile("/proc/" + std::to_string(m_Pid) + "/status");
    auto pos = st.find("Threads:");
    if (pos == std::string::npos)
        return 0;
    return std::atoi(st.c_str() + pos + 8);
}

bool ConsoleServer::Start(const std::vector<std::string> &extra, int ms)
{
    std::vector<std::string> args{"-console", "-control_port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    return proc.Start(home.Path(), args) && proc.WaitForOutput("Initialization Completed", ms);
}

NotifyListener::NotifyListener(const std::string &path, bool abstractName) : m_Path(path)
{
    m_Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    socklen_t len;
    if (abstractName) {
        a.sun_path[0] = '\0';
        std::memcpy(a.sun_path + 1, path.c_str(), path.size());
        // An abstract name starts with a zero byte and has no terminator, so the length must end
        // exactly at its last character. For a name of 5 characters that is the path offset + 1 +
        // 5; a longer length would bind a different name.
        len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        // The @ is the usual NOTIFY_SOCKET spelling for the leading zero byte. Clearing m_Path
        // tells the destructor that there is no file to unlink.
        m_Address = "@" + path;
        m_Path.clear();
    } else {
        std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
        len = sizeof(a);
        m_Address = path;
        // A socket file left at this path would make bind fail with an address in use.
        unlink(path.c_str());
    }
    bind(m_Fd, reinterpret_cast<sockaddr *>(&a), len);
}

NotifyListener::~NotifyListener()
{
    if (m_Fd >= 0)
        close(m_Fd);
    if (!m_Path.empty())
        unlink(m_Path.c_str());
}

bool NotifyListener::WaitFor(const std::string &text, int ms)
{
    // A datagram read while waiting for some other text is kept in m_Seen, so it is looked up
    // before the socket is polled. Call Forget first to match new reports.
    for (auto &s : m_Seen)
        if (s.find(text) != std::string::npos)
            return true;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{m_Fd, POLLIN, 0};
        // A timeout or an interrupted poll returns to the top, where the remaining time is
        // computed again.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        ssize_t n = recv(m_Fd, buf, sizeof(buf), 0);
        if (n <= 0)
            continue;
        m_Seen.emplace_back(buf, static_cast<size_t>(n));
        if (m_Seen.back().find(text) != std::string::npos)
            return true;
    }
}

} // namespace srvtest

#pragma once
// Test harness: runs the real cblsrv on loopback in a temporary
// configuration root and listens as the service manager would.
#include <cstdint>
#include <string>
#include <vector>

namespace srvtest {

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const { return m_Path; }
    std::string File(const std::string &name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// True when something accepts connections on 127.0.0.1:port.
bool PortOpen(int port);

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);
bool FileExists(const std::string &path);

// One cblsrv process (or a helper program). Its standard output and error
// go to a file in the configuration root; it is killed by its id when the
// object goes away.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts build/cblsrv with args (argv[1] on) and COBALITH_HOME=home.
    // notifySocket non-empty sets NOTIFY_SOCKET, otherwise it is removed.
    bool Start(const std::string &home, const std::vector<std::string> &args,
               const std::string &notifySocket = "");
    // Starts any program the same way (output into dir/output.txt).
    bool StartProgram(const std::string &exe, const std::vector<std::string> &args, const std::string &dir);
    int Pid() const { return m_Pid; }
    bool Signal(int sig);
    // Waits up to ms for the exit; true with the exit code (or 128+signal).
    bool Wait(int ms, int *exitCode);
    bool Running();
    std::string Output() const;
    // Waits until text appears in the output.
    bool WaitForOutput(const std::string &text, int ms) const;
    // Threads of the process now (0 when it is gone).
    int ThreadCount() const;

private:
    int m_Pid = -1;
    bool m_Reaped = false;
    std::string m_LogPath;
};

// A cblsrv -console on a free control port in a temporary configuration root.
struct ConsoleServer {
    TempDir home;
    int port = FreePort();
    ServerProcess proc;

    // Starts it with extra arguments and waits for "Initialization Completed".
    bool Start(const std::vector<std::string> &extra = {}, int ms = 15000);
};

// A datagram socket that stands in for the service manager's NOTIFY_SOCKET.
class NotifyListener {
public:
    explicit NotifyListener(const std::string &path, bool abstractName = false);
    ~NotifyListener();
    NotifyListener(const NotifyListener &) = delete;
    NotifyListener &operator=(const NotifyListener &) = delete;
    // The value to put into NOTIFY_SOCKET.
    const std::string &Address() const { return m_Address; }
    // Waits up to ms for a datagram that contains text; collects all seen.
    bool WaitFor(const std::string &text, int ms);
    const std::vector<std::string> &Seen() const { return m_Seen; }
    // Forgets what was seen, so the next WaitFor looks at new reports only.
    void Forget() { m_Seen.clear(); }

private:
    int m_Fd = -1;
    std::string m_Path;
    std::string m_Address;
    std::vector<std::string> m_Seen;
};

} // namespace srvtest

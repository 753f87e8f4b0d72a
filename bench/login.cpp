// Login latency against a real cblsrv on loopback: the command-line utility
// called again and again (one process, one login each, as a script would
// call it), and in this process a first login and repeated ones on fresh
// connections.
// Usage: bench_login [runs, default 20] [cblsrv-path] [cobalith-path] [work-dir]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/config/QLX_DefaultLogin.h"
#include "common/net/QLX_CobalithInterface.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"
#include "platform/PlatSocket.h"

namespace {

// Listening on port 0 makes the system pick a free port, which is read back and handed to the
// server. Returns 0 if listening fails.
int FreePort()
{
    PlatSocket probe;
    int err = 0;
    if (!probe.Listen(0, true, &err))
        return 0;
    return probe.GetLocalPort();
}

double Ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Takes its own copy to sort. For an even count the median is the upper middle value, so 20 runs
// report the eleventh smallest. An empty set prints nothing, which is how the repeated logins drop
// out when the first one failed.
void Report(const char *what, std::vector<double> v)
{
    if (v.empty())
        return;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v)
        sum += x;
    std::printf("%-34s median %7.1f ms, mean %7.1f ms, min %7.1f ms (%zu runs)\n", what, v[v.size() / 2],
                sum / v.size(), v.front(), v.size());
}

// Connects and logs in with the shipped login; the time of both, or -1.
double TimedLogin(int port)
{
    // Started before the interface object is built, so its construction counts; its destruction
    // does not, since the result is computed first.
    auto t0 = std::chrono::steady_clock::now();
    QLX_CobalithInterface c;
    std::uint32_t err = 0, flag = 0, r1 = 0;
    char r2[256];
    if (!c.Connect("127.0.0.1", static_cast<std::uint16_t>(port), 2000, &err) ||
        !c.Login("bench", QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, &flag, &r1, r2) || !flag)
        return -1;
    return Ms(t0);
}

} // namespace

int main(int argc, char **argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    std::string self = argv[0];
    // Finds the other binaries next to this one: "build/bench/bench_login" gives "build/bench/".
    // Without a slash, rfind returns npos, adding 1 wraps to 0, and the paths become relative to
    // the current directory.
    std::string dir = self.substr(0, self.rfind('/') + 1);
    std::string cblsrv = argc > 2 ? argv[2] : dir + "../cblsrv";
    std::string cobalith = argc > 3 ? argv[3] : dir + "../cobalith";
    std::string work = argc > 4 ? argv[4] : "/tmp/cbl-bench-login";
    // The work directory is deleted whole here and again at the end, so an existing one given as
    // an argument loses its contents. A console.txt from an earlier run would otherwise make the
    // wait below end too soon.
    PlatRemoveTree(work.c_str(), nullptr);
    PlatMakeDirs(work.c_str(), 0700, nullptr);
    int port = FreePort();
    std::string pidFile = work + "/cblsrv.pid";
    // The shell puts the server in the background and returns at once; $! is that job's process
    // id, kept in a file because std::system does not report it.
    std::system(("COBALITH_HOME=" + work + " " + cblsrv + " -console -control_port " + std::to_string(port) +
                 " -web_access_port 0 </dev/null >" + work + "/console.txt 2>&1 & echo $! > " + pidFile)
                    .c_str());
    bool up = false;
    // Reads the console file afresh every 100 ms, for at most 150 tries or about 15 s.
    for (int i = 0; i < 150 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string text;
        up = PlatReadWholeFile((work + "/console.txt").c_str(), text, nullptr) &&
             text.find("Initialization Completed") != std::string::npos;
    }
    // A server of another protocol version still times the utility.
    double first = up ? TimedLogin(port) : -1;
    if (!up) {
        std::fprintf(stderr, "the server did not start (%s)\n", cblsrv.c_str());
    } else {
        std::vector<double> again, utility;
        // Skipped when the first login returned -1; the utility below is timed either way.
        for (int i = 0; i < runs && first >= 0; ++i)
            again.push_back(TimedLogin(port));
        std::string cmd = "COBALITH_HOME=" + work + " " + cobalith + " -port " + std::to_string(port) +
                          " -show_commands >/dev/null 2>&1";
        for (int i = 0; i < runs; ++i) {
            // Includes starting the shell and the utility's process, the full cost a script pays
            // per call.
            auto t0 = std::chrono::steady_clock::now();
            if (std::system(cmd.c_str()) != 0)
                std::fprintf(stderr, "the utility failed\n");
            utility.push_back(Ms(t0));
        }
        if (first >= 0)
            std::printf("first login in this process:       %7.1f ms\n", first);
        Report("login on a new connection:", again);
        Report("utility call (-show_commands):", utility);
    }
    std::string pid;
    PlatReadWholeFile(pidFile.c_str(), pid, nullptr);
    // echo ends the id with a newline, which would split the kill command below into two shell
    // lines.
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    // Asks the server to end, allows half a second, then forces it. Errors are hidden because the
    // process is normally gone by the second kill.
    if (!pid.empty())
        std::system(("kill " + pid + " 2>/dev/null; sleep 0.5; kill -9 " + pid + " 2>/dev/null").c_str());
    PlatRemoveTree(work.c_str(), nullptr);
    // The exit status tells whether the server started; failed logins or utility calls do not
    // change it.
    return up ? 0 : 1;
}

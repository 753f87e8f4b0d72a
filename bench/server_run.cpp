// Periodic runs as a user meets them: started through a real cblsrv and
// waited for until the command's status is no longer active, next to
// rsync -a on the same tree (alternating, three rounds, medians, each after
// a sync); and how soon a one-file command is seen idle after its start
// returns. Usage: bench_server_run [parent directory, default /tmp]
// [cblsrv path] — a work directory of its own is made below the parent and
// removed at the end.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTree.h"
#include "common/base/QLX_Time.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/net/QLX_CobalithInterface.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"
#include "platform/PlatSocket.h"

namespace {

using benchtree::Median;
using benchtree::Seconds;

// Port 0 lets the kernel choose; the probe is gone when the function returns, so the server can
// take the port. 0 means that listening failed.
int FreePort()
{
    PlatSocket probe;
    int err = 0;
    return probe.Listen(0, true, &err) ? probe.GetLocalPort() : 0;
}

// For steps the benchmark cannot go on without: a non-zero status ends the whole program. For a
// command line that puts a process in the background it sees only the status of the last part, so
// a server that fails to come up is noticed by the login loop in main instead.
void Shell(const std::string &cmd)
{
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

// The states that keep RunThrough polling; every other value ends the wait.
bool Active(std::uint32_t state) { return state == 11 || state == 12 || state == 14; }

// Starts the command and returns the seconds until it is no longer active;
// *afterStart gets the seconds from the start's reply to that moment.
double RunThrough(QLX_CobalithInterface &c, const char *name, double *afterStart = nullptr)
{
    // Flushes what earlier steps left in the page cache before the clock starts, so this run does
    // not pay for their writes.
    std::system("sync");
    auto start = std::chrono::steady_clock::now();
    if (!c.StartCommand(name, 0)) {
        std::fprintf(stderr, "cannot start %s\n", name);
        std::exit(1);
    }
    // A second clock, started once the server has answered: the returned time includes the start
    // call, *afterStart does not.
    auto started = std::chrono::steady_clock::now();
    std::uint32_t state = 11, errors = 0;
    // A failed status call ends the loop just like an inactive state. The pause of 200
    // microseconds is roughly the resolution of the result, fine enough for the goal of 30 ms.
    while (c.GetCommandStatus(name, &state, &errors) && Active(state))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (afterStart)
        *afterStart = Seconds(started);
    if (errors)
        std::fprintf(stderr, "%s: %" PRIu32 " errors\n", name, errors);
    return Seconds(start);
}

} // namespace

int main(int argc, char **argv)
{
    std::string work = benchtree::MakeWorkDir(argc > 1 ? argv[1] : "/tmp", "cbl-bench-srv-");
    std::string self = argv[0];
    // The server and the command line tool are expected one directory above this program. Without
    // a slash in argv[0] the path is ../ from the current directory.
    std::string bin = self.substr(0, self.rfind('/') + 1) + "../";
    std::string cblsrv = argc > 2 ? argv[2] : bin + "cblsrv";
    std::string cobalith = bin + "cobalith";
    std::string src = work + "/src", dst = work + "/dst", rsyncDst = work + "/rsync", home = work + "/home";
    std::string one = work + "/one", oneDst = work + "/one-dst";
    // The destinations are not made here; creating them is part of the first runs.
    for (const std::string &d : {src, home, one})
        PlatMakeDirs(d.c_str(), 0700, nullptr);
    std::printf("generating the tree in %s ...\n", src.c_str());
    std::uint32_t files = 0;
    std::uint64_t total = benchtree::Generate(src, &files);
    char size[64];
    std::printf("tree: %u files, %s\n", files, QLX_FormatSize(total, size, sizeof size));
    PlatWriteFileAtomic((one + "/file.txt").c_str(), "one", 3, 0644, nullptr);

    int port = FreePort();
    std::string pidFile = work + "/cblsrv.pid";
    Shell("COBALITH_HOME=" + home + " " + cblsrv + " -console -control_port " + std::to_string(port) +
          " </dev/null >" + home + "/console.txt 2>&1 & echo $! > " + pidFile);
    QLX_CobalithInterface c;
    bool in = false;
    // Connect and login are tried together up to 100 times with 100 ms between them, since the
    // server needs a moment before it listens. in becomes true only if both calls succeed and the
    // login is accepted.
    for (int i = 0; i < 100 && !in; ++i) {
        std::uint32_t err = 0, ok = 0, r1 = 0;
        char r2[256];
        in = c.Connect("127.0.0.1", static_cast<std::uint16_t>(port), 2000, &err) &&
             c.Login("bench", QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, &ok, &r1, r2) && ok;
        if (!in)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Built once for both ways out, the failed start and the normal end. The id is read from the
    // pid file when the line runs.
    std::string stop = "kill $(cat " + pidFile + ") 2>/dev/null; sleep 0.5; kill -9 $(cat " + pidFile +
                       ") 2>/dev/null";
    if (!in) {
        std::fprintf(stderr, "the server did not start\n");
        std::system(stop.c_str());
        return 1;
    }
    std::string cli = cobalith + " -port " + std::to_string(port) + " ";
    // Only type, source and destination are given, so everything else runs with the defaults of a
    // new command.
    Shell(cli + "-add_command bench -type fsd -source " + src + " -dest " + dst + " >/dev/null");
    Shell(cli + "-add_command one -type fsd -source " + one + " -dest " + oneDst + " >/dev/null");

    std::vector<double> rsyncFirst, rsyncNone, srvFirst, srvNone;
    // The slash after src makes rsync copy the contents of the directory rather than the directory
    // itself, so its destination gets no extra src level.
    std::string rsync = "rsync -a " + src + "/ " + rsyncDst + "/";
    // Each side starts a round with its destination removed, which makes the first run a full
    // copy. The second run of the same round then finds that copy in place and has nothing new to
    // do, so the order within a round must stay.
    for (int round = 0; round < 3; ++round) {
        PlatRemoveTree(rsyncDst.c_str(), nullptr);
        rsyncFirst.push_back(benchtree::TimeShell(rsync));
        PlatRemoveTree(dst.c_str(), nullptr);
        srvFirst.push_back(RunThrough(c, "bench"));
        rsyncNone.push_back(benchtree::TimeShell(rsync));
        srvNone.push_back(RunThrough(c, "bench"));
    }
    std::vector<double> idle;
    for (int i = 0; i < 20; ++i) {
        // New text for every run, so there is one changed file to handle each time.
        std::string text = "one " + std::to_string(i);
        PlatWriteFileAtomic((one + "/file.txt").c_str(), text.data(), text.size(), 0644, nullptr);
        double after = 0;
        // Only the time after the start's reply is kept; the full duration is dropped.
        RunThrough(c, "one", &after);
        idle.push_back(after);
    }
    // Puts the largest value last, where the report reads the maximum with back().
    std::sort(idle.begin(), idle.end());
    double rf = Median(rsyncFirst), rn = Median(rsyncNone), sf = Median(srvFirst), sn = Median(srvNone);
    std::printf("rsync -a: first run %.2f s, nothing new %.3f s\n", rf, rn);
    std::printf("through the server: first run %.2f s (%.2fx rsync, goal <= 0.30), nothing new %.3f s "
                "(%.2fx rsync, goal <= 0.30)\n",
                sf, sf / rf, sn, sn / rn);
    std::printf("one-file command idle after its start returned: median %.1f ms, max %.1f ms (goal <= 30 ms)\n",
                Median(idle) * 1000, idle.back() * 1000);

    // The server has to be gone before its home directory is removed along with the work
    // directory.
    std::system(stop.c_str());
    PlatRemoveTree(work.c_str(), nullptr);
    return 0;
}

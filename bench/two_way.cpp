// Two-way periodic runs (sync mode 3, and mode 4 beside it) as a user meets
// them, started through a real cblsrv with the command-line utility and
// waited for until the command is no longer active, next to unison -batch
// -times on twin trees: 15 000 files, 10 000 on both sides and 5 000 only on
// B. Three cases, each three rounds, medians, each after a sync: the first
// run, a run with nothing to do, and one after 1 % of the shared files
// changed on each side. The record's cost is mode 3's nothing-to-do run
// against mode 4's, which keeps none.
// Usage: bench_two_way [parent directory, default /tmp] [cblsrv path] — a
// work directory of its own is made below the parent and removed at the end.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTree.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/net/QLX_CobalithInterface.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"
#include "platform/PlatSocket.h"

namespace {

using benchtree::Median;
using benchtree::Seconds;

constexpr int kDirs = 100;
constexpr int kSharedPerDir = 100;  // 10 000 on both sides
constexpr int kBOnlyPerDir = 50;    // 5 000 only on B

int FreePort()
{
    PlatSocket probe;
    int err = 0;
    return probe.Listen(0, true, &err) ? probe.GetLocalPort() : 0;
}

void Shell(const std::string &cmd)
{
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

void Write(const std::string &path, const std::string &text, std::int64_t mtimeSec)
{
    PlatWriteFileAtomic(path.c_str(), text.data(), text.size(), 0644, nullptr);
    PlatSetTimes(path.c_str(), mtimeSec * 1000000000LL, mtimeSec * 1000000000LL, nullptr);
}

std::string Body(int d, int f, const char *tag)
{
    std::string s(512 + (d * 131 + f * 17) % 3584, 'x');
    std::snprintf(&s[0], s.size(), "%s %d %d", tag, d, f);
    return s;
}

// The starting trees under a (A) and b (B).
void Generate(const std::string &a, const std::string &b)
{
    for (int d = 0; d < kDirs; ++d) {
        std::string da = a + "/d" + std::to_string(d), db = b + "/d" + std::to_string(d);
        PlatMakeDirs(da.c_str(), 0755, nullptr);
        PlatMakeDirs(db.c_str(), 0755, nullptr);
        for (int f = 0; f < kSharedPerDir; ++f) {
            std::string name = "/s" + std::to_string(f) + ".dat", body = Body(d, f, "shared");
            Write(da + name, body, 1600000000);
            Write(db + name, body, 1600000000);
        }
        for (int f = 0; f < kBOnlyPerDir; ++f)
            Write(db + "/b" + std::to_string(f) + ".dat", Body(d, f, "b-only"), 1600000000);
    }
}

// 1 % of the shared files changed on each side (different files).
void ChangeBoth(const std::string &a, const std::string &b, int round)
{
    for (int d = 0; d < kDirs; ++d) {
        std::string name = "/s" + std::to_string(round) + ".dat";
        std::string other = "/s" + std::to_string(50 + round) + ".dat";
        Write(a + "/d" + std::to_string(d) + name, Body(d, round, "changed on a"), 1700000000 + round);
        Write(b + "/d" + std::to_string(d) + other, Body(d, round, "changed on b"), 1700000000 + round);
    }
}

bool Active(std::uint32_t state) { return state == 11 || state == 12 || state == 14; }

double RunThrough(const std::string &cli, QLX_CobalithInterface &c, const char *name)
{
    std::system("sync");
    auto start = std::chrono::steady_clock::now();
    Shell(cli + "-start_command " + name + " >/dev/null");
    std::uint32_t state = 11, errors = 0;
    while (c.GetCommandStatus(name, &state, &errors) && Active(state))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (errors)
        std::fprintf(stderr, "%s: %" PRIu32 " errors\n", name, errors);
    return Seconds(start);
}

double Unison(const std::string &state, const std::string &a, const std::string &b)
{
    std::system("sync");
    auto start = std::chrono::steady_clock::now();
    // Exit 1 only when something was skipped: not the case here.
    std::string cmd = "UNISON=" + state + " unison " + a + " " + b + " -batch -times -silent >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "unison reported skipped items\n");
    return Seconds(start);
}

} // namespace

int main(int argc, char **argv)
{
    std::string work = benchtree::MakeWorkDir(argc > 1 ? argv[1] : "/tmp", "cbl-bench-2way-");
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1) + "../";
    std::string cblsrv = argc > 2 ? argv[2] : bin + "cblsrv";
    std::string cobalith = bin + "cobalith";
    std::string home = work + "/home";
    PlatMakeDirs(home.c_str(), 0700, nullptr);

    int port = FreePort();
    std::string pidFile = work + "/cblsrv.pid";
    Shell("COBALITH_HOME=" + home + " " + cblsrv + " -console -control_port " + std::to_string(port) +
          " -web_access_port " + std::to_string(FreePort()) + " </dev/null >" + home +
          "/console.txt 2>&1 & echo $! > " + pidFile);
    QLX_CobalithInterface c;
    bool in = false;
    for (int i = 0; i < 100 && !in; ++i) {
        std::uint32_t err = 0, ok = 0, r1 = 0;
        char r2[256];
        in = c.Connect("127.0.0.1", static_cast<std::uint16_t>(port), 2000, &err) &&
             c.Login("bench", QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, &ok, &r1, r2) && ok;
        if (!in)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string stop = "kill $(cat " + pidFile + ") 2>/dev/null; sleep 0.5; kill -9 $(cat " + pidFile +
                       ") 2>/dev/null";
    if (!in) {
        std::fprintf(stderr, "the server did not start\n");
        std::system(stop.c_str());
        return 1;
    }
    std::string cli = cobalith + " -port " + std::to_string(port) + " ";

    // Per round and mode: fresh trees, the command made with the utility and
    // set to its mode through the control connection.
    std::vector<double> first[2], none[2], changed[2], uFirst, uNone, uChanged;
    const std::uint32_t modes[2] = {3, 4};
    for (int round = 0; round < 3; ++round) {
        for (int m = 0; m < 2; ++m) {
            std::string tag = "r" + std::to_string(round) + "m" + std::to_string(modes[m]);
            std::string a = work + "/" + tag + "/a", b = work + "/" + tag + "/b";
            Generate(a, b);
            std::string name = "tw-" + tag;
            Shell(cli + "-add_command " + name + " -type fsd -source " + a + " -dest " + b + " >/dev/null");
            QLX_SyncCommand cmd(nullptr);
            if (!c.GetCommand(name.c_str(), &cmd)) {
                std::fprintf(stderr, "cannot read %s\n", name.c_str());
                std::system(stop.c_str());
                return 1;
            }
            cmd.SetSyncMode(modes[m]);
            if (!c.SetCommand(name.c_str(), &cmd)) {
                std::fprintf(stderr, "cannot set the mode of %s\n", name.c_str());
                std::system(stop.c_str());
                return 1;
            }
            first[m].push_back(RunThrough(cli, c, name.c_str()));
            none[m].push_back(RunThrough(cli, c, name.c_str()));
            ChangeBoth(a, b, round);
            changed[m].push_back(RunThrough(cli, c, name.c_str()));
            Shell(cli + "-delete_command " + name + " >/dev/null");
            PlatRemoveTree((work + "/" + tag).c_str(), nullptr);
        }
        std::string tag = "r" + std::to_string(round) + "u";
        std::string a = work + "/" + tag + "/a", b = work + "/" + tag + "/b", state = work + "/" + tag + "/unison";
        Generate(a, b);
        PlatMakeDirs(state.c_str(), 0700, nullptr);
        uFirst.push_back(Unison(state, a, b));
        uNone.push_back(Unison(state, a, b));
        ChangeBoth(a, b, round);
        uChanged.push_back(Unison(state, a, b));
        PlatRemoveTree((work + "/" + tag).c_str(), nullptr);
    }
    double uf = Median(uFirst), un = Median(uNone), uc = Median(uChanged);
    std::printf("unison -batch -times: first run %.3f s, nothing to do %.3f s, 1%% changed on each side %.3f s\n",
                uf, un, uc);
    for (int m = 0; m < 2; ++m) {
        double f = Median(first[m]), n = Median(none[m]), ch = Median(changed[m]);
        std::printf("mode %u through the server: first run %.3f s (%.2fx unison), nothing to do %.3f s "
                    "(%.2fx), 1%% changed %.3f s (%.2fx); goal each <= 0.30x\n",
                    modes[m], f, f / uf, n, n / un, ch, ch / uc);
    }
    double n3 = Median(none[0]), n4 = Median(none[1]);
    std::printf("record cost on the nothing-to-do run: mode 3 %.3f s vs mode 4 %.3f s: %+.1f%% (goal <= 10%%)\n",
                n3, n4, (n3 / n4 - 1) * 100);

    std::system(stop.c_str());
    PlatRemoveTree(work.c_str(), nullptr);
    return 0;
}

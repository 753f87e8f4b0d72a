// Real-time file engine against lsyncd (delay = 0, default rsync), measured
// as a user meets it, side by side in one run. Three contenders, each with
// its own pair of directories: the engine in this process ("rtf"), an RTF
// command of a real cblsrv started here ("cblsrv"), and lsyncd.
// - Latency: 4 KiB files, each new and written in one open-write-close,
//   50 ms apart, alternating between the contenders' sources; latency = until
//   the file is complete under its name at the destination, polled every
//   0.5 ms, the same way for all three. p50, p90, p99.
// - Burst: 20 000 new 1 KiB files written at once into one source, until all
//   are at the destination (one contender at a time).
// Usage: bench_rtf [work-dir] [cblsrv-path]
// CBL_BENCH_FILES: latency files per contender (default 60);
// CBL_BENCH_SYNC_WORKERS: workers of both RTF contenders (default 8);
// CBL_BENCH_NO_LSYNCD=1, CBL_BENCH_NO_SERVER=1, CBL_BENCH_NO_BURST=1 leave
// those parts out.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/base/QLX_ConfigObj.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/net/QLX_CobalithInterface.h"
#include "engines/rtf/QLX_RtfManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"
#include "platform/PlatSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFileSize = 4096;
// Counted from the start of each write, not from the file's arrival: a file seen after 12 ms
// leaves 38 ms to sleep, one seen after 70 ms leaves none.
constexpr auto kGap = std::chrono::milliseconds(50);
constexpr auto kPoll = std::chrono::microseconds(500);
constexpr int kBurstFiles = 20000;
constexpr int kBurstSize = 1024;
// Names the command in this process and the one on the server. StartServer adds, reads, changes
// and starts its command by this name, so all four calls must use the same one.
const char *const kCommand = "bench";

// Set means that the value starts with 1: "1" and "10" count, while "0", "true", an empty value
// and an unset variable do not.
bool Flag(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v == '1';
}

// Reached through Configure by both RTF contenders, so they run with the same number. The default
// of 8 applies only when the variable is unset.
std::uint32_t Workers()
{
    const char *v = std::getenv("CBL_BENCH_SYNC_WORKERS");
    return v ? (std::uint32_t)std::atoi(v) : 8;
}

// One open, one write, one close.
bool Write(const std::string &path, const std::string &content)
{
    std::uint32_t err = 0;
    PlatOpenSpec spec;
    spec.Read = false;
    spec.Write = true;
    spec.Create = PLAT_CREATE_ALWAYS;
    // No explicit close follows: the descriptor is closed as fd leaves scope, so the file is
    // complete and closed before the caller starts to poll.
    PlatFd fd;
    return PlatFileOpen(path.c_str(), spec, fd, &err) && PlatWriteFull(fd.Get(), content.data(), content.size(), &err);
}

// Polls path every 0.5 ms until it is a file of size bytes; ms since start,
// or -1 after 10 s.
double WaitForFile(const std::string &path, std::uint64_t size, Clock::time_point start)
{
    // Wake-up times are start plus multiples of kPoll, so the time spent in the stat does not
    // stretch the interval. The first look comes at once, without a sleep.
    for (Clock::time_point next = start;;) {
        PlatStat st;
        // The name alone is not enough, because a file can appear before all its bytes are there;
        // the size has to match too.
        if (PlatLstat(path.c_str(), &st, nullptr) && st.Kind == PLAT_KIND_FILE && st.Size == size)
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Tested after the look at the file, so one that arrived during the last sleep still
        // counts.
        if (Clock::now() - start > std::chrono::seconds(10))
            return -1;
        next += kPoll;
        std::this_thread::sleep_until(next);
    }
}

bool WaitForDir(const std::string &path, int seconds)
{
    for (Clock::time_point until = Clock::now() + std::chrono::seconds(seconds); Clock::now() < until;) {
        if (PlatIsDir(path.c_str()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A directory that cannot be listed counts as 0 files, which lets Burst simply keep polling.
// Subdirectories and links are not counted.
std::uint32_t CountFiles(const std::string &dir)
{
    std::vector<PlatDirEntry> entries;
    if (!PlatListDir(dir.c_str(), entries, nullptr))
        return 0;
    return (std::uint32_t)std::count_if(entries.begin(), entries.end(),
                                        [](const PlatDirEntry &e) { return e.Stat.Kind == PLAT_KIND_FILE; });
}

// Listening on port 0 makes the kernel pick an unused port. The probe lives only inside this call,
// so the server can bind the number afterwards. Returns 0 when listening fails.
int FreePort()
{
    PlatSocket probe;
    int err = 0;
    if (!probe.Listen(0, true, &err))
        return 0;
    return probe.GetLocalPort();
}

void StartBackground(const std::string &cmd, const std::string &pidFile)
{
    // The shell returns as soon as the job is in the background, and $! is that job's process id.
    // Redirections meant for the process must therefore already be in cmd, ahead of the ampersand.
    std::system((cmd + " & echo $! > " + pidFile).c_str());
}

void StopBackground(const std::string &pidFile)
{
    std::string pid;
    PlatReadWholeFile(pidFile.c_str(), pid, nullptr);
    // The newline written by echo would otherwise end the kill command early and leave its
    // redirection on a line of its own.
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    // A plain kill first, then a forced one for a process still there half a second later. With no
    // recorded id nothing is run.
    if (!pid.empty())
        std::system(("kill " + pid + " 2>/dev/null; sleep 0.5; kill -9 " + pid + " 2>/dev/null").c_str());
}

// One side of the comparison. Stop stays empty until there is something to stop, so test it before
// calling. Ms holds only files that arrived; those that timed out are counted in Lost and do not
// enter the percentiles. BurstSeconds is -1 for an incomplete burst. Up is set by the start and
// then confirmed by a directory reaching Dst.
struct Contender {
    std::string Name, Src, Dst;
    std::function<void()> Stop;
    std::vector<double> Ms;  // latencies seen
    int Lost = 0;
    double BurstSeconds = 0;
    bool Up = false;
};

// Same command settings for the engine here and the server's.
void Configure(QLX_SyncCommand &cmd, const std::string &src, const std::string &dst)
{
    // The same type number that StartServer passes to AddCommand; keep the two equal.
    cmd.SetType(0);
    cmd.SetSourceDirectory(src.c_str());
    cmd.SetDestDirectory(dst.c_str());
    cmd.SetSyncMode(0);
    cmd.SetSyncWorkers(Workers());
    cmd.SetActionQueueLength(64);
}

// Member order matters: User takes a pointer to Product, and Engine takes pointers to both.
// Members are destroyed in reverse, so Engine goes before the two objects it was built on.
struct LocalEngine {
    QLX_OrvConfig Product{202};
    QLX_SyncConfigUser User{&Product};
    std::unique_ptr<QLX_RtfManager> Engine;
    QLX_SyncCommand Cmd{nullptr};
};

// Stop is set only once the engine runs, so a failed start leaves nothing to call. The wait for
// the first watches gives up after 500 tries without failing the start; main's check with the lat
// directory decides whether the engine really follows changes.
bool StartLocal(Contender &c, LocalEngine &local)
{
    local.User.InitDefConfig();
    local.Engine = std::make_unique<QLX_RtfManager>(&local.Product, &local.User, nullptr);
    local.Cmd.SetName(kCommand);
    Configure(local.Cmd, c.Src, c.Dst);
    if (!local.Engine->Init(&local.Cmd) || !local.Engine->StartProcess())
        return false;
    // The start returns before the monitor's first watches are in place.
    for (int i = 0; i < 500 && local.Engine->GetMonitor()->WaitWatching(10) == 0; ++i)
        ;
    // Captures local by reference, so the LocalEngine must outlive the last call of Stop; main
    // keeps both in its own scope.
    c.Stop = [&local] {
        char summary[256] = {};
        local.Engine->StopProcess(summary, sizeof summary);
        std::printf("rtf      %s, %" PRIu32 " errors\n", summary, local.Engine->GetSyncErrors());
    };
    return true;
}

// A cblsrv of its own configuration root with one started RTF command.
bool StartServer(Contender &c, const std::string &work, const std::string &cblsrv)
{
    std::string home = work + "/home", pid = work + "/cblsrv.pid";
    PlatMakeDirs(home.c_str(), 0700, nullptr);
    int port = FreePort();
    StartBackground("COBALITH_HOME=" + home + " " + cblsrv + " -console -control_port " + std::to_string(port) +
                        " </dev/null >" + home + "/console.txt 2>&1",
                    pid);
    // Set before the first connect, so a server that starts but refuses a later step is still
    // stopped at the end of main.
    c.Stop = [pid] { StopBackground(pid); };
    QLX_CobalithInterface client;
    std::uint32_t err = 0;
    // Gives up at the 151st failed attempt, after 150 pauses of 100 ms: at least 15 s for the
    // server to open its port.
    for (int i = 0; !client.Connect("127.0.0.1", (std::uint16_t)port, 200, &err); ++i) {
        if (i == 150)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::uint32_t ok = 0, second = 0, id = 0;
    char text[256];
    if (!client.Login("bench", QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, &ok, &second, text) || !ok)
        return false;
    if (client.AddCommand(kCommand, 0, &id) != 1)
        return false;
    QLX_ConfigObj *raw = nullptr;
    if (client.GetCommandObj(kCommand, &raw) != 1 || !raw)
        return false;
    // Starts from the command as the server created it, so settings that Configure does not touch
    // keep the server's values.
    QLX_SyncCommand cmd(nullptr);
    bool read = cmd.Deserialize(raw);
    // The caller owns the object. Deleting it before the result is tested covers the failure path
    // as well.
    delete raw;
    if (!read)
        return false;
    Configure(cmd, c.Src, c.Dst);
    QLX_ConfigObj changed(kCommand);
    // The chain stops at the first failure, so the command is started only after the server has
    // accepted the changed settings.
    return cmd.Serialize(&changed) && client.SetCommandObj(kCommand, &changed) == 1 &&
           client.StartCommand(kCommand, 0) == 1;
}

bool StartLsyncd(Contender &c, const std::string &work)
{
    std::string conf = work + "/lsyncd.conf", pid = work + "/lsyncd.pid";
    std::string text = "settings { logfile = \"" + work + "/lsyncd.log\", pidfile = \"" + pid +
                       "\", nodaemon = false, maxProcesses = 8 }\n"
                       "sync { default.rsync, source = \"" + c.Src + "\", target = \"" + c.Dst +
                       "\", delay = 0 }\n";
    Write(conf, text);
    // With nodaemon = false lsyncd detaches, so system returns while the daemon goes on running,
    // and a status of 0 means the start went through.
    if (std::system(("lsyncd " + conf).c_str()) != 0)
        return false;
    // The pid file is read when Stop runs, not now, since it is the daemon that writes it.
    c.Stop = [pid] { std::system(("kill $(cat " + pid + ") 2>/dev/null").c_str()); };
    return true;
}

void Percentiles(const Contender &c, double *p50, double *p90, double *p99)
{
    // Sorts a copy, so the contender keeps its latencies in the order they were measured. Without
    // samples all three results are 0, which main takes as nothing to compare.
    std::vector<double> ms = c.Ms;
    std::sort(ms.begin(), ms.end());
    *p50 = *p90 = *p99 = 0;
    if (ms.empty())
        return;
    // The index is size * pct / 100, rounded down. With 60 samples p50 is element 30, p90 element
    // 54 and p99 element 59, the largest.
    auto at = [&](int pct) { return ms[std::min(ms.size() - 1, ms.size() * (std::size_t)pct / 100)]; };
    *p50 = at(50);
    *p90 = at(90);
    *p99 = at(99);
}

void Burst(Contender &c)
{
    std::string content(kBurstSize, 'x');
    // The directory goes ahead and must have arrived before the clock starts, so the figure covers
    // the files alone.
    PlatMakeDirs((c.Src + "/burst").c_str(), 0755, nullptr);
    if (!WaitForDir(c.Dst + "/burst", 10)) {
        c.BurstSeconds = -1;
        return;
    }
    // Taken before the first write, so the time to create the 20 000 files is part of the result.
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBurstFiles; ++i)
        Write(c.Src + "/burst/b" + std::to_string(i), content);
    while (CountFiles(c.Dst + "/burst") < (std::uint32_t)kBurstFiles && Clock::now() - t0 < std::chrono::seconds(300))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.BurstSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // The loop also ends after 300 s; this recount tells a finished burst from one that ran out of
    // time.
    if (CountFiles(c.Dst + "/burst") < (std::uint32_t)kBurstFiles)
        c.BurstSeconds = -1;
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show before the slow clean-up
    std::string work = argc > 1 ? argv[1] : "/tmp/cbl-bench-rtf";
    std::string self = argv[0];
    // Without a second argument the server is looked for one directory above this program:
    // build/bench/bench_rtf gives build/bench/../cblsrv. With no slash in argv[0], rfind gives
    // npos, npos + 1 is 0 and the path becomes ../cblsrv.
    std::string cblsrv = argc > 2 ? argv[2] : self.substr(0, self.rfind('/') + 1) + "../cblsrv";
    const char *files = std::getenv("CBL_BENCH_FILES");
    int perSide = files ? std::max(1, std::atoi(files)) : 60;
    // The first argument is the work directory itself, not a parent of it: whatever it holds is
    // deleted here and again at the end.
    PlatRemoveTree(work.c_str(), nullptr);
    PlatMakeDirs(work.c_str(), 0755, nullptr);

    std::vector<std::unique_ptr<Contender>> all;
    // Each contender is allocated on its own, so the returned pointer stays valid when the vector
    // grows. Its directories exist before its process starts to watch them.
    auto add = [&](const char *name) {
        auto c = std::make_unique<Contender>();
        c->Name = name;
        c->Src = work + "/" + name + "-src";
        c->Dst = work + "/" + name + "-dst";
        PlatMakeDirs(c->Src.c_str(), 0755, nullptr);
        PlatMakeDirs(c->Dst.c_str(), 0755, nullptr);
        all.push_back(std::move(c));
        return all.back().get();
    };
    LocalEngine local;
    Contender *rtf = add("rtf");
    rtf->Up = StartLocal(*rtf, local);
    if (!Flag("CBL_BENCH_NO_SERVER")) {
        Contender *srv = add("cblsrv");
        srv->Up = StartServer(*srv, work, cblsrv);
        if (!srv->Up)
            std::printf("the server did not start or refused the command (%s)\n", cblsrv.c_str());
    }
    if (!Flag("CBL_BENCH_NO_LSYNCD")) {
        Contender *ls = add("lsyncd");
        ls->Up = StartLsyncd(*ls, work);
        if (!ls->Up)
            std::printf("lsyncd did not start\n");
    }
    // The others' monitors start after their process; then each is ready
    // once a new directory reaches its destination.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto &c : all) {
        PlatMakeDirs((c->Src + "/lat").c_str(), 0755, nullptr);
        // The test of Up comes first, so a contender that did not start costs no 20 s wait. One
        // that started but does not pass the directory on is dropped here.
        c->Up = c->Up && WaitForDir(c->Dst + "/lat", 20);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::string content(kFileSize, 'x');
    for (int i = 0; i < perSide; ++i) {
        // One file per contender in each round, so a change in the machine's load during the run
        // falls on all of them alike.
        for (auto &c : all) {
            if (!c->Up)
                continue;
            std::string name = "/lat/f" + std::to_string(i) + ".dat";
            // The first byte runs from a to z and starts over: round 27 writes b again.
            content[0] = (char)('a' + i % 26);
            // Taken before the open, so the latency includes writing the source file.
            Clock::time_point t0 = Clock::now();
            if (!Write(c->Src + name, content))
                continue;
            double ms = WaitForFile(c->Dst + name, content.size(), t0);
            if (ms < 0)
                ++c->Lost;
            else
                c->Ms.push_back(ms);
            std::this_thread::sleep_until(t0 + kGap);
        }
    }
    if (!Flag("CBL_BENCH_NO_BURST"))
        for (auto &c : all)
            if (c->Up)
                Burst(*c);
    // Also reaches contenders that are not Up but have a process running. It has to come before
    // the tree is removed and while local still exists.
    for (auto &c : all)
        if (c->Stop)
            c->Stop();

    std::printf("latency of one new %d-byte file, %d per contender, %lld ms apart, alternating, polled every %lld us:\n",
                kFileSize, perSide, (long long)kGap.count(), (long long)kPoll.count());
    double lsP50 = 0, lsP90 = 0, lsP99 = 0;
    for (auto &c : all) {
        double p50, p90, p99;
        Percentiles(*c, &p50, &p90, &p99);
        if (c->Name == "lsyncd")
            lsP50 = p50, lsP90 = p90, lsP99 = p99;
        std::printf("  %-7s p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  (%d not seen in 10 s)%s\n", c->Name.c_str(), p50,
                    p90, p99, c->Lost, c->Up ? "" : "  [did not start]");
    }
    // lsP50 stays 0 when lsyncd was left out or delivered nothing, and no ratios are printed. A
    // ratio below 1 means faster than lsyncd: 6 ms against 12 ms prints 0.50.
    if (lsP50 > 0)
        for (auto &c : all) {
            double p50, p90, p99;
            Percentiles(*c, &p50, &p90, &p99);
            if (c->Name != "lsyncd" && p50 > 0)
                std::printf("  %-7s / lsyncd: p50 %.2f, p90 %.2f, p99 %.2f (goal <= 1)\n", c->Name.c_str(), p50 / lsP50,
                            p90 / lsP90, p99 / lsP99);
        }
    if (!Flag("CBL_BENCH_NO_BURST")) {
        std::printf("burst of %d new %d-byte files:\n", kBurstFiles, kBurstSize);
        for (auto &c : all) {
            // A contender that is not Up never ran the burst and still has 0 seconds, so this test
            // also keeps the division below from dividing by zero.
            if (c->BurstSeconds < 0 || !c->Up)
                std::printf("  %-7s incomplete\n", c->Name.c_str());
            else
                std::printf("  %-7s %6.2f s, %.0f files/s\n", c->Name.c_str(), c->BurstSeconds,
                            kBurstFiles / c->BurstSeconds);
        }
    }
    PlatRemoveTree(work.c_str(), nullptr);
    return 0;
}

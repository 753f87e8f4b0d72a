// Directory engine benchmarks, built but never run by the tests:
//  1. time to watch a tree of 100 000 directories, next to inotifywait -r
//     on the same tree in the same run (target: at most 1.5 times as long);
//  2. change-to-destination latency of 500 single-file writes with a sync
//     pending time of 100 ms (target: p99 within pending time + 300 ms).
// Usage: bench_rtd [work-dir] (CBL_BENCH_DIRS, CBL_BENCH_CHANGES override the sizes).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/model/QLX_SyncCommand.h"
#include "engines/rtd/QLX_RtdChangeQueue.h"
#include "engines/rtd/QLX_RtdManager.h"
#include "engines/rtd/QLX_RtdMonitor.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int EnvInt(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// 100 top directories with (count / 100 - 1) subdirectories each.
bool MakeTree(const std::string &root, int count)
{
    int top = 100, sub = count / top - 1;
    for (int i = 0; i < top; ++i) {
        std::string t = root + "/t" + std::to_string(i);
        if (!PlatMakeDirs(t.c_str(), 0755, nullptr))
            return false;
        for (int j = 0; j < sub; ++j)
            if (!PlatMakeDir((t + "/s" + std::to_string(j)).c_str(), 0755, nullptr))
                return false;
    }
    return true;
}

double WatchWithMonitor(const std::string &root, std::uint32_t *watches)
{
    QLX_RtdChangeQueue queue;
    QLX_RtdMonitor monitor(nullptr, nullptr, &queue);
    auto t0 = Clock::now();
    if (!monitor.StartProcess(nullptr, root.c_str(), 0) || !monitor.WaitWatching(600000))
        return -1;
    double ms = Ms(Clock::now() - t0);
    *watches = monitor.GetWatchCount();
    monitor.StopProcess();
    return ms;
}

// inotifywait prints "Watches established." on stderr once it watches all.
double WatchWithInotifywait(const std::string &root)
{
    std::string cmd = "sh -c 'inotifywait -r -m -e create \"" + root + "\" 2>&1 >/dev/null & echo PID:$!; wait'";
    auto t0 = Clock::now();
    FILE *pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return -1;
    char line[512];
    int pid = -1;
    double ms = -1;
    while (std::fgets(line, sizeof line, pipe)) {
        if (std::strncmp(line, "PID:", 4) == 0)
            pid = std::atoi(line + 4);
        if (std::strstr(line, "Watches established")) {
            ms = Ms(Clock::now() - t0);
            break;
        }
        if (std::strstr(line, "Failed") || std::strstr(line, "upper limit"))
            break;
    }
    if (pid > 0)
        kill(pid, SIGTERM);
    pclose(pipe);
    return ms;
}

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, (std::size_t)(p * (double)(v.size() - 1) + 0.5))];
}

bool Latency(const std::string &work, int changes, std::uint32_t pendingMs)
{
    std::string src = work + "/lat-src", dst = work + "/lat-dst";
    PlatMakeDirs(src.c_str(), 0755, nullptr);
    PlatMakeDirs(dst.c_str(), 0755, nullptr);
    QLX_SyncCommand cmd(nullptr);
    cmd.SetName("Bench");
    cmd.SetType(1);
    cmd.SetSourceDirectory(src.c_str());
    cmd.SetDestDirectory(dst.c_str());
    cmd.SetSyncWorkers(4);
    cmd.SetSyncPendingTime(pendingMs);
    cmd.SetSyncPendingChanges(1000);
    cmd.SetSyncLevels(1);
    QLX_RtdManager engine(nullptr, nullptr, nullptr);
    if (!engine.Init(&cmd) || !engine.StartProcess())
        return false;
    while (!engine.GetMonitor()->WaitWatching(100))
        if (!engine.IsRunning())
            return false;
    std::vector<double> lat;
    for (int i = 0; i < changes; ++i) {
        std::string name = "/f" + std::to_string(i % 50);
        std::string text = "change " + std::to_string(i);
        auto t0 = Clock::now();
        std::uint32_t err = 0;
        PlatWriteFileAtomic((src + name).c_str(), text.data(), text.size(), 0644, &err);
        std::string got;
        for (;;) {
            if (PlatReadWholeFile((dst + name).c_str(), got, &err) && got == text)
                break;
            if (Ms(Clock::now() - t0) > 10000)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lat.push_back(Ms(Clock::now() - t0));
    }
    engine.StopProcess(nullptr, 0);
    std::printf("latency over %d writes (pending time %u ms): p50 %.0f ms, p99 %.0f ms, max %.0f ms "
                "(target p99 <= %u ms)\n",
                changes, pendingMs, Percentile(lat, 0.5), Percentile(lat, 0.99), Percentile(lat, 1.0),
                pendingMs + 300);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string base = argc > 1 ? argv[1] : "/tmp";
    std::string work = base + "/cbl-bench-rtd-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    int dirs = EnvInt("CBL_BENCH_DIRS", 100000);
    int changes = EnvInt("CBL_BENCH_CHANGES", 500);
    std::string tree = work + "/tree";
    if (!MakeTree(tree, dirs)) {
        std::fprintf(stderr, "cannot build the tree in %s\n", work.c_str());
        return 1;
    }
    std::uint32_t watches = 0;
    double ours = WatchWithMonitor(tree, &watches);
    double theirs = WatchWithInotifywait(tree);
    std::printf("watch setup of %u directories: monitor %.0f ms, inotifywait -r %.0f ms, ratio %.2f (target <= 1.5)\n",
                watches, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    Latency(work, changes, 100);
    PlatRemoveTree(work.c_str(), nullptr);
    return 0;
}

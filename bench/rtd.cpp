// Directory monitor component benchmark, built but never run by the tests:
// time to watch a tree of 100 000 directories, next to inotifywait -r on the
// same tree in the same run (target: at most 1.5 times as long). The
// engine's change-to-destination latency, as a user meets it, is a case of
// bench/run_all.py (against lsyncd).
// Usage: bench_rtd [work-dir] (CBL_BENCH_DIRS overrides the size).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engines/rtd/QLX_RtdChangeQueue.h"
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

}  // namespace

int main(int argc, char **argv)
{
    std::string base = argc > 1 ? argv[1] : "/tmp";
    std::string work = base + "/cbl-bench-rtd-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    int dirs = EnvInt("CBL_BENCH_DIRS", 100000);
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
    PlatRemoveTree(work.c_str(), nullptr);
    return 0;
}

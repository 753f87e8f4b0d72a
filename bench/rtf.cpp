// Real-time file engine against lsyncd (delay = 0, driving rsync) on the
// same machine in the same run: change-to-destination latency of single
// file writes (p50, p99 over 500 changes) and the throughput of a burst of
// 20 000 new small files. Usage: bench_rtf [work-dir]
// (CBL_BENCH_SYNC_WORKERS tries another worker count; CBL_BENCH_NO_LSYNCD=1
// skips the comparison).
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/config/QLX_OrvConfig.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "engines/rtf/QLX_RtfManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLatencyChanges = 500;
constexpr int kBurstFiles = 20000;
constexpr int kBurstSize = 1024;

bool Write(const std::string &path, const std::string &content)
{
    std::uint32_t err = 0;
    PlatOpenSpec spec;
    spec.Read = false;
    spec.Write = true;
    spec.Create = PLAT_CREATE_ALWAYS;
    PlatFd fd;
    return PlatFileOpen(path.c_str(), spec, fd, &err) && PlatWriteFull(fd.Get(), content.data(), content.size(), &err);
}

// Waits until path has exactly size bytes; seconds waited, or -1 after 10 s.
double WaitForSize(const std::string &path, std::uint64_t size, Clock::time_point start)
{
    for (;;) {
        PlatStat st;
        if (PlatLstat(path.c_str(), &st, nullptr) && st.Kind == PLAT_KIND_FILE && st.Size == size)
            return std::chrono::duration<double>(Clock::now() - start).count();
        if (Clock::now() - start > std::chrono::seconds(10))
            return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

std::uint32_t CountFiles(const std::string &dir)
{
    std::vector<PlatDirEntry> entries;
    if (!PlatListDir(dir.c_str(), entries, nullptr))
        return 0;
    return (std::uint32_t)std::count_if(entries.begin(), entries.end(),
                                        [](const PlatDirEntry &e) { return e.Stat.Kind == PLAT_KIND_FILE; });
}

struct Result {
    double P50 = 0, P99 = 0;  // ms
    int Lost = 0;
    double BurstSeconds = 0;
};

// Writes the latency changes into src/lat and the burst into src/burst and
// watches dst for them.
Result Measure(const std::string &src, const std::string &dst)
{
    Result r;
    PlatMakeDirs((src + "/lat").c_str(), 0755, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> ms;
    for (int i = 0; i < kLatencyChanges; ++i) {
        std::string name = "/lat/f" + std::to_string(i % 50);
        std::string content(100 + i, (char)('a' + i % 26));
        Clock::time_point t0 = Clock::now();
        if (!Write(src + name, content))
            continue;
        double s = WaitForSize(dst + name, content.size(), t0);
        if (s < 0)
            ++r.Lost;
        else
            ms.push_back(s * 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        r.P50 = ms[ms.size() / 2];
        r.P99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
    PlatMakeDirs((src + "/burst").c_str(), 0755, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string content(kBurstSize, 'x');
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBurstFiles; ++i)
        Write(src + "/burst/b" + std::to_string(i), content);
    while (CountFiles(dst + "/burst") < (std::uint32_t)kBurstFiles &&
           Clock::now() - t0 < std::chrono::seconds(300))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r.BurstSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (CountFiles(dst + "/burst") < (std::uint32_t)kBurstFiles)
        r.BurstSeconds = -1;
    return r;
}

void Print(const char *who, const Result &r)
{
    std::printf("%-8s latency p50 %7.2f ms, p99 %7.2f ms (%d of %d not seen in 10 s); burst of %d files: ", who,
                r.P50, r.P99, r.Lost, kLatencyChanges, kBurstFiles);
    if (r.BurstSeconds < 0)
        std::printf("incomplete after 300 s\n");
    else
        std::printf("%.2f s, %.0f files/s\n", r.BurstSeconds, kBurstFiles / r.BurstSeconds);
}

Result RunRtf(const std::string &work)
{
    std::string src = work + "/rtf-src", dst = work + "/rtf-dst";
    PlatMakeDirs(src.c_str(), 0755, nullptr);
    PlatMakeDirs(dst.c_str(), 0755, nullptr);
    QLX_OrvConfig product(202);
    QLX_SyncConfigUser user(&product);
    user.InitDefConfig();
    QLX_RtfManager engine(&product, &user, nullptr);
    QLX_SyncCommand cmd(nullptr);
    cmd.SetName("bench");
    cmd.SetType(0);
    cmd.SetSourceDirectory(src.c_str());
    cmd.SetDestDirectory(dst.c_str());
    cmd.SetSyncMode(0);
    const char *workers = std::getenv("CBL_BENCH_SYNC_WORKERS");
    cmd.SetSyncWorkers(workers ? (std::uint32_t)std::atoi(workers) : 8);
    cmd.SetActionQueueLength(64);
    Result r;
    if (!engine.Init(&cmd) || !engine.StartProcess()) {
        std::printf("cannot start the engine\n");
        return r;
    }
    r = Measure(src, dst);
    char summary[256] = {};
    engine.StopProcess(summary, sizeof summary);
    std::printf("rtf      %s, %" PRIu32 " errors\n", summary, engine.GetSyncErrors());
    return r;
}

Result RunLsyncd(const std::string &work)
{
    std::string src = work + "/ls-src", dst = work + "/ls-dst", conf = work + "/lsyncd.conf",
                pid = work + "/lsyncd.pid";
    PlatMakeDirs(src.c_str(), 0755, nullptr);
    PlatMakeDirs(dst.c_str(), 0755, nullptr);
    std::string text = "settings { logfile = \"" + work + "/lsyncd.log\", pidfile = \"" + pid +
                       "\", nodaemon = false, maxProcesses = 8 }\n"
                       "sync { default.rsync, source = \"" + src + "\", target = \"" + dst +
                       "\", delay = 0 }\n";
    Write(conf, text);
    Result r;
    if (std::system(("lsyncd " + conf).c_str()) != 0) {
        std::printf("lsyncd did not start\n");
        return r;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // its first full rsync
    r = Measure(src, dst);
    std::system(("kill $(cat " + pid + ")").c_str());
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string work = argc > 1 ? argv[1] : "/tmp/cbl-bench-rtf";
    PlatRemoveTree(work.c_str(), nullptr);
    PlatMakeDirs(work.c_str(), 0755, nullptr);
    Result rtf = RunRtf(work);
    Print("rtf", rtf);
    const char *skip = std::getenv("CBL_BENCH_NO_LSYNCD");
    if (!(skip && *skip == '1')) {
        Result ls = RunLsyncd(work);
        Print("lsyncd", ls);
        if (ls.P50 > 0 && ls.BurstSeconds > 0 && rtf.BurstSeconds > 0)
            std::printf("ratios rtf/lsyncd: latency p50 %.2f, p99 %.2f (goal <= 1); burst time %.2f (goal < 1)\n",
                        rtf.P50 / ls.P50, rtf.P99 / ls.P99, rtf.BurstSeconds / ls.BurstSeconds);
    }
    PlatRemoveTree(work.c_str(), nullptr);
    return 0;
}

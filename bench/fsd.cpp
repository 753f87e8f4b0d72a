// Periodic engine against rsync on one generated tree: first copy into an
// empty directory and a run with nothing to do, timed in the same process
// run so the ratios compare like with like. Usage: bench_fsd [work-dir]
// (CBL_BENCH_WORKERS="8x16 4x8" tries further scan x sync worker counts).
#include <chrono>
#include <cmath>
#include <cstring>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/model/QLX_SyncCommand.h"
#include "common/base/QLX_Time.h"
#include "engines/fsd/QLX_FsdManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"

namespace {

constexpr int kTopDirs = 50;
constexpr int kSubDirs = 49;       // 50 + 50 * 49 = 2 500 directories
constexpr int kFilesPerDir = 20;   // 50 000 files
const std::uint64_t kBigFiles[] = {10, 30, 50, 70, 90, 100, 100, 100};  // MiB

std::uint64_t g_Seed = 0x9E3779B97F4A7C15ull;
std::uint64_t Next()
{
    g_Seed ^= g_Seed << 13;
    g_Seed ^= g_Seed >> 7;
    g_Seed ^= g_Seed << 17;
    return g_Seed;
}

bool WriteData(const std::string &path, std::uint64_t size, std::string &buf)
{
    PlatOpenSpec spec;
    spec.Read = false;
    spec.Write = true;
    spec.Create = PLAT_CREATE_ALWAYS;
    PlatFd fd;
    std::uint32_t err = 0;
    if (!PlatFileOpen(path.c_str(), spec, fd, &err))
        return false;
    while (size) {
        std::size_t n = size < buf.size() ? (std::size_t)size : buf.size();
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::uint64_t v = Next();
            std::memcpy(&buf[i], &v, 8);
        }
        if (!PlatWriteFull(fd.Get(), buf.data(), n, &err))
            return false;
        size -= n;
    }
    return true;
}

// Mostly small files: 512 bytes to 64 KiB, log-uniform; eight large ones.
std::uint64_t Generate(const std::string &root)
{
    std::string buf(1 << 20, 0);
    std::uint64_t total = 0;
    int big = 0;
    for (int t = 0; t < kTopDirs; ++t) {
        std::string top = PlatPathJoin(root, "top" + std::to_string(t));
        for (int s = -1; s < kSubDirs; ++s) {
            std::string dir = s < 0 ? top : PlatPathJoin(top, "sub" + std::to_string(s));
            PlatMakeDirs(dir.c_str(), 0755, nullptr);
            if (s < 0)
                continue;  // files live in the leaves; the top levels are pure structure
            for (int f = 0; f < kFilesPerDir + (t == 0 && s == 0 ? 50 * kFilesPerDir : 0); ++f) {
                std::uint64_t size = (std::uint64_t)(512.0 * std::pow(2.0, (Next() % 7000) / 1000.0));
                if (big < 8 && (t * kSubDirs + s) % 300 == 299 && f == 0)
                    size = kBigFiles[big++] << 20;
                std::string name = PlatPathJoin(dir, "file" + std::to_string(f) + ".dat");
                if (!WriteData(name, size, buf)) {
                    std::fprintf(stderr, "cannot write %s\n", name.c_str());
                    std::exit(1);
                }
                total += size;
            }
        }
    }
    return total;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double TimeShell(const std::string &cmd)
{
    std::system("sync");
    auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    return Seconds(start);
}

double TimeFsd(QLX_FsdManager &engine, QLX_SyncCommand &cmd, std::uint32_t *synced)
{
    std::system("sync");
    auto start = std::chrono::steady_clock::now();
    if (!engine.Init(&cmd) || !engine.StartProcess()) {
        std::fprintf(stderr, "cannot start the engine\n");
        std::exit(1);
    }
    while (engine.IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double took = Seconds(start);
    *synced = engine.GetSyncFiles();
    if (engine.GetSyncErrors())
        std::fprintf(stderr, "engine recorded %" PRIu32 " errors\n", engine.GetSyncErrors());
    engine.StopProcess(nullptr, 0);
    return took;
}

std::string PeakMemory()
{
    std::string status;
    PlatReadWholeFile("/proc/self/status", status, nullptr);
    std::size_t at = status.find("VmHWM:");
    if (at == std::string::npos)
        return "unknown";
    std::size_t end = status.find('\n', at);
    std::string line = status.substr(at + 6, end - at - 6);
    line.erase(0, line.find_first_not_of(" \t"));
    return line;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string work = argc > 1 ? argv[1] : "/tmp/cbl-bench-fsd";
    PlatRemoveTree(work.c_str(), nullptr);
    std::string src = work + "/src", fsdDst = work + "/fsd", rsyncDst = work + "/rsync";
    PlatMakeDirs(src.c_str(), 0755, nullptr);
    PlatMakeDirs(fsdDst.c_str(), 0755, nullptr);
    PlatMakeDirs(rsyncDst.c_str(), 0755, nullptr);
    std::printf("generating the tree in %s ...\n", src.c_str());
    std::uint64_t total = Generate(src);
    char size[64];
    std::printf("tree: %d directories, %d files, %s\n", kTopDirs * (kSubDirs + 1),
                kTopDirs * kSubDirs * kFilesPerDir + 50 * kFilesPerDir,
                QLX_FormatSize(total, size, sizeof(size)));

    std::string rsync = "rsync -a " + src + "/ " + rsyncDst + "/";
    double rsyncFirst = TimeShell(rsync);
    double rsyncNone = TimeShell(rsync);
    std::printf("rsync -a:    first run %.2f s, nothing new %.3f s\n", rsyncFirst, rsyncNone);

    // The first configuration is a new command's defaults, as a user who
    // changes nothing has them; CBL_BENCH_WORKERS="8x16 4x8" adds others
    // (scan x sync), each into a fresh destination.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> configs;
    {
        QLX_SyncCommand defaults(nullptr);
        configs.emplace_back(defaults.GetScanWorkers(), defaults.GetSyncWorkers());
    }
    if (const char *v = std::getenv("CBL_BENCH_WORKERS")) {
        unsigned scan = 0, sync = 0;
        int used = 0;
        while (std::sscanf(v, " %ux%u%n", &scan, &sync, &used) == 2) {
            configs.emplace_back(scan, sync);
            v += used;
        }
    }
    for (std::size_t i = 0; i < configs.size(); ++i) {
        PlatRemoveTree(fsdDst.c_str(), nullptr);
        PlatMakeDirs(fsdDst.c_str(), 0755, nullptr);
        QLX_SyncCommand cmd(nullptr);
        cmd.SetName("bench");
        cmd.SetType(2);
        cmd.SetSourceDirectory(src.c_str());
        cmd.SetDestDirectory(fsdDst.c_str());
        cmd.SetScanWorkers(configs[i].first);
        cmd.SetSyncWorkers(configs[i].second);
        QLX_FsdManager engine(nullptr, nullptr, nullptr);
        std::uint32_t synced = 0, again = 0;
        double first = TimeFsd(engine, cmd, &synced);
        double none = TimeFsd(engine, cmd, &again);
        std::printf("fsd %" PRIu32 " scan / %" PRIu32 " sync%s: first run %.2f s (%" PRIu32
                    " files, ratio %.2f, goal <= 0.30), nothing new %.3f s (%" PRIu32
                    " files, ratio %.2f, goal <= 0.50)\n",
                    configs[i].first, configs[i].second, i == 0 ? " (defaults)" : "", first,
                    synced, first / rsyncFirst, none, again, none / rsyncNone);
    }
    std::printf("peak memory: %s\n", PeakMemory().c_str());
    PlatRemoveTree(work.c_str(), nullptr);
    return 0;
}

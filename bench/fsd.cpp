// Periodic engine against rsync and a plain parallel copy on one generated
// tree: first copy into an empty directory and a run with nothing to do,
// alternating, three rounds, medians, each after a sync, so the ratios
// compare like with like. Usage: bench_fsd [parent directory, default /tmp]
// (a work directory of its own is made below it and removed at the end;
// CBL_BENCH_WORKERS="8x16 4x8" tries further scan x sync worker counts).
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
#include "bench/BenchTree.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"

namespace {

using benchtree::Median;
using benchtree::Seconds;
using benchtree::TimeShell;

// Runs the engine once on cmd and returns the seconds taken. The clock starts after the sync and
// covers Init and StartProcess as well as the run. A failure to start ends the whole benchmark,
// while errors recorded during the run are printed and the time still counts.
double TimeFsd(QLX_FsdManager &engine, QLX_SyncCommand &cmd, std::uint32_t *synced)
{
    std::system("sync");
    auto start = std::chrono::steady_clock::now();
    if (!engine.Init(&cmd) || !engine.StartProcess()) {
        std::fprintf(stderr, "cannot start the engine\n");
        std::exit(1);
    }
    // The end is found by polling, so a result can include up to about one sleep of 1 ms after the
    // engine has finished.
    while (engine.IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The clock is read before StopProcess, which keeps the engine's shutdown out of the figure;
    // the counters are fetched before it too.
    double took = Seconds(start);
    *synced = engine.GetSyncFiles();
    if (engine.GetSyncErrors())
        std::fprintf(stderr, "engine recorded %" PRIu32 " errors\n", engine.GetSyncErrors());
    engine.StopProcess(nullptr, 0);
    return took;
}

// VmHWM is the kernel's high-water mark of resident memory for this process, so it covers tree
// generation and the plain copy too, but not rsync, which runs as a child.
std::string PeakMemory()
{
    std::string status;
    PlatReadWholeFile("/proc/self/status", status, nullptr);
    std::size_t at = status.find("VmHWM:");
    if (at == std::string::npos)
        return "unknown";
    std::size_t end = status.find('\n', at);
    // Six is the length of "VmHWM:". From "VmHWM:\t  5120 kB" this takes "\t  5120 kB", and the
    // erase below leaves "5120 kB".
    std::string line = status.substr(at + 6, end - at - 6);
    line.erase(0, line.find_first_not_of(" \t"));
    return line;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string work = benchtree::MakeWorkDir(argc > 1 ? argv[1] : "/tmp", "cbl-bench-fsd-");
    std::string src = work + "/src", fsdDst = work + "/fsd", rsyncDst = work + "/rsync", plainDst = work + "/plain";
    PlatMakeDirs(src.c_str(), 0755, nullptr);
    std::printf("generating the tree in %s ...\n", src.c_str());
    std::uint32_t fileCount = 0;
    std::uint64_t total = benchtree::Generate(src, &fileCount);
    char size[64];
    // Counts 50 * (49 + 1) = 2500 directories: each top directory with its subdirectories, without
    // the root.
    std::printf("tree: %d directories, %u files, %s\n", benchtree::kTopDirs * (benchtree::kSubDirs + 1),
                fileCount, QLX_FormatSize(total, size, sizeof(size)));

    // The first configuration is a new command's defaults, as a user who
    // changes nothing has them; CBL_BENCH_WORKERS="8x16 4x8" adds others.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> configs;
    {
        QLX_SyncCommand defaults(nullptr);
        configs.emplace_back(defaults.GetScanWorkers(), defaults.GetSyncWorkers());
    }
    if (const char *v = std::getenv("CBL_BENCH_WORKERS")) {
        unsigned scan = 0, sync = 0;
        int used = 0;
        // %n stores the characters consumed and is not part of sscanf's result, hence the test for
        // 2. For "8x16 4x8" the first pass reads 8 and 16 and moves v by 4; the second skips the
        // space, reads 4 and 8 and reaches the end. The first text that does not fit ends the
        // list, and later pairs are ignored.
        while (std::sscanf(v, " %ux%u%n", &scan, &sync, &used) == 2) {
            configs.emplace_back(scan, sync);
            v += used;
        }
    }
    // The slash after the source makes rsync copy the contents of src, not a directory named src
    // inside the destination.
    std::string rsync = "rsync -a " + src + "/ " + rsyncDst + "/";
    for (std::size_t i = 0; i < configs.size(); ++i) {
        std::vector<double> rsyncFirst, rsyncNone, fsdFirst, fsdNone, plain;
        std::uint32_t synced = 0, again = 0;
        // Destinations are emptied just before their first copy and then kept, so the two later
        // runs in the same round find a complete copy and measure the case with nothing to do.
        for (int round = 0; round < 3; ++round) {
            PlatRemoveTree(rsyncDst.c_str(), nullptr);
            rsyncFirst.push_back(TimeShell(rsync));
            PlatRemoveTree(fsdDst.c_str(), nullptr);
            PlatMakeDirs(fsdDst.c_str(), 0755, nullptr);
            QLX_SyncCommand cmd(nullptr);
            cmd.SetName("bench");
            cmd.SetType(2);
            cmd.SetSourceDirectory(src.c_str());
            cmd.SetDestDirectory(fsdDst.c_str());
            cmd.SetScanWorkers(configs[i].first);
            cmd.SetSyncWorkers(configs[i].second);
            // One engine object serves both runs of a round: TimeFsd stops it after the first copy
            // and initialises it again for the second.
            QLX_FsdManager engine(nullptr, nullptr, nullptr);
            fsdFirst.push_back(TimeFsd(engine, cmd, &synced));
            PlatRemoveTree(plainDst.c_str(), nullptr);
            // Uses the sync worker count as thread count, so the plain copy and the engine are
            // compared at equal numbers of copying threads.
            plain.push_back(benchtree::PlainParallelCopy(src, plainDst, configs[i].second));
            rsyncNone.push_back(TimeShell(rsync));
            fsdNone.push_back(TimeFsd(engine, cmd, &again));
        }
        double rf = Median(rsyncFirst), rn = Median(rsyncNone), ff = Median(fsdFirst), fn = Median(fsdNone),
               pc = Median(plain);
        std::printf("rsync -a: first run %.2f s, nothing new %.3f s; plain parallel copy (%u threads) %.2f s\n",
                    rf, rn, configs[i].second, pc);
        // Ratios are engine time over reference time, so below 1 means the engine was faster: 6 s
        // against 8 s prints 0.75x. The file counts are those of the last round, not medians.
        std::printf("fsd %" PRIu32 " scan / %" PRIu32 " sync%s: first run %.2f s (%" PRIu32
                    " files, %.2fx rsync, %.2fx plain copy), nothing new %.3f s (%" PRIu32
                    " files, %.2fx rsync)\n",
                    configs[i].first, configs[i].second, i == 0 ? " (defaults)" : "", ff, synced, ff / rf,
                    ff / pc, fn, again, fn / rn);
    }
    std::printf("peak memory: %s\n", PeakMemory().c_str());
    PlatRemoveTree(work.c_str(), nullptr);
    return 0;
}

// Server-to-server runs against an rsync daemon, both over loopback, on one
// generated tree: a first copy into an empty directory and a run with
// nothing to do, rsync and the engine alternately, three rounds, medians,
// each after a sync. The far end is a real cblsrv started here in its own
// configuration root. The engine runs twice per round: in this process,
// and as a command of a second real cblsrv (started, then its status read
// until it is no longer active), which is what a user meets. Each is also
// timed with the copy options permissions, owner, ACLs, extended attributes
// and directory times on, against rsync -aAX into the same daemon.
// Usage: bench_sts [parent directory, default /tmp] [cblsrv path] — a work
// directory of its own is made below the parent and removed at the end.
#include <chrono>
#include <cmath>
#include <cstring>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTree.h"

#include "common/net/QLX_CobalithInterface.h"
#include "common/base/QLX_ConfigObj.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/base/QLX_Time.h"
#include "engines/sts/QLX_StsManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"
#include "platform/PlatSocket.h"

namespace {

constexpr int kTopDirs = 20;
// Files are created only in the second level: 20 * 10 * 25 = 5 000. The top directories hold
// nothing but subdirectories.
constexpr int kSubDirs = 10;      // 20 + 200 directories
constexpr int kFilesPerDir = 25;  // 5 000 files
// Sizes of the four large files in MiB, 160 MiB together, used in this order by Generate.
const int kBigMiB[] = {10, 30, 50, 70};

std::uint64_t Generate(const std::string &root)
{
    // The fixed seed gives the same sizes and contents on each run of the same build, so figures
    // from different runs can be compared.
    std::mt19937_64 rng(42);
    // The exponent is uniform, not the size, so each doubling gets about the same share of files:
    // as many from 512 to 1024 bytes as from 32 to 64 KiB.
    std::uniform_real_distribution<double> exponent(9.0, 16.0);  // 512 B to 64 KiB
    std::string data;
    std::uint64_t total = 0;
    int big = 0;
    for (int t = 0; t < kTopDirs; ++t) {
        for (int s = 0; s < kSubDirs; ++s) {
            std::string dir = root + "/top" + std::to_string(t) + "/sub" + std::to_string(s);
            PlatMakeDirs(dir.c_str(), 0755, nullptr);
            for (int f = 0; f < kFilesPerDir; ++f) {
                std::uint64_t size = (std::uint64_t)std::exp2(exponent(rng));
                // Replaces the first file in every 50th subdirectory, numbers 49, 99, 149 and 199,
                // which are sub9 of top4, top9, top14 and top19. The test of big keeps the index
                // inside kBigMiB if the directory counts grow.
                if (big < 4 && (t * kSubDirs + s) % 50 == 49 && f == 0)
                    size = (std::uint64_t)kBigMiB[big++] << 20;
                data.resize(size);
                // Fills whole 8-byte words. Up to 7 bytes at the end keep what the reused buffer
                // held, which does not matter for the contents.
                for (std::size_t i = 0; i + 8 <= size; i += 8) {
                    std::uint64_t v = rng();
                    std::memcpy(&data[i], &v, 8);
                }
                // The stream is a temporary, so the file is flushed and closed at the end of this
                // statement.
                std::ofstream(dir + "/file" + std::to_string(f) + ".dat", std::ios::binary)
                    .write(data.data(), (std::streamsize)size);
                total += size;
            }
        }
    }
    return total;
}

using benchtree::Median;
using benchtree::Seconds;
using benchtree::TimeShell;

// Runs one full cycle of Init, StartProcess and StopProcess, so the same engine object can be
// timed again in the next round. Errors are reported on stderr, but the time is still returned.
double TimeSts(QLX_StsManager &engine, QLX_SyncCommand &cmd, std::uint32_t *synced)
{
    // Writes out dirty pages of the previous run first, so they do not compete with the one being
    // timed.
    std::system("sync");
    auto start = std::chrono::steady_clock::now();
    if (!engine.Init(&cmd) || !engine.StartProcess()) {
        std::fprintf(stderr, "cannot start the engine\n");
        std::exit(1);
    }
    while (engine.IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read before the counters and StopProcess, so shutting down is not part of the figure. The
    // loop above looks once per millisecond, which limits the precision.
    double took = Seconds(start);
    *synced = engine.GetSyncFiles();
    if (engine.GetSyncErrors() || engine.GetProcessStatus() != 1)
        std::fprintf(stderr, "engine status %" PRIu32 ", %" PRIu32 " errors\n",
                     engine.GetProcessStatus(), engine.GetSyncErrors());
    // Comes last because the counters and the status are read from the finished run first.
    engine.StopProcess(nullptr, 0);
    return took;
}

// A free loopback port: what the kernel hands out for port 0 (a moment ago).
int FreePort()
{
    PlatSocket probe;
    int err = 0;
    if (!probe.Listen(0, true, &err))
        return 0;
    return probe.GetLocalPort();
}

// Starts cmd in the background; its process id is written to pidFile.
void StartBackground(const std::string &cmd, const std::string &pidFile)
{
    // $! is the id of the job just put in the background. Redirections for the process have to be
    // inside cmd, because what follows it belongs to the echo.
    std::system((cmd + " & echo $! > " + pidFile).c_str());
}

void StopBackground(const std::string &pidFile)
{
    std::string pid;
    PlatReadWholeFile(pidFile.c_str(), pid, nullptr);
    // Drops the newline from echo, which would otherwise split the kill command in two.
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    // Half a second passes between the plain and the forced kill, so stopping one process takes at
    // least that long.
    if (!pid.empty())
        std::system(("kill " + pid + " 2>/dev/null; sleep 0.5; kill -9 " + pid + " 2>/dev/null").c_str());
}

// Waits for the far end, logs in with the shipped login and turns on its
// "Enable Server-To-Server File Transfers" (off on a fresh installation).
bool PrepareServer(int port, QLX_CobalithInterface &c, bool enableTransfers)
{
    std::uint32_t err = 0;
    int i = 0;
    // Up to 150 attempts with 100 ms between them, so a server that needs several seconds to open
    // its port is still reached.
    while (!c.Connect("127.0.0.1", (std::uint16_t)port, 200, &err)) {
        if (++i == 150)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::uint32_t ok = 0, second = 0;
    char text[256];
    if (!c.Login("bench", QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, &ok, &second, text) || !ok)
        return false;
    // The source server needs only the login; its session is used later to add and start commands.
    if (!enableTransfers)
        return true;
    QLX_ConfigObj *raw = nullptr;
    if (!c.GetUserConfig(&raw) || !raw)
        return false;
    // Each step down tolerates a missing level, so a configuration without this option ends with a
    // null pointer and the function returns false.
    QLX_ConfigObj *settings = raw->GetConfigObj("Settings");
    QLX_ConfigObj *advanced = settings ? settings->GetConfigObj("AdvancedOptions") : nullptr;
    QLX_Field *option =
        advanced ? advanced->GetFieldList()->GetListItem("Enable Server-To-Server File Transfers") : nullptr;
    bool done = false;
    if (option) {
        // Changes the object inside raw, so the copy of settings made below already carries the
        // new value.
        option->SetValue("1");
        QLX_ConfigObj only("UserConfig");
        // Sends only the Settings branch back. It has to be a copy, because settings itself
        // belongs to raw, which is deleted below.
        only.AddField(new QLX_ConfigObj(*settings));
        done = c.SetUserConfig(&only, 0) == 1;
    }
    // settings, advanced and option all point into raw, so it can be freed only after their last
    // use.
    delete raw;
    return done;
}

bool Active(std::uint32_t state) { return state == 11 || state == 12 || state == 14; }

// Starts the command on the source server and returns the seconds until it
// is no longer active.
double TimeThroughServer(QLX_CobalithInterface &c, const char *name)
{
    std::system("sync");
    auto start = std::chrono::steady_clock::now();
    if (!c.StartCommand(name, 0)) {
        std::fprintf(stderr, "cannot start %s\n", name);
        std::exit(1);
    }
    // Starts as an active state, so the first decision rests on what the server reports. A status
    // call that fails also ends the wait.
    std::uint32_t state = 11, errors = 0;
    while (c.GetCommandStatus(name, &state, &errors) && Active(state))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    double took = Seconds(start);
    if (errors)
        std::fprintf(stderr, "%s through the server: %" PRIu32 " errors\n", name, errors);
    return took;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string work = benchtree::MakeWorkDir(argc > 1 ? argv[1] : "/tmp", "cbl-bench-sts-");
    std::string self = argv[0];
    std::string cblsrv = argc > 2 ? argv[2] : self.substr(0, self.rfind('/') + 1) + "../cblsrv";
    std::string src = work + "/src", stsDst = work + "/sts", srvDst = work + "/srv", rsyncDst = work + "/rsync";
    std::string metaDst = work + "/sts-meta", srvMetaDst = work + "/srv-meta", rsyncMetaDst = work + "/rsync-meta";
    std::string home = work + "/home", srcHome = work + "/src-home";
    // The two rsync destinations must exist when the daemon serves them. The engine's destinations
    // are made at the start of each round.
    for (const std::string &d : {src, rsyncDst, rsyncMetaDst, home, srcHome})
        PlatMakeDirs(d.c_str(), 0700, nullptr);
    std::printf("generating the tree in %s ...\n", src.c_str());
    std::uint64_t total = Generate(src);
    char size[64];
    std::printf("tree: %d directories, %d files, %s\n", kTopDirs * (kSubDirs + 1),
                kTopDirs * kSubDirs * kFilesPerDir, QLX_FormatSize(total, size, sizeof(size)));

    // The far end, and the server a user would run the command on.
    int srvPort = FreePort();
    // Each server gets its own home, control port and web port, so the two can run side by side on
    // one machine.
    StartBackground("COBALITH_HOME=" + home + " " + cblsrv + " -console -control_port " +
                        std::to_string(srvPort) + " -web_access_port " + std::to_string(FreePort()) + " </dev/null >" + home + "/console.txt 2>&1",
                    work + "/cblsrv.pid");
    int srcPort = FreePort();
    StartBackground("COBALITH_HOME=" + srcHome + " " + cblsrv + " -console -control_port " +
                        std::to_string(srcPort) + " -web_access_port " + std::to_string(FreePort()) + " </dev/null >" + srcHome + "/console.txt 2>&1",
                    work + "/src-cblsrv.pid");
    int rsyncPort = FreePort();
    {
        // The daemon keeps this user (as root it would become nobody).
        std::system(("id -u > " + work + "/uid && id -g > " + work + "/gid").c_str());
        // Both strings keep the newline that id printed. The configuration below relies on it:
        // there is no line break of its own between the uid and gid lines.
        std::string uid, gid;
        PlatReadWholeFile((work + "/uid").c_str(), uid, nullptr);
        PlatReadWholeFile((work + "/gid").c_str(), gid, nullptr);
        // Declared in this inner block so that the file is closed, and with it flushed, before the
        // daemon is started and reads it.
        std::ofstream conf(work + "/rsyncd.conf");
        conf << "uid = " << uid << "gid = " << gid << "use chroot = no\nport = " << rsyncPort << "\naddress = 127.0.0.1\npid file = "
             << work << "/rsyncd.pid\n[bench]\npath = " << rsyncDst << "\nread only = false\n[benchmeta]\npath = "
             << rsyncMetaDst << "\nread only = false\n";
    }
    // Without detaching, the daemon remains the process whose id was recorded, so StopBackground
    // reaches it.
    StartBackground("rsync --daemon --no-detach --config=" + work + "/rsyncd.conf",
                    work + "/rsync.pid");
    // Used on each failure path from here on and at the end, since the processes run in the
    // background and would outlive the benchmark.
    auto stopAll = [&] {
        StopBackground(work + "/cblsrv.pid");
        StopBackground(work + "/src-cblsrv.pid");
        StopBackground(work + "/rsync.pid");
    };
    QLX_CobalithInterface far, near;
    // Transfers are turned on only at the far end, which receives the files; the source server is
    // just logged in to.
    if (!PrepareServer(srvPort, far, true) || !PrepareServer(srcPort, near, false)) {
        std::fprintf(stderr, "a server did not start or refused (%s)\n", cblsrv.c_str());
        stopAll();
        return 1;
    }


    QLX_SyncConfigUser user(nullptr);
    user.InitDefConfig();
    QLX_ConfigObj params("Params");
    QLX_SyncCommand cmd(nullptr);  // a new command's defaults, as a user would have them
    cmd.SetName("bench");
    cmd.SetType(3);
    cmd.SetSourceDirectory(src.c_str());
    cmd.SetDestDirectory(stsDst.c_str());
    // The far server is addressed by its control port, written as host:port.
    cmd.SetDestHostName(("127.0.0.1:" + std::to_string(srvPort)).c_str());
    // The worker counts must be settled here, because the three other commands copy them from cmd
    // further down.
    if (const char *v = std::getenv("CBL_BENCH_SYNC_WORKERS")) cmd.SetSyncWorkers((std::uint32_t)std::atoi(v));
    if (const char *v = std::getenv("CBL_BENCH_SCAN_WORKERS")) cmd.SetScanWorkers((std::uint32_t)std::atoi(v));
    std::printf("workers: %" PRIu32 " scan, %" PRIu32 " sync\n", cmd.GetScanWorkers(),
                cmd.GetSyncWorkers());
    QLX_StsManager engine(nullptr, &user, &params);
    // Together 0x12B. The bits are added with OR to a command's default mask, so options that are
    // on by default stay on.
    const std::uint32_t kCopyOptions = 0x1 | 0x2 | 0x8 | 0x20 | 0x100;
    QLX_SyncCommand metaCmd(nullptr);
    metaCmd.SetName("bench meta");
    metaCmd.SetType(3);
    // Same source as the plain command but a destination of its own, so neither finds files the
    // other has copied.
    metaCmd.SetSourceDirectory(src.c_str());
    metaCmd.SetDestDirectory(metaDst.c_str());
    metaCmd.SetDestHostName(cmd.GetDestHostName());
    metaCmd.SetSyncWorkers(cmd.GetSyncWorkers());
    metaCmd.SetScanWorkers(cmd.GetScanWorkers());
    metaCmd.SetCopyMetaData(cmd.GetCopyMetaData() | kCopyOptions);
    QLX_StsManager metaEngine(nullptr, &user, &params);

    // The same command on the source server, with the same workers.
    std::uint32_t added = 0;
    // Added on the server and then read back, so that only the fields set below differ from what
    // the server gives a new command.
    QLX_SyncCommand remote(nullptr);
    if (!near.AddCommand("bench", 3, &added) || !near.GetCommand("bench", &remote)) {
        std::fprintf(stderr, "cannot add the command to the source server\n");
        stopAll();
        return 1;
    }
    remote.SetSourceDirectory(src.c_str());
    // Not the directory of the in-process engine: a shared one would leave the second of the two
    // first runs with nothing to copy.
    remote.SetDestDirectory(srvDst.c_str());
    remote.SetDestHostName(("127.0.0.1:" + std::to_string(srvPort)).c_str());
    remote.SetSyncWorkers(cmd.GetSyncWorkers());
    remote.SetScanWorkers(cmd.GetScanWorkers());
    if (!near.SetCommand("bench", &remote)) {
        std::fprintf(stderr, "cannot set the command on the source server\n");
        stopAll();
        return 1;
    }
    QLX_SyncCommand remoteMeta(nullptr);
    if (!near.AddCommand("benchmeta", 3, &added) || !near.GetCommand("benchmeta", &remoteMeta)) {
        std::fprintf(stderr, "cannot add the command to the source server\n");
        stopAll();
        return 1;
    }
    remoteMeta.SetSourceDirectory(src.c_str());
    remoteMeta.SetDestDirectory(srvMetaDst.c_str());
    remoteMeta.SetDestHostName(("127.0.0.1:" + std::to_string(srvPort)).c_str());
    remoteMeta.SetSyncWorkers(cmd.GetSyncWorkers());
    remoteMeta.SetScanWorkers(cmd.GetScanWorkers());
    // Starts from the mask the server gave this command, not from metaCmd's.
    remoteMeta.SetCopyMetaData(remoteMeta.GetCopyMetaData() | kCopyOptions);
    if (!near.SetCommand("benchmeta", &remoteMeta)) {
        std::fprintf(stderr, "cannot set the command on the source server\n");
        stopAll();
        return 1;
    }

    // The trailing slash copies the contents of src. bench names the module in the daemon's
    // configuration, which leads to rsyncDst; benchmeta leads to rsyncMetaDst.
    std::string rsync = "rsync -a " + src + "/ rsync://127.0.0.1:" + std::to_string(rsyncPort) + "/bench/";
    std::string rsyncMeta =
        "rsync -aAX " + src + "/ rsync://127.0.0.1:" + std::to_string(rsyncPort) + "/benchmeta/";
    std::vector<double> rsyncFirst, rsyncNone, stsFirst, stsNone, srvFirst, srvNone;
    std::vector<double> rsyncMetaFirst, rsyncMetaNone, metaFirst, metaNone, srvMetaFirst, srvMetaNone;
    std::uint32_t synced = 0, syncedNone = 0;
    for (int round = 0; round < 3; ++round) {
        // Fresh, empty destinations (the daemon's directory must stay).
        PlatRemoveTree(rsyncDst.c_str(), nullptr);
        // The module path must be there before rsync connects, so it is made again right after the
        // removal.
        PlatMakeDirs(rsyncDst.c_str(), 0700, nullptr);
        PlatRemoveTree(stsDst.c_str(), nullptr);
        PlatMakeDirs(stsDst.c_str(), 0700, nullptr);
        PlatRemoveTree(srvDst.c_str(), nullptr);
        PlatMakeDirs(srvDst.c_str(), 0700, nullptr);
        for (const std::string &d : {rsyncMetaDst, metaDst, srvMetaDst}) {
            PlatRemoveTree(d.c_str(), nullptr);
            PlatMakeDirs(d.c_str(), 0700, nullptr);
        }
        // Each first run needs the destination emptied above, and each run with nothing to do
        // needs the first run of its own kind before it. Keep the order when adding a contender.
        rsyncFirst.push_back(TimeShell(rsync));
        stsFirst.push_back(TimeSts(engine, cmd, &synced));
        srvFirst.push_back(TimeThroughServer(near, "bench"));
        rsyncNone.push_back(TimeShell(rsync));
        // The count is printed beside the time, which shows whether the run really had nothing to
        // copy.
        stsNone.push_back(TimeSts(engine, cmd, &syncedNone));
        srvNone.push_back(TimeThroughServer(near, "bench"));
        // Has to stay ahead of the runs with copy options, which write their file counts into the
        // same two variables.
        std::printf("round %d: first rsync %.2f s, engine %.2f s (%" PRIu32 " files), server %.2f s; "
                    "nothing new rsync %.3f s, engine %.3f s (%" PRIu32 " files), server %.3f s\n",
                    round + 1, rsyncFirst.back(), stsFirst.back(), synced, srvFirst.back(), rsyncNone.back(),
                    stsNone.back(), syncedNone, srvNone.back());
        // The same pattern once more with the copy options on, against rsync -aAX, so that both
        // sides carry over permissions, ACLs and extended attributes.
        rsyncMetaFirst.push_back(TimeShell(rsyncMeta));
        metaFirst.push_back(TimeSts(metaEngine, metaCmd, &synced));
        srvMetaFirst.push_back(TimeThroughServer(near, "benchmeta"));
        rsyncMetaNone.push_back(TimeShell(rsyncMeta));
        metaNone.push_back(TimeSts(metaEngine, metaCmd, &syncedNone));
        srvMetaNone.push_back(TimeThroughServer(near, "benchmeta"));
        std::printf("round %d, copy options on: first rsync -aAX %.2f s, engine %.2f s (%" PRIu32
                    " files), server %.2f s; nothing new rsync -aAX %.3f s, engine %.3f s (%" PRIu32
                    " files), server %.3f s\n",
                    round + 1, rsyncMetaFirst.back(), metaFirst.back(), synced, srvMetaFirst.back(),
                    rsyncMetaNone.back(), metaNone.back(), syncedNone, srvMetaNone.back());
    }
    double rf = Median(rsyncFirst), rn = Median(rsyncNone);
    double ef = Median(stsFirst), en = Median(stsNone), sf = Median(srvFirst), sn = Median(srvNone);
    std::printf("rsync daemon: first run %.2f s, nothing new %.3f s\n", rf, rn);
    // The factor is the engine's median divided by rsync's: 0.6 s against 2.0 s prints 0.30x, and
    // less is faster.
    std::printf("engine:             first run %.2f s (%.2fx), nothing new %.3f s (%.2fx)\n", ef, ef / rf, en,
                en / rn);
    std::printf("through the server: first run %.2f s (%.2fx, goal <= 0.30), nothing new %.3f s (%.2fx, goal <= "
                "0.30)\n",
                sf, sf / rf, sn, sn / rn);

    double mrf = Median(rsyncMetaFirst), mrn = Median(rsyncMetaNone);
    double mef = Median(metaFirst), men = Median(metaNone), msf = Median(srvMetaFirst), msn = Median(srvMetaNone);
    std::printf("copy options on: rsync -aAX daemon: first run %.2f s, nothing new %.3f s\n", mrf, mrn);
    // Two comparisons per figure: against rsync with matching options, and against the same engine
    // with the options off. 1.20x in the second means that the options cost a fifth more time.
    std::printf("copy options on: engine:             first run %.2f s (%.2fx rsync -aAX, %.2fx options off), "
                "nothing new %.3f s (%.2fx rsync -aAX, %.2fx options off)\n",
                mef, mef / mrf, mef / ef, men, men / mrn, men / en);
    std::printf("copy options on: through the server: first run %.2f s (%.2fx rsync -aAX, goal <= 0.30; %.2fx "
                "options off, goal <= 1.20), nothing new %.3f s (%.2fx rsync -aAX, goal <= 0.30; %.2fx options "
                "off, goal <= 1.20)\n",
                msf, msf / mrf, msf / sf, msn, msn / mrn, msn / sn);

    // Servers and daemon are stopped before the tree goes, because their homes, pid files and
    // destinations lie inside it.
    stopAll();
    PlatRemoveTree(work.c_str(), nullptr);
    return 0;
}

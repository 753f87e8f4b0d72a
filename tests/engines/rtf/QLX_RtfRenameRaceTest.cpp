// Directory renames racing the creation of sub-directories and files: the
// source changes faster than the engine follows, and whatever order the
// engine sees the changes in, the destination ends equal to the source.
// CBL_RTF_STRESS_SECONDS sets how long each load runs (default 1.5 s).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "tests/engines/EngineTestTree.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "engines/rtf/QLX_RtfManager.h"

using namespace enginetest;

namespace {

// Errors are dropped: a step that cannot be done leaves the source as it is, which is harmless
// since only the final trees are compared.
void Md(const std::string &p)
{
    std::error_code ec;
    fs::create_directories(p, ec);
}

// A rename onto a directory that has content fails and leaves both in place; a missing source is
// likewise skipped.
void Mv(const std::string &from, const std::string &to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
}

// "n extra: ...; m missing: ..." with the first few of each.
std::string Difference(const std::map<std::string, std::string> &want, const std::map<std::string, std::string> &got)
{
    std::string extra, missing;
    int extras = 0, missings = 0;
    // The counter goes up before the limit is tested, so ten extra paths give "10 extra:" followed
    // by eight names.
    for (const auto &[path, content] : got)
        if (!want.count(path) && ++extras <= 8)
            extra += " " + path;
    for (const auto &[path, content] : want) {
        auto it = got.find(path);
        // A path on both sides with other content is counted here, not among the extras.
        if ((it == got.end() || it->second != content) && ++missings <= 8)
            missing += " " + path;
    }
    return std::to_string(extras) + " extra:" + extra + "; " + std::to_string(missings) + " missing or different:" +
           missing;
}

struct Load {
    const char *Name;
    int MaxRounds;
    std::function<void(const std::string &src, int round, std::mt19937 &rng)> Round;
};

}  // namespace

TEST(RtfRenameRace, DestinationConvergesAfterRenamesRacingSubdirectories)
{
    const char *env = std::getenv("CBL_RTF_STRESS_SECONDS");
    const double seconds = env ? std::atof(env) : 1.5;
    Load loads[] = {
        // The name comes back at once, so changes of the old and the new
        // directory of one name follow each other closely.
        {"a tree made and renamed away", 600,
         [](const std::string &src, int n, std::mt19937 &) {
             // Round 0 leaves a0/b/c, round 1 a1/b/c: the target is new each time, so the rename
             // frees "a" for the next round.
             Md(src + "/a/b/c");
             Mv(src + "/a", src + "/a" + std::to_string(n));
         }},
        {"a sub-directory made as its parent moves on twice and goes", 4000,
         [](const std::string &src, int n, std::mt19937 &) {
             // Round 47 works on D7, E7 and sd5. D7 is still there, empty, from round 7.
             std::string d = src + "/D" + std::to_string(n % 40), e = src + "/E" + std::to_string(n % 40);
             Md(d + "/sd" + std::to_string(n % 7) + "/x");
             Mv(d, e);
             Mv(e, d + "m");
             std::error_code ec;
             // Without this removal the name would still be taken 40 rounds later, and the second
             // move would fail.
             fs::remove_all(d + "m", ec);
             Md(d);
         }},
        {"files written among directory moves", 20000,
         [](const std::string &src, int n, std::mt19937 &rng) {
             auto pick = [&](unsigned k) { return std::to_string(rng() % k); };
             std::string top = src + "/D" + pick(30);
             std::string sub = top + "/sd" + pick(5);
             std::error_code ec;
             // Of eight equal draws three write a file, three move a directory, one deletes a file
             // and one makes a deeper directory.
             switch (rng() % 8) {
             case 0: case 1: case 2: {
                 Md(sub);
                 if (std::FILE *f = std::fopen((sub + "/f" + pick(10)).c_str(), "wb")) {
                     // The round number as content makes an outdated copy differ from the source
                     // even when its path is right.
                     std::fprintf(f, "%d\n", n);
                     std::fclose(f);
                 }
                 break;
             }
             case 3: fs::remove(sub + "/f" + pick(10), ec); break;
             case 4: Md(sub + "/x" + pick(3)); break;
             case 5: Mv(top, src + "/D" + pick(30)); break;
             case 6: Mv(sub, top + "/sd" + pick(5)); break;
             default: Mv(sub, src + "/D" + pick(30) + "/sd" + pick(5)); break;
             }
         }},
    };
    for (const Load &load : loads) {
        SCOPED_TRACE(load.Name);
        TempDir dir;
        std::string src = dir / "src", dst = dir / "dst";
        fs::create_directory(src);
        fs::create_directory(dst);
        QLX_OrvConfig product(202);
        QLX_SyncConfigUser user(&product);
        user.InitDefConfig();
        QLX_SyncCommand cmd(nullptr);
        cmd.SetName("Test Sync Command");
        cmd.SetType(0);
        cmd.SetSourceDirectory(src.c_str());
        cmd.SetDestDirectory(dst.c_str());
        cmd.SetSyncMode(0);
        cmd.SetSyncWorkers(4);
        cmd.SetActionQueueLength(64);
        // Declared after the objects whose addresses it gets, so it is destroyed before them.
        QLX_RtfManager engine(&product, &user, nullptr);
        ASSERT_EQ(1, engine.Init(&cmd));
        ASSERT_EQ(1, engine.StartProcess());
        // The load waits for the monitor to be watching, but goes ahead after 250 tries.
        for (int i = 0; i < 250 && !engine.GetMonitor()->WaitWatching(20); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The same seed for each load repeats the sequence of draws; timing and the number of
        // rounds still vary.
        std::mt19937 rng(7);
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int rounds = 0;
        // Whichever limit comes first ends the load. The pauses alone allow at most 7500 rounds in
        // 1.5 s, so 20000 rounds need at least 4 s.
        while (rounds < load.MaxRounds && std::chrono::steady_clock::now() < until) {
            load.Round(src, rounds++, rng);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Settled: nothing waiting for half a second (a busy source's copy
        // is retried after a few seconds), at most 60 s.
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int quiet = 0; quiet < 10 && std::chrono::steady_clock::now() < giveUp;) {
            // One look that finds work pending starts the count again, so a short gap between
            // changes is not taken for the end.
            quiet = engine.GetPendingCount() == 0 ? quiet + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The load ran in this thread, so the source no longer changes while it is read.
        std::map<std::string, std::string> want = Snapshot(src), got = Snapshot(dst);
        EXPECT_TRUE(want == got) << rounds << " rounds, " << want.size() << " items; " << Difference(want, got);
        // Equal trees are not enough: paths that vanished under the engine must not have been
        // counted as errors either.
        EXPECT_EQ(0u, engine.GetSyncErrors());
        EXPECT_EQ(1, engine.StopProcess(nullptr, 0));
    }
}

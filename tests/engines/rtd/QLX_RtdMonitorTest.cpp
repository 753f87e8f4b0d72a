// Change monitor on real directories: shell actions and the records they give.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "engines/rtd/QLX_RtdChangeQueue.h"
#include "engines/rtd/QLX_RtdMonitor.h"
#include "engines/rtf/QLX_RtfChangeQueue.h"
#include "engines/rtf/QLX_RtfMonitor.h"
#include "platform/PlatInotify.h"
#include "tests/engines/EngineTestTree.h"

using enginetest::TempDir;

namespace {

// Holds a copy of one queue record, so the record can be released at once. Rel is the path below
// the monitored root without a leading separator, and is empty when the record is about the root
// itself.
struct Rec {
    std::uint32_t Id, Action;
    std::string Rel;
};

// Collects reports while alive.
class ReportSink {
public:
    // Destruction sets the callback to null instead of putting an earlier one back, so two sinks
    // must not overlap. Tests declare the sink before the monitor: locals are destroyed in reverse
    // order, so the sink outlives a monitor that may still be reporting into it.
    ReportSink() { QLX_SetErrorCallback(&ReportSink::Take, this); }
    ~ReportSink() { QLX_SetErrorCallback(nullptr, nullptr); }
    bool Has(const std::string &part) { return Count(part) != 0; }
    // Counts messages that contain the text, not occurrences inside a message. The lock is needed
    // because a report may arrive from a monitor's thread while the test is reading.
    std::size_t Count(const std::string &part)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        std::size_t n = 0;
        for (auto &m : m_Messages)
            n += m.find(part) != std::string::npos;
        return n;
    }

private:
    static int Take(tagQLX_ERROR_DESCR *d, void *ctx)
    {
        auto *self = static_cast<ReportSink *>(ctx);
        std::lock_guard<std::mutex> hold(self->m_Lock);
        // The level goes in front of the text, so a test can match both at once: level 4 and "x:
        // lost" are stored as "4 x: lost". Building the string copies the message, so nothing of
        // the descriptor is kept after the callback returns.
        self->m_Messages.push_back(std::to_string(d->Level) + " " + d->Message);
        return 0;
    }
    std::mutex m_Lock;
    std::vector<std::string> m_Messages;
};

// Runs cmd inside dir and returns the status from system(), which is 0 when both the cd and the
// command succeeded. The command is wrapped in single quotes, so it must not contain one; double
// quotes and $OUT reach the inner shell intact. An empty command succeeds, which lets a case go
// without a setup.
int Sh(const std::string &dir, const std::string &out, const std::string &cmd)
{
    std::string line = "cd '" + dir + "' && OUT='" + out + "' sh -c '" + cmd + "'";
    return std::system(line.c_str());
}

// Takes records until none came for quietMs (at most maxMs).
// Changes until none came for quietMs (counted from the first one when
// quietAfterFirst: a monitor that watches a whole tree again before it queues
// anything is quiet for as long as that takes), or maxMs in all.
std::vector<Rec> Drain(QLX_RtdChangeQueue &queue, std::uint32_t rootLength, int quietMs = 400, int maxMs = 5000,
                       bool quietAfterFirst = false)
{
    std::vector<Rec> got;
    // last moves forward with each record and measures the quiet time; start stays put and
    // measures the total.
    auto last = std::chrono::steady_clock::now(), start = last;
    // With quietAfterFirst the quiet limit is ignored while nothing has been taken yet, so only
    // maxMs can end that first wait. Without it, an empty queue ends the loop after quietMs.
    while (((quietAfterFirst && got.empty()) ||
            std::chrono::steady_clock::now() - last < std::chrono::milliseconds(quietMs)) &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(maxMs)) {
        QLX_RtdChange *c = nullptr;
        if (queue.GetChange(20, c)) {
            // The path is copied before ReleaseChange, because the record must not be touched once
            // it is handed back.
            std::string p = c->Path;
            // The extra 1 skips the separator: with root "/tmp/x" (length 6), "/tmp/x/a/b" becomes
            // "a/b". A path no longer than the root gives "", which also keeps substr within
            // range.
            got.push_back({c->Id, c->Action, p.size() > rootLength ? p.substr(rootLength + 1) : ""});
            EXPECT_EQ(c->RootLength, rootLength);
            queue.ReleaseChange(c);
            last = std::chrono::steady_clock::now();
        }
    }
    return got;
}

// Writes one line per record for failure messages, for example "7:3 f" for id 7, action 3 on f.
std::string Show(const std::vector<Rec> &recs)
{
    std::string s;
    for (auto &r : recs)
        s += std::to_string(r.Id) + ":" + std::to_string(r.Action) + " " + r.Rel + "\n";
    return s;
}

// Order, ids and repeats do not matter here, and the path must match exactly. Use HasRun where the
// sequence counts.
bool Contains(const std::vector<Rec> &recs, std::uint32_t action, const std::string &rel)
{
    for (auto &r : recs)
        if (r.Action == action && r.Rel == rel)
            return true;
    return false;
}

// "4 a,5 b,3 c": the records appear in this order, back to back, with adjacent ids.
bool HasRun(const std::vector<Rec> &recs, const std::vector<std::pair<std::uint32_t, std::string>> &run)
{
    // Adding to i rather than subtracting from recs.size() avoids unsigned wrap-around when there
    // are fewer records than the run needs; the loop then does not start and the result is false.
    for (std::size_t i = 0; i + run.size() <= recs.size(); ++i) {
        bool ok = true;
        // Ids are compared with the first id of the candidate run: 7, 8, 9 pass, while 7, 8, 10
        // fail even if actions and paths fit. This shows that no other record was numbered in
        // between.
        for (std::size_t k = 0; k < run.size() && ok; ++k)
            ok = recs[i + k].Action == run[k].first && recs[i + k].Rel == run[k].second &&
                 recs[i + k].Id == recs[i].Id + k;
        if (ok)
            return true;
    }
    return false;
}

// One row of the shell action table. In the expectations, action 1 is an addition, 2 a removal, 3
// a modification, 4 the old name of a rename and 5 its new name.
struct Case {
    const char *Name;
    const char *Setup;   // run in the root before the monitor starts ($OUT: a directory outside)
    const char *Action;  // run in the root while it is watched
    const char *Exclude; // relative excluded directory or ""
    std::vector<std::pair<std::uint32_t, std::string>> Expect;  // each must appear
    std::vector<std::pair<std::uint32_t, std::string>> Run;     // must appear back to back
    // A trailing slash limits the check to what lies below the name: "link/" forbids records under
    // link but allows one for link itself, whereas "ex" forbids both.
    std::vector<std::string> Absent;                            // no record at or below these
};

}  // namespace

TEST(QLX_RtdMonitor, ShellActionsGiveTheirRecords)
{
    // The sleeps inside the actions let the monitor handle a move before the next file is made, so
    // that file's record depends on the watches as they stand after the move. In the move-in case
    // m/n/f existed beforehand, so its record has to come from looking through the arriving tree,
    // while m/n/g needs a watch on the new directory. In the move-out case the file made under
    // $OUT must give no record under the old name.
    const std::vector<Case> cases = {
        {"create", "", "touch f", "", {{1, "f"}}, {}, {}},
        {"write", "echo a > f", "echo b >> f", "", {{3, "f"}}, {}, {}},
        {"chmod", "touch f", "chmod 600 f", "", {{3, "f"}}, {}, {}},
        {"delete", "touch f", "rm f", "", {{2, "f"}}, {}, {}},
        {"rename in a directory", "echo a > f", "mv f g", "", {}, {{4, "f"}, {5, "g"}, {3, "g"}}, {}},
        {"rename across directories", "mkdir d1 d2 && echo a > d1/f", "mv d1/f d2/g", "", {},
         {{4, "d1/f"}, {5, "d2/g"}, {3, "d2/g"}}, {}},
        {"nested mkdir and write", "", "mkdir -p a/b/c && echo x > a/b/c/f", "",
         {{1, "a"}, {1, "a/b"}, {1, "a/b/c"}, {1, "a/b/c/f"}}, {}, {}},
        {"directory rename keeps its watches", "mkdir -p d/e", "mv d x && sleep 0.3 && echo y > x/e/g", "",
         {{1, "x/e/g"}}, {{4, "d"}, {5, "x"}}, {"d/e"}},
        {"move out is a removal", "mkdir -p d/e && touch d/e/f",
         "mv d \"$OUT/d\" && sleep 0.3 && touch \"$OUT/d/e/h\"", "", {{2, "d"}}, {}, {"d/e"}},
        {"move in is an addition", "mkdir -p \"$OUT/m/n\" && touch \"$OUT/m/n/f\"",
         "mv \"$OUT/m\" m && sleep 0.3 && touch m/n/g", "",
         {{1, "m"}, {1, "m/n"}, {1, "m/n/f"}, {1, "m/n/g"}}, {}, {}},
        {"excluded directory", "mkdir ex", "touch ex/f && mkdir -p ex/s && touch ex/s/g && touch ok", "ex",
         {{1, "ok"}}, {}, {"ex"}},
        {"link to the root is not followed", "", "ln -s / link && sleep 0.2 && touch ok", "",
         {{1, "link"}, {1, "ok"}}, {}, {"link/"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Both directories are new for each case, so no leftovers of an earlier row can produce
        // records. The second lies outside the watched root and serves as source or target for
        // moves across its border.
        TempDir root, out;
        ASSERT_EQ(Sh(root.Path(), out.Path(), c.Setup), 0);
        QLX_SyncCommand command(nullptr);
        if (*c.Exclude)
            command.AddExcludeDir((root / c.Exclude).c_str());
        // The monitor keeps using this queue through a pointer, so the queue is declared first and
        // destroyed after it.
        QLX_RtdChangeQueue queue;
        QLX_RtdMonitor monitor(nullptr, nullptr, &queue);
        ASSERT_EQ(monitor.StartProcess(&command, root.Path().c_str(), 0), 1);
        // The action must not run before the watches are in place, or its changes could go
        // unnoticed and the case would fail by timing.
        ASSERT_EQ(monitor.WaitWatching(5000), 1);
        std::uint32_t watches = monitor.GetWatchCount();
        ASSERT_EQ(Sh(root.Path(), out.Path(), c.Action), 0);
        std::vector<Rec> got = Drain(queue, monitor.GetRootLength());
        for (auto &e : c.Expect)
            EXPECT_TRUE(Contains(got, e.first, e.second)) << e.first << " " << e.second << "\n" << Show(got);
        if (!c.Run.empty()) {
            EXPECT_TRUE(HasRun(got, c.Run)) << Show(got);
        }
        // rfind with position 0 tests for a prefix. The added slash keeps "ex" from matching a
        // sibling such as "extra", while "ex/s/g" is still caught.
        for (auto &a : c.Absent)
            for (auto &r : got)
                EXPECT_FALSE(r.Rel == a || r.Rel.rfind(a + (a.back() == '/' ? "" : "/"), 0) == 0)
                    << r.Rel << "\n" << Show(got);
        // This check is chosen by the case name, so renaming the link case would silently drop it.
        // Following the link would add watches for directories under /, so an unchanged count
        // shows that it was left alone.
        if (std::string(c.Name).find("link") != std::string::npos) {
            EXPECT_EQ(monitor.GetWatchCount(), watches);
        }
        EXPECT_EQ(monitor.GetState(), QLX_MONITOR_RUNNING);
        auto t0 = std::chrono::steady_clock::now();
        monitor.StopProcess();
        // It stops at its next 100 ms step; the bound leaves room for a busy
        // machine and still catches a monitor that does not stop there.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
        EXPECT_EQ(monitor.GetState(), QLX_MONITOR_ENDED);
    }
}

TEST(QLX_RtdMonitor, StartRefusals)
{
    ReportSink sink;
    TempDir root;
    QLX_RtdChangeQueue queue;
    QLX_RtdMonitor monitor(nullptr, nullptr, &queue);
    // The null command is not the reason for the refusal, since a later start with a null command
    // succeeds; the empty directory is.
    EXPECT_EQ(monitor.StartProcess(nullptr, "", 0), 0);
    EXPECT_TRUE(sink.Has("monitor directory is missing"));
    EXPECT_EQ(monitor.StartProcess(nullptr, (root / "none").c_str(), 0), 0);
    EXPECT_TRUE(sink.Has("does not exist"));
    // A refused start must leave the monitor idle, otherwise the valid start that follows would be
    // turned away as already running.
    EXPECT_EQ(monitor.GetState(), QLX_MONITOR_IDLE);
    ASSERT_EQ(monitor.StartProcess(nullptr, (root.Path() + "//").c_str(), 0), 1);
    // The refused second start must not disturb the running one, which the successful wait below
    // confirms.
    EXPECT_EQ(monitor.StartProcess(nullptr, root.Path().c_str(), 0), 0);
    EXPECT_TRUE(sink.Has("QLX_RtdMonitor::StartProcess: already running"));
    ASSERT_EQ(monitor.WaitWatching(5000), 1);
    // A root given with trailing separators yields one '/' before each name.
    EXPECT_EQ(std::string(monitor.GetRoot()), root.Path());
    monitor.StopProcess();
    // Restartable after it ended.
    ASSERT_EQ(monitor.StartProcess(nullptr, root.Path().c_str(), 0), 1);
    monitor.StopProcess();
}

TEST(QLX_RtdMonitor, LosingTheRootEndsTheMonitor)
{
    ReportSink sink;
    TempDir parent;
    // The root is a subdirectory of the temporary one, so the test can delete it while the parent
    // stays for the cleanup.
    std::string root = parent / "Src";
    ASSERT_EQ(Sh(parent.Path(), "", "mkdir -p Src/a/b && touch Src/a/b/f"), 0);
    QLX_RtdChangeQueue queue;
    QLX_RtdMonitor monitor(nullptr, nullptr, &queue);
    ASSERT_EQ(monitor.StartProcess(nullptr, root.c_str(), 0), 1);
    ASSERT_EQ(monitor.WaitWatching(5000), 1);
    ASSERT_EQ(Sh(parent.Path(), "", "rm -rf Src"), 0);
    // Polls for up to about 3 seconds (300 steps of 10 ms) and leaves as soon as the state
    // changes.
    for (int i = 0; i < 300 && monitor.GetState() == QLX_MONITOR_RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Losing the root must end in the failed state with a nonzero code, which sets it apart from
    // the ended state that a requested stop gives.
    EXPECT_EQ(monitor.GetState(), QLX_MONITOR_FAILED);
    EXPECT_NE(monitor.GetFailureCode(), 0u);
    EXPECT_TRUE(sink.Has("monitored directory is gone"));
    monitor.StopProcess();
}

TEST(QLX_RtdMonitor, LostNotificationsRescanEveryWatchedDirectory)
{
    ReportSink sink;
    TempDir root;
    ASSERT_EQ(Sh(root.Path(), "", "mkdir -p a/b c"), 0);
    QLX_RtdChangeQueue queue;
    QLX_RtdMonitor monitor(nullptr, nullptr, &queue);
    ASSERT_EQ(monitor.StartProcess(nullptr, root.Path().c_str(), 0), 1);
    ASSERT_EQ(monitor.WaitWatching(5000), 1);
    // No file is changed here, so the records that follow come from the reported loss alone.
    PlatInotify::InjectOverflow();
    std::vector<Rec> got = Drain(queue, monitor.GetRootLength());
    // The tree has four directories including the root, whose relative path is the empty string.
    for (const char *dir : {"", "a", "a/b", "c"})
        EXPECT_TRUE(Contains(got, QLX_CHANGE_RESCAN_DIR, dir)) << dir << "\n" << Show(got);
    EXPECT_TRUE(sink.Has("4 QLX_RtdMonitor::DoMonitor: change notifications were lost"));
    // Still watching afterwards.
    ASSERT_EQ(Sh(root.Path(), "", "touch a/b/f"), 0);
    EXPECT_TRUE(Contains(Drain(queue, monitor.GetRootLength()), 1, "a/b/f"));
    monitor.StopProcess();
}

TEST(QLX_RtdMonitor, OverflowOnATreeLargerThanTheKernelQueueResynchronisesOnce)
{
    // Dropping one watch per directory queues one event per directory; with
    // more directories than the kernel queue holds, that alone overflowed it
    // again and the monitor resynchronised for ever.
    std::FILE *f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r");
    // Zero stands for an unknown limit, whether the file could not be opened or its content could
    // not be parsed, and leads to the skip below.
    unsigned long limit = 0;
    if (f) {
        if (std::fscanf(f, "%lu", &limit) != 1)
            limit = 0;
        std::fclose(f);
    }
    // The upper bound keeps the tree manageable: a limit of 40000 already needs 314 groups, which
    // is 40507 directories.
    if (limit == 0 || limit > 40000)
        GTEST_SKIP() << "kernel queue limit " << limit;
    ReportSink sink;
    TempDir root;
    // Rounding down loses less than one group, and the 2 added groups more than make up for it. A
    // limit of 16384 gives 130 groups and 16771 directories, so one event per directory exceeds
    // the queue.
    std::uint32_t groups = (std::uint32_t)(limit / 128 + 2);
    ASSERT_EQ(Sh(root.Path(), "", "i=0; while [ $i -lt " + std::to_string(groups) +
                                      " ]; do mkdir -p g$i && (cd g$i && mkdir $(seq 0 127)); i=$((i+1)); done"),
              0);
    // Each group is its own directory plus 128 children, hence 129, and the root adds 1.
    std::uint32_t dirs = groups * 129 + 1;
    QLX_RtdChangeQueue queue;
    QLX_RtdMonitor monitor(nullptr, nullptr, &queue);
    ASSERT_EQ(monitor.StartProcess(nullptr, root.Path().c_str(), 0), 1);
    ASSERT_EQ(monitor.WaitWatching(60000), 1);
    // Confirms that the whole tree exists and is watched before the overflow; with fewer watches
    // the test would no longer exceed the kernel queue.
    ASSERT_EQ(monitor.GetWatchCount(), dirs);
    PlatInotify::InjectOverflow();
    // Waits for the first record however long the new watches take, then for 2 seconds of quiet,
    // with 30 seconds as the overall limit.
    std::vector<Rec> got = Drain(queue, monitor.GetRootLength(), 2000, 30000, true);
    EXPECT_EQ(sink.Count("change notifications were lost"), 1u);
    std::size_t rescans = 0;
    for (auto &r : got)
        rescans += r.Action == QLX_CHANGE_RESCAN_DIR;
    // Equality catches both a directory left out and one rescanned twice, the latter being what a
    // repeated resynchronisation would show.
    EXPECT_EQ(rescans, dirs);
    EXPECT_EQ(monitor.GetWatchCount(), dirs);
    ASSERT_EQ(Sh(root.Path(), "", "touch g0/5/f"), 0);
    EXPECT_TRUE(Contains(Drain(queue, monitor.GetRootLength()), 1, "g0/5/f"));
    monitor.StopProcess();
}

TEST(QLX_RtdMonitor, RunningOutOfWatchesNamesTheDirectoryAndGoesOn)
{
    // A user namespace of its own gives the child a watch limit of its own
    // (3), without touching the machine's.
    TempDir root;
    ASSERT_EQ(Sh(root.Path(), "", "mkdir d1 d2 d3 d4 d5"), 0);
    // The child reports through its exit code and leaves by _exit, so it does not run the rest of
    // the test program or the destructor of root, whose directory the parent still owns.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Must come before the monitor starts, because Linux refuses a new user namespace to a
        // process with more than one thread. Exit code 77 tells the parent to skip.
        if (::unshare(CLONE_NEWUSER) != 0)
            ::_exit(77);
        std::FILE *f = std::fopen("/proc/sys/user/max_inotify_watches", "w");
        // The result of fclose counts too: the text is buffered, so a refusal by the kernel may
        // not show until the stream is flushed on closing.
        if (!f || std::fprintf(f, "3\n") <= 0 || std::fclose(f) != 0)
            ::_exit(77);
        // Collects failures as bits, so one run can report several: 12 means that the directory
        // was not named (4) and that watching stopped (8).
        int failed = 0;
        {
            ReportSink sink;
            QLX_RtdChangeQueue queue;
            QLX_RtdMonitor monitor(nullptr, nullptr, &queue);
            if (monitor.StartProcess(nullptr, root.Path().c_str(), 0) != 1 || monitor.WaitWatching(5000) != 1)
                ::_exit(1);
            // The root and five subdirectories would need six watches, so exactly 3 shows that the
            // limit was reached and that the start still succeeded.
            failed = monitor.GetWatchCount() == 3 ? 0 : 2;
            // The text ends at "/d" so that it fits whichever of d1 to d5 was refused.
            if (!sink.Has("QLX_RtdMonitor::DoMonitor: cannot watch directory - " + root.Path() + "/d"))
                failed |= 4;
            // This relies on d1 being among the directories that got a watch before the limit was
            // reached.
            std::system(("touch '" + root.Path() + "/d1/f'").c_str());
            std::vector<Rec> got = Drain(queue, monitor.GetRootLength());
            if (!Contains(got, 1, "d1/f") || monitor.GetState() != QLX_MONITOR_RUNNING)
                failed |= 8;
            monitor.StopProcess();
        }
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so a crash is caught here before the code is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no user namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: watch count, 4: no report naming the directory, 8: stopped watching";
}

TEST(QLX_RtdMonitor, FullChangeQueueRefusesAndReports)
{
    ReportSink sink;
    TempDir root;
    QLX_RtdChangeQueue queue(3);  // at most 4 records wait
    QLX_RtdMonitor monitor(nullptr, nullptr, &queue);
    ASSERT_EQ(monitor.StartProcess(nullptr, root.Path().c_str(), 0), 1);
    ASSERT_EQ(monitor.WaitWatching(5000), 1);
    // Nothing takes records during this test, so the eight new files are bound to overfill the
    // queue.
    ASSERT_EQ(Sh(root.Path(), "", "for i in 1 2 3 4 5 6 7 8; do touch f$i; done"), 0);
    for (int i = 0; i < 200 && !sink.Has("cannot add change to the change queue."); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(sink.Has("QLX_RtdMonitor::DoProcessChange: cannot add change to the change queue."));
    // Refused changes must neither enter the queue nor push out waiting ones, so the count stays
    // at its maximum.
    EXPECT_EQ(queue.GetCount(), 4u);
    monitor.StopProcess();
}

TEST(QLX_RtfMonitor, RecordsPointBackAndRenamePairsAreAdjacent)
{
    TempDir root;
    ASSERT_EQ(Sh(root.Path(), "", "echo a > f"), 0);
    QLX_SyncCommand command(nullptr);
    // This monitor takes its root from the command, whereas the other one gets it as an argument
    // of StartProcess.
    command.SetSourceDirectory(root.Path().c_str());
    QLX_RtfChangeQueue queue;
    QLX_RtfMonitor monitor(nullptr, nullptr, &queue);
    ASSERT_EQ(monitor.StartProcess(&command), 1);
    ASSERT_EQ(monitor.WaitWatching(5000), 1);
    ASSERT_EQ(Sh(root.Path(), "", "mv f g"), 0);
    // Keeps the records themselves instead of copies, because their Monitor pointer is checked
    // below. They stay unreleased until that loop hands them back.
    std::vector<QLX_RtfChange *> got;
    // Three records are expected from the rename: old name, new name, and a modification of the
    // new name. The 50 attempts bound the wait if fewer arrive.
    for (int i = 0; i < 50 && got.size() < 3; ++i) {
        QLX_RtfChange *c = nullptr;
        if (queue.GetChange(20, c))
            got.push_back(c);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]->Action, 4u);
    EXPECT_EQ(got[1]->Action, 5u);
    EXPECT_EQ(got[1]->Id, got[0]->Id + 1);
    EXPECT_EQ(std::string(got[1]->Path), root / "g");
    for (auto *c : got) {
        EXPECT_EQ(c->Monitor, &monitor);
        queue.ReleaseChange(c);
    }
    EXPECT_EQ(std::string(monitor.GetStateName()), "Active");
    monitor.StopProcess();
    EXPECT_EQ(std::string(monitor.GetStateName()), "Ready");
}

TEST(QLX_RtdMonitor, OneWriteSessionIsOneModifiedRecord)
{
    // Writes a few milliseconds apart and the close of one open: one change,
    // or the engines copy the file once per write.
    TempDir root;
    ASSERT_EQ(Sh(root.Path(), "", "echo a > f"), 0);
    QLX_SyncCommand command(nullptr);
    QLX_RtdChangeQueue queue;
    QLX_RtdMonitor monitor(nullptr, nullptr, &queue);
    ASSERT_EQ(monitor.StartProcess(&command, root.Path().c_str(), 0), 1);
    ASSERT_EQ(monitor.WaitWatching(5000), 1);
    {
        // Written from here rather than a shell: starting a sleep process on a
        // busy machine can take longer than any gap a writer would leave.
        std::FILE *f = std::fopen((root.Path() + "/f").c_str(), "a");
        ASSERT_NE(f, nullptr);
        // Flushing after each part forces three separate writes; without it stdio would hold the
        // text back and write it once on closing, and there would be nothing to merge. The file is
        // opened for appending, so no truncation adds a change of its own.
        for (const char *part : {"a", "b", "c"}) {
            std::fputs(part, f);
            std::fflush(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::fclose(f);
    }
    std::vector<Rec> got = Drain(queue, monitor.GetRootLength());
    // Stops the test on a wrong count, since the checks below index the first record.
    ASSERT_EQ(got.size(), 1u) << Show(got);
    EXPECT_EQ(got[0].Action, 3u);
    EXPECT_EQ(got[0].Rel, "f");
    monitor.StopProcess();
}

TEST(QLX_RtfMonitor, WriteSessionsTellWhenTheyAreClosed)
{
    // "action:write-state" per record of f: a session starts open (its
    // addition, its writes) and its last record is the close; writes made
    // while it stays open are reported as open.
    struct Case {
        const char *Name;
        const char *Action;
        // When false, open writes are neither required nor forbidden, because a quick session may
        // be over before one is reported.
        bool OpenWrites;  // a modified record in the open state must appear
    } cases[] = {
        {"new file", "echo a > f", false},
        {"slow session", "exec 3>f; sleep 0.2; echo x >&3; sleep 0.2; exec 3>&-", true},
    };
    // The slow session keeps descriptor 3 open in the shell, with 0.2 seconds on either side of
    // the write, so creation, write and close are far enough apart to be seen separately.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir root;
        QLX_SyncCommand command(nullptr);
        command.SetSourceDirectory(root.Path().c_str());
        QLX_RtfChangeQueue queue;
        QLX_RtfMonitor monitor(nullptr, nullptr, &queue);
        ASSERT_EQ(monitor.StartProcess(&command), 1);
        ASSERT_EQ(monitor.WaitWatching(5000), 1);
        ASSERT_EQ(Sh(root.Path(), "", c.Action), 0);
        std::vector<std::string> got;
        // Counts empty attempts in a row, and a record sets the count back to zero, so collection
        // ends after 20 without one.
        for (int quiet = 0; quiet < 20;) {
            QLX_RtfChange *change = nullptr;
            if (!queue.GetChange(20, change)) {
                ++quiet;
                continue;
            }
            quiet = 0;
            got.push_back(std::to_string(change->Action) + ":" + std::to_string(change->WriteState));
            queue.ReleaseChange(change);
        }
        ASSERT_FALSE(got.empty());
        std::string all;
        for (auto &g : got)
            all += g + " ";
        // State 1 is open and 2 is closed, so a slow session may read "1:1 3:1 3:2": added while
        // open, written while open, then closed.
        EXPECT_EQ("1:1", got.front()) << all;
        EXPECT_EQ("3:2", got.back()) << all;
        if (c.OpenWrites) {
            EXPECT_NE(std::string::npos, all.find("3:1")) << all;
        }
        monitor.StopProcess();
    }
}

// The directory engine in-process on real trees: a storm of changes, the
// comparison by mode, directory copies, the initial sync, safety of names
// and links, and the failure when the source root goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/engines/EngineTestTree.h"
#include "tests/engines/FlipWithLink.h"
#include "tests/engines/ProcessLogText.h"
#include "tests/engines/NoDacAccess.h"
#include "tests/engines/SwapDirOnWrite.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_Time.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/rules/QLX_SearchRuleValue.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/threads/QLX_ThreadObj.h"
#include "engines/rtd/QLX_RtdInitialSync.h"
#include "engines/QLX_SyncRecord.h"
#include "engines/rtd/QLX_RtdManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"
#include "platform/PlatInotify.h"

using namespace enginetest;

namespace {

// The entries where two snapshots differ (values cut short), empty when equal.
std::string Diff(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b)
{
    std::string out;
    auto shortText = [](const std::map<std::string, std::string> &m, const std::string &k) {
        auto it = m.find(k);
        if (it == m.end())
            return std::string("<none>");
        std::string v = it->second;
        std::size_t at = v.rfind('@');
        return v.size() > 24 ? v.substr(0, 8) + "..." + (at != std::string::npos ? v.substr(at) : "") : v;
    };
    std::map<std::string, int> keys;
    for (auto &e : a) keys[e.first] = 1;
    for (auto &e : b) keys[e.first] = 1;
    for (auto &k : keys)
        if (shortText(a, k.first) != shortText(b, k.first) || (a.count(k.first) && b.count(k.first) && a.at(k.first) != b.at(k.first)))
            out += k.first + ": " + shortText(a, k.first) + " | " + shortText(b, k.first) + "\n";
    return out;
}

class RtdRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Source = m_Dir / "Src";
        m_Dest = m_Dir / "Dst";
        MakeDir(m_Source);
        MakeDir(m_Dest);
        QLX_SyncRecord::RemoveFor("Test Sync Command");
    }
    void TearDown() override
    {
        if (m_Engine)
            m_Engine->StopProcess(nullptr, 0);
    }

    std::unique_ptr<QLX_SyncCommand> MakeCommand(std::uint32_t mode = 0)
    {
        auto cmd = std::make_unique<QLX_SyncCommand>(nullptr);
        cmd->SetName("Test Sync Command");
        cmd->SetType(1);
        cmd->SetSourceDirectory(m_Source.c_str());
        cmd->SetDestDirectory(m_Dest.c_str());
        cmd->SetSyncMode(mode);
        cmd->SetSyncWorkers(4);
        cmd->SetActionQueueLength(64);
        cmd->SetSyncPendingTime(300);
        cmd->SetSyncPendingChanges(1000);
        cmd->SetSyncLevels(1);
        return cmd;
    }

    void Start(QLX_SyncCommand &cmd)
    {
        m_Engine = std::make_unique<QLX_RtdManager>(nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_Engine->IsValid());
        ASSERT_EQ(m_Engine->Init(&cmd), 1);
        ASSERT_EQ(m_Engine->StartProcess(), 1);
        for (int i = 0; i < 500 && m_Engine->GetMonitor()->GetWatchCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(m_Engine->GetMonitor()->WaitWatching(5000), 1);
    }

    // Waits until nothing has been pending for quietMs (at most 120 s).
    bool WaitIdle(int quietMs = 600)
    {
        auto start = std::chrono::steady_clock::now(), idleSince = start;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
            if (!m_Engine->IsRunning())
                return false;
            if (m_Engine->GetPendingCount() != 0)
                idleSince = std::chrono::steady_clock::now();
            else if (std::chrono::steady_clock::now() - idleSince > std::chrono::milliseconds(quietMs))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // For the next case of a table: the engine stopped, its record gone,
    // both roots and other (a directory outside them) empty.
    void ResetRun(const std::string &other)
    {
        if (m_Engine)
            m_Engine->StopProcess(nullptr, 0);
        QLX_SyncRecord::RemoveFor("Test Sync Command");
        for (const std::string &root : {m_Source, m_Dest, other})
            ASSERT_EQ(Shell("rm -rf '" + root + "' && mkdir '" + root + "'"), 0);
    }

    void Sh(const std::string &cmd) { ASSERT_EQ(Shell("cd '" + m_Source + "' && " + cmd), 0) << cmd; }

    // The run's errors, one "<description> <name>" line each.
    std::string ErrorText() { return ProcessLogText(m_Engine->GetProcessLog()); }

    TempDir m_Dir;
    std::string m_Source, m_Dest;
    std::unique_ptr<QLX_RtdManager> m_Engine;
};

TEST_F(RtdRun, StormOfChangesKeepsTheDestinationEqual)
{
    auto cmd = MakeCommand();
    cmd->SetSyncPendingTime(1000);
    Start(*cmd);
    std::mt19937 rng(20261218);
    std::vector<std::string> dirs{""}, files;
    auto pick = [&](std::vector<std::string> &v) -> std::string & { return v[rng() % v.size()]; };
    auto full = [&](const std::string &rel) { return rel.empty() ? m_Source : m_Source + "/" + rel; };
    auto join = [](const std::string &d, const std::string &n) { return d.empty() ? n : d + "/" + n; };
    std::error_code ec;
    for (int op = 0; op < 2000; ++op) {
        int kind = rng() % 100;
        if (kind < 35 || files.empty()) {
            std::string rel = join(pick(dirs), "f" + std::to_string(op));
            WriteFile(full(rel), std::string(rng() % 3000, 'a' + op % 26), 1600000000 + op);
            files.push_back(rel);
        } else if (kind < 55) {
            std::string &rel = pick(files);
            WriteFile(full(rel), "changed " + std::to_string(op), 1600000000 + op);
        } else if (kind < 68) {
            std::string &rel = pick(files);
            std::string to = join(pick(dirs), "r" + std::to_string(op));
            fs::rename(full(rel), full(to), ec);
            if (!ec)
                rel = to;
        } else if (kind < 80) {
            std::size_t i = rng() % files.size();
            fs::remove(full(files[i]), ec);
            files.erase(files.begin() + (std::ptrdiff_t)i);
        } else if (kind < 92 || dirs.size() < 3) {
            std::string rel = join(pick(dirs), "d" + std::to_string(op));
            fs::create_directories(full(rel), ec);
            dirs.push_back(rel);
        } else {
            // Rename a directory (not the root): its files follow it.
            std::size_t i = 1 + rng() % (dirs.size() - 1);
            std::string from = dirs[i], to = join(fs::path(from).parent_path().string(), "n" + std::to_string(op));
            fs::rename(full(from), full(to), ec);
            if (ec)
                continue;
            for (auto *list : {&dirs, &files})
                for (std::string &p : *list)
                    if (p == from || p.rfind(from + "/", 0) == 0)
                        p = to + p.substr(from.size());
        }
    }
    // Remove one whole subtree at the end.
    if (dirs.size() > 1) {
        std::string gone = dirs[1];
        fs::remove_all(full(gone), ec);
    }
    ASSERT_TRUE(WaitIdle(1500));
    EXPECT_EQ(Diff(TimedSnapshot(m_Dest), TimedSnapshot(m_Source)), "");
    // Files renamed away while copied may be logged; the trees are what counts.
    EXPECT_EQ(m_Engine->GetProcessStatus(), QLX_PROCESS_RUNNING);
    char summary[128] = {};
    m_Engine->StopProcess(summary, sizeof summary);
    EXPECT_EQ(m_Engine->GetProcessStatus(),
              m_Engine->GetSyncErrors() ? QLX_PROCESS_COMPLETED_WITH_ERRORS : QLX_PROCESS_COMPLETED);
    EXPECT_EQ(std::string(summary).rfind("TA=", 0), 0u) << summary;
}

// The kernel's event queue limit, lowered while a test opens its monitor
// (an instance keeps the limit it was made with) and restored at once.
class KernelQueueLimit {
public:
    explicit KernelQueueLimit(unsigned long low)
    {
        if (Read(&m_Old) && m_Old != low && Write(low))
            m_Lowered = true;
    }
    ~KernelQueueLimit() { Restore(); }
    bool Lowered() const { return m_Lowered; }
    void Restore()
    {
        if (m_Lowered)
            Write(m_Old);
        m_Lowered = false;
    }

private:
    static constexpr const char *kPath = "/proc/sys/fs/inotify/max_queued_events";
    static bool Read(unsigned long *value)
    {
        std::FILE *f = std::fopen(kPath, "r");
        if (!f)
            return false;
        bool ok = std::fscanf(f, "%lu", value) == 1;
        std::fclose(f);
        return ok;
    }
    static bool Write(unsigned long value)
    {
        std::FILE *f = std::fopen(kPath, "w");
        if (!f)
            return false;
        bool ok = std::fprintf(f, "%lu\n", value) > 0;
        return std::fclose(f) == 0 && ok;
    }
    unsigned long m_Old = 0;
    bool m_Lowered = false;
};

TEST_F(RtdRun, KernelQueueOverflowStillEndsEqual)
{
    static std::atomic<int> lost{0};
    lost.store(0);
    QLX_SetErrorCallback(
        [](tagQLX_ERROR_DESCR *d, void *) {
            if (std::string(d->Message).find("change notifications were lost") != std::string::npos)
                lost.fetch_add(1);
            return 0;
        },
        nullptr);
    for (int d = 0; d < 4; ++d)
        WriteFile(m_Source + "/d" + std::to_string(d) + "/keep", "k");
    auto cmd = MakeCommand();
    cmd->SetSyncPendingTime(1000);
    // The limit is system-wide: other tests starting a monitor meanwhile
    // would get the small queue too, so this runs only alone.
    if (!std::getenv("CBL_SYSTEM_LIMIT_TESTS")) {
        QLX_SetErrorCallback(nullptr, nullptr);
        GTEST_SKIP() << "runs alone, as its own test entry";
    }
    {
        KernelQueueLimit limit(16);
        if (!limit.Lowered()) {
            QLX_SetErrorCallback(nullptr, nullptr);
            GTEST_SKIP() << "fs.inotify.max_queued_events cannot be changed here";
        }
        Start(*cmd);
    }
    // Far more events than 16 before the monitor's next read.
    std::error_code ec;
    for (int i = 0; i < 400; ++i) {
        std::string dir = m_Source + "/d" + std::to_string(i % 4);
        WriteFile(dir + "/f" + std::to_string(i), std::string(i, 'x'), 1600000000 + i);
        if (i % 5 == 4)
            fs::rename(dir + "/f" + std::to_string(i - 1), m_Source + "/r" + std::to_string(i), ec);
        if (i % 7 == 6)
            fs::remove(dir + "/f" + std::to_string(i - 2), ec);
    }
    fs::rename(m_Source + "/d3", m_Source + "/moved", ec);
    ASSERT_TRUE(WaitIdle(1500));
    QLX_SetErrorCallback(nullptr, nullptr);
    EXPECT_GE(lost.load(), 1);
    EXPECT_EQ(Diff(TimedSnapshot(m_Dest), TimedSnapshot(m_Source)), "");
    EXPECT_EQ(m_Engine->GetProcessStatus(), QLX_PROCESS_RUNNING);
}

TEST_F(RtdRun, RemovingTheSourceRootFailsTheRun)
{
    WriteFile(m_Source + "/a/f", "x");
    auto cmd = MakeCommand();
    Start(*cmd);
    Shell("rm -rf '" + m_Source + "'");
    for (int i = 0; i < 300 && m_Engine->IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_Engine->GetProcessStatus(), QLX_PROCESS_FAILED);
    EXPECT_GT(m_Engine->GetFatalErrors(), 0u);
    char why[256];
    m_Engine->GetAbortDescription(why, sizeof why);
    EXPECT_NE(std::string(why).find("Source Directory Monitor Failed"), std::string::npos) << why;
}

TEST_F(RtdRun, NamesAndLinksStayInsideTheDestination)
{
    auto cmd = MakeCommand();
    Start(*cmd);
    WriteFile(m_Source + "/..\\..\\x", "literal");
    Sh("ln -s / root-link && mkdir d && ln -s / d/deep-link && ln -s ../.. d/up");
    ASSERT_TRUE(WaitIdle());
    auto dest = Snapshot(m_Dest);
    EXPECT_EQ(dest["..\\..\\x"], "literal");
    EXPECT_EQ(dest["root-link"], "L:/");
    EXPECT_EQ(dest["d/deep-link"], "L:/");
    EXPECT_EQ(dest["d/up"], "L:../..");
    EXPECT_EQ(dest.size(), 5u);
    // Nothing beside the two trees was made.
    std::vector<std::string> top;
    for (auto &e : fs::directory_iterator(m_Dir.Path()))
        top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"Dst", "Src"}));
    // Deleting the links removes the links only.
    Sh("rm root-link && rm -r d");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Snapshot(m_Dest).size(), 1u);
    EXPECT_TRUE(PlatIsDir("/tmp"));
}

// One comparison of a prepared pair under each mode.
TEST_F(RtdRun, ComparisonByMode)
{
    struct Case {
        std::uint32_t Mode;
        std::map<std::string, std::string> Source, Dest;  // rel -> content (mtime from the digit)
        std::map<std::string, std::string> ExpectSource, ExpectDest;
    };
    // Contents carry their time: "old" 1000, "new" 2000.
    const std::vector<Case> cases = {
        {0, {{"a", "new"}, {"b", "old"}}, {{"a", "old"}, {"b", "new"}, {"c", "old"}, {"dd/x", "old"}},
         {{"a", "new"}, {"b", "old"}}, {{"a", "new"}, {"b", "old"}}},
        {1, {{"a", "new"}, {"b", "old"}}, {{"a", "old"}, {"b", "new"}, {"c", "old"}},
         {{"a", "new"}, {"b", "old"}}, {{"a", "new"}, {"b", "new"}}},
        {2, {{"a", "new"}}, {{"a", "old"}, {"c", "old"}, {"dd/x", "old"}},
         {{"a", "new"}}, {{"a", "new"}, {"c", "old"}, {"dd/x", "old"}}},
        // Two-way without a record of an earlier run: c is new on the
        // destination and goes to the source.
        {3, {{"a", "new"}, {"b", "old"}}, {{"a", "old"}, {"b", "new"}, {"c", "old"}},
         {{"a", "new"}, {"b", "new"}, {"c", "old"}}, {{"a", "new"}, {"b", "new"}, {"c", "old"}}},
        {4, {{"a", "old"}}, {{"a", "new"}, {"c", "old"}, {"dd/x", "old"}},
         {{"a", "new"}, {"c", "old"}, {"dd/x", "old"}}, {{"a", "new"}, {"c", "old"}, {"dd/x", "old"}}},
    };
    auto files = [](const std::string &root) {
        std::map<std::string, std::string> out;
        for (auto &e : Snapshot(root))
            if (e.second != "D")
                out[e.first] = e.second;
        return out;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.Mode));
        Shell("rm -rf '" + m_Source + "' '" + m_Dest + "' && mkdir '" + m_Source + "' '" + m_Dest + "'");
        for (auto &f : c.Source)
            WriteFile(m_Source + "/" + f.first, f.second, f.second == "new" ? 2000 : 1000);
        for (auto &f : c.Dest)
            WriteFile(m_Dest + "/" + f.first, f.second, f.second == "new" ? 2000 : 1000);
        auto cmd = MakeCommand(c.Mode);
        Start(*cmd);
        ASSERT_EQ(m_Engine->GetScanManager()->ScanDirectory(m_Source.c_str(), m_Dest.c_str(), 0xFFFFFFFF), 1);
        ASSERT_TRUE(WaitIdle(300));
        EXPECT_EQ(files(m_Source), c.ExpectSource);
        EXPECT_EQ(files(m_Dest), c.ExpectDest);
        m_Engine->StopProcess(nullptr, 0);
    }
}

// A file and a link of one name with equal times differ by kind: the
// one-way modes bring the source's item, the two-way modes replace neither.
TEST_F(RtdRun, AFileAndALinkOfOneNameAndTimeDifferByKind)
{
    TempDir outside;
    WriteFile(outside / "victim", "outside");
    const std::map<std::string, std::string> source = {{"a.txt", "a"}, {"fl", "source file"}, {"lf", "L:a.txt"}};
    const std::map<std::string, std::string> dest = {
        {"a.txt", "a"}, {"fl", "L:" + (outside / "victim")}, {"lf", "dest file"}};
    for (std::uint32_t mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Shell("rm -rf '" + m_Source + "' '" + m_Dest + "' && mkdir '" + m_Source + "' '" + m_Dest + "'");
        WriteFile(m_Source + "/a.txt", "a");
        WriteFile(m_Dest + "/a.txt", "a");
        WriteFile(m_Source + "/fl", "source file");
        WriteFile(m_Dest + "/lf", "dest file");
        fs::create_symlink("a.txt", m_Source + "/lf");
        fs::create_symlink(outside / "victim", m_Dest + "/fl");
        ASSERT_EQ(Shell("touch -h -d @1600000000 '" + m_Source + "/lf' '" + m_Dest + "/fl'"), 0);
        auto cmd = MakeCommand(mode);
        Start(*cmd);
        ASSERT_EQ(m_Engine->GetScanManager()->ScanDirectory(m_Source.c_str(), m_Dest.c_str(), 0xFFFFFFFF), 1);
        ASSERT_TRUE(WaitIdle(300));
        EXPECT_EQ(m_Engine->GetSyncFiles(), mode <= 2 ? 2u : 0u);
        EXPECT_EQ(m_Engine->GetSyncErrors(), 0u);
        EXPECT_EQ(Snapshot(m_Source), source);
        EXPECT_EQ(Snapshot(m_Dest), mode <= 2 ? source : dest);
        EXPECT_EQ(ReadFile(outside / "victim"), "outside");
        if (mode == 3) {
            // Never in step: once the source's items go, the destination's go back.
            ASSERT_EQ(Shell("rm '" + m_Source + "/fl' '" + m_Source + "/lf'"), 0);
            ASSERT_EQ(m_Engine->GetScanManager()->ScanDirectory(m_Source.c_str(), m_Dest.c_str(), 0xFFFFFFFF), 1);
            ASSERT_TRUE(WaitIdle(300));
            EXPECT_EQ(Snapshot(m_Dest), dest);
            EXPECT_EQ(Snapshot(m_Source), dest);
        }
        m_Engine->StopProcess(nullptr, 0);
    }
}

// Two-way, live: what only the destination has is copied back unless the
// record of an earlier comparison says the source deleted it; a deletion on
// the source then reaches the destination, also across a restart.
TEST_F(RtdRun, TwoWayDeletesOnlyWhatTheSourceDeleted)
{
    WriteFile(m_Source + "/shared", "s", 1000);
    WriteFile(m_Dest + "/shared", "s", 1000);
    WriteFile(m_Source + "/d/in", "i", 1000);
    WriteFile(m_Dest + "/d/in", "i", 1000);
    WriteFile(m_Dest + "/b-only", "b", 1000);
    WriteFile(m_Dest + "/bdir/f", "f", 1000);
    auto cmd = MakeCommand(3);
    cmd->SetInitialSync(1);
    Start(*cmd);
    // The initial sync hands the root on (a subdirectory is missing).
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ReadFile(m_Source + "/b-only"), "b");
    EXPECT_EQ(ReadFile(m_Source + "/bdir/f"), "f");
    Sh("rm shared && rm -r bdir");
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(PlatExists((m_Dest + "/shared").c_str()));
    EXPECT_FALSE(PlatExists((m_Dest + "/bdir").c_str()));
    m_Engine->StopProcess(nullptr, 0);

    // Made on the destination while nothing ran, then a change of the source
    // directory has it compared: kept and copied back. A deletion of a file
    // found in step before the restart goes through.
    WriteFile(m_Dest + "/d/new-on-b", "n", 3000);
    auto again = MakeCommand(3);
    Start(*again);
    Sh("rm d/in && echo t > d/trigger");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ReadFile(m_Source + "/d/new-on-b"), "n");
    EXPECT_FALSE(PlatExists((m_Dest + "/d/in").c_str()));
    EXPECT_EQ(ReadFile(m_Dest + "/d/trigger"), "t\n");
    std::vector<std::string> deleted = m_Engine->GetDeletions();
    EXPECT_EQ(deleted, (std::vector<std::string>{m_Dest + "/d/in"}));
    EXPECT_EQ(m_Engine->GetSyncErrors(), 0u);
}

TEST_F(RtdRun, AnItemThatChangedKindIsReplaced)
{
    // Prepared pairs (one comparison) and live changes: a file that became a
    // directory and a directory that became a file, each with content.
    WriteFile(m_Source + "/p/x/f", "in x");
    WriteFile(m_Dest + "/p/x", "old file");
    WriteFile(m_Source + "/p/y", "new file");
    WriteFile(m_Dest + "/p/y/g", "old tree");
    WriteFile(m_Source + "/a", "was a file");
    WriteFile(m_Source + "/b/h", "was a tree");
    auto cmd = MakeCommand();
    cmd->SetInitialSync(1);
    Start(*cmd);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Diff(Snapshot(m_Dest), Snapshot(m_Source)), "");
    Sh("rm a && mkdir a && echo in > a/f && rm -r b && echo now > b");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Diff(Snapshot(m_Dest), Snapshot(m_Source)), "");
    EXPECT_EQ(m_Engine->GetSyncErrors(), 0u);
    m_Engine->StopProcess(nullptr, 0);

    // Two-way: neither side is overwritten by the other's kind; recorded.
    Shell("rm -rf '" + m_Dest + "/p/x' && echo dest > '" + m_Dest + "/p/x'");
    auto twoWay = MakeCommand(3);
    Start(*twoWay);
    ASSERT_EQ(m_Engine->GetScanManager()->ScanDirectory((m_Source + "/p").c_str(), (m_Dest + "/p").c_str(), 0), 1);
    ASSERT_TRUE(WaitIdle(300));
    EXPECT_EQ(ReadFile(m_Dest + "/p/x"), "dest\n");
    EXPECT_EQ(ReadFile(m_Source + "/p/x/f"), "in x");
    EXPECT_EQ(m_Engine->GetSyncErrors(), 1u);
}

TEST_F(RtdRun, PreviewCountsAndTouchesNothing)
{
    WriteFile(m_Source + "/new/a", "12345");
    WriteFile(m_Source + "/new/b", "678");
    WriteFile(m_Source + "/new/s/c", "9");
    WriteFile(m_Dest + "/old/d", "x");
    WriteFile(m_Dest + "/old/s/e", "y");
    auto before = std::make_pair(TimedSnapshot(m_Source), TimedSnapshot(m_Dest));
    auto cmd = MakeCommand();
    cmd->SetPreviewMode(1);
    Start(*cmd);
    ASSERT_EQ(m_Engine->GetScanManager()->ScanDirectory(m_Source.c_str(), m_Dest.c_str(), 0xFFFFFFFF), 1);
    ASSERT_TRUE(WaitIdle(300));
    EXPECT_EQ(Diff(TimedSnapshot(m_Source), before.first), "");
    EXPECT_EQ(Diff(TimedSnapshot(m_Dest), before.second), "");
    // new, new/s made; old, old/s deleted; three files copied, two deleted.
    EXPECT_EQ(m_Engine->GetTotalDirs(), 4u);
    EXPECT_EQ(m_Engine->GetTotalFiles(), 5u);
    EXPECT_EQ(m_Engine->GetTotalSpace(), 9u);
}

TEST_F(RtdRun, DirectoryCopyLevelsExclusionsAndRules)
{
    WriteFile(m_Source + "/top/a.bin", "a");
    WriteFile(m_Source + "/top/b.tmp", "b");
    WriteFile(m_Source + "/top/sub/c.bin", "c");
    WriteFile(m_Source + "/top/sub/deeper/d.bin", "d");
    WriteFile(m_Source + "/top/skip/e.bin", "e");
    auto cmd = MakeCommand();
    cmd->AddExcludeDir((m_Source + "/top/skip").c_str());
    QLX_SearchRule *rule = nullptr;
    ASSERT_TRUE(cmd->GetSearchRules()->AddRule(nullptr, "EXTENSION", &rule));
    auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);
    ASSERT_NE(value, nullptr);
    value->SetOperator(QLX_RULE_OP_EQ);
    ASSERT_TRUE(value->SetValues("bin", "", 0));
    Start(*cmd);
    std::uint32_t code = 0;
    ASSERT_EQ(m_Engine->CopyDir((m_Source + "/top").c_str(), (m_Dest + "/top").c_str(), 1, &code), 1);
    ASSERT_TRUE(WaitIdle(300));
    std::map<std::string, std::string> expect = {
        {"top", "D"}, {"top/a.bin", "a"}, {"top/sub", "D"}, {"top/sub/c.bin", "c"}};
    EXPECT_EQ(Snapshot(m_Dest), expect);
    EXPECT_EQ(m_Engine->GetTotalDirs(), 2u);
    EXPECT_EQ(m_Engine->GetTotalFiles(), 2u);
}

TEST_F(RtdRun, InitialSyncCopiesTheTreeAndSkipsWhatIsEqual)
{
    for (int d = 0; d < 3; ++d)
        for (int s = 0; s < 3; ++s)
            for (int f = 0; f < 3; ++f)
                WriteFile(m_Source + "/d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" + std::to_string(f),
                          "content", 1600000000 + f);
    auto cmd = MakeCommand();
    cmd->SetInitialSync(1);
    cmd->SetInitialSyncStopLimit(10);
    cmd->SetInitialSyncStartLimit(0);
    Start(*cmd);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Diff(TimedSnapshot(m_Dest), TimedSnapshot(m_Source)), "");
    m_Engine->StopProcess(nullptr, 0);

    // Equal trees: nothing queued; one changed time: only its directory.
    auto again = MakeCommand();
    again->SetInitialSync(1);
    Start(*again);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_Engine->GetTotalActions(), 0u);
    m_Engine->StopProcess(nullptr, 0);
    WriteFile(m_Source + "/d1/s2/f0", "content", 1700000000);
    Start(*again);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_Engine->GetTotalActions(), 1u);
    EXPECT_EQ(Diff(TimedSnapshot(m_Dest), TimedSnapshot(m_Source)), "");
}

TEST(QLX_RtdInitialSync, LoopCheckCountsTheLastComponent)
{
    QLX_RtdInitialSync walk(nullptr, nullptr);
    const std::vector<std::pair<std::string, int>> cases = {
        {"/s/a/b/a/c/a", 1}, {"/s/a/b/a/c", 0}, {"/s/a/a", 0}, {"/s/a/a/a", 1}, {"/s/ab/a/b/a", 0}, {"/a", 0}};
    for (auto &c : cases)
        EXPECT_EQ(walk.IsRecursiveDir(c.first), c.second) << c.first;
}

TEST_F(RtdRun, RenamedDirectoryArrivesWhole)
{
    WriteFile(m_Source + "/d/e/f/g", "deep");
    auto cmd = MakeCommand();
    cmd->SetSyncLevels(0);
    cmd->SetInitialSync(1);
    Start(*cmd);
    ASSERT_TRUE(WaitIdle());
    Sh("mv d renamed");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Diff(Snapshot(m_Dest), Snapshot(m_Source)), "");
}

}  // namespace

namespace {

// Mode bits and modification time of a directory.
std::string DirState(const std::string &path)
{
    PlatStat st;
    if (!PlatLstat(path.c_str(), &st, nullptr))
        return "<missing>";
    char text[64];
    std::snprintf(text, sizeof text, "%o@%lld", st.Mode & 07777, (long long)st.MtimeNs);
    return text;
}

}  // namespace

TEST_F(RtdRun, DirectoriesFollowTheirSourceModeAndTimes)
{
    WriteFile(m_Source + "/a/b/f", "f");
    WriteFile(m_Source + "/e/g", "g");
    WriteFile(m_Dest + "/e/g", "g");
    Sh("chmod 750 a && chmod 705 a/b && chmod 700 e && touch -m -d @1500000000 a/b a e . && "
       "touch -m -d @1400000000 '" + m_Dest + "/e'");
    auto cmd = MakeCommand();
    cmd->SetCopyMetaData(0x1 | 0x100);
    cmd->SetInitialSync(1);
    cmd->SetInitialSyncStopLimit(10);
    cmd->SetInitialSyncStartLimit(0);
    Start(*cmd);
    ASSERT_TRUE(WaitIdle());
    auto check = [&](std::initializer_list<const char *> dirs) {
        for (const char *dir : dirs)
            EXPECT_EQ(DirState(m_Dest + dir), DirState(m_Source + dir)) << dir;
    };
    check({"", "/a", "/a/b", "/e"});

    // Live changes: files written into and removed from directories several
    // workers write at once, a new directory, a mode change of a directory.
    for (int i = 0; i < 40; ++i)
        WriteFile(m_Source + "/a/b/n" + std::to_string(i), "n");
    Sh("rm e/g && mkdir -p a/new/deep && echo x > a/new/deep/x && chmod 710 a/new && chmod 700 a");
    ASSERT_TRUE(WaitIdle());
    check({"", "/a", "/a/b", "/a/new", "/a/new/deep", "/e"});
    EXPECT_EQ(m_Engine->GetSyncErrors(), 0u);
}

TEST_F(RtdRun, InitialSyncCountsEachDirectoryOnce)
{
    // Two directories of eight subdirectories of eight files, all there
    // before the run: the walk, the comparisons it hands on and the tree
    // copies they queue overlap, yet each directory is made and counted once.
    for (int d = 0; d < 2; ++d)
        for (int s = 0; s < 8; ++s)
            for (int f = 0; f < 8; ++f)
                WriteFile(m_Source + "/d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" + std::to_string(f),
                          "content");
    auto cmd = MakeCommand();
    cmd->SetSyncWorkers(16);
    cmd->SetSyncPendingTime(1);
    cmd->SetInitialSync(1);
    Start(*cmd);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Diff(Snapshot(m_Dest), Snapshot(m_Source)), "");
    EXPECT_EQ(m_Engine->GetTotalDirs(), 18u);
    EXPECT_EQ(m_Engine->GetSyncErrors(), 0u);
    // The process view's "Sync Dirs" column shows that count.
    char value[256] = {};
    ASSERT_STREQ(m_Engine->GetStatusColumnTitle(0), "Sync Dirs");
    EXPECT_EQ(m_Engine->GetStatusColumnValue(0, value, sizeof(value)), 1);
    EXPECT_STREQ(value, "18");
}

// The initial sync compares file by file without listing the destination:
// leftovers of interrupted copies are still removed there, and in a
// directory it hands on to a scan as well; a live copy's file stays.
TEST_F(RtdRun, InitialSyncRemovesLeftoversOfInterruptedCopies)
{
    WriteFile(m_Source + "/same/f", "equal", 1600000000);
    WriteFile(m_Dest + "/same/f", "equal", 1600000000);
    WriteFile(m_Source + "/changed/g", "new", 1700000000);
    WriteFile(m_Dest + "/changed/g", "old", 1600000000);
    std::string deadSame = PlatMakeTempPath(m_Dest + "/same/f");
    std::string deadChanged = PlatMakeTempPath(m_Dest + "/changed/g");
    WriteFile(deadSame, "part");
    WriteFile(deadChanged, "part");
    PlatFd live;
    std::string livePath;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatCreateTempFile(m_Dest + "/same/other", 0600, live, livePath, &err));
    auto cmd = MakeCommand();
    cmd->SetInitialSync(1);
    Start(*cmd);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(PlatExists(deadSame.c_str()));
    EXPECT_FALSE(PlatExists(deadChanged.c_str()));
    EXPECT_TRUE(PlatExists(livePath.c_str()));
    EXPECT_EQ(ReadFile(m_Dest + "/changed/g"), "new");
    EXPECT_EQ(m_Engine->GetSyncErrors(), 0u);
}

TEST_F(RtdRun, InitialSyncFilesOfANewDirectoryDoNotWaitBehindALongCopy)
{
    const std::string large = WriteLongCopyDir(m_Source + "/d");
    auto cmd = MakeCommand();
    cmd->SetSyncWorkers(2);
    cmd->SetCopyMetaData(0x80);  // verified: the long copy goes block by block
    cmd->SetInitialSync(1);
    cmd->SetInitialSyncStopLimit(10);
    cmd->SetInitialSyncStartLimit(0);
    Start(*cmd);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(PlatIsFile((m_Dest + "/d/1.bin").c_str()) && PlatIsFile((m_Dest + "/d/3.bin").c_str())) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(m_Engine->GetPendingCount(), 0u);  // the long copy is still going
    m_Engine->StopProcess(nullptr, 0);
    auto got = Snapshot(m_Dest + "/d");
    EXPECT_EQ(got["1.bin"], large);
    EXPECT_EQ(got["3.bin"], large);
    EXPECT_EQ(got.count("2.bin"), 0u);
}

// A directory one side cannot list is one error of the run, whether the
// initial sync or a live change finds it, and nothing is compared on it:
// the destination's items stay as they were.
TEST_F(RtdRun, UnlistableDirectoryIsOneErrorAndChangesNothing)
{
    struct Case {
        const char *Name;
        bool Initial;
        bool SourceSide;  // whose dx is mode 000
    } cases[] = {
        {"initial sync, source directory whose copy is present", true, true},
        {"initial sync, destination directory", true, false},
        {"live change, destination directory", false, false},
    };
    NoDacAccess noDac;
    if (!NoDacAccess::Refuses(m_Dir / "probe"))
        GTEST_SKIP() << "mode 000 does not refuse this process";
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        m_Source = m_Dir / ("Src" + std::to_string(n));
        m_Dest = m_Dir / ("Dst" + std::to_string(n++));
        WriteFile(m_Source + "/dx/x.txt", c.Initial ? "new" : "old", c.Initial ? 1700000000 : 1600000000);
        WriteFile(m_Dest + "/dx/x.txt", "old", 1600000000);
        WriteFile(m_Dest + "/dx/extra", "extra");
        const std::string closed = (c.SourceSide ? m_Source : m_Dest) + "/dx";
        auto cmd = MakeCommand(0);
        cmd->SetInitialSync(c.Initial ? 1 : 0);
        if (c.Initial) {
            ASSERT_EQ(0, Shell("chmod 000 '" + closed + "'"));
        }
        Start(*cmd);
        if (!c.Initial) {
            ASSERT_EQ(0, Shell("chmod 000 '" + closed + "'"));
            WriteFile(m_Source + "/dx/x.txt", "new", 1700000000);
        }
        EXPECT_TRUE(WaitIdle());
        m_Engine->StopProcess(nullptr, 0);
        ASSERT_EQ(0, Shell("chmod 755 '" + m_Source + "/dx' '" + m_Dest + "/dx'"));
        std::vector<std::string> errors;
        for (auto *p = m_Engine->GetProcessLog()->GetOperationList()->GetHead(); p; p = p->GetNext())
            errors.push_back(std::string(p->GetItem()->GetName()).substr(m_Dir.Path().size()) + ": " +
                             p->GetItem()->GetDescription());
        EXPECT_EQ(errors, std::vector<std::string>{closed.substr(m_Dir.Path().size()) +
                                                   ": Cannot Parse Directory (error 13: Permission denied)"});
        EXPECT_EQ(m_Engine->GetSyncErrors(), 1u);
        EXPECT_EQ(Snapshot(m_Dest), (std::map<std::string, std::string>{
                                        {"dx", "D"}, {"dx/x.txt", "old"}, {"dx/extra", "extra"}}));
    }
}

// A source item whose copy's path would be too long, in a directory both
// sides have, never arrives: the comparison says so, whether the initial
// sync or a live change brings it.
TEST_F(RtdRun, ItemsWhoseCopyPathIsTooLongAreErrors)
{
    int n = 0;
    for (bool initial : {true, false}) {
        SCOPED_TRACE(initial ? "initial sync" : "live change");
        m_Source = m_Dir / ("S" + std::to_string(n));
        m_Dest = m_Dir / (std::string(220, 'd') + std::to_string(n++));
        // Directories that fit both trees (names that differ, or the walk
        // takes them for a loop), then names that fit only the source.
        const std::size_t longer = m_Dest.size() - m_Source.size();
        std::string rel;
        for (char c = 'a'; m_Source.size() + rel.size() + 101 + longer <= 4095 - 120; ++c)
            rel += "/" + std::string(100, c);
        const std::string deep = m_Source + rel;
        const std::size_t name = 4095 - deep.size() - longer + 5;
        ASSERT_LT(deep.size() + 1 + name, 4096u);
        MakeDir(deep);
        MakeDir(m_Dest + rel);
        auto make = [&] {
            std::FILE *f = std::fopen((deep + "/" + std::string(name, 'F')).c_str(), "wb");
            ASSERT_NE(nullptr, f);
            std::fputs("x", f);
            std::fclose(f);
            MakeDir(deep + "/" + std::string(name, 'G'));
        };
        if (initial)
            make();
        auto cmd = MakeCommand(0);
        cmd->SetInitialSync(initial ? 1 : 0);
        Start(*cmd);
        if (!initial)
            make();
        EXPECT_TRUE(WaitIdle());
        m_Engine->StopProcess(nullptr, 0);
        std::vector<std::string> errors;
        for (auto *p = m_Engine->GetProcessLog()->GetOperationList()->GetHead(); p; p = p->GetNext())
            errors.push_back(std::string(p->GetItem()->GetName()).substr(m_Source.size()) + ": " +
                             p->GetItem()->GetDescription());
        std::sort(errors.begin(), errors.end());
        EXPECT_EQ(errors, (std::vector<std::string>{
                              rel + ": Directory Path Too Long (error 125: Directory path is too long)",
                              rel + ": File Path Too Long (error 114: File path is too long)"}));
    }
}

// An ancestor of the changed directory's destination that is a link to
// elsewhere: nothing is written, deleted or renamed through it; each
// refusal is recorded (code 40, ELOOP) and what it leads to stays as it was.
TEST_F(RtdRun, ChangesBelowALinkedDestinationDirectoryAreRefused)
{
    const std::string outside = m_Dir / "outside";
    struct Case {
        const char *Name;
        const char *Change;  // in the source
    } cases[] = {
        {"file written", "echo new > a/b/c/f.txt"},
        {"file deleted", "rm a/b/c/g.txt"},
        {"file renamed", "mv a/b/c/f.txt a/b/c/f2.txt"},
        {"directory made", "mkdir a/b/c/n && echo n > a/b/c/n/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_NO_FATAL_FAILURE(ResetRun(outside));
        WriteFile(m_Source + "/a/b/c/f.txt", "f");
        WriteFile(m_Source + "/a/b/c/g.txt", "g");
        WriteFile(outside + "/b/c/f.txt", "outside f");
        WriteFile(outside + "/b/c/g.txt", "outside g");
        WriteFile(outside + "/b/c/h.txt", "outside only");
        fs::create_directory_symlink(outside, m_Dest + "/a");
        const auto before = TimedSnapshot(outside);
        auto cmd = MakeCommand(0);
        Start(*cmd);
        Sh(c.Change);
        ASSERT_TRUE(WaitIdle());
        const std::string errors = ErrorText();
        EXPECT_EQ(Diff(TimedSnapshot(outside), before), "");
        EXPECT_TRUE(fs::is_symlink(m_Dest + "/a"));
        EXPECT_GE(m_Engine->GetSyncErrors(), 1u);
        EXPECT_NE(errors.find("error 40"), std::string::npos) << errors;
    }
}

// The same for a directory a worker wrote into before an ancestor became a link.
TEST_F(RtdRun, ADestinationDirectorySwappedForALinkIsNotFollowed)
{
    const std::string outside = m_Dir / "outside";
    WriteFile(m_Source + "/a/b/f.txt", "f");
    WriteFile(outside + "/b/f.txt", "outside f");
    auto cmd = MakeCommand(0);
    cmd->SetSyncWorkers(1);  // the worker that wrote there takes the next change too
    Start(*cmd);
    Sh("echo first > a/b/f.txt");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(ReadFile(m_Dest + "/a/b/f.txt"), "first\n");
    fs::rename(m_Dest + "/a", m_Dir / "moved");
    fs::create_directory_symlink(outside, m_Dest + "/a");
    Sh("echo second > a/b/f.txt");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ReadFile(outside + "/b/f.txt"), "outside f");
    EXPECT_EQ(ReadFile(m_Dir / "moved/b/f.txt"), "first\n");
    EXPECT_GE(m_Engine->GetSyncErrors(), 1u);
}

namespace {

// Swaps dir for a link to outside during the first write of the engine,
// once the comparison that queued the actions has listed the real one.
struct SwapOnFirstWrite {
    static std::pair<std::string, std::string> &Paths()
    {
        static std::pair<std::string, std::string> p;
        return p;
    }
    static std::atomic<int> &Done()
    {
        static std::atomic<int> n{0};
        return n;
    }
    SwapOnFirstWrite(const std::string &dir, const std::string &outside)
    {
        Paths() = {dir, outside};
        Done() = 0;
        PlatSetWriteFaultHook([](int, std::size_t) {
            if (Done().exchange(1) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                fs::rename(Paths().first, Paths().first + ".moved");
                fs::create_directory_symlink(Paths().second, Paths().first);
            }
            return 0;
        });
    }
    ~SwapOnFirstWrite() { PlatSetWriteFaultHook(nullptr); }
};

}  // namespace

// A directory copied in one action: once its first file is written the
// worker knows the destination's directory; swapped for a link to outside
// before the next file, it takes nothing through the link (the rest is
// refused, code 40).
TEST_F(RtdRun, AKnownDestinationDirectorySwappedForALinkIsNeverWrittenThrough)
{
    const std::size_t kSize = 3001;  // what the swap waits for
    const std::string outside = m_Dir / "outside", staging = m_Dir / "staging";
    for (const char *name : {"f1.txt", "f2.txt", "f3.txt"}) {
        WriteFile(staging + "/b/c/" + name, std::string(kSize, 'n'));
        WriteFile(outside + "/b/c/" + name, std::string(kSize, 'x'));
    }
    const auto before = TimedSnapshot(outside);
    auto cmd = MakeCommand(0);
    cmd->SetSyncLevels(0);
    cmd->SetSyncWorkers(1);
    Start(*cmd);
    {
        SwapDirOnWrite swap(m_Dest + "/a", outside, kSize, 2, SwapDirOnWrite::kRemoved);
        fs::rename(staging, m_Source + "/a");
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(SwapDirOnWrite::Done(), 1);
    }
    EXPECT_EQ(Diff(TimedSnapshot(outside), before), "");
    const std::string errors = ErrorText();
    EXPECT_NE(errors.find("Cannot Create Destination Directory (error 40"), std::string::npos) << errors;
}

// A tree moved in, while a link to outside keeps being swapped in for a
// directory of the destination above it: its directories are made beneath
// the destination root or refused with code 40 ("Cannot Create Destination
// Directory"); outside gains nothing.
TEST_F(RtdRun, NewDirectoriesAreNeverMadeThroughALinkSwappedIn)
{
    const std::string outside = m_Dir / "outside";
    MakeDir(m_Source + "/a/b");
    MakeDir(m_Dest + "/a/b");
    MakeDir(outside + "/b");
    const auto before = TimedSnapshot(outside);
    auto cmd = MakeCommand(0);
    cmd->SetSyncLevels(0);
    Start(*cmd);
    for (int round = 0; round < 8; ++round) {
        const std::string staging = m_Dir / ("staging" + std::to_string(round));
        for (int k = 0; k < 25; ++k)
            MakeDir(staging + "/d" + std::to_string(k) + "/e");
        // A copy that meets the link may replace it by a directory: a new
        // one for each round.
        FlipWithLink flip(m_Dest + "/a", outside, m_Dir / "a.link");
        fs::rename(staging, m_Source + "/a/b/r" + std::to_string(round));
        ASSERT_TRUE(WaitIdle());
    }
    EXPECT_EQ(Diff(TimedSnapshot(outside), before), "");
    const std::string errors = ErrorText();
    EXPECT_NE(errors.find("Cannot Create Destination Directory (error 40"), std::string::npos) << errors;
}

// Two-way: a directory copied back, queued while the destination's
// directory above it was real, is refused once a link to outside replaces
// that one: nothing of what the link leads to reaches the source.
TEST_F(RtdRun, ADirectoryCopiedBackIsNeverListedThroughALinkSwappedIn)
{
    const std::string outside = m_Dir / "outside";
    WriteFile(m_Source + "/a/0big/0big.bin", std::string(4 << 20, 'b'));
    WriteFile(m_Dest + "/a/d/h.txt", "dest h");  // a directory only there: back whole
    WriteFile(outside + "/d/e/h.txt", "outside h");
    const auto before = TimedSnapshot(outside);
    auto cmd = MakeCommand(4);
    cmd->SetSyncWorkers(1);
    Start(*cmd);
    {
        SwapOnFirstWrite swap(m_Dest + "/a", outside);
        ASSERT_EQ(m_Engine->GetScanManager()->ScanDirectory((m_Source + "/a").c_str(), (m_Dest + "/a").c_str(), 0),
                  1);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(SwapOnFirstWrite::Done().load(), 1);
    }
    EXPECT_EQ(Diff(TimedSnapshot(outside), before), "");
    EXPECT_FALSE(PlatExists((m_Source + "/a/d").c_str()));
    const std::string errors = ErrorText();
    // (The copy whose write made the swap fails too: its directory went.)
    std::size_t at = errors.find(") " + m_Dest + "/a/d\n");
    EXPECT_TRUE(at != std::string::npos &&
                errors.rfind("Cannot Parse Directory (error 40", at) == errors.rfind('\n', at) + 1)
        << errors;
}

// A source directory a, compared while real, swapped for a link to outside
// before its file is opened and its new sub-directory copied: both are
// refused (code 40) and nothing of what the link leads to reaches the
// destination, one way and two-way.
TEST_F(RtdRun, NothingIsReadThroughASourceDirectorySwappedForALink)
{
    for (std::uint32_t mode : {0u, 4u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string outside = m_Dir / ("outside" + std::to_string(mode));
        for (const std::string &root : {m_Source, m_Dest})
            ASSERT_EQ(Shell("rm -rf '" + root + "' && mkdir '" + root + "'"), 0);
        WriteFile(m_Source + "/a/0big/0big.bin", std::string(4 << 20, 'b'));
        WriteFile(m_Source + "/a/d/h.txt", "new h");  // a directory only there: copied whole
        WriteFile(m_Source + "/a/f.txt", "new f");
        MakeDir(m_Dest + "/a");
        WriteFile(outside + "/d/h.txt", "outside h");
        WriteFile(outside + "/f.txt", "outside f");
        auto cmd = MakeCommand(mode);
        cmd->SetSyncWorkers(1);
        Start(*cmd);
        {
            SwapOnFirstWrite swap(m_Source + "/a", outside);
            ASSERT_EQ(m_Engine->GetScanManager()->ScanDirectory((m_Source + "/a").c_str(), (m_Dest + "/a").c_str(), 0),
                      1);
            ASSERT_TRUE(WaitIdle());
            EXPECT_EQ(SwapOnFirstWrite::Done().load(), 1);
        }
        EXPECT_EQ(Capture("grep -rl outside '" + m_Dest + "'"), "");
        const std::string errors = ErrorText();
        const std::pair<const char *, const char *> refused[] = {
            {"Cannot Open File (error 40", "f.txt"}, {"Cannot Parse Directory (error 40", "d"}};
        for (const auto &[text, name] : refused) {
            const std::string path = m_Source + "/a/" + name;
            std::size_t at = errors.find(") " + path + "\n");
            EXPECT_TRUE(at != std::string::npos && errors.rfind(text, at) == errors.rfind('\n', at) + 1)
                << text << " " << path << "\n" << errors;
        }
        EXPECT_EQ(m_Engine->GetProcessStatus(), (std::uint32_t)QLX_PROCESS_RUNNING);
        m_Engine->StopProcess(nullptr, 0);
        EXPECT_EQ(m_Engine->GetProcessStatus(), (std::uint32_t)QLX_PROCESS_COMPLETED_WITH_ERRORS);
    }
}

namespace {

// The process log as "path below base: description" lines, sorted.
std::vector<std::string> ErrorLines(QLX_RtdManager *engine, const std::string &base)
{
    std::vector<std::string> out;
    QLX_ProcessLog *log = engine->GetProcessLog();
    log->Lock();
    for (auto *p = log->GetOperationList()->GetHead(); p; p = p->GetNext()) {
        std::string name = p->GetItem()->GetName();
        out.push_back((name.rfind(base, 0) == 0 ? name.substr(base.size()) : name) + ": " +
                      p->GetItem()->GetDescription());
    }
    log->Unlock();
    std::sort(out.begin(), out.end());
    return out;
}

bool FailInitialSyncStart(const char *caller) { return std::string(caller) == "QLX_RtdInitialSync::StartProcess"; }

}  // namespace

// An initial sync that cannot start brings nothing: the run fails and says
// why, once, as for a monitor that cannot start.
TEST_F(RtdRun, InitialSyncThatCannotStartFailsTheRun)
{
    WriteFile(m_Source + "/a/f", "x");
    auto cmd = MakeCommand();
    cmd->SetInitialSync(1);
    QLX_ThreadObj::SetStartFaultHook(FailInitialSyncStart);
    m_Engine = std::make_unique<QLX_RtdManager>(nullptr, nullptr, nullptr);
    ASSERT_EQ(m_Engine->Init(cmd.get()), 1);
    ASSERT_EQ(m_Engine->StartProcess(), 1);
    for (int i = 0; i < 700 && m_Engine->IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QLX_ThreadObj::SetStartFaultHook(nullptr);
    EXPECT_FALSE(m_Engine->IsRunning());
    EXPECT_EQ(m_Engine->GetProcessStatus(), QLX_PROCESS_FAILED);
    EXPECT_EQ(m_Engine->GetFatalErrors(), 1u);
    EXPECT_EQ(ErrorLines(m_Engine.get(), m_Dir.Path()),
              (std::vector<std::string>{"/Src: Cannot Monitor Source Directory (error 144: Unsupported sync mode, "
                                        "missing destination host or unusable path)"}));
    EXPECT_FALSE(PlatExists((m_Dest + "/a").c_str()));
}

namespace {

const char *g_FailedStart = "";
bool FailNamedStart(const char *caller) { return std::string(caller) == g_FailedStart; }

}  // namespace

// Any part of the run whose thread cannot start ends the run, which says
// why, once; the manager's own thread fails the start itself.
TEST_F(RtdRun, WorkThatCannotStartFailsTheRun)
{
    WriteFile(m_Source + "/a/f", "x");
    struct Case {
        const char *Caller;
        int Started;
    } cases[] = {
        {"QLX_RtdWorker::StartProcess", 1},
        {"QLX_RtdScanManager::StartProcess", 1},
        {"QLX_RtdManager::StartProcess", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Caller);
        auto cmd = MakeCommand();
        g_FailedStart = c.Caller;
        QLX_ThreadObj::SetStartFaultHook(FailNamedStart);
        m_Engine = std::make_unique<QLX_RtdManager>(nullptr, nullptr, nullptr);
        ASSERT_EQ(m_Engine->Init(cmd.get()), 1);
        ASSERT_EQ(m_Engine->StartProcess(), c.Started);
        for (int i = 0; i < 700 && m_Engine->IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QLX_ThreadObj::SetStartFaultHook(nullptr);
        EXPECT_FALSE(m_Engine->IsRunning());
        EXPECT_EQ(m_Engine->GetProcessStatus(), QLX_PROCESS_FAILED);
        EXPECT_EQ(m_Engine->GetFatalErrors(), 1u);
        EXPECT_EQ(ErrorLines(m_Engine.get(), m_Dir.Path()),
                  (std::vector<std::string>{"/Src: Cannot Monitor Source Directory (error 144: Unsupported sync "
                                            "mode, missing destination host or unusable path)"}));
        m_Engine.reset();
    }
}

namespace {

// Watches of a directory named "full" fail as at the user's watch limit;
// those of one named "gone" as for a directory removed meanwhile.
int WatchFault(const char *path)
{
    std::string name = fs::path(path).filename().string();
    return name == "full" ? ENOSPC : name == "gone" ? ENOENT : 0;
}

struct WatchFaults {
    WatchFaults() { PlatInotify::SetWatchFaultHook(WatchFault); }
    ~WatchFaults() { PlatInotify::SetWatchFaultHook(nullptr); }
};

}  // namespace

// A directory the monitor cannot watch sends no changes: the run says so,
// once, as a listing failure when it cannot be read either. One that
// vanished before its watch is nothing.
TEST_F(RtdRun, DirectoriesThatCannotBeWatchedAreErrors)
{
    using Step = std::function<void(const std::string &src)>;
    auto closeDir = [](const char *rel) {
        return [=](const std::string &s) { ASSERT_EQ(0, Shell("cd '" + s + "' && chmod 000 " + rel)); };
    };
    struct Case {
        const char *Name;
        bool Initial;
        Step Before, After;
        std::vector<std::string> Errors;
        std::map<std::string, std::string> Dest;
    } cases[] = {
        {"a closed directory at the start", false, closeDir("c"), nullptr,
         {"/c: Cannot Parse Directory (error 13: Permission denied)"},
         {{"c", "D"}, {"c/f", "old"}}},
        {"the same with an initial sync", true, closeDir("c"), nullptr,
         {"/c: Cannot Parse Directory (error 13: Permission denied)"},
         {{"c", "D"}, {"c/f", "old"}}},
        {"a closed directory moved in", false, nullptr,
         [](const std::string &s) {
             ASSERT_EQ(0, Shell("cd '" + s + "' && mkdir ../m && echo m > ../m/f && chmod 000 ../m && mv ../m m"));
         },
         {"/m: Cannot Parse Directory (error 13: Permission denied)"},
         {{"c", "D"}, {"c/f", "old"}}},
        {"a directory past the watch limit at the start", false,
         [](const std::string &s) { MakeDir(s + "/full"); },
         [](const std::string &s) { WriteFile(s + "/full/new", "new"); },
         {"/full: Cannot Monitor Source Directory (error 28: No space left on device)"},
         {{"c", "D"}, {"c/f", "old"}}},
        {"a new directory past the watch limit", false, nullptr,
         [](const std::string &s) { MakeDir(s + "/full"); },
         {"/full: Cannot Monitor Source Directory (error 28: No space left on device)"},
         {{"c", "D"}, {"c/f", "old"}, {"full", "D"}}},
        {"a new directory gone before its watch", false, nullptr,
         [](const std::string &s) { MakeDir(s + "/gone"); },
         {},
         {{"c", "D"}, {"c/f", "old"}, {"gone", "D"}}},
    };
    NoDacAccess noDac;
    if (!NoDacAccess::Refuses(m_Dir / "probe"))
        GTEST_SKIP() << "mode 000 does not refuse this process";
    WatchFaults faults;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        m_Source = m_Dir / ("S" + std::to_string(n));
        m_Dest = m_Dir / ("D" + std::to_string(n++));
        WriteFile(m_Source + "/c/f", "old", 1600000000);
        WriteFile(m_Dest + "/c/f", "old", 1600000000);
        if (c.Before)
            c.Before(m_Source);
        auto cmd = MakeCommand(0);
        cmd->SetInitialSync(c.Initial ? 1 : 0);
        Start(*cmd);
        if (c.After)
            c.After(m_Source);
        EXPECT_TRUE(WaitIdle());
        m_Engine->StopProcess(nullptr, 0);
        ASSERT_EQ(0, Shell("chmod -R u+rwx '" + m_Source + "' '" + m_Dest + "'"));
        EXPECT_EQ(ErrorLines(m_Engine.get(), m_Source), c.Errors);
        EXPECT_EQ(m_Engine->GetProcessStatus(),
                  c.Errors.empty() ? QLX_PROCESS_COMPLETED : QLX_PROCESS_COMPLETED_WITH_ERRORS);
        EXPECT_EQ(Snapshot(m_Dest), c.Dest);
    }
}

// A source directory that can be read but not searched lists names whose
// items cannot be examined: that is no deletion. Each way of meeting it is
// one error of the run and every destination copy stays, in the two-way
// mode with the record of an earlier run and in the mirror mode.
TEST_F(RtdRun, UnsearchableSourceDirectoryDeletesNothing)
{
    NoDacAccess noDac;
    if (!NoDacAccess::Refuses(m_Dir / "probe"))
        GTEST_SKIP() << "mode 000 does not refuse this process";
    enum How { INITIAL, SCAN, COPY_DIR, COPY_FILE };
    struct Case {
        const char *Name;
        std::uint32_t Mode;
        How Way;
        const char *Pair;  // below both roots
        const char *Error;
    } cases[] = {
        {"two-way, initial sync", 3, INITIAL, "", "/d: Cannot Parse Directory"},
        {"two-way, comparison of the directory", 3, SCAN, "/d", "/d: Cannot Parse Directory"},
        {"two-way, comparison of a directory below it", 3, SCAN, "/d/sub", "/d/sub: Cannot Parse Directory"},
        {"mirror, comparison of the directory", 0, SCAN, "/d", "/d: Cannot Parse Directory"},
        {"mirror, comparison of a directory below it", 0, SCAN, "/d/sub", "/d/sub: Cannot Parse Directory"},
        {"mirror, copy of a directory below it", 0, COPY_DIR, "/d/sub", "/d/sub: Cannot Parse Directory"},
        // As queued when a file had replaced the directory.
        {"mirror, copy of a file over a directory", 0, COPY_FILE, "/d/sub", "/d/sub: Cannot Open File"},
    };
    const std::map<std::string, std::string> tree = {
        {"d", "D"}, {"d/f", "f"}, {"d/sub", "D"}, {"d/sub/g", "g"}, {"top", "p"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Shell("chmod -R u+rwx '" + m_Source + "'; rm -rf '" + m_Source + "' '" + m_Dest + "'");
        QLX_SyncRecord::RemoveFor("Test Sync Command");
        for (const std::string &root : {m_Source, m_Dest})
            for (const char *f : {"/d/f", "/d/sub/g", "/top"})
                WriteFile(root + f, std::string(1, f[std::strlen(f) - 1]), 1600000000);
        // A first run finds both trees in step and keeps that on record.
        auto first = MakeCommand(c.Mode);
        first->SetInitialSync(1);
        Start(*first);
        ASSERT_TRUE(WaitIdle());
        m_Engine->StopProcess(nullptr, 0);
        ASSERT_EQ(m_Engine->GetSyncErrors(), 0u);
        ASSERT_EQ(0, Shell("chmod a-x '" + m_Source + "/d'"));
        auto cmd = MakeCommand(c.Mode);
        cmd->SetInitialSync(c.Way == INITIAL ? 1 : 0);
        Start(*cmd);
        std::uint32_t code = 0;
        const std::string src = m_Source + c.Pair, dst = m_Dest + c.Pair;
        if (c.Way == SCAN) {
            ASSERT_EQ(m_Engine->GetScanManager()->ScanDirectory(src.c_str(), dst.c_str(), 0xFFFFFFFF), 1);
        }
        if (c.Way == COPY_DIR) {
            ASSERT_EQ(m_Engine->CopyDir(src.c_str(), dst.c_str(), 0xFFFFFFFF, &code), 1);
        }
        if (c.Way == COPY_FILE) {
            ASSERT_EQ(m_Engine->CopyFile(src.c_str(), dst.c_str(), 1, &code), 1);
        }
        EXPECT_TRUE(WaitIdle());
        m_Engine->StopProcess(nullptr, 0);
        ASSERT_EQ(0, Shell("chmod a+x '" + m_Source + "/d'"));
        EXPECT_EQ(ErrorLines(m_Engine.get(), m_Source),
                  std::vector<std::string>{std::string(c.Error) + " (error 13: Permission denied)"});
        EXPECT_EQ(Snapshot(m_Dest), tree);
        EXPECT_EQ(Snapshot(m_Source), tree);
    }
}

// Two-way, a directory the source deleted whose destination copy cannot
// be examined (its parent cannot be searched): that is an error, not a
// copy already gone.
TEST_F(RtdRun, TwoWayDeletionWhoseDestinationCannotBeExaminedIsAnError)
{
    NoDacAccess noDac;
    if (!NoDacAccess::Refuses(m_Dir / "probe"))
        GTEST_SKIP() << "mode 000 does not refuse this process";
    for (const std::string &root : {m_Source, m_Dest})
        WriteFile(root + "/p/d/f", "f", 1600000000);
    auto first = MakeCommand(3);
    first->SetInitialSync(1);
    Start(*first);
    ASSERT_TRUE(WaitIdle());
    m_Engine->StopProcess(nullptr, 0);
    ASSERT_EQ(m_Engine->GetSyncErrors(), 0u);
    ASSERT_EQ(0, Shell("rm -r '" + m_Source + "/p/d' && chmod a-x '" + m_Dest + "/p'"));
    auto cmd = MakeCommand(3);
    Start(*cmd);
    const std::string src = m_Source + "/p/d", dst = m_Dest + "/p/d";
    ASSERT_EQ(m_Engine->GetScanManager()->ScanDirectory(src.c_str(), dst.c_str(), 0xFFFFFFFF), 1);
    EXPECT_TRUE(WaitIdle());
    m_Engine->StopProcess(nullptr, 0);
    ASSERT_EQ(0, Shell("chmod a+x '" + m_Dest + "/p'"));
    EXPECT_EQ(ErrorLines(m_Engine.get(), m_Dest),
              std::vector<std::string>{"/p/d: Cannot Parse Directory (error 13: Permission denied)"});
    EXPECT_EQ(Snapshot(m_Dest), (std::map<std::string, std::string>{{"p", "D"}, {"p/d", "D"}, {"p/d/f", "f"}}));
}

// A queued deletion of a destination directory whose parent cannot be
// searched (it was listed before): an error, not a directory already gone.
TEST_F(RtdRun, DeletionOfADirectoryThatCannotBeExaminedIsAnError)
{
    NoDacAccess noDac;
    if (!NoDacAccess::Refuses(m_Dir / "probe"))
        GTEST_SKIP() << "mode 000 does not refuse this process";
    WriteFile(m_Dest + "/p/d/f", "f");
    auto cmd = MakeCommand(0);
    Start(*cmd);
    ASSERT_EQ(0, Shell("chmod a-x '" + m_Dest + "/p'"));
    std::uint32_t code = 0;
    ASSERT_EQ(m_Engine->DeleteDir((m_Dest + "/p/d").c_str(), &code), 1);
    EXPECT_TRUE(WaitIdle());
    m_Engine->StopProcess(nullptr, 0);
    ASSERT_EQ(0, Shell("chmod a+x '" + m_Dest + "/p'"));
    EXPECT_EQ(ErrorLines(m_Engine.get(), m_Dest),
              std::vector<std::string>{"/p/d: Cannot Parse Directory (error 13: Permission denied)"});
    EXPECT_EQ(Snapshot(m_Dest), (std::map<std::string, std::string>{{"p", "D"}, {"p/d", "D"}, {"p/d/f", "f"}}));
}

// A directory that appears, or arrives by a rename, while its parent
// cannot be searched cannot be examined: that is an error of the run, not
// a file, and nothing either side has is lost or replaced. The parent's
// comparison comes once it can be searched again.
TEST_F(RtdRun, NewDirectoryThatCannotBeExaminedIsAnError)
{
    NoDacAccess noDac;
    if (!NoDacAccess::Refuses(m_Dir / "probe"))
        GTEST_SKIP() << "mode 000 does not refuse this process";
    struct Case {
        const char *Name;
        std::uint32_t Mode;
        bool Renamed;  // from p/o, which both sides had
    } cases[] = {
        {"mirror, new", 0, false},     {"mirror, renamed", 0, true},  {"update, new", 1, false},
        {"accumulate, new", 2, false}, {"two-way, new", 3, false},    {"two-way, renamed", 3, true},
        {"two-way accumulating, new", 4, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        m_Source = m_Dir / ("S" + std::to_string(n));
        m_Dest = m_Dir / ("D" + std::to_string(n++));
        QLX_SyncRecord::RemoveFor("Test Sync Command");
        for (const std::string &root : {m_Source, m_Dest}) {
            WriteFile(root + "/p/f", "f");
            if (c.Renamed)
                WriteFile(root + "/p/o/a/b/g", "g");
        }
        // A first run finds both trees in step and keeps that on record.
        auto first = MakeCommand(c.Mode);
        first->SetInitialSync(1);
        Start(*first);
        ASSERT_TRUE(WaitIdle());
        m_Engine->StopProcess(nullptr, 0);
        ASSERT_EQ(m_Engine->GetSyncErrors(), 0u);
        if (c.Renamed) {
            ASSERT_EQ(0, Shell("mv '" + m_Source + "/p/o' '" + m_Source + "/p/n'"));
        } else {
            WriteFile(m_Source + "/p/n/a/b/g", "g");
        }
        const auto source = Snapshot(m_Source), dest = Snapshot(m_Dest);
        auto cmd = MakeCommand(c.Mode);
        m_Engine = std::make_unique<QLX_RtdManager>(nullptr, nullptr, nullptr);
        ASSERT_EQ(m_Engine->Init(cmd.get()), 1);
        ASSERT_EQ(0, Shell("chmod a-x '" + m_Source + "/p'"));
        std::vector<std::pair<std::uint32_t, std::string>> changes;
        if (c.Renamed)
            changes.emplace_back(QLX_CHANGE_RENAMED_OLD, "/p/o");
        changes.emplace_back(c.Renamed ? QLX_CHANGE_RENAMED_NEW : QLX_CHANGE_ADDED, "/p/n");
        for (const auto &[action, rel] : changes) {
            QLX_RtdChange change;
            change.Action = action;
            change.Time = QLX_GetAbsTime();
            change.RootLength = (std::uint32_t)m_Source.size();
            std::snprintf(change.Path, sizeof change.Path, "%s", (m_Source + rel).c_str());
            m_Engine->ProcessChange(&change);
        }
        ASSERT_EQ(0, Shell("chmod a+x '" + m_Source + "/p'"));
        ASSERT_EQ(m_Engine->StartProcess(), 1);
        EXPECT_TRUE(WaitIdle());
        m_Engine->StopProcess(nullptr, 0);
        EXPECT_EQ(ErrorLines(m_Engine.get(), m_Source),
                  std::vector<std::string>{"/p/n: Cannot Parse Directory (error 13: Permission denied)"});
        EXPECT_EQ(Snapshot(m_Source), source);
        // What the destination has is the source's; what it had and the
        // source still has stays.
        const auto now = Snapshot(m_Dest);
        for (const auto &[rel, value] : now) {
            EXPECT_EQ(source.count(rel) ? source.at(rel) : "<none>", value) << rel;
        }
        for (const auto &[rel, value] : dest) {
            if (source.count(rel)) {
                EXPECT_EQ(now.count(rel) ? now.at(rel) : "<none>", value) << rel;
            }
        }
    }
}

// Source paths of 4096 bytes or more (the destination tree is shorter):
// the initial sync hands their directory on and each item is one error of
// the run, however often its directory is compared. So is an item only
// the destination has, whose source path is as long: it is neither
// deleted nor copied back.
TEST_F(RtdRun, SourcePathsTooLongAreErrorsOncePerRun)
{
    m_Source = m_Dir / std::string(220, 's');
    m_Dest = m_Dir / "D";
    MakeDir(m_Source);
    MakeDir(m_Dest);
    std::string rel;
    for (char c = 'a'; m_Source.size() + rel.size() + 101 <= 4095 - 120; ++c)
        rel += "/" + std::string(100, c);
    const std::string deep = m_Source + rel;
    MakeDir(deep);
    MakeDir(m_Dest + rel);
    // Too long only with the source root; made relative to the directory.
    const std::size_t name = 4096 - deep.size() + 3;
    ASSERT_LT(m_Dest.size() + rel.size() + 1 + name, 4000u);
    ASSERT_EQ(0, Shell("cd '" + deep + "' && echo x > " + std::string(name, 'F') + " && mkdir " +
                       std::string(name, 'G') + " && mkdir " + std::string(name, 'H')));
    WriteFile(m_Dest + rel + "/" + std::string(name, 'I'), "i");
    MakeDir(m_Dest + rel + "/" + std::string(name, 'J'));
    auto cmd = MakeCommand(0);
    cmd->SetInitialSync(1);
    const std::vector<std::string> expect = {
        rel + ": Directory Path Too Long (error 125: Directory path is too long)",
        rel + ": Directory Path Too Long (error 125: Directory path is too long)",
        rel + ": File Path Too Long (error 114: File path is too long)",
        m_Dest + rel + ": Directory Path Too Long (error 125: Directory path is too long)",
        m_Dest + rel + ": File Path Too Long (error 114: File path is too long)"};
    Start(*cmd);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ErrorLines(m_Engine.get(), m_Source), expect);
    ASSERT_EQ(m_Engine->GetScanManager()->ScanDirectory(deep.c_str(), (m_Dest + rel).c_str(), 0xFFFFFFFF), 1);
    ASSERT_TRUE(WaitIdle());
    m_Engine->StopProcess(nullptr, 0);
    EXPECT_EQ(ErrorLines(m_Engine.get(), m_Source), expect);
    EXPECT_EQ(Shell("cd '" + m_Dest + rel + "' && test \"$(ls -A)\" = \"$(printf '%s\\n' " +
                    std::string(name, 'I') + " " + std::string(name, 'J') + ")\""),
              0);
}

// The same source items made while the run goes on, or a directory of
// that kind there before it without an initial sync (it cannot be
// watched): no change record can carry them, and each is one error of
// the run however often it changes.
TEST_F(RtdRun, LiveSourcePathsTooLongAreErrorsOncePerRun)
{
    int n = 0;
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "there at the start" : "made while running");
        m_Source = m_Dir / (std::string(220, 's') + std::to_string(n));
        m_Dest = m_Dir / ("D" + std::to_string(n++));
        std::string rel;
        for (char c = 'a'; m_Source.size() + rel.size() + 101 <= 4095 - 120; ++c)
            rel += "/" + std::string(100, c);
        const std::string deep = m_Source + rel;
        MakeDir(deep);
        MakeDir(m_Dest + rel);
        const std::size_t name = 4096 - deep.size() + 3;
        const std::string make = "cd '" + deep + "' && mkdir " + std::string(name, 'G') +
                                 (before ? "" : " && echo x > " + std::string(name, 'F'));
        if (before) {
            ASSERT_EQ(0, Shell(make));
        }
        auto cmd = MakeCommand(0);
        Start(*cmd);
        if (!before) {
            ASSERT_EQ(0, Shell(make));
            ASSERT_TRUE(WaitIdle());
            ASSERT_EQ(0, Shell("cd '" + deep + "' && echo y >> " + std::string(name, 'F')));
        }
        ASSERT_TRUE(WaitIdle());
        m_Engine->StopProcess(nullptr, 0);
        std::vector<std::string> want{rel + ": Directory Path Too Long (error 125: Directory path is too long)"};
        if (!before)
            want.push_back(rel + ": File Path Too Long (error 114: File path is too long)");
        EXPECT_EQ(ErrorLines(m_Engine.get(), m_Source), want);
    }
}

// A directory below a destination directory that is a link to elsewhere is
// never compared: nothing of elsewhere is listed, copied back into the
// source or refused item by item; the comparison is one error (ELOOP).
TEST_F(RtdRun, APairBelowALinkedDestinationDirectoryIsNotCompared)
{
    const std::string outside = m_Dir / "outside";
    for (std::uint32_t mode : {0u, 3u, 4u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        QLX_SyncRecord::RemoveFor("Test Sync Command");
        for (const std::string &root : {m_Source, m_Dest, outside})
            ASSERT_EQ(Shell("rm -rf '" + root + "' && mkdir '" + root + "'"), 0);
        WriteFile(m_Source + "/a/b/c/f.txt", "f", 1600000000);
        WriteFile(m_Source + "/a/b/c/g.txt", "g", 1600000000);
        WriteFile(outside + "/b/c/f.txt", "outside f", 1500000000);
        WriteFile(outside + "/b/c/h.txt", "outside only", 1500000000);
        MakeDir(outside + "/b/c/e");
        fs::create_directory_symlink(outside, m_Dest + "/a");
        const auto before = TimedSnapshot(outside);
        auto cmd = MakeCommand(mode);
        Start(*cmd);
        Sh("echo new > a/b/c/g.txt");
        ASSERT_TRUE(WaitIdle());
        m_Engine->StopProcess(nullptr, 0);
        EXPECT_EQ(Diff(TimedSnapshot(outside), before), "");
        EXPECT_TRUE(fs::is_symlink(m_Dest + "/a"));
        EXPECT_EQ(Snapshot(m_Source + "/a/b/c"),
                  (std::map<std::string, std::string>{{"f.txt", "f"}, {"g.txt", "new\n"}}));
        EXPECT_EQ(ErrorLines(m_Engine.get(), m_Dest),
                  std::vector<std::string>{
                      "/a/b/c: Cannot Parse Directory (error 40: Too many levels of symbolic links)"});
    }
    // The destination root itself may be a link: below it all is compared.
    ASSERT_EQ(Shell("rm -rf '" + m_Dest + "' '" + outside + "' && mkdir '" + outside + "'"), 0);
    fs::create_directory_symlink(outside, m_Dest);
    MakeDir(outside + "/a/b/c");
    WriteFile(outside + "/a/b/c/old.txt", "old");
    auto cmd = MakeCommand(0);
    Start(*cmd);
    Sh("echo again > a/b/c/g.txt");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Snapshot(outside + "/a/b/c"), Snapshot(m_Source + "/a/b/c"));
    EXPECT_EQ(m_Engine->GetSyncErrors(), 0u);
}

// Deletes that follow the source, while a link to outside keeps being
// swapped in for a directory of the destination above them: each is made
// beneath the destination root or refused with code 40, never of the item
// of that name outside, which stays as it was.
TEST_F(RtdRun, DeletesNeverGoThroughALinkSwappedIn)
{
    const std::string outside = m_Dir / "outside";
    struct Case {
        const char *Name;
        const char *Change;  // in the source
    } cases[] = {
        {"files deleted", "rm a/b/f*"},
        {"a directory tree removed", "rm -rf a/b/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_NO_FATAL_FAILURE(ResetRun(outside));
        // The same items on each side; outside has them below its b.
        for (const std::string &b : {m_Source + "/a/b", m_Dest + "/a/b", outside + "/b"})
            for (int i = 0; i < 400; ++i) {
                WriteFile(b + "/f" + std::to_string(i), "same");
                WriteFile(b + "/x/d" + std::to_string(i / 100) + "/f" + std::to_string(i % 100), "same");
            }
        const auto before = TimedSnapshot(outside);
        auto cmd = MakeCommand(0);
        Start(*cmd);
        ASSERT_TRUE(WaitIdle());
        long flips = 0;
        {
            FlipWithLink flip(m_Dest + "/a", outside, m_Dir / "a.link");
            Sh(c.Change);
            EXPECT_TRUE(WaitIdle());
            flips = flip.Flips;
        }
        m_Engine->StopProcess(nullptr, 0);
        EXPECT_GT(flips, 0);
        EXPECT_EQ(Diff(TimedSnapshot(outside), before), "");
        const std::string errors = ErrorText();
        EXPECT_NE(errors.find(" (error 40"), std::string::npos) << errors;
        for (std::size_t at = errors.find("Cannot Delete"); at != std::string::npos;
             at = errors.find("Cannot Delete", at + 1))
            EXPECT_EQ(errors.compare(errors.find(" (error ", at), 10, " (error 40"), 0) << errors.substr(at, 200);
        EXPECT_EQ(m_Engine->GetProcessStatus(), QLX_PROCESS_COMPLETED_WITH_ERRORS);
    }
}

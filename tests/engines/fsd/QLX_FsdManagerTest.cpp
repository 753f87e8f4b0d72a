// The periodic engine run in-process on small trees: every sync mode, the
// counters the test suites rely on, errors, preview, stop and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>

#include "tests/engines/Counters.h"
#include "tests/engines/EngineTestTree.h"
#include "tests/engines/FlipWithLink.h"
#include "tests/engines/NoDacAccess.h"
#include "tests/engines/SwapDirOnWrite.h"
#include "common/base/QLX_Report.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/rules/QLX_SearchRuleExt.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/base/QLX_Time.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/threads/QLX_ThreadObj.h"
#include "engines/QLX_SyncRecord.h"
#include "engines/fsd/QLX_FsdManager.h"
#include "engines/fsd/QLX_FsdScanWorker.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"

using namespace enginetest;

namespace {

class FsdRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Source = m_Dir / "src";
        m_Dest = m_Dir / "dst";
        MakeDir(m_Source);
        MakeDir(m_Dest);
        QLX_SyncRecord::RemoveFor("Test Sync Command");
    }

    std::unique_ptr<QLX_SyncCommand> MakeCommand(std::uint32_t mode, std::uint32_t meta = 0)
    {
        auto made = std::make_unique<QLX_SyncCommand>(nullptr);
        QLX_SyncCommand &cmd = *made;
        cmd.SetName("Test Sync Command");
        cmd.SetType(2);
        cmd.SetSourceDirectory(m_Source.c_str());
        cmd.SetDestDirectory(m_Dest.c_str());
        cmd.SetSyncMode(mode);
        cmd.SetScanWorkers(2);
        cmd.SetSyncWorkers(2);
        cmd.SetActionQueueLength(64);
        cmd.SetCopyMetaData(meta);
        return made;
    }

    // One complete run; waits for the engine to end by itself.
    // started: what StartProcess is to give (0 for a run that cannot start).
    Counters Run(QLX_SyncCommand &cmd, std::string *summary = nullptr, int started = 1)
    {
        EXPECT_EQ(m_Engine.Init(&cmd), 1);
        EXPECT_EQ(m_Engine.StartProcess(), started);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_Engine.IsRunning() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(m_Engine.IsRunning());
        Counters c{m_Engine.GetProcessStatus(), m_Engine.GetTotalDirs(),
                   m_Engine.GetTotalFiles(),    m_Engine.GetTotalSpace(),
                   m_Engine.GetSyncDirs(),      m_Engine.GetSyncFiles(),
                   m_Engine.GetSyncSpace(),     m_Engine.GetSyncErrors()};
        char buffer[256];
        EXPECT_EQ(m_Engine.StopProcess(buffer, sizeof(buffer)), 1);
        if (summary)
            *summary = buffer;
        return c;
    }

    std::string FirstErrorName()
    {
        auto *item = m_Engine.GetProcessLog()->GetOperationList()->GetHead();
        return item ? item->GetItem()->GetName() : "";
    }

    TempDir m_Dir;
    std::string m_Source;
    std::string m_Dest;
    QLX_FsdManager m_Engine{nullptr, nullptr, nullptr};
};

// The mode fixture: newer on either side, same time with another size (the
// one-way modes copy it, the two-way modes leave both), entries on one side
// only, and a directory on both sides.
void BuildModeFixture(const std::string &src, const std::string &dst)
{
    WriteFile(src + "/a.txt", "S-a", 2000);  // source newer
    WriteFile(dst + "/a.txt", "D-a", 1000);
    WriteFile(src + "/b.txt", "S-b", 1000);  // destination newer
    WriteFile(dst + "/b.txt", "D-bb", 2000);
    WriteFile(src + "/same.txt", "S-same-longer", 1500);  // same time, other size
    WriteFile(dst + "/same.txt", "D", 1500);
    WriteFile(dst + "/only_d.txt", "dd", 1500);
    WriteFile(dst + "/onlydir/x.txt", "xxxx", 1500);
    WriteFile(src + "/srcdir/y.txt", "yyyyy", 1500);
    WriteFile(src + "/both/z.txt", "zzzzzz", 1500);
    MakeDir(dst + "/both");
}

struct ModeCase {
    std::uint32_t Mode;
    Counters First;
    std::map<std::string, std::string> Source;  // expected trees after the run
    std::map<std::string, std::string> Dest;
};

}  // namespace

TEST_F(FsdRun, EveryModeGivesTheTreesAndCountersOfItsRules)
{
    // Sizes: a 3, b 3 (source) / 4 (destination), same 13, only_d 2, x 4, y 5, z 6.
    const std::map<std::string, std::string> srcUnchanged = {
        {"a.txt", "S-a"},       {"b.txt", "S-b"},      {"same.txt", "S-same-longer"},
        {"srcdir", "D"},        {"srcdir/y.txt", "yyyyy"}, {"both", "D"},
        {"both/z.txt", "zzzzzz"}};
    const ModeCase cases[] = {
        {0,
         {1, 3, 5, 30, 2, 7, 3 + 3 + 13 + 2 + 4 + 5 + 6, 0},
         srcUnchanged,
         {{"a.txt", "S-a"}, {"b.txt", "S-b"}, {"same.txt", "S-same-longer"}, {"srcdir", "D"},
          {"srcdir/y.txt", "yyyyy"}, {"both", "D"}, {"both/z.txt", "zzzzzz"}}},
        {1,
         {1, 3, 5, 30, 2, 6, 3 + 13 + 2 + 4 + 5 + 6, 0},
         srcUnchanged,
         {{"a.txt", "S-a"}, {"b.txt", "D-bb"}, {"same.txt", "S-same-longer"}, {"srcdir", "D"},
          {"srcdir/y.txt", "yyyyy"}, {"both", "D"}, {"both/z.txt", "zzzzzz"}}},
        {2,
         {1, 3, 5, 30, 1, 4, 3 + 13 + 5 + 6, 0},
         srcUnchanged,
         {{"a.txt", "S-a"}, {"b.txt", "D-bb"}, {"same.txt", "S-same-longer"}, {"only_d.txt", "dd"},
          {"onlydir", "D"}, {"onlydir/x.txt", "xxxx"}, {"srcdir", "D"},
          {"srcdir/y.txt", "yyyyy"}, {"both", "D"}, {"both/z.txt", "zzzzzz"}}},
        // A first two-way run has no record: what only the destination has
        // is new there and goes to the source, as in mode 4.
        {3,
         {1, 3, 6, 34, 2, 6, 3 + 4 + 2 + 4 + 5 + 6, 0},
         {{"a.txt", "S-a"}, {"b.txt", "D-bb"}, {"same.txt", "S-same-longer"},
          {"only_d.txt", "dd"}, {"onlydir", "D"}, {"onlydir/x.txt", "xxxx"}, {"srcdir", "D"},
          {"srcdir/y.txt", "yyyyy"}, {"both", "D"}, {"both/z.txt", "zzzzzz"}},
         {{"a.txt", "S-a"}, {"b.txt", "D-bb"}, {"same.txt", "D"}, {"only_d.txt", "dd"},
          {"onlydir", "D"}, {"onlydir/x.txt", "xxxx"}, {"srcdir", "D"},
          {"srcdir/y.txt", "yyyyy"}, {"both", "D"}, {"both/z.txt", "zzzzzz"}}},
        {4,
         {1, 3, 6, 34, 2, 6, 3 + 4 + 2 + 4 + 5 + 6, 0},
         {{"a.txt", "S-a"}, {"b.txt", "D-bb"}, {"same.txt", "S-same-longer"},
          {"only_d.txt", "dd"}, {"onlydir", "D"}, {"onlydir/x.txt", "xxxx"}, {"srcdir", "D"},
          {"srcdir/y.txt", "yyyyy"}, {"both", "D"}, {"both/z.txt", "zzzzzz"}},
         {{"a.txt", "S-a"}, {"b.txt", "D-bb"}, {"same.txt", "D"}, {"only_d.txt", "dd"},
          {"onlydir", "D"}, {"onlydir/x.txt", "xxxx"}, {"srcdir", "D"},
          {"srcdir/y.txt", "yyyyy"}, {"both", "D"}, {"both/z.txt", "zzzzzz"}}},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.Mode));
        PlatRemoveTree(m_Source.c_str(), nullptr);
        PlatRemoveTree(m_Dest.c_str(), nullptr);
        BuildModeFixture(m_Source, m_Dest);
        auto cmd_ = MakeCommand(c.Mode);
        QLX_SyncCommand &cmd = *cmd_;
        std::string summary;
        EXPECT_EQ(Run(cmd, &summary), c.First);
        EXPECT_EQ(Snapshot(m_Source), c.Source);
        EXPECT_EQ(Snapshot(m_Dest), c.Dest);
        char expected[256];
        std::snprintf(expected, sizeof(expected),
                      "TD=%u, TF=%u, TS=%llu, SD=%u, SF=%u, SS=%llu, SE=%u", c.First.TotalDirs,
                      c.First.TotalFiles, (unsigned long long)c.First.TotalSpace,
                      c.First.SyncDirs, c.First.SyncFiles,
                      (unsigned long long)c.First.SyncSpace, c.First.SyncErrors);
        EXPECT_EQ(summary, expected);
        // Nothing is left to do: the copies carry the source's times.
        Counters again = Run(cmd);
        EXPECT_EQ(again.SyncFiles, 0u);
        EXPECT_EQ(again.SyncDirs, 0u);
        EXPECT_EQ(again.SyncErrors, 0u);
    }
}

TEST_F(FsdRun, EmptyTreesCountTheRootOnly)
{
    auto cmd_ = MakeCommand(0);
    QLX_SyncCommand &cmd = *cmd_;
    Counters c = Run(cmd);
    EXPECT_EQ(c, (Counters{1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_GE(m_Engine.GetProcessTime(), 1u);
    EXPECT_EQ(m_Engine.GetPendingCount(), 0u);
}

TEST_F(FsdRun, MissingDestinationRootIsCopiedWhole)
{
    WriteFile(m_Source + "/d1/d2/f", "12345");
    WriteFile(m_Source + "/g", "1");
    PlatRemoveTree(m_Dest.c_str(), nullptr);
    auto cmd_ = MakeCommand(0);
    QLX_SyncCommand &cmd = *cmd_;
    // TotalDirs: the root pair, then d1 and d2 as the tree copy walks them.
    EXPECT_EQ(Run(cmd), (Counters{1, 3, 2, 6, 3, 2, 6, 0}));
    EXPECT_EQ(Snapshot(m_Dest), Snapshot(m_Source));
}

TEST_F(FsdRun, MissingSourceRootNeverEmptiesTheDestination)
{
    WriteFile(m_Dest + "/keep/me", "precious");
    PlatRemoveTree(m_Source.c_str(), nullptr);
    for (std::uint32_t mode : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(mode);
        auto cmd_ = MakeCommand(mode);
        EXPECT_EQ(m_Engine.Init(cmd_.get()), 0);
        EXPECT_EQ(m_Engine.GetProcessStatus(), 0u);
        EXPECT_EQ(m_Engine.GetSyncErrors(), 1u);
        EXPECT_EQ(FirstErrorName(), m_Source);
        m_Engine.StopProcess(nullptr, 0);
        EXPECT_EQ(ReadFile(m_Dest + "/keep/me"), "precious");
    }
    // The copy-back brings the destination into the missing source.
    auto cmd_ = MakeCommand(4);
    Counters c = Run(*cmd_);
    EXPECT_EQ(c.SyncErrors, 0u);
    EXPECT_EQ(ReadFile(m_Source + "/keep/me"), "precious");
}

TEST_F(FsdRun, LockedSourceFileIsOneErrorAndTheRunCompletes)
{
    WriteFile(m_Source + "/d/locked.bin", std::string(4096, 'L'));
    WriteFile(m_Source + "/d/free.bin", std::string(4096, 'F'));
    PlatOpenSpec spec;
    spec.Share = PLAT_SHARE_EXCLUSIVE;
    PlatFd holder;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatFileOpen((m_Source + "/d/locked.bin").c_str(), spec, holder, &err));
    auto cmd_ = MakeCommand(0);
    QLX_SyncCommand &cmd = *cmd_;
    EXPECT_EQ(Run(cmd), (Counters{22, 2, 2, 8192, 1, 1, 4096, 1}));
    EXPECT_EQ(FirstErrorName(), m_Source + "/d/locked.bin");
    EXPECT_EQ(ReadFile(m_Dest + "/d/locked.bin"), "<missing>");
    holder.Reset();
    EXPECT_EQ(Run(cmd), (Counters{1, 2, 2, 8192, 0, 1, 4096, 0}));
    EXPECT_EQ(Snapshot(m_Dest), Snapshot(m_Source));
}

TEST_F(FsdRun, PreviewCountsButChangesNothing)
{
    BuildModeFixture(m_Source, m_Dest);
    auto srcBefore = Snapshot(m_Source);
    auto dstBefore = Snapshot(m_Dest);
    auto cmd_ = MakeCommand(0);
    QLX_SyncCommand &cmd = *cmd_;
    cmd.SetPreviewMode(1);
    EXPECT_EQ(Run(cmd), (Counters{1, 3, 5, 30, 2, 7, 3 + 3 + 13 + 2 + 4 + 5 + 6, 0}));
    EXPECT_EQ(Snapshot(m_Source), srcBefore);
    EXPECT_EQ(Snapshot(m_Dest), dstBefore);
}

TEST_F(FsdRun, ExcludedAndHiddenDirectoriesAreLeftAlone)
{
    WriteFile(m_Source + "/keep/f", "1");
    WriteFile(m_Source + "/skip/f", "2");
    WriteFile(m_Source + "/.hidden/f", "3");
    WriteFile(m_Source + "/.dotfile", "4");
    WriteFile(m_Dest + "/skip/old", "5");  // excluded: not deleted either
    WriteFile(m_Dest + "/.secret", "6");   // hidden: not deleted
    auto cmd_ = MakeCommand(0, 0x2000);
    QLX_SyncCommand &cmd = *cmd_;
    cmd.AddExcludeDir((m_Source + "/skip").c_str());
    EXPECT_EQ(Run(cmd), (Counters{1, 2, 1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(Snapshot(m_Dest), (std::map<std::string, std::string>{
                                    {"keep", "D"}, {"keep/f", "1"}, {"skip", "D"},
                                    {"skip/old", "5"}, {".secret", "6"}}));
}

TEST_F(FsdRun, RulesFilterFilesOnBothSidesButNotDirectories)
{
    WriteFile(m_Source + "/d/a.bin", "1111");
    WriteFile(m_Source + "/d/b.dat", "22");
    WriteFile(m_Source + "/c.bin", "333");
    WriteFile(m_Dest + "/old.dat", "4");  // filtered out: not deleted
    WriteFile(m_Dest + "/old.bin", "5");  // passes: deleted
    auto cmd_ = MakeCommand(0);
    QLX_SyncCommand &cmd = *cmd_;
    QLX_SearchRule *rule = nullptr;
    QLX_SearchRuleList *rules = cmd.GetSearchRules();
    ASSERT_EQ(rules->AddRule(nullptr, "EXTENSION", &rule), 1);
    ASSERT_EQ(static_cast<QLX_SearchRuleExt *>(rule)->SetExtData("bin"), 1);
    rules->SetRuleLogic(0);
    EXPECT_EQ(Run(cmd), (Counters{1, 2, 2, 7, 1, 3, 4 + 3 + 1, 0}));
    EXPECT_EQ(Snapshot(m_Dest), (std::map<std::string, std::string>{
                                    {"c.bin", "333"}, {"d", "D"}, {"d/a.bin", "1111"},
                                    {"old.dat", "4"}}));
}

TEST_F(FsdRun, MetadataRunAsRootCopiesNothingTheSecondTime)
{
    if (Shell("test $(id -u) -eq 0") != 0)
        GTEST_SKIP() << "needs root";
    WriteFile(m_Source + "/d/f", "meta");
    ASSERT_EQ(Shell("chown -R 1234:2345 " + m_Source + "/d && chmod 640 " + m_Source +
                    "/d/f && setfacl -m u:4321:r " + m_Source + "/d/f"),
              0);
    auto cmd_ = MakeCommand(0, 0x1 | 0x2 | 0x8 | 0x20);
    QLX_SyncCommand &cmd = *cmd_;
    EXPECT_EQ(Run(cmd).SyncFiles, 1u);
    PlatStat st;
    ASSERT_TRUE(PlatLstat((m_Dest + "/d/f").c_str(), &st, nullptr));
    EXPECT_EQ(st.Uid, 1234u);
    EXPECT_EQ(Shell("getfacl -c " + m_Dest + "/d/f 2>/dev/null | grep -q 'user:4321:r'"), 0);
    Counters again = Run(cmd);
    EXPECT_EQ(again.SyncFiles + again.SyncDirs + again.SyncErrors, 0u);
}

TEST_F(FsdRun, FileAndDirectoryOfOneNameAreOneActionOrOneError)
{
    WriteFile(m_Source + "/x/inner", "in");  // directory in the source
    WriteFile(m_Dest + "/x", "file");        // file in the destination
    WriteFile(m_Source + "/y", "file");      // file in the source
    WriteFile(m_Dest + "/y/deep", "dd");     // directory in the destination
    {
        auto cmd_ = MakeCommand(4);
        QLX_SyncCommand &cmd = *cmd_;
        Counters c = Run(cmd);
        EXPECT_EQ(c.SyncErrors, 2u);
        EXPECT_EQ(c.SyncFiles, 0u);
        EXPECT_EQ(ReadFile(m_Dest + "/x"), "file");
        EXPECT_EQ(ReadFile(m_Dest + "/y/deep"), "dd");
    }
    auto cmd_ = MakeCommand(0);
    QLX_SyncCommand &cmd = *cmd_;
    Counters c = Run(cmd);
    EXPECT_EQ(c.SyncErrors, 0u);
    EXPECT_EQ(Snapshot(m_Dest), Snapshot(m_Source));
}

TEST_F(FsdRun, LinksAreCopiedAsLinksAndNeverFollowed)
{
    TempDir outside;
    WriteFile(outside / "target/t", "outside");
    fs::create_directory_symlink(outside / "target", m_Source + "/dirlink");
    fs::create_directory_symlink(outside / "target", m_Dest + "/oldlink");
    ASSERT_EQ(Shell("mkfifo " + m_Source + "/fifo"), 0);
    auto cmd_ = MakeCommand(0);
    QLX_SyncCommand &cmd = *cmd_;
    Counters c = Run(cmd);
    EXPECT_EQ(c, (Counters{1, 1, 1, 0, 0, 2, 0, 0}));  // link copied, old link deleted
    EXPECT_EQ(Snapshot(m_Dest), (std::map<std::string, std::string>{
                                    {"dirlink", "L:" + (outside / "target")}}));
    EXPECT_EQ(ReadFile(outside / "target/t"), "outside");
    EXPECT_EQ(Run(cmd).SyncFiles, 0u);
}

// A file and a link of one name with equal times differ by kind: the
// one-way modes bring the source's item (a link to outside included),
// the two-way modes, where neither side is newer, replace neither.
TEST_F(FsdRun, AFileAndALinkOfOneNameAndTimeDifferByKind)
{
    TempDir outside;
    WriteFile(outside / "victim", "outside");
    const std::map<std::string, std::string> source = {{"a.txt", "a"}, {"fl", "source file"}, {"lf", "L:a.txt"}};
    const std::map<std::string, std::string> dest = {
        {"a.txt", "a"}, {"fl", "L:" + (outside / "victim")}, {"lf", "dest file"}};
    for (std::uint32_t mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        PlatRemoveTree(m_Source.c_str(), nullptr);
        PlatRemoveTree(m_Dest.c_str(), nullptr);
        WriteFile(m_Source + "/a.txt", "a");
        WriteFile(m_Dest + "/a.txt", "a");
        WriteFile(m_Source + "/fl", "source file");
        WriteFile(m_Dest + "/lf", "dest file");
        fs::create_symlink("a.txt", m_Source + "/lf");
        fs::create_symlink(outside / "victim", m_Dest + "/fl");
        // Both links get the files' time (1600000000).
        ASSERT_EQ(Shell("touch -h -d @1600000000 '" + m_Source + "/lf' '" + m_Dest + "/fl'"), 0);
        auto cmd_ = MakeCommand(mode);
        QLX_SyncCommand &cmd = *cmd_;
        const bool oneWay = mode <= 2;
        Counters c = Run(cmd);
        EXPECT_EQ(c.SyncFiles, oneWay ? 2u : 0u) << c;
        EXPECT_EQ(c.SyncErrors, 0u);
        EXPECT_EQ(Snapshot(m_Source), source);
        EXPECT_EQ(Snapshot(m_Dest), oneWay ? source : dest);
        EXPECT_EQ(ReadFile(outside / "victim"), "outside");
        EXPECT_EQ(Run(cmd).SyncFiles, 0u);
        if (mode == 3) {
            // The pair was never in step: once the source's items go, the
            // destination's are new there and go back, never deleted.
            ASSERT_EQ(Shell("rm '" + m_Source + "/fl' '" + m_Source + "/lf'"), 0);
            Run(cmd);
            EXPECT_EQ(Snapshot(m_Dest), dest);
            EXPECT_EQ(Snapshot(m_Source), dest);
        }
    }
}

TEST_F(FsdRun, StopDuringALargeCopyAnswersQuicklyAndLeavesNothingPartial)
{
    WriteFile(m_Source + "/big.bin", std::string(1 << 20, 'b'));
    // Grow the file to 16 GiB sparse: reading it takes far longer than the test.
    {
        PlatOpenSpec spec;
        spec.Write = true;
        PlatFd fd;
        std::uint32_t err = 0;
        ASSERT_TRUE(PlatFileOpen((m_Source + "/big.bin").c_str(), spec, fd, &err));
        ASSERT_TRUE(PlatFileTruncate(fd.Get(), 16ull << 30, &err));
    }
    WriteFile(m_Dest + "/big.bin", "old contents");
    auto cmd_ = MakeCommand(0, 0x80);
    QLX_SyncCommand &cmd = *cmd_;  // verify: the copy goes block by block
    ASSERT_EQ(m_Engine.Init(&cmd), 1);
    ASSERT_EQ(m_Engine.StartProcess(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    char summary[256];
    EXPECT_EQ(m_Engine.StopProcess(summary, sizeof(summary)), 1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(m_Engine.GetSyncErrors(), 0u);  // a stop is not an error
    EXPECT_EQ(Snapshot(m_Dest), (std::map<std::string, std::string>{{"big.bin", "old contents"}}));
}

TEST_F(FsdRun, InitRefusesUnusableCommands)
{
    TempDir other;
    fs::create_directory_symlink(m_Source, other / "alias");
    struct Case {
        const char *Name;
        void (*Change)(QLX_SyncCommand &, const std::string &alias);
    } cases[] = {
        {"no sync workers", [](QLX_SyncCommand &c, const std::string &) { c.SetSyncWorkers(0); }},
        {"65 sync workers", [](QLX_SyncCommand &c, const std::string &) { c.SetSyncWorkers(65); }},
        {"no scan workers", [](QLX_SyncCommand &c, const std::string &) { c.SetScanWorkers(0); }},
        {"65 scan workers", [](QLX_SyncCommand &c, const std::string &) { c.SetScanWorkers(65); }},
        {"empty action queue",
         [](QLX_SyncCommand &c, const std::string &) { c.SetActionQueueLength(0); }},
        {"65 actions", [](QLX_SyncCommand &c, const std::string &) { c.SetActionQueueLength(65); }},
        {"mode 5", [](QLX_SyncCommand &c, const std::string &) { c.SetSyncMode(5); }},
        {"type 1", [](QLX_SyncCommand &c, const std::string &) { c.SetType(1); }},
        {"destination is the source",
         [](QLX_SyncCommand &c, const std::string &) {
             c.SetDestDirectory(c.GetSourceDirectory());
         }},
        {"source inside the destination",
         [](QLX_SyncCommand &c, const std::string &) {
             std::string parent = c.GetSourceDirectory();
             c.SetDestDirectory(parent.substr(0, parent.rfind('/')).c_str());
         }},
        {"destination inside the source through a link",
         [](QLX_SyncCommand &c, const std::string &alias) {
             c.SetDestDirectory((alias + "/sub/new").c_str());
         }},
        {"relative source", [](QLX_SyncCommand &c, const std::string &) { c.SetSourceDirectory("src"); }},
        {"relative destination", [](QLX_SyncCommand &c, const std::string &) { c.SetDestDirectory("dst/x"); }},
        {"source is a file",
         [](QLX_SyncCommand &c, const std::string &alias) {
             std::string file = alias + "/a-file";
             WriteFile(file, "x");
             c.SetSourceDirectory(file.c_str());
         }},
        {"destination is a file",
         [](QLX_SyncCommand &c, const std::string &) {
             std::string file = std::string(c.GetDestDirectory()) + "/../dst-file";
             WriteFile(file, "keep");
             c.SetDestDirectory(file.c_str());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        auto cmd_ = MakeCommand(0);
        QLX_SyncCommand &cmd = *cmd_;
        c.Change(cmd, other / "alias");
        EXPECT_EQ(m_Engine.Init(&cmd), 0);
        m_Engine.StopProcess(nullptr, 0);
    }
    EXPECT_EQ(ReadFile(m_Dir / "dst-file"), "keep");
    auto ok_ = MakeCommand(0);
    QLX_SyncCommand &ok = *ok_;
    ok.SetSyncWorkers(64);
    ok.SetScanWorkers(64);
    ok.SetActionQueueLength(64);
    EXPECT_EQ(m_Engine.Init(&ok), 1);
}

TEST(FsdManager, StatusTextsAndColumns)
{
    QLX_FsdManager engine(nullptr, nullptr, nullptr);
    EXPECT_STREQ(engine.GetStatusName(), "Idle");
    EXPECT_EQ(engine.GetStatusColumnCount(), 7u);
    const char *titles[] = {"Sync Files",   "Sync Space",  "Total Files", "Total Space",
                            "Process Time", "Performance", "Sync Errors"};
    for (std::uint32_t i = 0; i < 7; ++i)
        EXPECT_STREQ(engine.GetStatusColumnTitle(i), titles[i]);
    char value[256];
    EXPECT_EQ(engine.GetStatusColumnValue(0, value, sizeof(value)), 1);
    EXPECT_STREQ(value, "0");
    EXPECT_EQ(engine.GetStatusColumnValue(5, value, sizeof(value)), 1);
    EXPECT_STREQ(value, "0 Files/Sec");
    EXPECT_STREQ(engine.GetStatusColumnTitle(7), "NA");
    EXPECT_STREQ(engine.GetStatusColumnIcon(7), "ask_16px.png");
    engine.GetStatusColumnValue(7, value, sizeof(value));
    EXPECT_STREQ(value, "NA");
    char summary[256] = "x";
    EXPECT_EQ(engine.StopProcess(summary, sizeof(summary)), 1);  // idle: nothing to stop
    EXPECT_STREQ(summary, "");

    struct {
        std::uint32_t Status;
        const char *Periodic, *RealTime;
    } names[] = {{0, "Error", "Error"},       {1, "Ready", "Idle"},     {10, "Idle", "Idle"},
                 {11, "Active", "Active"},    {12, "INV", "INV"},       {14, "Pending", "Pending"},
                 {17, "Canceled", "Canceled"}, {22, "Ready", "Idle"},   {24, "Aborted", "Aborted"},
                 {99, "INV", "INV"}};
    for (const auto &n : names) {
        EXPECT_STREQ(QLX_SyncManager::GetPeriodicStatusName(n.Status), n.Periodic) << n.Status;
        EXPECT_STREQ(QLX_SyncManager::GetRealTimeStatusName(n.Status), n.RealTime) << n.Status;
    }
}

namespace {

// Mode, owner, modification time, ACL (access and default) and user
// attributes of a directory, as one comparable text.
std::string DirMeta(const std::string &path)
{
    PlatStat st;
    if (!PlatLstat(path.c_str(), &st, nullptr))
        return "<missing>";
    char head[128];
    std::snprintf(head, sizeof(head), "%o %u:%u %lld\n", st.Mode & 07777, st.Uid, st.Gid,
                  (long long)st.MtimeNs);
    std::string acl = Capture("cd '" + path + "' && getfacl -cp . 2>/dev/null; getfattr -d . 2>/dev/null");
    return head + acl;
}

}  // namespace

TEST_F(FsdRun, DirectoriesFollowTheirSourceMetadataOnceTheirContentIsWritten)
{
    if (Shell("test $(id -u) -eq 0") != 0)
        GTEST_SKIP() << "needs root";
    // New directories (a, a/b) and a pair both sides have (e), whose
    // destination carries an ACL entry and a mode the source does not have.
    WriteFile(m_Source + "/a/b/f", "new");
    WriteFile(m_Source + "/e/g", "changed", 2000);
    WriteFile(m_Dest + "/e/g", "old", 1000);
    ASSERT_EQ(Shell("cd " + m_Source + " && chown -R 1234:2345 a && chmod 750 a && chmod 705 a/b && "
                    "setfacl -m u:4321:rx a && setfacl -d -m u:4321:r a && "
                    "setfattr -n user.tag -v blue a && chmod 700 e && "
                    "setfacl -m u:999:r " + m_Dest + "/e && "
                    "touch -m -d @1500000000 a/b a e . && touch -m -d @1400000000 " + m_Dest + "/e"),
              0);
    auto cmd_ = MakeCommand(0, 0x1 | 0x2 | 0x8 | 0x20 | 0x100);
    QLX_SyncCommand &cmd = *cmd_;
    Counters first = Run(cmd);
    EXPECT_EQ(first.SyncErrors, 0u) << FirstErrorName();
    EXPECT_EQ(first.SyncFiles, 2u);
    for (const char *dir : {"", "/a", "/a/b", "/e"}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(DirMeta(m_Dest + dir), DirMeta(m_Source + dir));
    }
    EXPECT_NE(DirMeta(m_Dest + "/a").find("default:user:4321:r"), std::string::npos);
    EXPECT_NE(DirMeta(m_Dest + "/a").find("user.tag=\"blue\""), std::string::npos);
    EXPECT_EQ(DirMeta(m_Dest + "/e").find("user:999"), std::string::npos);

    // Nothing to do: nothing copied, and the directories stay as they are.
    Counters again = Run(cmd);
    EXPECT_EQ(again.SyncFiles + again.SyncDirs + again.SyncErrors, 0u);
    EXPECT_EQ(DirMeta(m_Dest + "/a/b"), DirMeta(m_Source + "/a/b"));

    // Two-way: a pair both sides have keeps its own metadata.
    ASSERT_EQ(Shell("chmod 755 " + m_Dest + "/e"), 0);
    auto twoWay = MakeCommand(3, 0x1 | 0x100);
    Run(*twoWay);
    EXPECT_NE(DirMeta(m_Dest + "/e"), DirMeta(m_Source + "/e"));
}

namespace {

// A destination whose directories named "bad" cannot be listed.
class BadListingScan : public QLX_FsdScanWorker {
public:
    using QLX_FsdScanWorker::QLX_FsdScanWorker;

protected:
    int ParseDestDir(const char *path, QLX_FsdListing *listing, std::uint32_t *code) override
    {
        std::string p = path;
        if (p.size() >= 4 && p.compare(p.size() - 4, 4, "/bad") == 0) {
            *code = PlatErrorFromErrno(EIO);
            return 0;
        }
        return QLX_FsdScanWorker::ParseDestDir(path, listing, code);
    }
};

class BadListingEngine : public QLX_FsdManager {
public:
    using QLX_FsdManager::QLX_FsdManager;

protected:
    QLX_FsdScanWorker *CreateScanWorker() override { return new BadListingScan(this); }
};

}  // namespace

namespace {

const char *g_FailedStart = "";
bool FailNamedStart(const char *caller) { return std::string(caller) == g_FailedStart; }

}  // namespace

// Workers whose threads cannot start end the run, which says why, once,
// and touch nothing; the manager's own thread fails the start itself.
TEST_F(FsdRun, WorkersThatCannotStartFailTheRun)
{
    WriteFile(m_Source + "/a/f", "x");
    struct Case {
        const char *Caller;
        int Started;
    } cases[] = {
        {"QLX_FsdSyncWorker::StartProcess", 1},
        {"QLX_FsdScanWorker::StartProcess", 1},
        {"QLX_FsdManager::StartProcess", 0},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Caller);
        auto cmd = MakeCommand(0);
        g_FailedStart = row.Caller;
        QLX_ThreadObj::SetStartFaultHook(FailNamedStart);
        Counters c = Run(*cmd, nullptr, row.Started);
        QLX_ThreadObj::SetStartFaultHook(nullptr);
        EXPECT_EQ(c.Status, QLX_PROCESS_FAILED);
        EXPECT_EQ(m_Engine.GetFatalErrors(), 1u);
        EXPECT_EQ(m_Engine.GetProcessLog()->GetErrorCount(), 1u);
        EXPECT_EQ(FirstErrorName(), m_Source);
        auto *item = m_Engine.GetProcessLog()->GetOperationList()->GetHead();
        EXPECT_NE(item ? std::string(item->GetItem()->GetDescription()).find("Cannot Parse Directory")
                       : std::string::npos,
                  std::string::npos);
        EXPECT_FALSE(PlatExists((m_Dest + "/a").c_str()));
    }
}

TEST_F(FsdRun, UnlistableDirectoryIsARunErrorAndLosesNothing)
{
    WriteFile(m_Source + "/bad/new", "n");
    WriteFile(m_Dest + "/bad/keep", "k");
    WriteFile(m_Source + "/good/f", "g");
    auto cmd = MakeCommand(0);
    BadListingEngine engine(nullptr, nullptr, nullptr);
    ASSERT_EQ(engine.Init(cmd.get()), 1);
    ASSERT_EQ(engine.StartProcess(), 1);
    for (int i = 0; i < 6000 && engine.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(engine.IsRunning());
    EXPECT_EQ(engine.GetSyncErrors(), 1u);
    auto *item = engine.GetProcessLog()->GetOperationList()->GetHead();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(item->GetItem()->GetName()), m_Dest + "/bad");
    EXPECT_NE(std::string(item->GetItem()->GetDescription()).find("Cannot Parse Directory"),
              std::string::npos)
        << item->GetItem()->GetDescription();
    EXPECT_EQ(ReadFile(m_Dest + "/bad/keep"), "k");
    EXPECT_EQ(ReadFile(m_Dest + "/good/f"), "g");
    engine.StopProcess(nullptr, 0);
}

// A source directory that can be read but not searched lists its names
// but not what they are: that is no listing, not an empty directory. The
// mirror and a two-way run that knows the items delete nothing of it.
TEST_F(FsdRun, ASourceDirectoryThatCannotBeSearchedDeletesNothing)
{
    NoDacAccess noDac;
    if (!NoDacAccess::Refuses(m_Dir / "probe"))
        GTEST_SKIP() << "mode 000 does not refuse this process";
    for (std::uint32_t mode : {0u, 3u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        PlatRemoveTree(m_Source.c_str(), nullptr);
        PlatRemoveTree(m_Dest.c_str(), nullptr);
        QLX_SyncRecord::RemoveFor("Test Sync Command");
        WriteFile(m_Source + "/d/f", "f", 1600000000);
        WriteFile(m_Source + "/d/sub/g", "g", 1600000000);
        WriteFile(m_Source + "/top", "t", 1600000000);
        auto cmd = MakeCommand(mode);
        EXPECT_EQ(Run(*cmd).SyncErrors, 0u);
        const auto before = Snapshot(m_Dest);
        ASSERT_EQ(0, Shell("chmod 0444 '" + m_Source + "/d'"));
        Counters c = Run(*cmd);
        ASSERT_EQ(0, Shell("chmod 0755 '" + m_Source + "/d'"));
        EXPECT_EQ(Snapshot(m_Dest), before);
        EXPECT_EQ(c.Status, QLX_PROCESS_COMPLETED_WITH_ERRORS);
        EXPECT_EQ(c.SyncErrors, 1u);
        EXPECT_EQ(FirstErrorName(), m_Source + "/d");
    }
}

// The owner is told of a run's end (and of a fatal error) when it happens,
// once per end, and never for a run that is still going.
TEST_F(FsdRun, EndNotificationComesWithTheRunsEndOnly)
{
    WriteFile(m_Source + "/a", "a");
    std::atomic<int> told{0};
    std::atomic<std::uint32_t> statusWhenTold{99};
    struct Ctx {
        std::atomic<int> *Told;
        std::atomic<std::uint32_t> *Status;
        QLX_FsdManager *Engine;
    } ctx{&told, &statusWhenTold, &m_Engine};
    m_Engine.SetEndNotify(
        [](void *p) {
            auto *c = static_cast<Ctx *>(p);
            c->Status->store(c->Engine->GetProcessStatus());
            ++*c->Told;
        },
        &ctx);
    auto cmd = MakeCommand(0);
    Counters c = Run(*cmd);
    EXPECT_EQ(c.Status, 1u);
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(statusWhenTold.load(), QLX_PROCESS_COMPLETED) << "told only once the run had ended";
    m_Engine.AddProcessError(cmd.get(), "Cannot Open File", "/x", 111, 0);
    EXPECT_EQ(told.load(), 1) << "an ordinary run error ends nothing";
    m_Engine.AddProcessError(cmd.get(), "Lost", "/x", 170, 1);
    EXPECT_EQ(told.load(), 2);
    m_Engine.SetEndNotify(nullptr, nullptr);
}

namespace {

std::mutex g_InfoLock;
std::vector<std::string> g_Info;

int KeepInfo(tagQLX_ERROR_DESCR *d, void *)
{
    if (d->Level == QLX_LEVEL_INFO) {
        std::lock_guard<std::mutex> guard(g_InfoLock);
        g_Info.emplace_back(d->Message);
    }
    return 0;
}

}  // namespace

// A crash leaves temporary files behind; the next run removes those no live
// writer holds, on both sides, without counting them as work or as errors.
TEST_F(FsdRun, LeftoversOfInterruptedCopiesAreRemovedAndLiveOnesStay)
{
    WriteFile(m_Source + "/a.txt", "aaa", 1500);
    WriteFile(m_Dest + "/a.txt", "aaa", 1500);
    WriteFile(m_Source + "/sub/b.txt", "bbbb", 1500);
    MakeDir(m_Dest + "/sub");
    std::string deadDest = PlatMakeTempPath(m_Dest + "/a.txt");
    std::string deadSub = PlatMakeTempPath(m_Dest + "/sub/b.txt");
    std::string deadSource = PlatMakeTempPath(m_Source + "/sub/b.txt");
    for (const std::string &p : {deadDest, deadSub, deadSource})
        WriteFile(p, "partial");
    // Another command's copy in progress into the same tree.
    PlatFd live;
    std::string livePath;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatCreateTempFile(m_Dest + "/sub/other.bin", 0600, live, livePath, &err));
    WriteFile(m_Dest + "/.cbltmp~notes.txt", "user");  // looks alike, is not ours

    QLX_SetErrorCallback(KeepInfo, nullptr);
    auto cmd = MakeCommand(0);
    Counters c = Run(*cmd);
    QLX_SetErrorCallback(nullptr, nullptr);
    EXPECT_EQ(c, (Counters{1, 2, 2, 7, 0, 1, 4, 0}));
    for (const std::string &p : {deadDest, deadSub, deadSource}) {
        EXPECT_FALSE(PlatExists(p.c_str())) << p;
        std::lock_guard<std::mutex> guard(g_InfoLock);
        EXPECT_EQ(std::count_if(g_Info.begin(), g_Info.end(),
                                [&](const std::string &m) { return m.find(p) != std::string::npos; }),
                  1)
            << p;
    }
    EXPECT_TRUE(PlatExists(livePath.c_str()));
    EXPECT_EQ(ReadFile(m_Dest + "/.cbltmp~notes.txt"), "user");
    EXPECT_EQ(ReadFile(m_Dest + "/sub/b.txt"), "bbbb");
}

// Successive runs of one engine each start from what they find: nothing
// moves between Init and the start, a destination removed or turned into a
// link since the last run is seen as such, and a new destination gets the
// whole tree.
TEST_F(FsdRun, SuccessiveRunsStartFromWhatTheyFind)
{
    WriteFile(m_Source + "/sub/a.txt", "aaa");
    auto cmd = MakeCommand(0);
    cmd->SetSyncWorkers(4);
    Counters first = Run(*cmd);
    EXPECT_EQ(first.SyncFiles, 1u);
    EXPECT_EQ(ReadFile(m_Dest + "/sub/a.txt"), "aaa");

    // Prepared right after the end, started later: nothing is done before.
    PlatRemoveTree(m_Dest.c_str(), nullptr);
    ASSERT_EQ(m_Engine.Init(cmd.get()), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(PlatExists(m_Dest.c_str())) << "copied before the run was started";
    ASSERT_EQ(m_Engine.StartProcess(), 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_Engine.IsRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(m_Engine.GetSyncFiles(), 1u);
    EXPECT_EQ(m_Engine.GetSyncErrors(), 0u);
    EXPECT_EQ(ReadFile(m_Dest + "/sub/a.txt"), "aaa");
    m_Engine.StopProcess(nullptr, 0);

    // The directory the last copy wrote into is now a link out of the tree.
    const std::string outside = m_Dir / "outside";
    MakeDir(outside);
    PlatRemoveTree((m_Dest + "/sub").c_str(), nullptr);
    fs::create_directory_symlink(outside, m_Dest + "/sub");
    WriteFile(m_Source + "/sub/b.txt", "bbbb");
    Run(*cmd);
    EXPECT_TRUE(Snapshot(outside).empty()) << "written through the link";

    // Another destination: the whole tree is copied there.
    const std::string other = m_Dir / "other";
    cmd->SetDestDirectory(other.c_str());
    Counters moved = Run(*cmd);
    EXPECT_EQ(moved.SyncFiles, 2u);
    EXPECT_EQ(moved.SyncErrors, 0u);
    EXPECT_EQ(Snapshot(other), Snapshot(m_Source));
}

TEST_F(FsdRun, FilesOfANewDirectoryDoNotWaitBehindALongCopy)
{
    // Two threads; the lister hands 1.bin to the other one, then meets the
    // long copy while that thread is still busy. 3.bin must not wait for
    // the long copy to end.
    const std::string large = WriteLongCopyDir(m_Source + "/d");
    auto cmd = MakeCommand(0, 0x80);
    ASSERT_EQ(m_Engine.Init(cmd.get()), 1);
    ASSERT_EQ(m_Engine.StartProcess(), 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(PlatIsFile((m_Dest + "/d/1.bin").c_str()) && PlatIsFile((m_Dest + "/d/3.bin").c_str())) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(m_Engine.IsRunning());  // the long copy is still going
    char summary[256];
    EXPECT_EQ(m_Engine.StopProcess(summary, sizeof(summary)), 1);
    auto got = Snapshot(m_Dest + "/d");
    EXPECT_EQ(got["1.bin"], large);
    EXPECT_EQ(got["3.bin"], large);
    EXPECT_EQ(got.count("2.bin"), 0u);  // stopped: nothing partial under its name
}

namespace {

// Swaps the destination's directory a for a link to outside during the
// first write of the run, after the scan has listed the real one.
struct SwapOnFirstWrite {
    static std::string &Dest()
    {
        static std::string d;
        return d;
    }
    static std::string &Outside()
    {
        static std::string o;
        return o;
    }
    static std::atomic<int> &Done()
    {
        static std::atomic<int> n{0};
        return n;
    }
    SwapOnFirstWrite(const std::string &dest, const std::string &outside)
    {
        Dest() = dest;
        Outside() = outside;
        Done() = 0;
        PlatSetWriteFaultHook([](int, std::size_t) {
            if (Done().exchange(1) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                fs::rename(Dest() + "/a", Dest() + "/a.moved");
                fs::create_directory_symlink(Outside(), Dest() + "/a");
            }
            return 0;
        });
    }
    ~SwapOnFirstWrite() { PlatSetWriteFaultHook(nullptr); }
};

}  // namespace

// A directory below the destination root that is a link to elsewhere is
// never followed: one there before the run is replaced by the source's
// directory; one swapped in while the run goes refuses the copy and the
// deletion below it (recorded, code 40) and what it leads to stays as it was.
TEST_F(FsdRun, ALinkedDestinationDirectoryIsNeverFollowed)
{
    TempDir outside;
    auto prepare = [&] {
        for (const std::string &root : {m_Source, m_Dest})
            ASSERT_EQ(Shell("rm -rf '" + root + "' && mkdir '" + root + "'"), 0);
        WriteFile(m_Source + "/0big.bin", std::string(4 << 20, 'b'), 2000);
        WriteFile(m_Source + "/a/b/c/f.txt", "new f", 2000);
        WriteFile(outside / "b/c/f.txt", "outside f", 1000);
        WriteFile(outside / "b/c/g.txt", "outside g", 1000);
    };
    auto cmd = MakeCommand(0);
    cmd->SetScanWorkers(1);
    cmd->SetSyncWorkers(1);

    prepare();
    fs::create_directory_symlink(outside.Path(), m_Dest + "/a");
    auto before = Snapshot(outside.Path());
    Counters c = Run(*cmd);
    EXPECT_EQ(c.SyncErrors, 0u);
    EXPECT_EQ(ReadFile(m_Dest + "/a/b/c/f.txt"), "new f");
    EXPECT_FALSE(fs::is_symlink(m_Dest + "/a"));
    EXPECT_EQ(Snapshot(outside.Path()), before);

    prepare();
    WriteFile(m_Dest + "/a/b/c/f.txt", "old f", 1000);
    WriteFile(m_Dest + "/a/b/c/g.txt", "old g", 1000);
    {
        SwapOnFirstWrite swap(m_Dest, outside.Path());
        c = Run(*cmd);
        EXPECT_EQ(SwapOnFirstWrite::Done().load(), 1);
    }
    EXPECT_EQ(Snapshot(outside.Path()), before);
    EXPECT_TRUE(fs::is_symlink(m_Dest + "/a"));
    EXPECT_EQ(c.Status, (std::uint32_t)QLX_PROCESS_COMPLETED_WITH_ERRORS);
    EXPECT_EQ(c.SyncErrors, 2u) << FirstErrorName();
    std::string errors;
    for (auto *p = m_Engine.GetProcessLog()->GetOperationList()->GetHead(); p; p = p->GetNext())
        errors += std::string(p->GetItem()->GetDescription()) + " " + p->GetItem()->GetName() + "\n";
    EXPECT_NE(errors.find("Cannot Delete File (error 40"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Cannot Create Destination Directory (error 40"), std::string::npos) << errors;
}

namespace {

// The process log's lines as "description name".
std::string ErrorLines(QLX_FsdManager &engine)
{
    std::string lines;
    for (auto *p = engine.GetProcessLog()->GetOperationList()->GetHead(); p; p = p->GetNext())
        lines += std::string(p->GetItem()->GetDescription()) + " " + p->GetItem()->GetName() + "\n";
    return lines;
}

}  // namespace

// Two-way: copies back queued while the destination's directory a was real
// are refused once a link to outside replaces it; nothing of what it leads
// to reaches the source, and that stays as it was.
TEST_F(FsdRun, ACopyBackNeverReadsThroughALinkSwappedIn)
{
    TempDir outside;
    WriteFile(m_Source + "/0big.bin", std::string(4 << 20, 'b'), 2000);
    WriteFile(m_Source + "/a/b/c/f.txt", "old f", 1000);
    WriteFile(m_Dest + "/a/b/c/f.txt", "new f", 2000);  // newer: back to the source
    WriteFile(m_Dest + "/a/b/c/g.txt", "dest g", 2000);  // only there: back to the source
    WriteFile(m_Dest + "/a/b/d/h.txt", "dest h", 2000);  // a directory only there: back whole
    WriteFile(outside / "b/c/f.txt", "outside f", 3000);
    WriteFile(outside / "b/c/g.txt", "outside g", 3000);
    WriteFile(outside / "b/d/e/h.txt", "outside h", 3000);
    auto before = Snapshot(outside.Path());
    auto cmd = MakeCommand(4);
    cmd->SetScanWorkers(1);
    cmd->SetSyncWorkers(1);
    Counters c;
    {
        SwapOnFirstWrite swap(m_Dest, outside.Path());
        c = Run(*cmd);
        EXPECT_EQ(SwapOnFirstWrite::Done().load(), 1);
    }
    EXPECT_EQ(Snapshot(outside.Path()), before);
    EXPECT_EQ(ReadFile(m_Source + "/a/b/c/f.txt"), "old f");
    EXPECT_FALSE(PlatExists((m_Source + "/a/b/c/g.txt").c_str()));
    EXPECT_FALSE(PlatExists((m_Source + "/a/b/d").c_str()));
    EXPECT_EQ(ReadFile(m_Dest + "/0big.bin"), std::string(4 << 20, 'b'));
    EXPECT_EQ(c.Status, (std::uint32_t)QLX_PROCESS_COMPLETED_WITH_ERRORS);
    EXPECT_EQ(c.SyncErrors, 3u) << ErrorLines(m_Engine);
    const std::string errors = ErrorLines(m_Engine);
    const std::pair<const char *, const char *> refused[] = {
        {"Cannot Open File (error 40", "c/f.txt"},
        {"Cannot Open File (error 40", "c/g.txt"},
        {"Cannot Parse Directory (error 40", "d"}};
    for (const auto &[text, name] : refused) {
        const std::string path = m_Dest + "/a/b/" + name;
        std::size_t at = errors.find(") " + path + "\n");
        EXPECT_TRUE(at != std::string::npos && errors.rfind(text, at) == errors.rfind('\n', at) + 1)
            << text << " " << path << "\n" << errors;
    }
}

// One way: a destination directory the worker knows (it wrote a file into
// it) that is swapped for a link to outside before the next file of it is
// written gets nothing through the link, on every way of copying a file:
// a directory removed meanwhile refuses the rest (recorded, code 40), one
// moved within the tree takes them where it went.
TEST_F(FsdRun, AKnownDestinationDirectorySwappedForALinkIsNeverWrittenThrough)
{
    const std::size_t kSize = 3001;  // what the swap waits for
    struct Case {
        const char *Way;
        std::uint32_t Flags;
        bool DestThere;  // the files are at the destination already (block level rewrites them)
        SwapDirOnWrite::How How;
        std::uint64_t Errors;
    };
    const Case cases[] = {
        {"unnamed", 0, false, SwapDirOnWrite::kRemoved, 2},
        {"named (verified)", 0x80, false, SwapDirOnWrite::kRemoved, 2},
        {"block level", 0x800, true, SwapDirOnWrite::kRemoved, 1},
        {"unnamed, moved", 0, false, SwapDirOnWrite::kMoved, 0},
        {"block level, moved", 0x800, true, SwapDirOnWrite::kMoved, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Way);
        TempDir outside;
        for (const std::string &root : {m_Source, m_Dest})
            ASSERT_EQ(Shell("rm -rf '" + root + "' && mkdir '" + root + "'"), 0);
        for (const char *name : {"f1.txt", "f2.txt", "f3.txt"}) {
            WriteFile(m_Source + "/a/b/c/" + name, std::string(kSize, 'n'), 2000);
            WriteFile(outside / "b/c/" + name, std::string(kSize, 'x'), 3000);
            if (c.DestThere)
                WriteFile(m_Dest + "/a/b/c/" + name, std::string(kSize, 'o'), 1000);
        }
        const auto before = Snapshot(outside.Path());
        auto cmd = MakeCommand(0, c.Flags);
        cmd->SetScanWorkers(1);
        cmd->SetSyncWorkers(1);
        Counters got;
        {
            SwapDirOnWrite swap(m_Dest + "/a", outside.Path(), kSize, 2, c.How);
            got = Run(*cmd);
            EXPECT_EQ(SwapDirOnWrite::Done(), 1);
        }
        EXPECT_EQ(ChangedNames(before, Snapshot(outside.Path())), "");
        const std::string errors = ErrorLines(m_Engine);
        EXPECT_EQ(got.SyncErrors, c.Errors) << errors;
        if (c.How == SwapDirOnWrite::kRemoved) {
            EXPECT_EQ(got.Status, (std::uint32_t)QLX_PROCESS_COMPLETED_WITH_ERRORS);
            EXPECT_NE(errors.find("Cannot Create Destination Directory (error 40"), std::string::npos) << errors;
        } else {
            for (const char *name : {"f1.txt", "f2.txt", "f3.txt"})
                EXPECT_TRUE(ReadFile(m_Dest + "/a.moved/b/c/" + name) == std::string(kSize, 'n')) << name;
        }
    }
}

namespace {

// Mode, owner, ACL and user attributes of a file, as one comparable text.
std::string FileMeta(const std::string &path)
{
    return Capture("stat -c '%a %u:%g' '" + path + "' && getfacl -cpn '" + path +
                   "' 2>/dev/null; getfattr -d '" + path + "' 2>/dev/null | grep -v '^# file'");
}

}  // namespace

// Two-way: a copy back whose directory is swapped for a link to outside
// after its file was opened gives the source the metadata of the file it
// read, never that of the file of that name outside; so do the verified
// and the block-level copy.
TEST_F(FsdRun, ACopyBackTakesTheMetadataOfTheFileItRead)
{
    if (Shell("test $(id -u) -eq 0") != 0)
        GTEST_SKIP() << "needs root";
    const std::pair<const char *, std::uint32_t> ways[] = {
        {"direct", 0}, {"verified", 0x80}, {"block level", 0x800}};
    for (const auto &[way, flags] : ways) {
        SCOPED_TRACE(way);
        TempDir outside;
        for (const std::string &root : {m_Source, m_Dest})
            ASSERT_EQ(Shell("rm -rf '" + root + "' && mkdir '" + root + "'"), 0);
        const std::string inside = m_Dest + "/a/b/c/f.txt";
        WriteFile(m_Source + "/a/b/c/f.txt", "old f", 1000);
        WriteFile(inside, "new f", 2000);  // newer: back to the source
        WriteFile(outside / "b/c/f.txt", "outside f", 3000);
        ASSERT_EQ(Shell("chown 1234:2345 '" + inside + "' && chmod 640 '" + inside +
                        "' && setfacl -m u:1234:r '" + inside + "' && setfattr -n user.tag -v inside '" +
                        inside + "'"),
                  0);
        const std::string far = outside / "b/c/f.txt";
        ASSERT_EQ(Shell("chown 4321:5432 '" + far + "' && chmod 604 '" + far + "' && setfacl -m u:4321:rw '" +
                        far + "' && setfattr -n user.tag -v outside '" + far + "'"),
                  0);
        const std::string want = FileMeta(inside);
        auto cmd = MakeCommand(4, 0x1 | 0x2 | 0x8 | 0x20 | flags);
        cmd->SetScanWorkers(1);
        cmd->SetSyncWorkers(1);
        {
            SwapOnFirstWrite swap(m_Dest, outside.Path());
            Run(*cmd);
            EXPECT_EQ(SwapOnFirstWrite::Done().load(), 1);
        }
        EXPECT_EQ(ReadFile(m_Source + "/a/b/c/f.txt"), "new f");
        EXPECT_EQ(FileMeta(m_Source + "/a/b/c/f.txt"), want) << FileMeta(far);
    }
}

namespace {

// From the run's first write on (after the scan listed the real tree),
// swaps the destination's directory a with a link to outside and back,
// again and again, until it is destroyed: a check of a's directories and
// the read that follows it see different items whenever a swap falls
// between them.
struct FlipFromFirstWrite {
    static std::atomic<int> &Started()
    {
        static std::atomic<int> n{0};
        return n;
    }
    std::atomic<bool> Stop{false};
    std::thread Flipper;
    // link: where the link waits its turn, outside the tree.
    FlipFromFirstWrite(const std::string &dest, const std::string &outside, const std::string &link)
    {
        Started() = 0;
        fs::create_directory_symlink(outside, link);
        PlatSetWriteFaultHook([](int, std::size_t) {
            if (Started().load() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                Started() = 1;
            }
            return 0;
        });
        Flipper = std::thread([this, a = dest + "/a", link] {
            while (!Stop && Started() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            while (!Stop)
                ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        });
    }
    ~FlipFromFirstWrite()
    {
        Stop = true;
        Flipper.join();
        PlatSetWriteFaultHook(nullptr);
    }
};

}  // namespace

// Two-way: links copied back while a link to outside keeps being swapped in
// for their directory are copied from the destination's own links or not
// at all: never the target or owner of a link of that name outside.
TEST_F(FsdRun, ALinkCopiedBackNeverReadsThroughALinkSwappedIn)
{
    if (Shell("test $(id -u) -eq 0") != 0)
        GTEST_SKIP() << "needs root";
    TempDir outside;
    WriteFile(m_Source + "/0big.bin", std::string(4 << 20, 'b'), 2000);
    for (const std::string &dir : {m_Source + "/a/b/c", m_Dest + "/a/b/c", outside / "b/c"})
        MakeDir(dir);
    const int links = 40;
    for (int i = 0; i < links; ++i) {
        const std::string name = "/b/c/l" + std::to_string(i);
        fs::create_symlink("inside" + std::to_string(i), m_Dest + "/a" + name);
        fs::create_symlink("outside" + std::to_string(i), outside.Path() + name);
    }
    ASSERT_EQ(Shell("chown -h 1234:2345 '" + m_Dest + "'/a/b/c/l* && chown -h 4321:5432 '" + outside.Path() +
                    "'/b/c/l*"),
              0);
    auto before = Snapshot(outside.Path());
    auto cmd = MakeCommand(4, 0x2);
    cmd->SetScanWorkers(1);
    cmd->SetSyncWorkers(1);
    // A flipper held off the processor with the link in place refuses
    // every copy of a run; such a run shows nothing, so the run is made
    // again (the big file written anew, which starts the flipping).
    int copied = 0;
    for (int attempt = 0; attempt < 3 && copied == 0; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fs::remove(m_Dest + "/0big.bin");
        {
            FlipFromFirstWrite flip(m_Dest, outside.Path(), m_Dir / "a.link");
            Run(*cmd);
            EXPECT_EQ(FlipFromFirstWrite::Started().load(), 1);
        }
        if (fs::is_symlink(m_Dest + "/a"))
            ::renameat2(AT_FDCWD, (m_Dest + "/a").c_str(), AT_FDCWD, (m_Dir / "a.link").c_str(), RENAME_EXCHANGE);
        fs::remove(m_Dir / "a.link");
        EXPECT_EQ(Snapshot(outside.Path()), before);
        for (int i = 0; i < links; ++i) {
            const std::string path = m_Source + "/a/b/c/l" + std::to_string(i);
            PlatStat st;
            if (!PlatLstat(path.c_str(), &st, nullptr))
                continue;
            ++copied;
            EXPECT_EQ(fs::read_symlink(path).string(), "inside" + std::to_string(i));
            EXPECT_EQ(st.Uid, 1234u) << path;
        }
    }
    EXPECT_GT(copied, 0);
}

namespace {

// Swaps dir for a link to outside when the removal of trigger (a leftover
// in the other side's directory of the pair) is reported: between the
// check that the pair's destination is a directory and its listing.
struct SwapOnLeftoverReport {
    static SwapOnLeftoverReport *&Current()
    {
        static SwapOnLeftoverReport *s = nullptr;
        return s;
    }
    std::string Trigger, Dir, Outside;
    std::atomic<int> Done{0};
    SwapOnLeftoverReport(std::string trigger, std::string dir, std::string outside)
        : Trigger(std::move(trigger)), Dir(std::move(dir)), Outside(std::move(outside))
    {
        Current() = this;
        QLX_SetErrorCallback(
            [](tagQLX_ERROR_DESCR *d, void *) {
                SwapOnLeftoverReport *s = Current();
                if (d->Level == QLX_LEVEL_INFO && std::strstr(d->Message, s->Trigger.c_str()) &&
                    s->Done.exchange(1) == 0) {
                    fs::rename(s->Dir, s->Dir + ".moved");
                    fs::create_directory_symlink(s->Outside, s->Dir);
                }
                return 0;
            },
            nullptr);
    }
    ~SwapOnLeftoverReport()
    {
        QLX_SetErrorCallback(nullptr, nullptr);
        Current() = nullptr;
    }
};

}  // namespace

// The removal of leftover temporary files never looks through a link
// swapped in for a destination directory after it was checked: a file of
// our temporary form in the directory it leads to stays, and so does the
// rest there.
TEST_F(FsdRun, LeftoversAreNeverRemovedThroughALinkSwappedIn)
{
    TempDir outside;
    WriteFile(m_Source + "/a/f.txt", "f", 1500);
    WriteFile(m_Dest + "/a/f.txt", "f", 1500);
    const std::string trigger = PlatMakeTempPath(m_Source + "/a/x.txt");
    WriteFile(trigger, "partial");
    const std::string foreign = PlatMakeTempPath(outside / "b.txt");
    WriteFile(foreign, "not this tree's");
    WriteFile(outside / "b.txt", "b", 1500);
    auto before = Snapshot(outside.Path());
    auto cmd = MakeCommand(0);
    cmd->SetScanWorkers(1);
    {
        SwapOnLeftoverReport swap(trigger, m_Dest + "/a", outside.Path());
        Run(*cmd);
        EXPECT_EQ(swap.Done.load(), 1);
    }
    EXPECT_FALSE(PlatExists(trigger.c_str()));
    EXPECT_TRUE(fs::is_symlink(m_Dest + "/a"));
    EXPECT_TRUE(PlatExists(foreign.c_str()));
    EXPECT_EQ(Snapshot(outside.Path()), before);
}

// Mirror deletes of what only the destination has, while a link to outside
// keeps being swapped in for a directory above it: each delete and removal
// is made beneath the destination root or refused with code 40, never of
// the item of that name outside, which stays as it was.
TEST_F(FsdRun, MirrorDeletesNeverGoThroughALinkSwappedIn)
{
    struct Case {
        const char *Name;
        std::vector<std::string> Items;  // below a/b, in the destination only
    };
    std::vector<std::string> files, tree;
    for (int i = 0; i < 120; ++i)
        files.push_back("f" + std::to_string(i));
    for (int d = 0; d < 12; ++d)
        for (int i = 0; i < 10; ++i)
            tree.push_back("x/d" + std::to_string(d) + "/f" + std::to_string(i));
    const Case cases[] = {{"files", files}, {"a directory tree", tree}};
    TempDir outside;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        for (const std::string &root : {m_Source, m_Dest, outside.Path(), m_Dir / "a.link"})
            ASSERT_EQ(Shell("rm -rf '" + root + "' && mkdir '" + root + "'"), 0);
        fs::remove(m_Dir / "a.link");
        WriteFile(m_Source + "/0big.bin", std::string(4 << 20, 'b'), 2000);
        MakeDir(m_Source + "/a/b");
        for (const std::string &item : c.Items) {
            WriteFile(m_Dest + "/a/b/" + item, "dest", 1000);
            WriteFile(outside / ("b/" + item), "outside", 1000);
        }
        const auto before = Snapshot(outside.Path());
        auto cmd = MakeCommand(0);
        cmd->SetScanWorkers(1);
        cmd->SetSyncWorkers(1);
        Counters got;
        {
            FlipFromFirstWrite flip(m_Dest, outside.Path(), m_Dir / "a.link");
            got = Run(*cmd);
            EXPECT_EQ(FlipFromFirstWrite::Started().load(), 1);
        }
        EXPECT_EQ(Snapshot(outside.Path()), before);
        EXPECT_EQ(got.Status, (std::uint32_t)QLX_PROCESS_COMPLETED_WITH_ERRORS);
        // Refused as the links they met; every other delete went.
        const std::string errors = ErrorLines(m_Engine);
        EXPECT_NE(errors.find("Cannot Delete"), std::string::npos) << errors;
        for (std::size_t at = errors.find("Cannot Delete"); at != std::string::npos;
             at = errors.find("Cannot Delete", at + 1))
            EXPECT_EQ(errors.compare(errors.find(" (error ", at), 10, " (error 40"), 0) << errors.substr(at, 200);
    }
}

// A source directory a, listed while real, swapped for a link to outside
// before its files are opened and its new sub-directory is copied: the
// file, the tree and the link below it are refused (code 40) and nothing of
// what the link leads to reaches the destination, in a one-way and a
// two-way mode and by the direct and the block-level copy.
TEST_F(FsdRun, NothingIsReadThroughASourceDirectorySwappedForALink)
{
    const std::pair<std::uint32_t, std::uint32_t> ways[] = {{0, 0}, {0, 0x800}, {4, 0}};
    for (const auto &[mode, flags] : ways) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " flags " + std::to_string(flags));
        TempDir outside;
        for (const std::string &root : {m_Source, m_Dest})
            ASSERT_EQ(Shell("rm -rf '" + root + "' && mkdir '" + root + "'"), 0);
        WriteFile(m_Source + "/0big.bin", std::string(4 << 20, 'b'), 2000);
        WriteFile(m_Source + "/a/b/c/f.txt", "new f", 2000);
        WriteFile(m_Dest + "/a/b/c/f.txt", "old f", 1000);
        WriteFile(m_Source + "/a/b/d/h.txt", "new h", 2000);  // a directory only there: copied whole
        fs::create_symlink("inside", m_Source + "/a/b/c/l");
        WriteFile(outside / "b/c/f.txt", "outside f", 3000);
        WriteFile(outside / "b/d/h.txt", "outside h", 3000);
        fs::create_symlink("outside", outside / "b/c/l");
        auto cmd = MakeCommand(mode, flags);
        cmd->SetScanWorkers(1);
        cmd->SetSyncWorkers(1);
        Counters c;
        {
            SwapOnFirstWrite swap(m_Source, outside.Path());
            c = Run(*cmd);
            EXPECT_EQ(SwapOnFirstWrite::Done().load(), 1);
        }
        EXPECT_EQ(Capture("grep -rl outside '" + m_Dest + "'; find '" + m_Dest + "' -lname outside"), "");
        EXPECT_EQ(ReadFile(m_Dest + "/a/b/c/f.txt"), "old f");
        EXPECT_FALSE(PlatExists((m_Dest + "/a/b/d/h.txt").c_str()));
        EXPECT_FALSE(PlatExists((m_Dest + "/a/b/c/l").c_str()));
        EXPECT_EQ(ReadFile(m_Dest + "/0big.bin"), std::string(4 << 20, 'b'));
        EXPECT_EQ(c.Status, (std::uint32_t)QLX_PROCESS_COMPLETED_WITH_ERRORS);
        const std::string errors = ErrorLines(m_Engine);
        EXPECT_EQ(c.SyncErrors, 3u) << errors;
        const std::pair<const char *, const char *> refused[] = {
            {"Cannot Open File (error 40", "c/f.txt"},
            {"Cannot Copy Link File (error 40", "c/l"},
            {"Cannot Parse Directory (error 40", "d"}};
        for (const auto &[text, name] : refused) {
            const std::string path = m_Source + "/a/b/" + name;
            std::size_t at = errors.find(") " + path + "\n");
            EXPECT_TRUE(at != std::string::npos && errors.rfind(text, at) == errors.rfind('\n', at) + 1)
                << text << " " << path << "\n" << errors;
        }
    }
}

// One way, while a link to outside keeps being swapped in for a directory
// of the destination: the source's new directories (a directory copy
// each, with one below it) are made beneath the destination root or
// refused with code 40 ("Cannot Create Destination Directory"), the run
// ending with errors; outside gains nothing. (What the scan makes of the
// swaps, and the link replaced by a directory, are other errors.)
TEST_F(FsdRun, NewDirectoriesAreNeverMadeThroughALinkSwappedIn)
{
    TempDir outside;
    MakeDir(m_Source + "/a/b");
    MakeDir(m_Dest + "/a/b");
    MakeDir(outside / "b");
    const auto before = Snapshot(outside.Path());
    int refusedRuns = 0;
    std::string otherCodes;
    for (int run = 0; run < 30; ++run) {
        for (int k = 0; k < 10; ++k)
            MakeDir(m_Source + "/a/b/r" + std::to_string(run) + "/d" + std::to_string(k) + "/e");
        auto cmd = MakeCommand(0);
        Counters got;
        {
            // A run that meets the link replaces it by a directory: a new
            // one for each run.
            FlipWithLink flip(m_Dest + "/a", outside.Path(), m_Dir / "a.link");
            got = Run(*cmd);
        }
        const std::string errors = ErrorLines(m_Engine);
        if (errors.find("Cannot Create Destination Directory (error 40") != std::string::npos) {
            ++refusedRuns;
            EXPECT_EQ(got.Status, (std::uint32_t)QLX_PROCESS_COMPLETED_WITH_ERRORS);
        }
        std::size_t at = 0;
        for (std::size_t end; (end = errors.find('\n', at)) != std::string::npos; at = end + 1)
            // (A link replaced by a directory leaves two to exchange, one
            // without what the run made in the other: ENOENT.)
            if (errors.compare(at, 35, "Cannot Create Destination Directory") == 0 &&
                errors.substr(at, end - at).find("(error 40:") == std::string::npos &&
                errors.substr(at, end - at).find("(error 2:") == std::string::npos)
                otherCodes += errors.substr(at, end - at + 1);
    }
    EXPECT_EQ(ChangedNames(before, Snapshot(outside.Path())), "");
    EXPECT_GT(refusedRuns, 0);
    EXPECT_EQ(otherCodes, "");
}

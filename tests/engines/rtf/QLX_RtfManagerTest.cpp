// The real-time file engine in-process on small trees: what each kind of
// change becomes under the command's skip options, exclusions and rules,
// and the counters the test suites judge by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/engines/EngineTestTree.h"
#include "tests/engines/SwapDirOnWrite.h"
#include "tests/engines/FlipWithLink.h"
#include "tests/engines/ProcessLogText.h"
#include "tests/engines/NoDacAccess.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/rules/QLX_SearchRuleExt.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/threads/QLX_ThreadObj.h"
#include "engines/rtf/QLX_RtfAction.h"
#include "engines/rtf/QLX_RtfManager.h"
#include "engines/rtf/QLX_RtfWorker.h"
#include "platform/PlatInotify.h"

using namespace enginetest;

namespace {

// Relative path -> content ("D" for a directory).
std::map<std::string, std::string> Contents(const std::string &root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it->is_directory()) {
            out[rel] = "D";
        } else {
            std::string content;
            std::FILE *f = std::fopen(it->path().c_str(), "rb");
            char buf[256];
            for (std::size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
                content.append(buf, n);
            if (f)
                std::fclose(f);
            out[rel] = content;
        }
    }
    return out;
}

// A file that appears is one added and one modified change; the second
// copy merges into the first only while the first still waits, so actions
// and files copied lie in a range, as the test suites expect.
struct Totals {
    std::uint32_t ActionsMin, ActionsMax, FilesMin, FilesMax, Dirs;
};

// An engine on two fresh directories, with the command the tests share;
// a test adjusts cmd before Start.
struct LiveRtf {
    LiveRtf()
    {
        fs::create_directory(src);
        fs::create_directory(dst);
        user.InitDefConfig();
        cmd.SetName("Test Sync Command");
        cmd.SetType(0);
        cmd.SetSourceDirectory(src.c_str());
        cmd.SetDestDirectory(dst.c_str());
        cmd.SetSyncMode(0);
        cmd.SetSyncWorkers(2);
        cmd.SetActionQueueLength(64);
    }
    // Starts the engine and waits until its monitor watches the tree.
    bool Start()
    {
        engine = std::make_unique<QLX_RtfManager>(&product, &user, nullptr);
        if (engine->Init(&cmd) != 1 || engine->StartProcess() != 1) {
            ADD_FAILURE() << "engine did not start";
            return false;
        }
        for (int i = 0; i < 250; ++i) {
            if (engine->GetMonitor()->GetState() == 11 && engine->GetMonitor()->WaitWatching(20))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << engine->GetProcessStatus() << " monitor " << engine->GetMonitor()->GetState() << " "
                      << engine->GetMonitor()->GetFailureText();
        return false;
    }
    // Gives the monitor time to see a change, then waits for the queue to empty.
    void Settle()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        for (int i = 0; i < 100 && engine->GetPendingCount() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // The run's errors, one "<description> <name>" line each.
    std::string ErrorText() { return ProcessLogText(engine->GetProcessLog()); }

    TempDir dir;
    std::string src = dir / "src", dst = dir / "dst";
    QLX_OrvConfig product{202};
    QLX_SyncConfigUser user{&product};
    QLX_SyncCommand cmd{nullptr};
    std::unique_ptr<QLX_RtfManager> engine;
};

}  // namespace

TEST(RtfEngine, ChangesBecomeActionsUnderTheCommandsOptions)
{
    using Step = std::function<void(const std::string &src)>;
    // Written beside the tree and moved in: one "added" change per file.
    auto write = [](const char *rel, const char *text) {
        return [=](const std::string &src) {
            std::string staged = src + "/../stage";
            std::FILE *f = std::fopen(staged.c_str(), "wb");
            std::fputs(text, f);
            std::fclose(f);
            fs::rename(staged, src + "/" + rel);
        };
    };
    auto mkdir = [](const char *rel) { return [=](const std::string &src) { fs::create_directory(src + "/" + rel); }; };
    auto rename = [](const char *from, const char *to) {
        return [=](const std::string &src) { fs::rename(src + "/" + from, src + "/" + to); };
    };
    auto remove = [](const char *rel) { return [=](const std::string &src) { fs::remove_all(src + "/" + rel); }; };
    struct Case {
        const char *Name;
        std::function<void(QLX_SyncCommand &, const std::string &src)> Setup;
        std::vector<Step> Steps;  // the engine catches up after each
        std::map<std::string, std::string> Dest;
        Totals Want;
    } cases[] = {
        {"hidden items are passed over under 0x2000",
         [](QLX_SyncCommand &c, const std::string &) { c.SetCopyMetaData(0x2000); },
         {write(".h", "hidden"), write("v", "visible")},
         {{"v", "visible"}},
         {1, 2, 1, 2, 0}},
        {"0x1000 skips no file (nothing is a system item)",
         [](QLX_SyncCommand &c, const std::string &) { c.SetCopyMetaData(0x1000); },
         {write(".h", "hidden")},
         {{".h", "hidden"}},
         {1, 2, 1, 2, 0}},
        {"an excluded directory is not synchronised",
         [](QLX_SyncCommand &c, const std::string &src) {
             c.GetExcludeDirs()->AddItemToTail(0u, (src + "/x").c_str());
         },
         {mkdir("x"), mkdir("y"), write("x/f", "no"), write("y/f", "yes")},
         {{"y", "D"}, {"y/f", "yes"}},
         {2, 3, 1, 2, 1}},
        {"rules drop what they do not pass, directories too",
         [](QLX_SyncCommand &c, const std::string &) {
             QLX_SearchRule *rule = nullptr;
             c.GetSearchRules()->AddRule(nullptr, "EXTENSION", &rule);
             static_cast<QLX_SearchRuleExt *>(rule)->SetExtData("bin");
             c.GetSearchRules()->SetRuleLogic(0);
         },
         {mkdir("d"), write("a.bin", "a"), write("b.tmp", "b"), write("d/c.bin", "c")},
         {{"a.bin", "a"}, {"d", "D"}, {"d/c.bin", "c"}},
         {2, 4, 2, 4, 0}},
        {"a directory rename and a delete count one each",
         [](QLX_SyncCommand &, const std::string &) {},
         {mkdir("d"), rename("d", "e"), mkdir("g"), remove("g")},
         {{"e", "D"}},
         {4, 4, 0, 0, 4}},
        {"a file rename moves the copy and copies the new name again",
         [](QLX_SyncCommand &, const std::string &) {},
         {write("a", "1"), rename("a", "b"), remove("b")},
         {},
         {4, 5, 4, 5, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        LiveRtf live;
        c.Setup(live.cmd, live.src);
        ASSERT_TRUE(live.Start());
        QLX_RtfManager &engine = *live.engine;
        const std::string &src = live.src, &dst = live.dst;
        for (const Step &step : c.Steps) {
            step(src);
            live.Settle();
        }
        char summary[64] = {};
        EXPECT_EQ(1, engine.StopProcess(summary, sizeof summary));
        EXPECT_EQ(c.Dest, Contents(dst));
        std::uint32_t actions = engine.GetTotalActions(), files = engine.GetTotalFiles(), dirs = engine.GetTotalDirs();
        EXPECT_GE(actions, c.Want.ActionsMin);
        EXPECT_LE(actions, c.Want.ActionsMax);
        EXPECT_GE(files, c.Want.FilesMin);
        EXPECT_LE(files, c.Want.FilesMax);
        EXPECT_EQ(c.Want.Dirs, dirs);
        char want[64];
        std::snprintf(want, sizeof want, "TA=%u, TF=%u, TD=%u", actions, files, dirs);
        EXPECT_STREQ(want, summary);
        EXPECT_EQ(0u, engine.GetSyncErrors());
        EXPECT_EQ(1u, engine.GetProcessStatus());
    }
}

TEST(RtfEngine, StopWhenIdleLeavesTheSummaryUntouched)
{
    QLX_OrvConfig product(202);
    QLX_SyncConfigUser user(&product);
    QLX_RtfManager engine(&product, &user, nullptr);
    char summary[32] = "untouched";
    EXPECT_EQ(1, engine.StopProcess(summary, sizeof summary));
    EXPECT_STREQ("untouched", summary);
    EXPECT_EQ(10u, engine.GetProcessStatus());
}

TEST(RtfEngine, DirectoriesFollowTheirSourceModeAndTimes)
{
    LiveRtf live;
    live.cmd.SetSyncWorkers(4);
    live.cmd.SetCopyMetaData(0x1 | 0x100);
    ASSERT_TRUE(live.Start());
    QLX_RtfManager &engine = *live.engine;
    const std::string &src = live.src, &dst = live.dst;
    auto state = [](const std::string &path) {
        PlatStat st;
        if (!PlatLstat(path.c_str(), &st, nullptr))
            return std::string("<missing>");
        return std::to_string(st.Mode & 07777) + "@" + std::to_string(st.MtimeNs);
    };
    // Equal once the engine has been idle for a while (at most 30 s).
    auto settled = [&](std::initializer_list<const char *> dirs) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            bool equal = engine.GetPendingCount() == 0;
            for (const char *d : dirs)
                equal = equal && state(dst + d) == state(src + d);
            if (equal)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const char *d : dirs)
            ADD_FAILURE() << d << ": " << state(dst + d) << " | " << state(src + d);
        return false;
    };
    // A directory made with files, files written by several workers into one
    // directory, one removed, then a mode change of a directory alone.
    ASSERT_EQ(0, Shell("cd '" + src + "' && mkdir -m 750 a && mkdir a/b && for i in $(seq 1 30); do "
                       "echo $i > a/b/f$i; done && echo x > top"));
    EXPECT_TRUE(settled({"", "/a", "/a/b"}));
    ASSERT_EQ(0, Shell("cd '" + src + "' && rm a/b/f3 && chmod 705 a"));
    EXPECT_TRUE(settled({"", "/a", "/a/b"}));
    EXPECT_EQ(0u, engine.GetSyncErrors());
    EXPECT_EQ(1, engine.StopProcess(nullptr, 0));
}

TEST(RtfEngine, OneWriteSessionIsOneCopyHoweverSlowItIs)
{
    // The writer pauses between the open and the write, and between the
    // write and the close, longer than the monitor gathers events: the open's
    // notification comes alone, yet the file is copied once, when closed.
    LiveRtf live;
    ASSERT_TRUE(live.Start());
    QLX_RtfManager &engine = *live.engine;
    const std::string &src = live.src, &dst = live.dst;
    auto settle = [&] { live.Settle(); };
    auto session = [&](const char *mode, const char *text) {
        std::FILE *f = std::fopen((src + "/f").c_str(), mode);
        ASSERT_NE(nullptr, f);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        std::fputs(text, f);
        std::fflush(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        std::fclose(f);
    };
    session("wb", "created");
    settle();
    EXPECT_EQ(1u, engine.GetTotalActions());
    EXPECT_EQ(1u, engine.GetTotalFiles());
    session("r+b", "changed");
    settle();
    EXPECT_EQ(2u, engine.GetTotalActions());
    EXPECT_EQ(2u, engine.GetTotalFiles());
    engine.StopProcess(nullptr, 0);
    EXPECT_EQ((std::map<std::string, std::string>{{"f", "changed"}}), Contents(dst));
    EXPECT_EQ(0u, engine.GetSyncErrors());
}

// The initial sync passes present items without comparing them, so it is
// what must find leftovers of copies a crash cut short; a directory that
// comes into the source later is copied over one that already holds some.
// A live copy's file stays in both.
TEST(RtfEngine, WalksRemoveLeftoversOfInterruptedCopiesOnly)
{
    LiveRtf live;
    const std::string &src = live.src, &dst = live.dst;
    ASSERT_EQ(0, Shell("cd '" + src + "' && mkdir same && echo equal > same/f && echo top > top && "
                       "cd '" + dst + "' && mkdir same late && echo equal > same/f"));
    std::vector<std::string> dead = {PlatMakeTempPath(dst + "/top"), PlatMakeTempPath(dst + "/same/f"),
                                     PlatMakeTempPath(dst + "/late/x")};
    for (const std::string &d : dead)
        ASSERT_EQ(0, Shell("echo part > '" + d + "'"));
    PlatFd held;
    std::string livePath;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatCreateTempFile(dst + "/same/other", 0600, held, livePath, &err));
    live.cmd.SetInitialSync(1);
    ASSERT_TRUE(live.Start());
    live.Settle();
    EXPECT_FALSE(PlatExists(dead[0].c_str()));
    EXPECT_FALSE(PlatExists(dead[1].c_str()));
    EXPECT_TRUE(PlatExists(dead[2].c_str())) << "not in the source: not walked";
    ASSERT_EQ(0, Shell("mkdir '" + src + "/late' && echo x > '" + src + "/late/x'"));
    live.Settle();
    EXPECT_FALSE(PlatExists(dead[2].c_str()));
    EXPECT_TRUE(PlatExists(livePath.c_str()));
    EXPECT_EQ(0u, live.engine->GetSyncErrors());
    live.engine->StopProcess(nullptr, 0);
    EXPECT_EQ((std::map<std::string, std::string>{{"same", "D"},
                                                  {"same/f", "equal\n"},
                                                  {"same/" + fs::path(livePath).filename().string(), ""},
                                                  {"top", "top\n"},
                                                  {"late", "D"},
                                                  {"late/x", "x\n"}}),
              Contents(dst));
}

namespace {

// The run's errors as "path: description", sorted, each path without root.
std::vector<std::string> Errors(QLX_RtfManager &engine, const std::string &root)
{
    std::vector<std::string> out;
    for (auto *p = engine.GetProcessLog()->GetOperationList()->GetHead(); p; p = p->GetNext()) {
        std::string name = p->GetItem()->GetName();
        if (name.rfind(root + "/", 0) == 0)
            name = name.substr(root.size() + 1);
        out.push_back(name + ": " + p->GetItem()->GetDescription());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// A source item whose copy's path would be too long never arrives: the
// run says so, once for each, whether the initial sync or a live change
// brings it; the rest of the tree arrives.
TEST(RtfEngine, ItemsWhoseCopyPathIsTooLongAreErrors)
{
    for (bool initial : {true, false}) {
        SCOPED_TRACE(initial ? "initial sync" : "live change");
        LiveRtf live;
        std::string dst = live.dir / std::string(220, 'd');
        live.cmd.SetDestDirectory(dst.c_str());
        live.cmd.SetInitialSync(initial ? 1 : 0);
        fs::create_directory(dst);
        // Directories that fit both trees, then names that fit only the source.
        const std::size_t longer = dst.size() - live.src.size();
        std::string deep = live.src;
        while (deep.size() + 101 + longer <= 4095 - 120)
            deep += "/" + std::string(100, 'a');
        const std::size_t name = 4095 - deep.size() - longer + 5;
        ASSERT_LT(deep.size() + 1 + name, 4096u);
        fs::create_directories(deep);
        const std::string file(name, 'F'), dir(name, 'G');
        auto make = [&] {
            std::FILE *f = std::fopen((deep + "/" + file).c_str(), "wb");
            ASSERT_NE(nullptr, f);
            std::fputs("x", f);
            std::fclose(f);
            fs::create_directory(deep + "/" + dir);
        };
        if (initial)
            make();
        ASSERT_TRUE(live.Start());
        if (!initial)
            make();
        live.Settle();
        live.engine->StopProcess(nullptr, 0);
        // Names cut short in the comparison: F*<n>, G*<n>.
        std::vector<std::string> errors;
        for (const std::string &e : Errors(*live.engine, deep))
            errors.push_back(e.size() > name && e[name] == ':' ? e.substr(0, 1) + "*" + std::to_string(name) + e.substr(name)
                                                               : e.substr(0, 200));
        EXPECT_EQ(errors, (std::vector<std::string>{
                              "F*" + std::to_string(name) + ": File Path Too Long (error 114: File path is too long)",
                              "G*" + std::to_string(name) +
                                  ": Directory Path Too Long (error 125: Directory path is too long)"}));
        EXPECT_EQ(2u, live.engine->GetSyncErrors());
        if (initial) {
            EXPECT_TRUE(PlatIsDir((dst + deep.substr(live.src.size())).c_str()));
        }
    }
}

// A change whose item cannot be examined or listed (its directory is
// unreadable) is an error of that item; one whose item is gone again is
// nothing. The destination keeps what it had. The shell that makes the
// change is a new program with root's full rights, the engine is not.
TEST(RtfEngine, ChangesOfItemsThatCannotBeReadAreErrors)
{
    struct Case {
        const char *Name;
        const char *Change;  // run in the source
        std::vector<std::string> Errors;
        std::map<std::string, std::string> Dest;
    } cases[] = {
        {"a file changed in a closed directory",
         "chmod 000 d && echo new > d/f",
         {"d/f: Cannot Parse Directory (error 13: Permission denied)"},
         {{"d", "D"}, {"d/f", "old"}}},
        {"a directory made in a closed directory",
         "chmod 000 d && mkdir d/nd",
         {"d/nd: Cannot Parse Directory (error 13: Permission denied)"},
         {{"d", "D"}, {"d/f", "old"}}},
        {"a file renamed in a closed directory",
         "chmod 000 d && mv d/f d/h",
         {"d/h: Cannot Parse Directory (error 13: Permission denied)"},
         {{"d", "D"}, {"d/f", "old"}}},
        {"a new closed directory with a file",
         "mkdir -m 000 nd && echo n > nd/n",
         {"nd: Cannot Parse Directory (error 13: Permission denied)"},
         {{"d", "D"}, {"d/f", "old"}, {"nd", "D"}}},
        {"a file added, then removed", "echo new > d/g && rm d/g", {}, {{"d", "D"}, {"d/f", "old"}}},
    };
    NoDacAccess noDac;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        LiveRtf live;
        if (!NoDacAccess::Refuses(live.dir / "probe"))
            GTEST_SKIP() << "mode 000 does not refuse this process";
        WriteFile(live.src + "/d/f", "old");
        WriteFile(live.dst + "/d/f", "old");
        ASSERT_TRUE(live.Start());
        ASSERT_EQ(0, Shell("cd '" + live.src + "' && " + c.Change));
        live.Settle();
        live.engine->StopProcess(nullptr, 0);
        // Modes may have reached the copies too.
        ASSERT_EQ(0, Shell("chmod -R u+rwx '" + live.src + "' '" + live.dst + "'"));
        EXPECT_EQ(c.Errors, Errors(*live.engine, live.src));
        EXPECT_EQ(c.Dest, Contents(live.dst));
    }
}

// A source deletion whose copy cannot be examined (its destination
// directory cannot be searched) is an error of that copy, not a deletion
// passed over: the copy stays, and the run says so.
TEST(RtfEngine, RemovalsWhoseCopyCannotBeExaminedAreErrors)
{
    struct Case {
        const char *Name;
        const char *Change;  // run in the source
        std::string Copy;
    } cases[] = {
        {"a file removed", "rm d/f", "dst/d/f"},
        {"an empty directory removed", "rmdir d/e", "dst/d/e"},
    };
    NoDacAccess noDac;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        LiveRtf live;
        if (!NoDacAccess::Refuses(live.dir / "probe"))
            GTEST_SKIP() << "mode 000 does not refuse this process";
        for (const std::string &root : {live.src, live.dst}) {
            WriteFile(root + "/d/f", "old");
            MakeDir(root + "/d/e");
        }
        ASSERT_TRUE(live.Start());
        ASSERT_EQ(0, Shell("chmod a-x '" + live.dst + "/d' && cd '" + live.src + "' && " + c.Change));
        live.Settle();
        live.engine->StopProcess(nullptr, 0);
        ASSERT_EQ(0, Shell("chmod -R u+rwx '" + live.dst + "'"));
        EXPECT_EQ((std::vector<std::string>{c.Copy + ": Cannot Parse Directory (error 13: Permission denied)"}),
                  Errors(*live.engine, live.dir.Path()));
        EXPECT_EQ((std::map<std::string, std::string>{{"d", "D"}, {"d/e", "D"}, {"d/f", "old"}}), Contents(live.dst));
    }
}

// A directory of the destination that is a link to elsewhere is never
// written, deleted or renamed through: each change below it is refused and
// recorded (code 40, ELOOP), and what the link leads to stays as it was.
TEST(RtfEngine, ChangesBelowALinkedDestinationDirectoryAreRefused)
{
    using Change = std::function<void(const std::string &src)>;
    struct Case {
        const char *Name;
        Change Step;
        const char *Refusal;
    } cases[] = {
        {"file written", [](const std::string &s) { WriteFile(s + "/d/in.txt", "new"); }, "Cannot Create"},
        {"deep file written", [](const std::string &s) { WriteFile(s + "/d/sub/x.txt", "new"); }, "Cannot Create"},
        {"file deleted", [](const std::string &s) { fs::remove(s + "/d/gone.txt"); }, "Cannot Delete File"},
        {"file renamed", [](const std::string &s) { fs::rename(s + "/d/ren.txt", s + "/d/renamed.txt"); },
         "Cannot Rename File"},
        {"directory renamed", [](const std::string &s) { fs::rename(s + "/d/sub", s + "/d/sub2"); },
         "Cannot Rename Directory"},
        {"tree removed", [](const std::string &s) { fs::remove_all(s + "/d/sub"); }, "Cannot Delete"},
        {"directory made", [](const std::string &s) { fs::create_directory(s + "/d/new"); }, "Cannot Create"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        LiveRtf live;
        const std::string outside = live.dir / "outside";
        for (const char *rel : {"d/in.txt", "d/gone.txt", "d/ren.txt", "d/sub/x.txt"}) {
            WriteFile(live.src + "/" + rel, "source");
            WriteFile(outside + "/" + (rel + 2), "outside");
        }
        WriteFile(outside + "/sub/only-outside.txt", "precious");
        fs::create_directory_symlink(outside, live.dst + "/d");
        const auto before = Snapshot(outside);
        ASSERT_TRUE(live.Start());
        c.Step(live.src);
        live.Settle();
        const std::string errors = live.ErrorText();
        live.engine->StopProcess(nullptr, 0);
        EXPECT_EQ(Snapshot(outside), before);
        EXPECT_TRUE(fs::is_symlink(live.dst + "/d"));
        EXPECT_GE(live.engine->GetSyncErrors(), 1u);
        EXPECT_NE(errors.find(" (error 40"), std::string::npos) << errors;
        EXPECT_NE(errors.find("error 40"), std::string::npos) << errors;
    }
}

// The same for a directory the worker wrote into before it became a link.
TEST(RtfEngine, ADestinationDirectorySwappedForALinkIsNotFollowed)
{
    LiveRtf live;
    live.cmd.SetSyncWorkers(1);  // the worker that wrote there takes the next change too
    const std::string outside = live.dir / "outside";
    WriteFile(outside + "/in.txt", "outside");
    ASSERT_TRUE(live.Start());
    MakeDir(live.src + "/d");
    live.Settle();
    WriteFile(live.src + "/d/in.txt", "first");
    live.Settle();
    ASSERT_EQ(ReadFile(live.dst + "/d/in.txt"), "first");
    fs::rename(live.dst + "/d", live.dir / "moved");
    fs::create_directory_symlink(outside, live.dst + "/d");
    WriteFile(live.src + "/d/in.txt", "second");
    live.Settle();
    live.engine->StopProcess(nullptr, 0);
    EXPECT_EQ(ReadFile(outside + "/in.txt"), "outside");
    EXPECT_EQ(ReadFile(live.dir / "moved/in.txt"), "first");
    EXPECT_GE(live.engine->GetSyncErrors(), 1u);
}

// A tree moved in is copied in one action: once the first file of a
// directory is written the worker knows it; swapped for a link to outside
// before the next file, it takes nothing through the link (the rest is
// refused, code 40).
TEST(RtfEngine, AKnownDestinationDirectorySwappedForALinkIsNeverWrittenThrough)
{
    const std::size_t kSize = 3001;  // what the swap waits for
    LiveRtf live;
    live.cmd.SetSyncWorkers(1);
    const std::string outside = live.dir / "outside", staging = live.dir / "staging";
    for (const char *name : {"f1.txt", "f2.txt", "f3.txt"}) {
        WriteFile(staging + "/b/c/" + name, std::string(kSize, 'n'));
        WriteFile(outside + "/b/c/" + name, std::string(kSize, 'x'));
    }
    const auto before = Snapshot(outside);
    ASSERT_TRUE(live.Start());
    {
        SwapDirOnWrite swap(live.dst + "/a", outside, kSize, 2, SwapDirOnWrite::kRemoved);
        fs::rename(staging, live.src + "/a");
        live.Settle();
        EXPECT_EQ(SwapDirOnWrite::Done(), 1);
    }
    const std::string errors = live.ErrorText();
    live.engine->StopProcess(nullptr, 0);
    EXPECT_EQ(ChangedNames(before, Snapshot(outside)), "");
    EXPECT_NE(errors.find("Cannot Create Destination Directory (error 40"), std::string::npos) << errors;
}

// Deletes and renames that follow the source, while a link to outside
// keeps being swapped in for a directory of the destination above them:
// each is made beneath the destination root or refused with code 40, never
// of the item of that name outside.
TEST(RtfEngine, DeletesAndRenamesNeverGoThroughALinkSwappedIn)
{
    struct Case {
        const char *Name;
        const char *Change;  // in the source
        // Renames copy items over too (one whose old item is not there, a
        // moved tree brought in step): what those copies write is not looked
        // at here, only that nothing outside is removed or renamed away.
        bool Copies;
    } cases[] = {
        {"files deleted", "rm a/b/f*", false},
        {"files renamed", "for f in a/b/f*; do mv $f $f.r; done", true},
        {"a directory tree removed", "rm -rf a/b/x", false},
        {"directories renamed", "for d in a/b/x/d*; do mv $d $d.r; done", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        LiveRtf live;
        live.cmd.SetSyncWorkers(1);
        const std::string outside = live.dir / "outside";
        // The same items on each side; outside has them below its b.
        for (const std::string &b : {live.src + "/a/b", live.dst + "/a/b", outside + "/b"})
            for (int i = 0; i < 100; ++i) {
                WriteFile(b + "/f" + std::to_string(i), "same");
                WriteFile(b + "/x/d" + std::to_string(i / 10) + "/f" + std::to_string(i % 10), "same");
            }
        const auto before = Snapshot(outside);
        ASSERT_TRUE(live.Start());
        live.Settle();
        long flips = 0;
        {
            FlipWithLink flip(live.dst + "/a", outside, live.dir / "a.link");
            ASSERT_EQ(Shell("cd '" + live.src + "' && " + c.Change), 0);
            live.Settle();
            flips = flip.Flips;
        }
        const std::string errors = live.ErrorText();
        live.engine->StopProcess(nullptr, 0);
        EXPECT_GT(flips, 0);
        const auto now = Snapshot(outside);
        std::string lost;
        for (const auto &[rel, content] : before)
            if (!now.count(rel) || now.at(rel) != content)
                lost += rel + " ";
        EXPECT_EQ(lost, "");
        if (!c.Copies) {
            EXPECT_EQ(now, before);
        }
        EXPECT_NE(errors.find(" (error 40"), std::string::npos) << errors;
        for (const char *text : {"Cannot Delete", "Cannot Rename"})
            for (std::size_t at = errors.find(text); at != std::string::npos; at = errors.find(text, at + 1))
                EXPECT_EQ(errors.compare(errors.find(" (error ", at), 10, " (error 40"), 0) << errors.substr(at, 200);
        EXPECT_EQ(live.engine->GetProcessStatus(), QLX_PROCESS_COMPLETED_WITH_ERRORS);
    }
}

// The copy of a moved tree that meets a directory it cannot list: that
// directory is an error of the run, not a success; what the destination
// had stays. The shell has root's full rights, the engine not.
TEST(RtfEngine, TreeCopiesOfDirectoriesThatCannotBeListedAreErrors)
{
    struct Case {
        const char *Name;
        const char *Change;  // run in the source
        std::vector<std::string> Errors;
        std::map<std::string, std::string> Dest;
    } cases[] = {
        {"a closed directory moved",
         "chmod 000 d && mv d e",
         {"e: Cannot Parse Directory (error 13: Permission denied)"},
         {{"e", "D"}, {"e/sub", "D"}, {"e/sub/f", "old"}}},
        {"a moved directory with a closed subdirectory",
         "chmod 000 d/sub && mv d e",
         {"e/sub: Cannot Parse Directory (error 13: Permission denied)"},
         {{"e", "D"}, {"e/sub", "D"}, {"e/sub/f", "old"}}},
    };
    NoDacAccess noDac;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        LiveRtf live;
        if (!NoDacAccess::Refuses(live.dir / "probe"))
            GTEST_SKIP() << "mode 000 does not refuse this process";
        WriteFile(live.src + "/d/sub/f", "old");
        WriteFile(live.dst + "/d/sub/f", "old");
        ASSERT_TRUE(live.Start());
        ASSERT_EQ(0, Shell("cd '" + live.src + "' && " + c.Change));
        live.Settle();
        live.engine->StopProcess(nullptr, 0);
        ASSERT_EQ(0, Shell("chmod -R u+rwx '" + live.src + "' '" + live.dst + "'"));
        EXPECT_EQ(c.Errors, Errors(*live.engine, live.src));
        EXPECT_EQ(c.Dest, Contents(live.dst));
    }
}

// A directory rename carried out while the source parent of the new name
// cannot be searched: the new name cannot be examined, which is an error,
// not an item that went. The destination keeps what it had (an old name
// not there yet stays missing) or takes the rename alone.
TEST(RtfEngine, RenamesWhoseSourceCannotBeExaminedAreErrors)
{
    struct Case {
        const char *Name;
        bool OldInDest;
        std::map<std::string, std::string> Dest;
    } cases[] = {
        {"old name never copied", false, {{"p", "D"}}},
        {"old name in the destination", true, {{"p", "D"}, {"p/n", "D"}, {"p/n/f", "old"}}},
    };
    NoDacAccess noDac;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        LiveRtf live;
        if (!NoDacAccess::Refuses(live.dir / "probe"))
            GTEST_SKIP() << "mode 000 does not refuse this process";
        WriteFile(live.src + "/p/n/f", "new");
        MakeDir(live.dst + "/p");
        if (c.OldInDest)
            WriteFile(live.dst + "/p/o/f", "old");
        live.engine = std::make_unique<QLX_RtfManager>(&live.product, &live.user, nullptr);
        ASSERT_EQ(1, live.engine->Init(&live.cmd));
        QLX_RtfWorker worker(&live.product, &live.user, live.engine.get());
        ASSERT_TRUE(worker.IsValid());
        QLX_RtfAction action;
        action.Type = QLX_RTF_RENAME_DIR;
        action.SourcePath = live.dst + "/p/o";
        action.DestPath = live.dst + "/p/n";
        action.ItemPath = live.src + "/p/n";
        ASSERT_EQ(0, Shell("chmod a-x '" + live.src + "/p'"));
        int retry = 0;
        std::uint32_t code = 0;
        EXPECT_EQ(0, worker.ExecuteSyncAction(&action, &retry, &code));
        ASSERT_EQ(0, Shell("chmod a+x '" + live.src + "/p'"));
        EXPECT_EQ(0, retry);
        EXPECT_EQ((std::vector<std::string>{"p/n: Cannot Parse Directory (error 13: Permission denied)"}),
                  Errors(*live.engine, live.src));
        EXPECT_EQ(c.Dest, Contents(live.dst));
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
TEST(RtfEngine, DirectoriesThatCannotBeWatchedAreErrors)
{
    struct Case {
        const char *Name;
        bool Initial;
        std::function<void(const std::string &src)> Before, After;
        std::vector<std::string> Errors;
        std::map<std::string, std::string> Dest;
    } cases[] = {
        {"a closed directory at the start", false,
         [](const std::string &s) { ASSERT_EQ(0, Shell("cd '" + s + "' && chmod 000 c")); }, nullptr,
         {"c: Cannot Parse Directory (error 13: Permission denied)"},
         {{"c", "D"}, {"c/f", "old"}}},
        {"the same with an initial sync", true,
         [](const std::string &s) { ASSERT_EQ(0, Shell("cd '" + s + "' && chmod 000 c")); }, nullptr,
         {"c: Cannot Parse Directory (error 13: Permission denied)"},
         {{"c", "D"}, {"c/f", "old"}}},
        {"a directory past the watch limit at the start", false,
         [](const std::string &s) { MakeDir(s + "/full"); },
         [](const std::string &s) { WriteFile(s + "/full/new", "new"); },
         {"full: Cannot Monitor Source Directory (error 28: No space left on device)"},
         {{"c", "D"}, {"c/f", "old"}}},
        {"a new directory past the watch limit", false, nullptr,
         [](const std::string &s) { MakeDir(s + "/full"); },
         {"full: Cannot Monitor Source Directory (error 28: No space left on device)"},
         {{"c", "D"}, {"c/f", "old"}, {"full", "D"}}},
        {"a new directory gone before its watch", false, nullptr,
         [](const std::string &s) { MakeDir(s + "/gone"); },
         {},
         {{"c", "D"}, {"c/f", "old"}, {"gone", "D"}}},
    };
    NoDacAccess noDac;
    WatchFaults faults;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        LiveRtf live;
        if (!NoDacAccess::Refuses(live.dir / "probe"))
            GTEST_SKIP() << "mode 000 does not refuse this process";
        live.cmd.SetInitialSync(c.Initial ? 1 : 0);
        WriteFile(live.src + "/c/f", "old");
        WriteFile(live.dst + "/c/f", "old");
        if (c.Before)
            c.Before(live.src);
        ASSERT_TRUE(live.Start());
        if (c.After)
            c.After(live.src);
        live.Settle();
        live.engine->StopProcess(nullptr, 0);
        ASSERT_EQ(0, Shell("chmod -R u+rwx '" + live.src + "' '" + live.dst + "'"));
        EXPECT_EQ(c.Errors, Errors(*live.engine, live.src));
        EXPECT_EQ(c.Dest, Contents(live.dst));
    }
}

// With its source root gone the monitor ends: no change can come, so the
// run fails and says why, whether the root was deleted or moved away.
TEST(RtfEngine, LosingTheSourceRootFailsTheRun)
{
    for (const char *how : {"rm -rf", "mv"}) {
        SCOPED_TRACE(how);
        LiveRtf live;
        WriteFile(live.src + "/a/f", "x");
        ASSERT_TRUE(live.Start());
        std::string gone = std::string(how) == "mv" ? " '" + live.src + ".away'" : "";
        ASSERT_EQ(0, Shell(std::string(how) + " '" + live.src + "'" + gone));
        for (int i = 0; i < 300 && live.engine->IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(live.engine->IsRunning());
        EXPECT_EQ(QLX_PROCESS_FAILED, live.engine->GetProcessStatus());
        EXPECT_EQ(1u, live.engine->GetFatalErrors());
        char why[256];
        live.engine->GetAbortDescription(why, sizeof why);
        EXPECT_NE(std::string(why).find("Source Directory Monitor Failed"), std::string::npos) << why;
        live.engine->StopProcess(nullptr, 0);
    }
}

// A monitor that cannot begin sends no change: the run fails and says why,
// once, whether the source root went between the checks of the start and
// the monitor's start or cannot be watched.
TEST(RtfEngine, SourceRootThatCannotBeMonitoredFailsTheRun)
{
    struct Case {
        const char *Name;
        const char *Root;
        bool Remove;  // after the checks of the start
        std::vector<std::string> Errors;
    } cases[] = {
        {"the root gone", "src", true,
         {"src: Cannot Monitor Source Directory (error 144: Unsupported sync mode, missing destination host or "
          "unusable path)"}},
        {"the root past the watch limit", "full", false,
         {"full: Cannot Monitor Source Directory (error 28: No space left on device)",
          "full: Source Directory Monitor Failed: Cannot watch the monitored directory (error 28: No space left "
          "on device)"}},
    };
    WatchFaults faults;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        LiveRtf live;
        const std::string src = live.dir / c.Root;
        fs::create_directories(src);
        live.cmd.SetSourceDirectory(src.c_str());
        live.engine = std::make_unique<QLX_RtfManager>(&live.product, &live.user, nullptr);
        ASSERT_EQ(1, live.engine->Init(&live.cmd));
        if (c.Remove)
            fs::remove_all(src);
        ASSERT_EQ(1, live.engine->StartProcess());
        for (int i = 0; i < 300 && live.engine->IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(live.engine->IsRunning());
        EXPECT_EQ(QLX_PROCESS_FAILED, live.engine->GetProcessStatus());
        EXPECT_EQ(1u, live.engine->GetFatalErrors());
        EXPECT_EQ(c.Errors, Errors(*live.engine, live.dir.Path()));
        live.engine->StopProcess(nullptr, 0);
    }
}

namespace {

// The source root moved away once the monitor watches it (asked for the
// watch of its subdirectory "m"): the monitor has started, the walk has no root.
std::string g_MovedRoot;
int MoveRootAtWatch(const char *path)
{
    if (fs::path(path).filename() == "m")
        std::rename(g_MovedRoot.c_str(), (g_MovedRoot + ".away").c_str());
    return 0;
}

bool FailWalkStart(const char *caller) { return std::string(caller) == "QLX_DirScanManager::StartProcess"; }

}  // namespace

// An initial sync that cannot start brings nothing: the run fails and says
// why, once, as for a monitor that cannot start.
TEST(RtfEngine, InitialSyncThatCannotStartFailsTheRun)
{
    struct Case {
        const char *Name;
        PlatInotify::WatchFaultFn Watch;
        QLX_ThreadObj::StartFaultFn Start;
    } cases[] = {
        {"the root moved away once watched", MoveRootAtWatch, nullptr},
        {"the walk's thread cannot start", nullptr, FailWalkStart},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        LiveRtf live;
        WriteFile(live.src + "/m/f", "x");
        live.cmd.SetInitialSync(1);
        g_MovedRoot = live.src;
        PlatInotify::SetWatchFaultHook(c.Watch);
        QLX_ThreadObj::SetStartFaultHook(c.Start);
        live.engine = std::make_unique<QLX_RtfManager>(&live.product, &live.user, nullptr);
        ASSERT_EQ(1, live.engine->Init(&live.cmd));
        ASSERT_EQ(1, live.engine->StartProcess());
        for (int i = 0; i < 700 && live.engine->IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PlatInotify::SetWatchFaultHook(nullptr);
        QLX_ThreadObj::SetStartFaultHook(nullptr);
        EXPECT_FALSE(live.engine->IsRunning());
        EXPECT_EQ(QLX_PROCESS_FAILED, live.engine->GetProcessStatus());
        EXPECT_EQ(1u, live.engine->GetFatalErrors());
        EXPECT_EQ((std::vector<std::string>{"src: Cannot Monitor Source Directory (error 144: Unsupported sync "
                                            "mode, missing destination host or unusable path)"}),
                  Errors(*live.engine, live.dir.Path()));
        live.engine->StopProcess(nullptr, 0);
    }
}

namespace {

const char *g_FailedStart = "";
bool FailNamedStart(const char *caller) { return std::string(caller) == g_FailedStart; }

}  // namespace

// Any part of the run whose thread cannot start ends the run, which says
// why, once; the manager's own thread fails the start itself.
TEST(RtfEngine, WorkThatCannotStartFailsTheRun)
{
    struct Case {
        const char *Caller;
        int Started;
    } cases[] = {
        {"QLX_RtfWorker::StartProcess", 1},
        {"QLX_RtfActionManager::StartProcess", 1},
        {"QLX_RtfManager::StartProcess", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Caller);
        LiveRtf live;
        WriteFile(live.src + "/m/f", "x");
        g_FailedStart = c.Caller;
        QLX_ThreadObj::SetStartFaultHook(FailNamedStart);
        live.engine = std::make_unique<QLX_RtfManager>(&live.product, &live.user, nullptr);
        ASSERT_EQ(1, live.engine->Init(&live.cmd));
        ASSERT_EQ(c.Started, live.engine->StartProcess());
        for (int i = 0; i < 700 && live.engine->IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QLX_ThreadObj::SetStartFaultHook(nullptr);
        EXPECT_FALSE(live.engine->IsRunning());
        EXPECT_EQ(QLX_PROCESS_FAILED, live.engine->GetProcessStatus());
        EXPECT_EQ(1u, live.engine->GetFatalErrors());
        EXPECT_EQ((std::vector<std::string>{"src: Cannot Monitor Source Directory (error 144: Unsupported sync "
                                            "mode, missing destination host or unusable path)"}),
                  Errors(*live.engine, live.dir.Path()));
        live.engine->StopProcess(nullptr, 0);
    }
}

namespace {

// A tree that reaches just below the system's path limit on one side (the
// source's, or with longDest the destination's): its deepest directory,
// where a name of NameToLimit bytes makes a path of 4096 bytes, while the
// same directory on the other side leaves room for it.
struct DeepTree {
    std::string Root, Deep;
    std::size_t NameToLimit = 0;
    bool LongDest = false;
    explicit DeepTree(LiveRtf &live, bool longDest = false)
        : Root(live.dir / std::string(200, longDest ? 'd' : 's')), LongDest(longDest)
    {
        if (longDest)
            live.cmd.SetDestDirectory(Root.c_str());
        else
            live.cmd.SetSourceDirectory(Root.c_str());
        Deep = Root;
        while (Deep.size() + 101 < 4000)
            Deep += "/" + std::string(100, 'a');
        fs::create_directories(Deep);
        NameToLimit = 4095 - Deep.size();
    }
    // The deepest directory on the other side (of a long source: its copy).
    std::string Pair(const LiveRtf &live) const
    {
        return (LongDest ? live.src : live.dst) + Deep.substr(Root.size());
    }
    // The run's errors under dir (Deep when empty), each long name shortened
    // to its first letter and "*".
    std::vector<std::string> Errors(QLX_RtfManager &engine, const std::string &dir = "") const
    {
        std::vector<std::string> out;
        for (const std::string &e : ::Errors(engine, dir.empty() ? Deep : dir))
            out.push_back(e.size() > NameToLimit && e[NameToLimit] == ':'
                              ? e.substr(0, 1) + "*" + e.substr(NameToLimit)
                              : e.substr(0, 200));
        return out;
    }
};

}  // namespace

// The initial sync meets source items whose own path is too long for the
// system (their copies' paths would fit): each is an error of the run,
// once; the rest of the tree arrives.
TEST(RtfEngine, SourceItemsWhosePathIsTooLongAreErrors)
{
    LiveRtf live;
    DeepTree tree(live);
    live.cmd.SetInitialSync(1);
    const std::string &deep = tree.Deep;
    const std::size_t name = tree.NameToLimit;
    const std::string file(name, 'F'), dir(name, 'G');
    ASSERT_LT(tree.Pair(live).size() + 1 + name, 4096u);
    // Made from inside: the full path is too long to name.
    ASSERT_EQ(0, Shell("cd '" + deep + "' && echo x > " + file + " && mkdir " + dir));
    ASSERT_TRUE(live.Start());
    live.Settle();
    live.engine->StopProcess(nullptr, 0);
    EXPECT_EQ(tree.Errors(*live.engine),
              (std::vector<std::string>{"F*: File Path Too Long (error 114: File path is too long)",
                                        "G*: Directory Path Too Long (error 125: Directory path is too long)"}));
    EXPECT_EQ(2u, live.engine->GetSyncErrors());
    EXPECT_TRUE(PlatIsDir(tree.Pair(live).c_str()));
}

// The same items made while the run goes on, or there before it without
// an initial sync (such a directory cannot be watched): no record can
// carry them, and each is one error of the run however often it changes.
TEST(RtfEngine, LiveSourceItemsWhosePathIsTooLongAreErrors)
{
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "there at the start" : "made while running");
        LiveRtf live;
        DeepTree tree(live);
        const std::string &deep = tree.Deep;
        fs::create_directories(tree.Pair(live));
        const std::size_t name = tree.NameToLimit;
        const std::string file(name, 'F'), dir(name, 'G');
        const std::string make = "cd '" + deep + "' && mkdir " + dir + (before ? "" : " && echo x > " + file);
        if (before) {
            ASSERT_EQ(0, Shell(make));
        }
        ASSERT_TRUE(live.Start());
        if (!before) {
            ASSERT_EQ(0, Shell(make));
            live.Settle();
            ASSERT_EQ(0, Shell("cd '" + deep + "' && echo y >> " + file + " && touch " + dir));
        }
        WriteFile(deep + "/short", "s");
        live.Settle();
        live.engine->StopProcess(nullptr, 0);
        std::vector<std::string> want{"G*: Directory Path Too Long (error 125: Directory path is too long)"};
        if (!before)
            want.insert(want.begin(), "F*: File Path Too Long (error 114: File path is too long)");
        EXPECT_EQ(tree.Errors(*live.engine), want);
        EXPECT_EQ("s", ReadFile(tree.Pair(live) + "/short"));
    }
}

// Notifications lost: the rescan of each directory meets a source file whose
// own path is too long (there before the start, so nothing else met it). It
// cannot arrive: one error of the run, however many rescans meet it; a
// hidden one passed over by the skip options is none.
TEST(RtfEngine, RescanRecordsSourceItemsWhosePathIsTooLong)
{
    LiveRtf live;
    DeepTree tree(live);
    const std::string &deep = tree.Deep;
    fs::create_directories(tree.Pair(live));
    const std::string file(tree.NameToLimit, 'F');
    ASSERT_EQ(0, Shell("cd '" + deep + "' && echo x > " + file + " && echo h > ." + file.substr(1)));
    WriteFile(deep + "/short", "s");
    live.cmd.SetCopyMetaData(0x2000);
    ASSERT_TRUE(live.Start());
    for (int i = 0; i < 2; ++i) {
        PlatInotify::InjectOverflow();
        live.Settle();
    }
    live.engine->StopProcess(nullptr, 0);
    EXPECT_EQ(tree.Errors(*live.engine),
              (std::vector<std::string>{"F*: File Path Too Long (error 114: File path is too long)"}));
    EXPECT_EQ("s", ReadFile(tree.Pair(live) + "/short"));
}

// The same rescan meets destination items the source no longer has, whose
// source path (or their own) is too long: the rules cannot judge them by
// that path, so they are not deleted, and each is one error of the run
// however many rescans meet it. A short extra is deleted as ever.
TEST(RtfEngine, RescanRecordsDestinationItemsWhosePathIsTooLong)
{
    for (bool longDest : {false, true}) {
        SCOPED_TRACE(longDest ? "the destination's path too long" : "the source's path too long");
        LiveRtf live;
        DeepTree tree(live, longDest);
        const std::string there = longDest ? tree.Deep : tree.Pair(live);
        fs::create_directories(tree.Pair(live));
        const std::string file(tree.NameToLimit, 'F'), dir(tree.NameToLimit, 'G');
        ASSERT_EQ(0, Shell("cd '" + there + "' && echo x > " + file + " && mkdir " + dir));
        WriteFile(there + "/extra", "e");
        ASSERT_TRUE(live.Start());
        for (int i = 0; i < 2; ++i) {
            PlatInotify::InjectOverflow();
            live.Settle();
        }
        live.engine->StopProcess(nullptr, 0);
        EXPECT_EQ(tree.Errors(*live.engine, there),
                  (std::vector<std::string>{"F*: File Path Too Long (error 114: File path is too long)",
                                            "G*: Directory Path Too Long (error 125: Directory path is too long)"}));
        EXPECT_EQ(0, Shell("cd '" + there + "' && test -f " + file + " && test -d " + dir + " && ! test -e extra"));
    }
}

// The suite frame: directory signatures against independently computed
// digests, tree generation and changes, clearing, and the counter checks.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/selftest/QLX_SyncTestScan.h"
#include "cli/selftest/QLX_TestFsd.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/base/QLX_Report.h"
#include "common/rules/QLX_SearchRuleExt.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/rules/QLX_SearchRuleName.h"
#include "common/model/QLX_SyncCommand.h"
#include "platform/TestTempDir.h"

namespace fs = std::filesystem;

namespace {

// SHA-256 of text by Python's hashlib, as upper-case hex.
std::string PythonSha256(const std::string &text, const TestTempDir &tmp)
{
    // The text goes through a file, so it needs no quoting for the shell. Only the path is quoted,
    // and it must not contain a single quote.
    std::string in = tmp.Write("stream.bin", text);
    std::string cmd = "/usr/bin/python3 -c \"import hashlib,sys; "
                      "print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest().upper())\" '" +
                      in + "'";
    FILE *p = popen(cmd.c_str(), "r");
    char buf[128] = {};
    if (p) {
        // When Python prints nothing the result is an empty string, which the caller detects by
        // its length.
        if (!std::fgets(buf, sizeof buf, p))
            buf[0] = 0;
        pclose(p);
    }
    std::string out(buf);
    // Python's print ends the digest with a newline, which would spoil the comparison.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    fs::remove(in);
    return out;
}

// Sets the modification time from a UTC date. The signature stream carries the time in UTC, so the
// expected text holds in any local time zone.
void SetUtcTime(const std::string &path, int y, unsigned mo, unsigned d, int h, int mi, int s)
{
    using namespace std::chrono;
    auto tp = sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
    fs::last_write_time(path, file_clock::from_sys(tp));
}

// Gives each test a temporary directory and a suite without a connection. The order of the members
// matters: suite takes the address of options, so options must be built before it and destroyed
// after it.
struct Frame : ::testing::Test {
    TestTempDir tmp;
    QLX_ConfigObj options{"Params"};
    QLX_SyncTestScan suite{nullptr, nullptr, &options, "QLX_TestFsd", 2, "FSD"};
    // Folds a failure into the returned text, so tests can compare trees in one expression. A hex
    // digest cannot begin with "failed:", so the two are never confused.
    std::string Sig(const std::string &dir)
    {
        char text[256] = "unset";
        if (!suite.GetDirSignature(dir.c_str(), text, sizeof text))
            return "failed:" + std::string(text);
        return text;
    }
};

} // namespace

// Rebuilds by hand the byte stream that is hashed for a tree. A directory adds its name; a file
// adds name, size and time, followed directly by its content. For "onefile" that is size 1, the
// time, and then the "x" with no separator. An empty tree hashes the empty stream.
TEST_F(Frame, SignatureMatchesTheListingStream)
{
    fs::create_directories(tmp / "empty");
    fs::create_directories(tmp / "onedir/a");
    fs::create_directories(tmp / "onefile");
    std::string f = tmp.Write("onefile/f", "x");
    SetUtcTime(f, 2024, 3, 5, 13, 7, 9);

    const struct {
        const char *Tree;
        const char *Stream;
    } rows[] = {
        {"empty", ""},
        {"onedir", "DIRECTORY a"},
        {"onefile", "FILE f 1 2024/03/05 13:07:09x"},
    };
    for (const auto &r : rows) {
        std::string expected = PythonSha256(r.Stream, tmp);
        // A SHA-256 digest has 64 hex digits. Any other length means the Python run failed, so the
        // test stops before it blames the signature.
        ASSERT_EQ(expected.size(), 64u);
        EXPECT_EQ(Sig(tmp / r.Tree), expected) << r.Tree;
    }
}

TEST_F(Frame, SignatureSeesNamesTimesAndContentButNotTheRoot)
{
    for (const char *root : {"x", "y"}) {
        fs::create_directories(tmp / (std::string(root) + "/sub"));
        std::string p = tmp.Write(std::string(root) + "/sub/b", "data");
        SetUtcTime(p, 2023, 1, 2, 3, 4, 5);
    }
    // The trees differ only in the names of their roots, x and y, which must not enter the
    // signature.
    EXPECT_EQ(Sig(tmp / "x"), Sig(tmp / "y"));
    // One second is the smallest step the time in the stream can show.
    SetUtcTime(tmp / "y/sub/b", 2023, 1, 2, 3, 4, 6);
    EXPECT_NE(Sig(tmp / "x"), Sig(tmp / "y"));

    // Same size and time, other content.
    SetUtcTime(tmp / "y/sub/b", 2023, 1, 2, 3, 4, 5);
    tmp.Write("y/sub/b", "dat4");
    // Writing changes the modification time, so it is put back; otherwise the time alone could
    // make the signatures differ and the content would go untested.
    SetUtcTime(tmp / "y/sub/b", 2023, 1, 2, 3, 4, 5);
    EXPECT_NE(Sig(tmp / "x"), Sig(tmp / "y"));

    // A link is never followed and adds nothing.
    tmp.Write("y/sub/b", "data");
    SetUtcTime(tmp / "y/sub/b", 2023, 1, 2, 3, 4, 5);
    // The link points at the directory that contains y, so following it would lead back into the
    // same tree without end. Adding it also shows that a directory's own time does not count.
    fs::create_directory_symlink(tmp.Path(), tmp / "y/loop");
    EXPECT_EQ(Sig(tmp / "x"), Sig(tmp / "y"));
}

TEST_F(Frame, UnreadableTreeFailsInsteadOfDiffering)
{
    // A search for the prefix from position 0 only: the text has to begin with it.
    EXPECT_EQ(Sig(tmp / "missing").rfind("failed:", 0), 0u);
    EXPECT_EQ(suite.CompareDirectories((tmp / "missing").c_str(), tmp.Path().c_str()), 0);
    fs::create_directories(tmp / "a");
    fs::create_directories(tmp / "b");
    // Two empty directories count as equal, so the 0 above stands for a failure to read and not
    // for an odd treatment of empty trees.
    EXPECT_EQ(suite.CompareDirectories((tmp / "a").c_str(), (tmp / "b").c_str()), 1);
    // The qualified name selects the base class version, which with 0 as its last argument returns
    // 0 for the same equal trees.
    EXPECT_EQ(suite.QLX_SyncTest::CompareDirectories((tmp / "a").c_str(), (tmp / "b").c_str(), 0), 0);
}

TEST_F(Frame, GeneratesChangesAndClearsTrees)
{
    std::string root = tmp / "src";
    fs::create_directories(root);

    QLX_TestPathList dirs;
    // Three directories in each parent on the levels 0 to 2: 3 + 9 + 27 = 39. The root itself is
    // not in the list.
    ASSERT_TRUE(suite.CreateDirectories(root.c_str(), 0, 2, 3, &dirs));
    EXPECT_EQ(dirs.Count(), 39u);
    EXPECT_EQ(std::string(dirs.GetHead()->GetName()), root + "/test_dir_0");
    EXPECT_EQ(std::string(dirs.GetTail()->GetName()), root + "/test_dir_2/test_dir_2/test_dir_2");

    QLX_TestPathList files;
    ASSERT_TRUE(suite.CreateFiles(root.c_str(), "bin", 5, 10000, &files));
    EXPECT_EQ(files.Count(), 5u);
    // New files are filled with 0x01. Comparing inside EXPECT_TRUE keeps a mismatch from printing
    // 10000 bytes.
    EXPECT_TRUE(TestTempDir::Read(root + "/test_file_3.bin") == std::string(10000, '\x01'));
    ASSERT_TRUE(suite.CreateFile((root + "/empty.bin").c_str(), 0));
    EXPECT_EQ(fs::file_size(root + "/empty.bin"), 0u);

    // The cases modify with twice the old size: the whole file is 0x02 after.
    ASSERT_TRUE(suite.ModifyFiles(&files, 20000));
    EXPECT_TRUE(TestTempDir::Read(root + "/test_file_0.bin") == std::string(20000, '\x02'));
    // A missing file is a failure, and the attempt to modify it must not create it.
    EXPECT_FALSE(suite.ModifyFile((root + "/none.bin").c_str(), 4));
    EXPECT_FALSE(fs::exists(root + "/none.bin"));

    // Renames the first four of the five files and stores the new names in the list; file 4 keeps
    // its name.
    ASSERT_TRUE(suite.RenameFiles(&files, 4));
    auto *item = files.GetHead();
    for (int i = 0; i < 3; ++i)
        item = item->GetNext();
    EXPECT_EQ(std::string(item->GetName()), root + "/copy_of_test_file_3.bin");
    EXPECT_TRUE(fs::exists(root + "/test_file_4.bin"));

    // Removes the first two files from disk but keeps all five entries in the list. It finds them
    // under their new names, so it depends on the rename having updated the list.
    ASSERT_TRUE(suite.DeleteFiles(&files, 2));
    EXPECT_EQ(files.Count(), 5u);
    EXPECT_FALSE(fs::exists(root + "/copy_of_test_file_0.bin"));
    EXPECT_TRUE(fs::exists(root + "/copy_of_test_file_2.bin"));

    // Clearing removes a link to a directory outside without entering it.
    fs::create_directories(tmp / "outside");
    tmp.Write("outside/keep", "k");
    fs::create_directory_symlink(tmp / "outside", root + "/link");
    // Empties the directory, nested trees included, but leaves the directory itself in place.
    ASSERT_TRUE(suite.ClearDirectory(root.c_str(), "*"));
    EXPECT_TRUE(suite.IsDirectoryEmpty(root.c_str()));
    EXPECT_TRUE(fs::exists(tmp / "outside/keep"));
}

TEST_F(Frame, LockedFilesRefuseOthersUntilUnlocked)
{
    QLX_TestPathList files;
    ASSERT_TRUE(suite.CreateFiles(tmp.Path().c_str(), "bin", 2, 8, &files));
    QLX_TestLockList locks;
    ASSERT_TRUE(suite.LockFiles(&files, &locks));
    EXPECT_EQ(locks.Count(), 2u);
    sha256_context ctx;
    sha256_starts(&ctx);
    // The lock must hold even against an open from the same process. Only the results of the calls
    // matter here; the digest in ctx is never finished.
    EXPECT_FALSE(QLX_SyncTest::CalcFileSignature(files.GetHead()->GetName(), &ctx));
    suite.UnlockFiles(&locks);
    EXPECT_EQ(locks.Count(), 0u);
    // Shows that the files were really released and that the list was not merely emptied.
    EXPECT_TRUE(QLX_SyncTest::CalcFileSignature(files.GetHead()->GetName(), &ctx));
}

TEST(SyncTestScan, CheckCountersReportsTheFirstMismatch)
{
    // The values stand in the order FormatCounters prints them: ST, TD, TF, TS, SD, SF, SS, SE.
    const tagQLX_SYNC_TEST_COUNTERS got = {1, 3, 8, 32768, 2, 8, 32768, 0};
    const auto any = QLX_SyncTestScan::kAny;
    // On success the text stays untouched. The third row has two mismatches, total files and the
    // later 9 against 8, and only the first is reported. A null or empty label adds no prefix. The
    // row with the largest 64-bit number shows that it is compared as a real value, not taken for
    // kAny, and printed unsigned.
    const struct {
        tagQLX_SYNC_TEST_EXPECT Expect;
        const char *Label;
        int Ok;
        const char *Text;
    } rows[] = {
        {{1, 3, 8, 32768, 2, 8, 32768, 0}, nullptr, 1, "untouched"},
        {{any, any, any, any, any, any, any, any}, nullptr, 1, "untouched"},
        {{1, 3, 5, 32768, 2, 9, 32768, 0}, nullptr, 0, "Total files mismatch: expected=5, actual=8"},
        {{1, 3, 5, 32768, 2, 8, 32768, 0}, "2", 0, "2: Total files mismatch: expected=5, actual=8"},
        {{0, 3, 8, 32768, 2, 8, 32768, 0}, "", 0, "Command status mismatch: expected=0, actual=1"},
        {{1, 3, 8, 0xFFFFFFFFFFFFFFFFull, 2, 8, 32768, 0}, nullptr, 0,
         "Total space mismatch: expected=18446744073709551615, actual=32768"},
        {{1, 3, 8, 32768, 2, 8, 32768, 4}, "1", 0, "1: Sync errors mismatch: expected=4, actual=0"},
    };
    for (const auto &r : rows) {
        char text[256] = "untouched";
        EXPECT_EQ(QLX_SyncTestScan::CheckCounters(&got, r.Expect, text, sizeof text, r.Label), r.Ok);
        EXPECT_STREQ(text, r.Text);
    }
    char text[256];
    QLX_SyncTestScan::FormatCounters(&got, text, sizeof text);
    EXPECT_STREQ(text, "ST=1, TD=3, TF=8, TS=32768, SD=2, SF=8, SS=32768, SE=0");
}

TEST(SyncTestScan, CompareErrorsMatchesNamesIgnoringCase)
{
    QLX_TestPathList files;
    files.AddItemToTail(0ul, "/t/Dir/test_file_0.bin");
    files.AddItemToTail(1ul, "/t/Dir/test_file_1.bin");
    QLX_ProcessLog log(1000);
    log.AddError(1, "/T/DIR/TEST_FILE_1.BIN", "locked");
    char text[256] = "";
    // The counts are compared before the names: two files against one logged error stops at the
    // count, although that error matches a file.
    EXPECT_FALSE(QLX_SyncTestScan::CompareErrors(&files, &log, text, sizeof text));
    EXPECT_STREQ(text, "Sync Error Count Mismatch: expected=2, actual=1");
    log.AddError(1, "/t/dir/other.bin", "locked");
    // With two errors the counts agree and the names decide. The message shows the path in upper
    // case, not as it was logged.
    EXPECT_FALSE(QLX_SyncTestScan::CompareErrors(&files, &log, text, sizeof text));
    EXPECT_STREQ(text, "Unexpected Sync Error: /T/DIR/OTHER.BIN");
    // Without this the two earlier errors would remain and the count would be 4 instead of 2.
    log.Clear();
    log.AddError(1, "/t/dir/test_file_0.bin", "locked");
    log.AddError(1, "/T/Dir/Test_File_1.bin", "locked");
    EXPECT_TRUE(QLX_SyncTestScan::CompareErrors(&files, &log, text, sizeof text));
}

TEST(SyncTestScan, FilterTokensBecomeNameOrExtensionRules)
{
    QLX_ConfigObj options("Params");
    QLX_SyncTestScan suite(nullptr, nullptr, &options, "QLX_TestFsd", 2, "FSD");
    QLX_SyncCommand cmd(nullptr);
    std::uint32_t logicBefore = cmd.GetSearchRules()->GetRuleLogic();
    // An empty filter succeeds and leaves the command's rule logic as it was.
    ASSERT_TRUE(suite.AddFilterRules(&cmd, ""));
    EXPECT_EQ(cmd.GetSearchRules()->GetRuleLogic(), logicBefore);

    // The token with a wildcard becomes a name rule and the bare "dat" an extension rule, in the
    // order given and both in upper case.
    ASSERT_TRUE(suite.AddFilterRules(&cmd, "*.bin dat"));
    QLX_SearchRuleList *rules = cmd.GetSearchRules();
    EXPECT_EQ(rules->GetRuleLogic(), 0u);
    auto *first = rules->GetRuleList()->GetHead();
    ASSERT_NE(first, nullptr);
    // The cast yields null for a rule of another kind, and the check after it stops the test
    // before the pointer is used.
    auto *name = dynamic_cast<QLX_SearchRuleName *>(first->GetItem());
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->GetNamePattern(), "*.BIN");
    EXPECT_EQ(name->GetOperator(), 20u);
    ASSERT_NE(first->GetNext(), nullptr);
    auto *ext = dynamic_cast<QLX_SearchRuleExt *>(first->GetNext()->GetItem());
    ASSERT_NE(ext, nullptr);
    EXPECT_STREQ(ext->GetExtData(), "DAT");
}

// The run of the periodic suites before and around its rows, on a client
// that is not connected (no row runs): the directory checks in their order,
// both directories emptied without following links, "i" and "start".
TEST(SyncTestScan, RunChecksDirectoriesAndSelectsPassesAndRows)
{
    TestTempDir tmp;
    const std::string src = tmp / "src", dst = tmp / "dst", file = tmp / "file";
    fs::create_directories(src + "/sub");
    fs::create_directories(dst);
    fs::create_directories(tmp / "outside");
    tmp.Write("outside/keep", "k");
    tmp.Write("file", "f");
    const std::string header = "0000 --------------------------------\n\n";
    const std::string header1 = "0001 --------------------------------\n\n";
    // The source is checked before the destination; an empty value counts as missing, and a plain
    // file as a directory that does not exist. "i" is the number of passes: 0 prints nothing yet
    // succeeds, 2 prints the headers 0000 and 0001, and without it there is one pass. The rows
    // with "start" expect headers alone.
    const struct {
        std::vector<std::pair<const char *, std::string>> Options;
        int Ok;
        std::string Out;
    } rows[] = {
        {{}, 0, "Source directory is missing.\n"},
        {{{"source", ""}, {"dest", dst}}, 0, "Source directory is missing.\n"},
        {{{"source", file}, {"dest", dst}}, 0, "Source directory does not exist - " + file + "\n"},
        {{{"source", src}}, 0, "Dest directory is missing.\n"},
        {{{"source", src}, {"dest", tmp / "none"}}, 0, "Dest directory does not exist - " + tmp / "none" + "\n"},
        {{{"source", src}, {"dest", dst}, {"i", "0"}}, 1, ""},
        {{{"source", src}, {"dest", dst}, {"start", "22"}, {"i", "2"}}, 1, header + "\n" + header1 + "\n"},
        {{{"source", src}, {"dest", dst}, {"start", "99"}}, 1, header + "\n"},
    };
    // Stays installed for all rows and is taken off after the loop, so later tests do not run with
    // it.
    QLX_SetErrorCallback([](tagQLX_ERROR_DESCR *, void *) { return 0; }, nullptr);
    for (const auto &r : rows) {
        // Each row needs something to clear, one file nested and one at the top, plus a link that
        // leads outside.
        tmp.Write("src/sub/left_over", "x");
        tmp.Write("dst/left_over", "x");
        fs::create_directory_symlink(tmp / "outside", src + "/link");
        QLX_ConfigObj params("Params");
        for (const auto &o : r.Options)
            params.AddField(o.first, o.second.c_str(), 0);
        QLX_CobalithInterface client;
        QLX_TestFsd suite(nullptr, nullptr, &params);
        testing::internal::CaptureStdout();
        int ok = suite.Run(&client);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, r.Ok) << out;
        EXPECT_EQ(out, r.Out);
        // The source is emptied once it is accepted, the destination once
        // it is too; the link's target is never entered.
        bool srcAccepted = out.find("Source directory") == std::string::npos;
        // A refused source ends the run before the destination is looked at, so both directories
        // must then still be full.
        bool dstAccepted = srcAccepted && out.find("Dest directory") == std::string::npos;
        EXPECT_EQ(fs::is_empty(src), srcAccepted) << out;
        EXPECT_EQ(fs::is_empty(dst), dstAccepted) << out;
        EXPECT_TRUE(fs::exists(tmp / "outside/keep"));
        // Removes the link itself, not its target, so the next row can create it again under the
        // same name.
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(src + "/sub");
        fs::create_directories(dst);
    }
    QLX_SetErrorCallback(nullptr, nullptr);
}

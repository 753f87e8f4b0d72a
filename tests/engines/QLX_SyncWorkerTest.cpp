// The worker copy procedure on real files: block-level rewrites, direct
// copies through a temporary name, verification, metadata, and that no
// failure or stop ever costs the old destination.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestTree.h"
#include "tests/engines/FlipWithLink.h"
#include "SwapDirOnWrite.h"
#include "common/files/QLX_Digest.h"
#include "common/threads/QLX_Event.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/base/QLX_Time.h"
#include "common/model/QLX_SyncCommand.h"
#include "engines/QLX_FsdListing.h"
#include "engines/QLX_SyncWorker.h"
#include "engines/fsd/QLX_FsdManager.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"

using namespace enginetest;

namespace {

struct Tally : QLX_CopyCounters {
    std::atomic<std::uint32_t> Files{0};
    std::atomic<std::uint64_t> Bytes{0};
    std::atomic<std::uint32_t> Dirs{0};
    void OnFileSynced(std::uint64_t bytes) override
    {
        ++Files;
        Bytes += bytes;
    }
    void OnDirCreated() override { ++Dirs; }
};

// Forces the verification to see another digest.
class MismatchWorker : public QLX_SyncWorker {
public:
    using QLX_SyncWorker::QLX_SyncWorker;

protected:
    int CalcDestSignature(const char *, char *hex, std::uint32_t length, std::uint32_t *) override
    {
        std::snprintf(hex, length, "%064d", 0);
        return 1;
    }
};

std::string Pattern(std::size_t size, char seed)
{
    std::string s(size, 0);
    for (std::size_t i = 0; i < size; ++i)
        s[i] = (char)(seed + (i * 7919) % 251);
    return s;
}

std::string Sha(const std::string &path)
{
    char hex[65] = {};
    std::uint32_t err = 0;
    QLX_CalcFileSHA256(path.c_str(), &err, hex, sizeof(hex));
    return hex;
}

// Temporary copies left in a directory (marks of incomplete files aside).
int TempNames(const std::string &dir)
{
    int n = 0;
    for (auto &e : fs::directory_iterator(dir))
        n += PlatIsTempName(e.path().filename().c_str()) && !PlatIsMarkName(e.path().filename().c_str(), nullptr);
    return n;
}

// 1 when the listing flags the file at path as incomplete.
bool IsMarked(const std::string &path)
{
    std::vector<PlatDirEntry> entries;
    PlatListDir(fs::path(path).parent_path().c_str(), entries, nullptr);
    for (const PlatDirEntry &e : entries)
        if (e.Name == fs::path(path).filename().string())
            return e.Marked;
    return false;
}

// Every write of the copy under test takes 200 ms while this lives, so a
// copy of a few blocks is still running when the test acts on it.
struct SlowWrites {
    static std::atomic<int> &Begun()
    {
        static std::atomic<int> n{0};
        return n;
    }
    SlowWrites()
    {
        PlatSetWriteFaultHook([](int, std::size_t) {
            ++Begun();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return 0;
        });
    }
    ~SlowWrites() { PlatSetWriteFaultHook(nullptr); }
    // Until a write begun after `since` counts: what comes before it (the
    // open, an incomplete mark made durable) is not the copy's blocks.
    static bool WaitForWrite(int since)
    {
        for (int i = 0; i < 6000 && Begun() <= since; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Begun() > since;
    }
};

class CopyTest : public ::testing::Test {
protected:
    std::unique_ptr<QLX_SyncWorker> Worker(std::uint32_t meta, int preview = 0)
    {
        auto w = std::make_unique<QLX_SyncWorker>(&m_Engine, &m_Command, &m_Tally,
                                                  "QLX_FsdSyncWorker", preview, meta);
        EXPECT_EQ(w->InitBuffers(), 1);
        return w;
    }
    std::uint32_t Errors() { return m_Engine.GetProcessLog()->GetErrorCount(); }

    TempDir m_Dir;
    QLX_FsdManager m_Engine{nullptr, nullptr, nullptr};
    QLX_SyncCommand m_Command{nullptr};
    Tally m_Tally;
};

}  // namespace

TEST_F(CopyTest, BlockLevelRewritesOnlyChangedBlocks)
{
    const std::size_t kTen = 10u << 20;
    std::string data = Pattern(kTen, 'a');
    struct Case {
        const char *Name;
        std::string Dest;  // the destination before the copy
        std::uint64_t Rewritten;
    } cases[] = {
        {"one block differs",
         [&] {
             std::string d = data;
             d[40960 * 100 + 5] ^= 1;
             return d;
         }(),
         40960},
        {"identical", data, 0},
        {"longer destination", data + std::string(100000, 'x'), 0},
    };
    auto w = Worker(0x800 | 0x80);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        m_Tally.Files = 0;
        m_Tally.Bytes = 0;
        WriteFile(m_Dir / "src.bin", data, 3000);
        WriteFile(m_Dir / "dst.bin", c.Dest, 1000);
        std::uint32_t code = 0;
        ASSERT_EQ(w->DoCopyFile((m_Dir / "src.bin").c_str(), (m_Dir / "dst.bin").c_str(),
                                data.size(), &code),
                  1);
        EXPECT_EQ(m_Tally.Files.load(), 1u);
        EXPECT_EQ(m_Tally.Bytes.load(), c.Rewritten);
        EXPECT_EQ(fs::file_size(m_Dir / "dst.bin"), kTen);
        EXPECT_EQ(Sha(m_Dir / "dst.bin"), Sha(m_Dir / "src.bin"));
        EXPECT_EQ(fs::last_write_time(m_Dir / "dst.bin"), fs::last_write_time(m_Dir / "src.bin"));
    }
    EXPECT_EQ(Errors(), 0u);
}

// As a service that is not root: the file a copy with attributes left
// read-only is rewritten whole through its writable directory, as a direct
// copy would, instead of failing to open it in place. Run as the nobody user
// when the test runs as root.
TEST_F(CopyTest, BlockLevelIntoAReadOnlyFileReplacesItLikeADirectCopy)
{
    std::string data = Pattern(200000, 'r'), old = data;
    old[5] ^= 1;
    WriteFile(m_Dir / "src.bin", data, 3000);
    WriteFile(m_Dir / "dst.bin", old, 1000);
    fs::permissions(m_Dir / "dst.bin", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto copy = [&] {
        auto w = Worker(0x800);
        std::uint32_t code = 0;
        int ok = w->DoCopyFile((m_Dir / "src.bin").c_str(), (m_Dir / "dst.bin").c_str(), data.size(), &code);
        return ok == 1 && Errors() == 0 && ReadFile(m_Dir / "dst.bin") == data && TempNames(m_Dir.Path()) == 0;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(copy());
        return;
    }
    const uid_t nobody = 65534;
    for (const char *name : {"", "src.bin", "dst.bin"})
        ASSERT_EQ(0, ::chown((m_Dir / name).c_str(), nobody, nobody));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(77);
        ::_exit(copy() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(77, WEXITSTATUS(status)) << "cannot become the nobody user";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the copy failed or left the old content";
}

// A sparse source stays sparse at the destination, whichever way it is
// copied, and a block-level copy frees what the old destination held in
// the source's holes.
TEST_F(CopyTest, SparseSourceKeepsItsHoles)
{
    const std::uint64_t kSize = 16u << 20;
    std::string src = m_Dir / "src.bin";
    std::string dst = m_Dir / "dst.bin";
    {
        WriteFile(src, "", 3000);
        fs::resize_file(src, kSize);
        std::FILE *f = std::fopen(src.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::string data = Pattern(8192, 's');
        for (long at : {0L, 9L << 20}) {
            std::fseek(f, at, SEEK_SET);
            std::fwrite(data.data(), 1, data.size(), f);
        }
        std::fclose(f);
    }
    PlatStat srcSt;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatStatFollow(src.c_str(), &srcSt, &err));
    if (!PlatIsSparse(srcSt))
        GTEST_SKIP() << "file system keeps no holes";
    struct Case {
        const char *Name;
        std::uint32_t Meta;
        bool OldDest;  // a full, different destination is there before
    } cases[] = {
        {"direct", 0, false},
        {"direct verified", 0x80, false},
        {"block-level over data", 0x800, true},
        {"block-level verified over data", 0x800 | 0x80, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        PlatDeleteFile(dst.c_str(), nullptr);
        if (c.OldDest)
            WriteFile(dst, std::string(kSize, 'o'), 1000);
        auto w = Worker(c.Meta);
        std::uint32_t code = 0;
        ASSERT_EQ(w->DoCopyFile(src.c_str(), dst.c_str(), kSize, &code), 1);
        PlatStat st;
        ASSERT_TRUE(PlatStatFollow(dst.c_str(), &st, &err));
        EXPECT_EQ(st.Size, kSize);
        EXPECT_LE(st.Allocated, 2 * srcSt.Allocated);
        EXPECT_EQ(Sha(dst), Sha(src));
        EXPECT_EQ(TempNames(fs::path(dst).parent_path().string()), 0);
    }
    EXPECT_EQ(Errors(), 0u);
}

TEST_F(CopyTest, DirectCopyCreatesMissingDirectoriesAndVerifies)
{
    std::string data = Pattern(700000, 'q');
    WriteFile(m_Dir / "src.bin", data, 3000);
    for (std::uint32_t meta : {0u, 0x80u}) {
        SCOPED_TRACE(meta);
        std::string dest = m_Dir / ("out" + std::to_string(meta) + "/a/b/dst.bin");
        auto w = Worker(meta);
        std::uint32_t code = 0;
        ASSERT_EQ(w->DoCopyFile((m_Dir / "src.bin").c_str(), dest.c_str(), 1, &code), 1);
        EXPECT_EQ(ReadFile(dest), data);
        EXPECT_EQ(TempNames(fs::path(dest).parent_path().string()), 0);
    }
    EXPECT_EQ(m_Tally.Files.load(), 2u);
    EXPECT_EQ(m_Tally.Bytes.load(), 2u * data.size());  // the real length, not the caller's
    EXPECT_EQ(m_Tally.Dirs.load(), 6u);
    // A source gone before its action ran: nothing done, nothing counted.
    auto w = Worker(0);
    std::uint32_t code = 0;
    EXPECT_EQ(w->DoCopyFile((m_Dir / "gone").c_str(), (m_Dir / "x").c_str(), 5, &code), 1);
    EXPECT_EQ(m_Tally.Files.load(), 2u);
    EXPECT_EQ(Errors(), 0u);
}

TEST_F(CopyTest, LinkSourcesStayLinksInEveryMode)
{
    // The link is found by the source's open refusing it, not by a check
    // before: a direct copy, a block-level one over an existing file and a
    // preview all end as a link copy.
    WriteFile(m_Dir / "target.bin", "target");
    fs::create_symlink("target.bin", m_Dir / "link");
    struct Case {
        const char *Name;
        std::uint32_t Meta;
        int Preview;
        bool DestFile;
    } cases[] = {
        {"direct", 0, 0, false},
        {"block-level over a file", 0x800, 0, true},
        {"preview", 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string dest = m_Dir / (std::string("out/") + c.Name);
        fs::create_directories(m_Dir / "out");
        if (c.DestFile)
            WriteFile(dest, "old");
        std::uint32_t before = m_Tally.Files.load();
        auto w = Worker(c.Meta, c.Preview);
        std::uint32_t code = 0;
        ASSERT_EQ(w->DoCopyFile((m_Dir / "link").c_str(), dest.c_str(), 6, &code), 1);
        EXPECT_EQ(m_Tally.Files.load(), before + 1);
        if (c.Preview) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dest)));
        } else {
            ASSERT_TRUE(fs::is_symlink(dest));
            EXPECT_EQ(fs::read_symlink(dest), "target.bin");
        }
    }
    EXPECT_EQ(Errors(), 0u);
}

TEST_F(CopyTest, DirectoryRemovedBetweenCopiesIsMadeAgain)
{
    // A worker skips the check of the directory it checked last; one
    // removed since is made (and counted) again, not an error.
    WriteFile(m_Dir / "src.bin", "abc");
    auto w = Worker(0);
    std::uint32_t code = 0;
    const std::string dir = m_Dir / "out/sub";
    ASSERT_EQ(w->DoCopyFile((m_Dir / "src.bin").c_str(), (dir + "/one").c_str(), 3, &code), 1);
    EXPECT_EQ(m_Tally.Dirs.load(), 2u);
    fs::remove_all(m_Dir / "out");
    ASSERT_EQ(w->DoCopyFile((m_Dir / "src.bin").c_str(), (dir + "/two").c_str(), 3, &code), 1);
    EXPECT_EQ(ReadFile(dir + "/two"), "abc");
    EXPECT_EQ(m_Tally.Dirs.load(), 4u);
    // Replaced by a file: the same error as without the skipped check.
    fs::remove_all(m_Dir / "out");
    WriteFile(m_Dir / "out", "file");
    EXPECT_EQ(w->DoCopyFile((m_Dir / "src.bin").c_str(), (dir + "/three").c_str(), 3, &code), 0);
    EXPECT_EQ(Errors(), 1u);
    EXPECT_EQ(m_Tally.Files.load(), 2u);
}

TEST_F(CopyTest, PreviewCountsTheCallersSizeAndWritesNothing)
{
    WriteFile(m_Dir / "src.bin", "12345");
    auto w = Worker(0x800, 1);
    std::uint32_t code = 0;
    EXPECT_EQ(w->DoCopyFile((m_Dir / "src.bin").c_str(), (m_Dir / "new/dst.bin").c_str(), 99,
                            &code),
              1);
    EXPECT_EQ(m_Tally.Bytes.load(), 99u);
    EXPECT_FALSE(fs::exists(m_Dir / "new"));
}

TEST_F(CopyTest, FailedOrUnverifiedCopyKeepsTheOldFile)
{
    struct Case {
        const char *Name;
        bool Mismatch;
        bool SmallDisk;
        std::uint32_t Meta;
    } cases[] = {
        {"verification mismatch", true, false, 0x80},
        {"disk full (plain copy)", false, true, 0},
        {"disk full (verified copy)", false, true, 0x80},
        // Growing in place would run out of room half way: a whole copy is
        // tried instead, and fails without touching the old file.
        {"disk full (block-level copy)", false, true, 0x800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string dir = m_Dir / "dest";
        MakeDir(dir);
        bool mounted = false;
        if (c.SmallDisk) {
            if (Shell("mount -t tmpfs -o size=1m tmpfs " + dir + " 2>/dev/null") != 0) {
                GTEST_LOG_(INFO) << "no tmpfs mount possible here; case skipped";
                continue;
            }
            mounted = true;
        }
        WriteFile(dir + "/f.bin", "old contents", 1000);
        WriteFile(m_Dir / "src.bin", Pattern(3u << 20, 'z'), 3000);
        std::uint32_t before = Errors();
        std::unique_ptr<QLX_SyncWorker> w;
        if (c.Mismatch)
            w = std::make_unique<MismatchWorker>(&m_Engine, &m_Command, &m_Tally,
                                                 "QLX_FsdSyncWorker", 0, c.Meta);
        else
            w = Worker(c.Meta);
        w->InitBuffers();
        std::uint32_t code = 0;
        EXPECT_EQ(w->DoCopyFile((m_Dir / "src.bin").c_str(), (dir + "/f.bin").c_str(), 0, &code),
                  0);
        EXPECT_EQ(Errors(), before + 1);
        EXPECT_EQ(ReadFile(dir + "/f.bin"), "old contents");
        EXPECT_EQ(TempNames(dir), 0);
        EXPECT_FALSE(IsMarked(dir + "/f.bin"));
        if (mounted)
            Shell("umount " + dir);
        PlatRemoveTree(dir.c_str(), nullptr);
    }
}

// A block-level copy that fails after its first write leaves the file
// marked before that write; a complete copy then clears the mark. An
// identical destination is neither written nor marked.
TEST_F(CopyTest, BlockLevelMarksTheFileBeforeItsFirstWrite)
{
    static std::atomic<int> writes{0};
    std::string data = Pattern(1u << 20, 'q');
    WriteFile(m_Dir / "src.bin", data, 3000);
    std::string old = data;
    for (std::size_t at = 0; at < old.size(); at += 40960)
        old[at] ^= 1;  // every block differs
    WriteFile(m_Dir / "dst.bin", old, 1000);
    auto w = Worker(0x800);
    writes = 0;
    // The third write into any file fails as on a failing disk.
    PlatSetWriteFaultHook([](int, std::size_t) { return ++writes == 3 ? 5 : 0; });
    std::uint32_t code = 0;
    EXPECT_EQ(w->DoCopyFile((m_Dir / "src.bin").c_str(), (m_Dir / "dst.bin").c_str(), data.size(), &code), 0);
    PlatSetWriteFaultHook(nullptr);
    EXPECT_TRUE(IsMarked(m_Dir / "dst.bin"));
    EXPECT_NE(ReadFile(m_Dir / "dst.bin"), data);
    ASSERT_EQ(w->DoCopyFile((m_Dir / "src.bin").c_str(), (m_Dir / "dst.bin").c_str(), data.size(), &code), 1);
    EXPECT_FALSE(IsMarked(m_Dir / "dst.bin"));
    EXPECT_EQ(ReadFile(m_Dir / "dst.bin"), data);
    EXPECT_EQ(fs::last_write_time(m_Dir / "dst.bin"), fs::last_write_time(m_Dir / "src.bin"));
    EXPECT_EQ(TempNames(m_Dir.Path()), 0);
    EXPECT_EQ(Snapshot(m_Dir.Path()).size(), 2u);  // no mark left beside it
}

// Small files go in whole under their final name and nothing else: an old
// file is replaced (never half), an interrupted in-place copy's mark goes
// with it, even one left behind without its file, and a failing disk leaves
// what was there.
TEST_F(CopyTest, SmallFileCopyReplacesWholeAndLeavesNoTraces)
{
    struct Case {
        const char *Name;
        bool Old, Mark, DiskFull;
    } cases[] = {
        {"new name", false, false, false},
        {"old file", true, false, false},
        {"marked old file", true, true, false},
        {"mark without its file", false, true, false},
        {"disk full, new name", false, false, true},
        {"disk full, old file", true, false, true},
    };
    const std::string src = m_Dir / "src.bin";
    const std::string data = Pattern(300000, 's');
    WriteFile(src, data, 3000);
    ASSERT_EQ(::chmod(src.c_str(), 04750), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string dir = m_Dir / "out";
        MakeDir(dir);
        const std::string dst = dir + "/f.bin";
        if (c.Old)
            WriteFile(dst, "old contents", 1000);
        if (c.Mark) {
            ASSERT_TRUE(PlatSetMark(dst.c_str(), nullptr));
        }
        if (c.DiskFull)
            PlatSetWriteFaultHook([](int, std::size_t) { return 28; });
        std::uint32_t before = Errors(), code = 0;
        auto w = Worker(0x1);
        int ok = w->DoCopyFile(src.c_str(), dst.c_str(), data.size(), &code);
        PlatSetWriteFaultHook(nullptr);
        EXPECT_EQ(TempNames(dir), 0);
        if (c.DiskFull) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(Errors(), before + 1);
            EXPECT_EQ(fs::exists(dst), c.Old);
            if (c.Old) {
                EXPECT_EQ(ReadFile(dst), "old contents");
            }
        } else {
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(Errors(), before);
            EXPECT_EQ(ReadFile(dst), data);
            EXPECT_FALSE(IsMarked(dst));
            EXPECT_EQ(Snapshot(dir).size(), 1u);
            PlatStat a, b;
            ASSERT_TRUE(PlatLstat(src.c_str(), &a, nullptr));
            ASSERT_TRUE(PlatLstat(dst.c_str(), &b, nullptr));
            EXPECT_EQ(b.MtimeNs, a.MtimeNs);
            EXPECT_EQ(b.Mode, 0750u);  // the set-user-id bit only with the owner
        }
        PlatRemoveTree(dir.c_str(), nullptr);
    }
}

TEST_F(CopyTest, StopEndsALargeCopyWithinABlock)
{
    // No copy of 64 MiB ends before the stop arrives.
    WriteFile(m_Dir / "big.bin", std::string(64u << 20, 'b'));
    SlowWrites slow;
    WriteFile(m_Dir / "dst.bin", std::string(100, 'o'), 1000);
    for (std::uint32_t meta : {0u, 0x80u, 0x800u}) {
        SCOPED_TRACE(meta);
        QLX_Event stop(1, 0);
        auto w = Worker(meta);
        w->SetStopEvent(&stop);
        std::atomic<int> result{-1};
        std::uint32_t code = 0;
        const int since = SlowWrites::Begun();
        std::thread t([&] {
            result = w->DoCopyFile((m_Dir / "big.bin").c_str(), (m_Dir / "dst.bin").c_str(), 0,
                                   &code);
        });
        // The stop lands while a block is being written.
        EXPECT_TRUE(SlowWrites::WaitForWrite(since));
        auto start = std::chrono::steady_clock::now();
        stop.Set();
        t.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(result.load(), 0);
        EXPECT_EQ(code, (std::uint32_t)CBL_ERR_STOP_REQUESTED);
        EXPECT_EQ(Errors(), 0u);
        EXPECT_EQ(TempNames(m_Dir.Path()), 0);
        if (meta == 0x800) {
            // Rewritten in place and cut short: marked so the next run copies it again.
            PlatStat st;
            ASSERT_TRUE(PlatLstat((m_Dir / "dst.bin").c_str(), &st, nullptr));
            EXPECT_EQ(st.MtimeNs, 0);
            EXPECT_TRUE(IsMarked(m_Dir / "dst.bin"));
        } else {
            EXPECT_EQ(ReadFile(m_Dir / "dst.bin"), std::string(100, 'o'));
        }
    }
}

TEST_F(CopyTest, MetadataAsRoot)
{
    if (Shell("test $(id -u) -eq 0") != 0)
        GTEST_SKIP() << "needs root";
    WriteFile(m_Dir / "src.bin", "meta", 3000);
    ASSERT_EQ(Shell("chown 1234:2345 " + (m_Dir / "src.bin") + " && chmod 4751 " +
                    (m_Dir / "src.bin") + " && setfacl -m u:4321:rw " + (m_Dir / "src.bin")),
              0);
    {
        auto w = Worker(0x1 | 0x2 | 0x8 | 0x20);
        std::uint32_t code = 0;
        ASSERT_EQ(w->DoCopyFile((m_Dir / "src.bin").c_str(), (m_Dir / "full.bin").c_str(), 4,
                                &code),
                  1);
        PlatStat a, b;
        ASSERT_TRUE(PlatLstat((m_Dir / "src.bin").c_str(), &a, nullptr));
        ASSERT_TRUE(PlatLstat((m_Dir / "full.bin").c_str(), &b, nullptr));
        EXPECT_EQ(b.Mode, a.Mode);
        EXPECT_EQ(b.Uid, 1234u);
        EXPECT_EQ(b.Gid, 2345u);
        EXPECT_EQ(b.MtimeNs, a.MtimeNs);
        EXPECT_EQ(Shell("getfacl -c " + (m_Dir / "full.bin") + " 2>/dev/null | grep -q 'user:4321:rw'"), 0);
    }
    {
        // Without the owner the set-user-id bit must not survive.
        auto w = Worker(0x1);
        std::uint32_t code = 0;
        ASSERT_EQ(w->DoCopyFile((m_Dir / "src.bin").c_str(), (m_Dir / "mode.bin").c_str(), 4,
                                &code),
                  1);
        PlatStat a, b;
        ASSERT_TRUE(PlatLstat((m_Dir / "src.bin").c_str(), &a, nullptr));
        ASSERT_TRUE(PlatLstat((m_Dir / "mode.bin").c_str(), &b, nullptr));
        EXPECT_EQ(a.Mode & 07000, 04000u);
        EXPECT_EQ(b.Mode & 07000, 0u);
        EXPECT_EQ(b.Mode & 0777, a.Mode & 0777);
    }
    EXPECT_EQ(Errors(), 0u);
}

// A metadata copy that cannot be written names the destination, the side
// that failed, for a file and for a directory.
TEST_F(CopyTest, FailedMetadataNamesTheDestination)
{
    std::string ro = m_Dir / "ro";
    MakeDir(ro);
    if (Shell("mount -t tmpfs -o size=1m tmpfs " + ro + " 2>/dev/null") != 0)
        GTEST_SKIP() << "no tmpfs mount possible here";
    MakeDir(ro + "/dir");
    WriteFile(ro + "/f.bin", "meta", 1000);
    MakeDir(m_Dir / "srcdir");
    WriteFile(m_Dir / "src.bin", "meta", 3000);
    ASSERT_EQ(Shell("chmod 700 " + (m_Dir / "srcdir") + " && chmod 640 " + (m_Dir / "src.bin") +
                    " && mount -o remount,ro " + ro),
              0);
    QLX_FsdEntry src, dst;
    src.Kind = dst.Kind = QLX_KIND_FILE;
    src.Mode = 0100640;
    dst.Mode = 0100644;
    EXPECT_EQ(QLX_SyncWorker::SyncFileMetaData(&m_Engine, &m_Command, 0x1, 0, (m_Dir / "src.bin").c_str(),
                                               (ro + "/f.bin").c_str(), src, dst),
              0);
    EXPECT_EQ(QLX_SyncWorker::CopyDirMetaData(&m_Engine, &m_Command, 0x1, (m_Dir / "srcdir").c_str(),
                                              (ro + "/dir").c_str()),
              0);
    Shell("umount " + ro);
    std::vector<std::string> names;
    for (auto *p = m_Engine.GetProcessLog()->GetOperationList()->GetHead(); p; p = p->GetNext())
        names.push_back(p->GetItem()->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{ro + "/f.bin", ro + "/dir"}));
}

TEST_F(CopyTest, SourceShrinkingDuringTheCopy)
{
    // The periodic engine records it; the real-time engines let the newer
    // change bring the file (the directory engine without a retry, the file
    // engine with one), for a direct and a block-level copy alike.
    struct Case {
        const char *Name;
        std::uint32_t Meta;
        int SourceChangeFollows, RetryOnBusy;
        std::uint32_t Errors;
        int Retry;
    } cases[] = {
        {"direct, periodic", 0, 0, 0, 1, 0},
        {"direct, directory engine", 0, 1, 0, 0, 0},
        {"direct, file engine", 0, 0, 1, 0, 1},
        {"block-level, periodic", 0x800, 0, 0, 1, 0},
        {"block-level, directory engine", 0x800, 1, 0, 0, 0},
        {"block-level, file engine", 0x800, 0, 1, 0, 1},
    };
    const std::string src = m_Dir / "shrinks.bin";
    const std::string dst = m_Dir / "dst.bin";
    const std::uint64_t kBig = 64u << 20;  // with slow writes: still running when it shrinks
    const std::string big(kBig, 'b');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(src, big);
        WriteFile(dst, std::string(100, 'o'), 1000);
        SlowWrites slow;
        std::uint32_t before = Errors();
        auto w = Worker(c.Meta);
        w->SetSourceChangeFollows(c.SourceChangeFollows);
        w->SetRetryOnBusy(c.RetryOnBusy);
        std::atomic<int> result{-1};
        std::uint32_t code = 0;
        std::thread t([&] { result = w->DoCopyFile(src.c_str(), dst.c_str(), 0, &code); });
        // Shrink once the copy is under way: the temporary file exists
        // (direct) or the destination took the source's length (block-level).
        auto started = [&] {
            if (c.Meta & 0x800)
                return fs::file_size(dst) == kBig;
            return TempNames(m_Dir.Path()) != 0;
        };
        for (int i = 0; i < 2000 && !started(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(started());
        fs::resize_file(src, 0);
        t.join();
        EXPECT_EQ(result.load(), 0);
        EXPECT_EQ(Errors(), before + c.Errors);
        EXPECT_EQ(w->GetRetry(), c.Retry);
        if (c.SourceChangeFollows || c.RetryOnBusy) {
            EXPECT_EQ(code, (std::uint32_t)CBL_ERR_CANNOT_OPEN_NOW);
        }
        EXPECT_EQ(TempNames(m_Dir.Path()), 0);
        PlatStat st;
        ASSERT_TRUE(PlatLstat(dst.c_str(), &st, nullptr));
        if (c.Meta & 0x800) {
            // Partly rewritten: marked, and older than any source.
            EXPECT_EQ(st.MtimeNs, 0);
            EXPECT_TRUE(IsMarked(dst));
            PlatClearMark(dst.c_str(), nullptr);
        } else
            EXPECT_EQ(ReadFile(dst), std::string(100, 'o'));
    }
}

TEST_F(CopyTest, WorkersCreatingTheSameDirectoriesCountEachOnce)
{
    // Eight workers race to make the same missing parents: every directory
    // counts once, whichever worker made it.
    constexpr int kWorkers = 8, kTrees = 200;
    std::vector<std::unique_ptr<QLX_SyncWorker>> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.push_back(Worker(0));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i)
        threads.emplace_back([&, i] {
            for (int t = 0; t < kTrees; ++t) {
                std::string dest = m_Dir / ("t" + std::to_string(t) + "/a/b/f");
                std::uint32_t code = 0;
                if (!workers[i]->ValidateDirectory(dest.c_str(), &code))
                    ++failures;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(m_Tally.Dirs.load(), 3u * kTrees);
    EXPECT_EQ(Errors(), 0u);
}

namespace {

// Mode, owner, ACLs and user attributes of the item itself, as one text.
std::string ItemMeta(const std::string &path)
{
    return Capture("stat -c '%a %u:%g' '" + path + "'; test -L '" + path + "' || { getfacl -cpn '" + path +
                   "' 2>/dev/null; getfattr -d '" + path + "' 2>/dev/null | grep -v '^# file'; }");
}

}  // namespace

// The metadata step of an unchanged file pair and that of a directory,
// one way and copied back, while a link to outside keeps being swapped in
// for a directory of the destination's item: they reach the item beneath
// the destination root or are refused ("Cannot Copy File Meta Data",
// code 40), never the item of that name outside, which keeps its metadata,
// and never give the source that item's.
TEST_F(CopyTest, MetadataStepsNeverGoThroughALinkSwappedIn)
{
    if (Shell("test $(id -u) -eq 0") != 0)
        GTEST_SKIP() << "needs root";
    struct Case {
        const char *Name;
        std::uint32_t Kind;
        bool Back;  // from the destination to the source
    };
    const Case cases[] = {
        {"file, one way", QLX_KIND_FILE, false},
        {"file, copied back", QLX_KIND_FILE, true},
        {"link, one way", QLX_KIND_LINK, false},
        {"link, copied back", QLX_KIND_LINK, true},
        {"directory, one way", QLX_KIND_DIR, false},
        {"directory, copied back", QLX_KIND_DIR, true},
    };
    const std::string src = m_Dir / "src", dst = m_Dir / "dst", outside = m_Dir / "outside";
    QLX_SyncCommand command(nullptr);
    command.SetSourceDirectory(src.c_str());
    command.SetDestDirectory(dst.c_str());
    const std::uint32_t bits = 0x1 | 0x2 | 0x8 | 0x20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(Shell("rm -rf '" + src + "' '" + dst + "' '" + outside + "'"), 0);
        const char *name = c.Kind == QLX_KIND_FILE ? "f" : c.Kind == QLX_KIND_DIR ? "d" : "l";
        const std::string inSource = src + "/a/b/" + name, inDest = dst + "/a/b/" + name,
                          far = outside + "/b/" + name;
        // Each side its own owner, mode, ACL and attribute.
        const std::pair<std::string, int> sides[] = {{inSource, 1111}, {inDest, 2221}, {far, 4321}};
        for (const auto &[path, uid] : sides) {
            MakeDir(fs::path(path).parent_path());
            const std::string id = std::to_string(uid);
            if (c.Kind == QLX_KIND_LINK) {
                fs::create_symlink("target" + id, path);
                ASSERT_EQ(Shell("chown -h " + id + ":" + id + " '" + path + "'"), 0);
                continue;
            }
            if (c.Kind == QLX_KIND_DIR)
                MakeDir(path);
            else
                WriteFile(path, "same", 1500);
            ASSERT_EQ(Shell("chown " + id + ":" + id + " '" + path + "' && chmod " + std::to_string(600 + uid % 10) +
                            " '" + path + "' && setfacl -m u:" + id + ":r '" + path +
                            "' && setfattr -n user.tag -v " + id + " '" + path + "'"),
                      0);
        }
        const std::string sourceBefore = ItemMeta(inSource), destBefore = ItemMeta(inDest),
                          farBefore = ItemMeta(far);
        QLX_FsdEntry s, d;
        s.Kind = d.Kind = c.Kind;
        s.Uid = s.Gid = 1111;
        d.Uid = d.Gid = 2221;
        s.CtimeNs = c.Back ? 1 : 2;
        d.CtimeNs = c.Back ? 2 : 1;
        QLX_FsdManager engine(nullptr, nullptr, nullptr);  // a log of this case's errors only
        int farInSource = 0;
        long flips = 0;
        {
            FlipWithLink flip(dst + "/a", outside, m_Dir / "a.link");
            RaceLoop race(flip);
            for (int i = 0; race.On(i); ++i) {
                if (c.Kind != QLX_KIND_DIR)
                    QLX_SyncWorker::SyncFileMetaData(&engine, &command, bits, c.Back ? 4 : 1, inSource.c_str(),
                                                     inDest.c_str(), s, d);
                else if (c.Back)
                    QLX_SyncWorker::CopyDirMetaData(&engine, &command, bits, inDest.c_str(), inSource.c_str());
                else
                    QLX_SyncWorker::CopyDirMetaData(&engine, &command, bits, inSource.c_str(), inDest.c_str());
                PlatStat now;
                farInSource += PlatLstat(inSource.c_str(), &now, nullptr) && now.Uid == 4321;
            }
            flips = flip.Flips.load();
        }
        EXPECT_GT(flips, 0);
        EXPECT_EQ(ItemMeta(far), farBefore);
        EXPECT_EQ(farInSource, 0);
        const std::string sourceNow = ItemMeta(inSource);
        if (c.Back)
            EXPECT_TRUE(sourceNow == sourceBefore || sourceNow == destBefore) << sourceNow;
        else
            EXPECT_EQ(sourceNow, sourceBefore);
        // The swapped-in link was met, and refused as the link it is.
        int refused = 0;
        std::string others;
        for (auto *p = engine.GetProcessLog()->GetOperationList()->GetHead(); p; p = p->GetNext()) {
            const std::string line = std::string(p->GetItem()->GetDescription()) + " " + p->GetItem()->GetName();
            if (line.rfind("Cannot Copy File Meta Data (error 40:", 0) == 0 && p->GetItem()->GetName() == inDest)
                ++refused;
            else
                others += line + "\n";
        }
        EXPECT_GT(refused, 0);
        EXPECT_EQ(others, "");
    }
}

// The copy every engine's worker makes, while a link to outside keeps being
// swapped in for a directory of the source item: the item is read beneath
// the source root or refused (code 40, or 18), never the item
// of that name outside; by the direct and the block-level copy, of a file
// and of a link.
TEST_F(CopyTest, CopiesNeverReadThroughASourceDirectorySwappedForALink)
{
    const struct {
        const char *Name;
        const char *Item;
        std::uint32_t Meta;
    } cases[] = {{"file, direct", "f", 0}, {"file, block level", "f", 0x800}, {"link", "l", 0}};
    const std::string src = m_Dir / "src", dst = m_Dir / "dst", outside = m_Dir / "outside";
    m_Command.SetSourceDirectory(src.c_str());
    m_Command.SetDestDirectory(dst.c_str());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(Shell("rm -rf '" + src + "' '" + dst + "' '" + outside + "'"), 0);
        const std::string inSource = src + "/a/b/" + c.Item, inDest = dst + "/a/b/" + c.Item;
        if (*c.Item == 'f') {
            WriteFile(inSource, "inside", 1500);
            WriteFile(outside + "/b/f", "outside", 1500);
            WriteFile(inDest, "old", 1000);
        } else {
            MakeDir(src + "/a/b");
            MakeDir(outside + "/b");
            fs::create_symlink("inside", inSource);
            fs::create_symlink("outside", outside + "/b/l");
        }
        auto w = Worker(c.Meta);
        int farInDest = 0, copied = 0;
        long flips = 0;
        {
            FlipWithLink flip(src + "/a", outside, m_Dir / "a.link");
            RaceLoop race(flip);
            for (int i = 0; race.On(i); ++i) {
                std::uint32_t code = 0;
                copied += w->DoCopyFile(inSource.c_str(), inDest.c_str(), 0, &code);
                std::string now;
                if (*c.Item == 'f')
                    now = ReadFile(inDest);
                else if (fs::is_symlink(inDest))
                    now = fs::read_symlink(inDest).string();
                farInDest += now == "outside";
            }
            flips = flip.Flips.load();
        }
        EXPECT_GT(flips, 0);
        EXPECT_GT(copied, 0);
        EXPECT_EQ(farInDest, 0);
        std::uint32_t refused = 0;
        std::string other;
        for (auto *p = m_Engine.GetProcessLog()->GetOperationList()->GetHead(); p; p = p->GetNext()) {
            const std::string text = p->GetItem()->GetDescription();
            // A link met on the way, or (18) the directory taken out of
            // the tree by the exchange while the open looked it up.
            if (text.rfind("Cannot Open File (error 40", 0) == 0 || text.rfind("Cannot Open File (error 18", 0) == 0 ||
                text.rfind("Cannot Copy Link File (error 40", 0) == 0)
                ++refused;
            else
                other += text + " " + p->GetItem()->GetName() + "\n";
        }
        EXPECT_GT(refused, 0u);
        EXPECT_EQ(other, "");
        m_Engine.GetProcessLog()->Clear();
    }
}

// The directories made for a copy (the missing ones above a file, and the
// one an engine's directory copy makes in the directory just checked) and a
// link copied in, while a link to outside keeps being swapped in for a
// directory above them: each is made in the destination's own directory or
// refused ("Cannot Create Destination Directory", code 40); outside gains
// nothing.
TEST_F(CopyTest, DirectoriesAndLinksAreNeverMadeThroughALinkSwappedIn)
{
    enum What { kMissingAbove, kEngineDir, kLink };
    struct Case {
        const char *Name;
        What Made;
    };
    const Case cases[] = {
        {"missing directories above a file", kMissingAbove},
        {"a directory copy's own directory", kEngineDir},
        {"a link copied", kLink},
    };
    const std::string src = m_Dir / "src", dst = m_Dir / "dst", outside = m_Dir / "outside";
    QLX_SyncCommand command(nullptr);
    command.SetSourceDirectory(src.c_str());
    command.SetDestDirectory(dst.c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(Shell("rm -rf '" + src + "' '" + dst + "' '" + outside + "'"), 0);
        MakeDir(src);
        MakeDir(dst + "/a/b");
        MakeDir(outside + "/b");
        fs::create_symlink("target", src + "/l");
        const auto before = Snapshot(outside);
        QLX_FsdManager engine(nullptr, nullptr, nullptr);  // a log of this case's errors only
        Tally tally;
        QLX_SyncWorker worker(&engine, &command, &tally, "QLX_FsdSyncWorker", 0, 0x2 | 0x4);
        long flips = 0;
        int made = 0;
        {
            FlipWithLink flip(dst + "/a", outside, m_Dir / "a.link");
            RaceLoop race(flip);
            for (int i = 0; race.On(i); ++i) {
                const std::string item = dst + "/a/b/n" + std::to_string(i);
                std::uint32_t code = 0;
                if (c.Made == kMissingAbove) {
                    made += worker.ValidateDirectory((item + "/x/f").c_str(), &code);
                } else if (c.Made == kLink) {
                    made += worker.DoCopyFileLink((src + "/l").c_str(), item.c_str(), &code);
                } else if (worker.ValidateDirectory(item.c_str(), &code)) {
                    if (worker.CreateDestDir(item.c_str(), &code))
                        ++made;
                    else
                        engine.AddProcessError(&command, "Cannot Create Destination Directory", item.c_str(), code, 0);
                }
            }
            flips = flip.Flips.load();
        }
        EXPECT_GT(flips, 0);
        EXPECT_GT(made, 0);
        EXPECT_EQ(ChangedNames(before, Snapshot(outside)), "");
        int refused = 0;
        std::string others;
        for (auto *p = engine.GetProcessLog()->GetOperationList()->GetHead(); p; p = p->GetNext()) {
            const std::string line = std::string(p->GetItem()->GetDescription()) + " " + p->GetItem()->GetName();
            if (line.rfind("Cannot Create Destination Directory (error 40:", 0) == 0)
                ++refused;
            else
                others += line + "\n";
        }
        EXPECT_GT(refused, 0);
        EXPECT_EQ(others, "");
    }
}

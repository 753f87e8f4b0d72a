#include "platform/PlatDir.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>
#include <thread>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/PlatErrors.h"
#include "platform/PlatMeta.h"
#include "platform/TestTempDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const std::vector<PlatDirEntry> &v)
{
    std::vector<std::string> out;
    for (const auto &e : v)
        out.push_back(e.Name);
    return out;
}

TEST(PlatDir, ListingIsBytewiseSortedSkipsSpecialsAndTempsAndReportsLinks)
{
    TestTempDir dir;
    dir.Write("b", "22");
    dir.Write("B", "1");
    dir.Write("a\\x", "");
    dir.Write("\xC3\xA9", "");  // é sorts after every ASCII name
    dir.Write(".hidden", "");
    dir.Write(".cbltmp~b.1234", "partial");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "sub", dir / "lnk");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    std::vector<PlatDirEntry> v;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatListDir(dir.Path().c_str(), v, &err));
    EXPECT_EQ(Names(v), (std::vector<std::string>{".hidden", "B", "a\\x", "b", "lnk", "sub", "\xC3\xA9"}));
    EXPECT_EQ(v[1].Stat.Kind, PLAT_KIND_FILE);
    EXPECT_EQ(v[3].Stat.Size, 2u);
    EXPECT_EQ(v[4].Stat.Kind, PLAT_KIND_LINK);  // not followed to the directory
    EXPECT_EQ(v[5].Stat.Kind, PLAT_KIND_DIR);
    EXPECT_EQ(v[3].Stat.MtimeTicks, v[3].Stat.MtimeNs / 100 + 116444736000000000LL);

    ASSERT_TRUE(PlatListDir(dir.Path().c_str(), v, &err, true));
    EXPECT_EQ(v.size(), 8u);  // the temporary name, still no FIFO
    EXPECT_FALSE(PlatListDir((dir / "missing").c_str(), v, &err));
    EXPECT_EQ(err, 2u);
}

TEST(PlatDir, RemoveTreeUnlinksLinksAndNeverTouchesWhatTheyPointTo)
{
    TestTempDir outside, dir;
    std::string precious = outside.Write("precious", "data");
    fs::create_directories(dir / "t/a/b");
    dir.Write("t/a/b/f", "x");
    fs::create_directory_symlink(outside.Path(), dir / "t/a/to_outside");
    fs::create_symlink(precious, dir / "t/file_link");
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatRemoveTree((dir / "t").c_str(), &err));
    EXPECT_FALSE(fs::exists(dir / "t"));
    EXPECT_EQ(TestTempDir::Read(precious), "data");

    // A link given as the root itself is unlinked only.
    fs::create_directory_symlink(outside.Path(), dir / "root_link");
    ASSERT_TRUE(PlatRemoveTree((dir / "root_link").c_str(), &err));
    EXPECT_FALSE(fs::is_symlink(dir / "root_link"));
    EXPECT_TRUE(fs::exists(precious));
    EXPECT_TRUE(PlatRemoveTree((dir / "never_was").c_str(), &err));
}

TEST(PlatDir, CopyMetaModeTimesAndSetIdBits)
{
    TestTempDir dir;
    std::string src = dir.Write("src", "s");
    std::string dst = dir.Write("dst", "d");
    ASSERT_EQ(::chmod(src.c_str(), 06750), 0);
    std::uint32_t err = 0;
    const std::int64_t mtime = 1500000000123456789LL, atime = 1400000000000000001LL;
    ASSERT_TRUE(PlatSetTimes(src.c_str(), atime, mtime, &err));

    struct Row {
        std::uint32_t Bits;
        std::uint32_t Mode;
        bool Times;
    } rows[] = {
        {PLAT_META_MODE, 0750, false},                      // set-id dropped without the owner
        {PLAT_META_MODE | PLAT_META_OWNER, 06750, false},   // kept with the owner
        {PLAT_META_TIMES, 0644, true},
        {PLAT_META_DIR_TIMES, 0644, false},                 // directory times only apply to directories
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Bits);
        ASSERT_EQ(::chmod(dst.c_str(), 0644), 0);
        ASSERT_TRUE(PlatSetTimes(dst.c_str(), 0, 0, &err));
        ASSERT_TRUE(PlatCopyMeta(src.c_str(), dst.c_str(), r.Bits, &err)) << PlatErrorText(err);
        PlatStat st;
        ASSERT_TRUE(PlatLstat(dst.c_str(), &st, &err));
        EXPECT_EQ(st.Mode, r.Mode);
        EXPECT_EQ(st.MtimeNs, r.Times ? mtime : 0);
        EXPECT_EQ(st.AtimeNs, r.Times ? atime : 0);
    }
    // Directory times go with 0x100.
    fs::create_directory(dir / "d1");
    fs::create_directory(dir / "d2");
    ASSERT_TRUE(PlatSetTimes((dir / "d1").c_str(), atime, mtime, &err));
    ASSERT_TRUE(PlatCopyMeta((dir / "d1").c_str(), (dir / "d2").c_str(), PLAT_META_DIR_TIMES, &err));
    PlatStat st;
    ASSERT_TRUE(PlatLstat((dir / "d2").c_str(), &st, &err));
    EXPECT_EQ(st.MtimeNs, mtime);
    // An item of another kind (a directory replaced by a link to one) passes nothing on.
    fs::create_directory_symlink(dir / "d1", dir / "dl");
    ASSERT_EQ(::chmod((dir / "d2").c_str(), 0700), 0);
    EXPECT_FALSE(PlatCopyMeta((dir / "dl").c_str(), (dir / "d2").c_str(), PLAT_META_MODE, &err));
    ASSERT_TRUE(PlatLstat((dir / "d2").c_str(), &st, &err));
    EXPECT_EQ(st.Mode & 07777, 0700u);
}

TEST(PlatDir, CopyMetaAclsAndExtendedAttributesWhereTheFileSystemHasThem)
{
    TestTempDir dir;
    std::string src = dir.Write("src", "s");
    std::string dst = dir.Write("dst", "d");
    std::string plain = dir.Write("plain", "p");
    std::uint32_t err = 0;
    // A file with no ACL beyond its mode copies everywhere.
    EXPECT_TRUE(PlatCopyMeta(plain.c_str(), dst.c_str(), PLAT_META_ACL, &err)) << PlatErrorText(err);
    if (::system(("setfacl -m u:nobody:r " + src + " 2>/dev/null").c_str()) == 0) {
        ASSERT_TRUE(PlatCopyMeta(src.c_str(), dst.c_str(), PLAT_META_ACL, &err)) << PlatErrorText(err);
        EXPECT_EQ(::system(("getfacl -p " + dst + " 2>/dev/null | grep -q '^user:nobody:r--'").c_str()), 0);
    }
    if (::system(("setfattr -n user.cbl -v hello " + src + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    ASSERT_TRUE(PlatCopyMeta(src.c_str(), dst.c_str(), PLAT_META_XATTR, &err)) << PlatErrorText(err);
    EXPECT_EQ(::system(("getfattr -n user.cbl --only-values " + dst + " 2>/dev/null | grep -qx hello").c_str()), 0);

    // Metadata that already matches is not written again: unchanged files
    // get it on every run, and a write would move their status time.
    const std::uint32_t all = PLAT_META_MODE | PLAT_META_ACL | PLAT_META_XATTR;
    ASSERT_TRUE(PlatCopyMeta(src.c_str(), dst.c_str(), all, &err)) << PlatErrorText(err);
    PlatStat before, after;
    ASSERT_TRUE(PlatLstat(dst.c_str(), &before, &err));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(PlatCopyMeta(src.c_str(), dst.c_str(), all, &err)) << PlatErrorText(err);
    ASSERT_TRUE(PlatLstat(dst.c_str(), &after, &err));
    EXPECT_EQ(before.CtimeNs, after.CtimeNs);
}

TEST(PlatDir, CopyLinkCopiesTargetAndReplacesAnExistingFile)
{
    TestTempDir dir;
    fs::create_symlink("../some/where", dir / "l1");
    dir.Write("l2", "in the way");
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatCopyLink((dir / "l1").c_str(), (dir / "l2").c_str(), &err));
    EXPECT_EQ(fs::read_symlink(dir / "l2"), "../some/where");
    ASSERT_TRUE(PlatCopyLink((dir / "l1").c_str(), (dir / "l3").c_str(), &err));
    EXPECT_EQ(fs::read_symlink(dir / "l3"), "../some/where");
    EXPECT_FALSE(PlatCopyLink((dir / "l2x").c_str(), (dir / "l4").c_str(), &err));
}

TEST(PlatDir, MakeDirsRenameRealPathFreeSpace)
{
    TestTempDir dir;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatMakeDirs((dir / "a/b/c/").c_str(), 0700, &err));
    EXPECT_TRUE(PlatIsDir((dir / "a/b/c").c_str()));
    EXPECT_TRUE(PlatMakeDirs((dir / "a/b").c_str(), 0700, &err));
    EXPECT_FALSE(PlatMakeDir((dir / "a").c_str(), 0700, &err));
    EXPECT_EQ(err, 17u);
    dir.Write("f", "1");
    EXPECT_FALSE(PlatMakeDirs((dir / "f/x").c_str(), 0700, &err));
    ASSERT_TRUE(PlatRename((dir / "f").c_str(), (dir / "a/g").c_str(), &err));
    std::string real;
    ASSERT_TRUE(PlatRealPath((dir / "a/b/../g").c_str(), real, &err));
    std::string expect;
    ASSERT_TRUE(PlatRealPath((dir / "a/g").c_str(), expect, &err));
    EXPECT_EQ(real, expect);
    std::uint64_t freeB = 0, total = 0;
    ASSERT_TRUE(PlatFreeSpace(dir.Path().c_str(), &freeB, &total, &err));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeB, total);
}

TEST(PlatDir, PathJoinAndSafeComponent)
{
    EXPECT_EQ(PlatPathJoin("/a", "b"), "/a/b");
    EXPECT_EQ(PlatPathJoin("/a/", "b"), "/a/b");
    EXPECT_EQ(PlatPathJoin("/", "b"), "/b");
    EXPECT_EQ(PlatPathJoin("", "b"), "b");
    EXPECT_EQ(PlatPathJoin("/a", "b\\c"), "/a/b\\c");  // never translated

    struct Row {
        const char *In;
        const char *Out;
    } rows[] = {
        {"Nightly Backup", "Nightly Backup"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {"..", "_."},
        {"", "_"},
        {"a\nb\tc", "a_b_c"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
        {".cbltmp~x", "_cbltmp~x"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(PlatSafeComponent(r.In), r.Out) << r.In;
    EXPECT_EQ(PlatSafeComponent(std::string(300, 'x')).size(), 200u);
}

// Leftovers of interrupted copies: only an unlocked regular file of the full
// temporary form goes; a live writer's file (locked from its create to its
// rename, also after its descriptor was closed) and every look-alike stay.
TEST(PlatDir, LeftoverSweepRemovesOnlyUnlockedTempsOfTheFullForm)
{
    TestTempDir dir;
    dir.Write("report.pdf", "final");
    std::string leftover = PlatMakeTempPath(dir / "report.pdf");
    dir.Write(leftover.substr(dir.Path().size() + 1), "partial");  // no one holds it: a writer died
    PlatFd live, closedLive, lock;
    std::string livePath, closedPath;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatCreateTempFile(dir / "big.iso", 0600, live, livePath, &err));
    ASSERT_TRUE(PlatCreateTempFile(dir / "done.txt", 0600, closedLive, closedPath, &err));
    ASSERT_TRUE(PlatFileDup(closedLive.Get(), lock, &err));
    ASSERT_TRUE(PlatFileClose(closedLive, &err));  // the lock lives on in the duplicate
    const char *lookAlikes[] = {
        ".cbltmp~notes.txt",           // the prefix only
        ".cbltmp~a.12345",             // too few digits
        ".cbltmp~a.0123456789AB",      // not our lower-case hex
        ".cbltmp~.0123456789ab",       // no name part
        ".cbltmp~a.0123456789abc",     // one digit too many
        ".cbltmp~a_0123456789ab",      // no dot before the digits
        "x.cbltmp~a.0123456789ab",     // not at the start
    };
    for (const char *n : lookAlikes)
        dir.Write(n, "user data");
    std::string tempDir = PlatMakeTempPath(dir / "sub");
    std::string tempLink = PlatMakeTempPath(dir / "lnk");
    fs::create_directory(tempDir);
    fs::create_symlink("report.pdf", tempLink);

    std::vector<PlatDirEntry> v;
    std::vector<std::string> removed;
    ASSERT_TRUE(PlatListDirSweep(dir.Path().c_str(), "", v, removed, &err));
    EXPECT_EQ(Names(v), (std::vector<std::string>{"report.pdf", "x.cbltmp~a.0123456789ab"}));
    EXPECT_EQ(removed, (std::vector<std::string>{leftover}));
    EXPECT_FALSE(fs::exists(leftover));
    for (const std::string &p : {livePath, closedPath, tempDir, tempLink})
        EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
    for (const char *n : lookAlikes)
        EXPECT_EQ(TestTempDir::Read(dir / n), "user data") << n;

    // Once the writers are gone their files are leftovers too; the
    // removal-only walk finds them without listing.
    live.Reset();
    lock.Reset();
    removed.clear();
    ASSERT_TRUE(PlatRemoveLeftoverTemps(dir.Path().c_str(), "", removed, &err));
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> want{livePath, closedPath};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(removed, want);
    EXPECT_FALSE(PlatRemoveLeftoverTemps(dir.Path().c_str(), "missing", removed, &err));
}

// The sweep of a directory below a root removes nothing where a link is
// among its directories (what it leads to is not the tree's): the listing
// is as by its path, the removal-only walk fails. Below a real directory,
// and through a link to the root itself, leftovers go as usual.
TEST(PlatDir, LeftoverSweepBelowARootFollowsNoLink)
{
    TestTempDir outside, dir;
    fs::create_directories(outside / "v/b");
    fs::create_directories(dir / "real/t/a/b");
    fs::create_directory_symlink(dir / "real", dir / "root-link");
    fs::create_directory_symlink(outside / "v", dir / "real/t/lnk");
    const std::string foreign = PlatMakeTempPath(outside / "v/b/x.txt");
    const std::string ours = PlatMakeTempPath(dir / "real/t/a/b/x.txt");
    outside.Write("v/b/" + fs::path(foreign).filename().string(), "partial");
    dir.Write("real/t/a/b/" + fs::path(ours).filename().string(), "partial");
    outside.Write("v/b/x.txt", "x");
    const std::string root = dir / "root-link/t";
    std::vector<PlatDirEntry> v;
    std::vector<std::string> removed;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatListDirSweep(root.c_str(), "lnk/b", v, removed, &err));
    EXPECT_EQ(Names(v), (std::vector<std::string>{"x.txt"}));
    EXPECT_FALSE(PlatRemoveLeftoverTemps(root.c_str(), "lnk/b", removed, &err));
    EXPECT_EQ(err, PlatErrorFromErrno(ELOOP));
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(fs::exists(foreign));
    ASSERT_TRUE(PlatListDirSweep(root.c_str(), "a/b", v, removed, &err));
    EXPECT_EQ(removed, (std::vector<std::string>{root + "/a/b/" + fs::path(ours).filename().string()}));
    EXPECT_FALSE(fs::exists(ours));
}

// The sweep for one file: only that file's own leftovers go (a name cut to
// fit included); another file's, a live writer's and a look-alike stay, and a
// link in the directory's place is not followed.
TEST(PlatDir, LeftoverSweepOfOneFileRemovesOnlyItsOwnTemps)
{
    TestTempDir dir;
    const std::string longName(250, 'p');
    std::vector<std::string> want;
    for (const std::string &name : {std::string("cblith.xml"), longName}) {
        std::string leftover = PlatMakeTempPath(dir / name);
        dir.Write(leftover.substr(dir.Path().size() + 1), "partial");
        want.push_back(leftover);
    }
    const std::string others[] = {
        PlatMakeTempPath(dir / "cblith.xml.bak"),  // another file's
        PlatMakeTempPath(dir / "cblith.x"),
        dir / ".cbltmp~cblith.xml.0123456789AB",  // not our form
    };
    for (const std::string &p : others)
        dir.Write(p.substr(dir.Path().size() + 1), "keep");
    PlatFd live;
    std::string livePath;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatCreateTempFile(dir / "cblith.xml", 0600, live, livePath, &err));

    std::vector<std::string> removed;
    for (const std::string &name : {std::string("cblith.xml"), longName})
        ASSERT_TRUE(PlatRemoveLeftoverTempsOf((dir / name).c_str(), removed, &err));
    EXPECT_EQ(removed, want);
    for (const std::string &p : others)
        EXPECT_EQ(TestTempDir::Read(p), "keep") << p;
    EXPECT_TRUE(fs::exists(livePath));

    TestTempDir outside;
    fs::create_directory_symlink(dir.Path(), outside / "via");
    live.Reset();
    removed.clear();
    EXPECT_FALSE(PlatRemoveLeftoverTempsOf((outside / "via/cblith.xml").c_str(), removed, &err));
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(fs::exists(livePath));
}

// A directory of ours with a read-only mode is opened up for what goes into
// it (owner rwx added, the other bits kept); one already open, a missing
// one and one that is not a directory are left alone.
TEST(PlatDir, OpenUpParentDirAddsOwnerRightsOnlyWhereMissing)
{
    TestTempDir dir;
    fs::create_directories(dir / "ro");
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
    EXPECT_TRUE(PlatOpenUpParentDir((dir / "ro/new.txt").c_str()));
    struct stat st;
    ASSERT_EQ(::stat((dir / "ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(PlatOpenUpParentDir((dir / "ro/new.txt").c_str()));
    EXPECT_FALSE(PlatOpenUpParentDir((dir / "missing/new.txt").c_str()));
    dir.Write("file", "x");
    EXPECT_FALSE(PlatOpenUpParentDir((dir / "file/new.txt").c_str()));
    EXPECT_TRUE(PlatCanList((dir / "ro").c_str(), nullptr));
    std::uint32_t err = 0;
    EXPECT_FALSE(PlatCanList((dir / "missing").c_str(), &err));
    EXPECT_EQ(err, PlatErrorFromErrno(ENOENT));

    // The same by the directory's descriptor, whatever its path leads to.
    fs::create_directories(dir / "held");
    PlatFd held;
    ASSERT_TRUE(PlatCheckDirsBelow(dir.Path().c_str(), "held", nullptr, &err, &held));
    ASSERT_EQ(::chmod((dir / "held").c_str(), 0500), 0);
    fs::rename(dir / "held", dir / "moved");
    EXPECT_TRUE(PlatOpenUpParentDirAt(held.Get(), "new.txt"));
    ASSERT_EQ(::stat((dir / "moved").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(PlatOpenUpParentDirAt(held.Get(), "new.txt"));
}

} // namespace

// Directories below a root are walked without following links; the root
// itself may be reached through one.
TEST(PlatDir, CheckDirsBelowFollowsNoLinkBelowTheRoot)
{
    TestTempDir outside, dir;
    fs::create_directories(outside / "v/b");
    fs::create_directories(dir / "real/t/a/b");
    fs::create_directory_symlink(dir / "real", dir / "root-link");
    fs::create_directory_symlink(outside / "v", dir / "real/t/lnk");
    dir.Write("real/t/file", "x");
    struct Case {
        const char *Root;  // relative to dir
        const char *Rel;
        bool Ok;
        int Errno;
        std::size_t Failed;
    } cases[] = {
        {"real/t", "a/b", true, 0, 0},
        {"real/t", "", true, 0, 0},
        {"real/t", "./a//b/", true, 0, 0},
        {"root-link/t", "a/b", true, 0, 0},  // the root's own path may hold a link
        {"real/t", "lnk", false, ELOOP, 3},
        {"real/t", "/lnk/b", false, ELOOP, 4},
        {"real/t", "lnk/b", false, ELOOP, 3},
        {"real/t", "a/../lnk/b", false, EXDEV, 4},
        {"real/t", "file/b", false, ENOTDIR, 4},
        {"real/t", "a/missing/c", false, ENOENT, 9},
        {"real/missing", "a", false, ENOENT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Root) + " | " + c.Rel);
        std::uint32_t err = 0;
        std::size_t failed = 99;
        EXPECT_EQ(PlatCheckDirsBelow((dir / c.Root).c_str(), c.Rel, &failed, &err), c.Ok);
        if (!c.Ok) {
            EXPECT_EQ(err, PlatErrorFromErrno(c.Errno));
            EXPECT_EQ(failed, c.Failed);
        }
    }
}

namespace {

// dir/root-link leads to dir/real; below its t: a/b/f.txt ("inside"), the
// link a/b/fl to it, g.txt ("top") and lnk, a link to outside/v (which
// holds b/f.txt, "outside").
void MakeTreeWithLinks(TestTempDir &outside, TestTempDir &dir)
{
    fs::create_directories(outside / "v/b");
    fs::create_directories(dir / "real/t/a/b");
    fs::create_directory_symlink(dir / "real", dir / "root-link");
    fs::create_directory_symlink(outside / "v", dir / "real/t/lnk");
    outside.Write("v/b/f.txt", "outside");
    dir.Write("real/t/a/b/f.txt", "inside");
    dir.Write("real/t/g.txt", "top");
    fs::create_symlink("f.txt", dir / "real/t/a/b/fl");
}

}  // namespace

// A file below a root opened with the same walk: a link among its
// directories or in its own place is refused, the root's own path may hold one.
TEST(PlatDir, FileOpenBelowFollowsNoLinkBelowTheRoot)
{
    TestTempDir outside, dir;
    MakeTreeWithLinks(outside, dir);
    const struct {
        const char *Rel;
        int Errno;  // 0: opened
        const char *Content;
    } cases[] = {
        {"a/b/f.txt", 0, "inside"},
        {"g.txt", 0, "top"},
        {"lnk/b/f.txt", ELOOP, nullptr},
        {"a/b/fl", ELOOP, nullptr},
        {"a/../lnk/b/f.txt", EXDEV, nullptr},
        {"a/b/missing", ENOENT, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Rel);
        PlatOpenSpec spec;
        PlatFd fd;
        std::uint32_t err = 0;
        ASSERT_EQ(PlatFileOpenBelow((dir / "root-link/t").c_str(), c.Rel, spec, fd, &err), c.Errno == 0);
        if (c.Errno) {
            EXPECT_EQ(err, PlatErrorFromErrno(c.Errno));
            continue;
        }
        char buf[16] = {};
        std::size_t got = 0;
        ASSERT_TRUE(PlatReadFull(fd.Get(), buf, sizeof buf - 1, &got, &err));
        EXPECT_EQ(std::string(buf, got), c.Content);
    }
}

// A link below a root read with the same walk: its own target and times,
// never those of a link reached through a link among its directories.
TEST(PlatDir, ReadLinkBelowFollowsNoLinkBelowTheRoot)
{
    TestTempDir outside, dir;
    fs::create_directories(outside / "v/b");
    fs::create_directories(dir / "t/a/b");
    fs::create_directory_symlink(outside / "v", dir / "t/lnk");
    fs::create_symlink("outside", outside / "v/b/l");
    fs::create_symlink("inside", dir / "t/a/b/l");
    dir.Write("t/a/b/f.txt", "file");
    struct stat inside;
    ASSERT_EQ(::lstat((dir / "t/a/b/l").c_str(), &inside), 0);
    const struct {
        const char *Rel;
        int Errno;  // 0: read
    } cases[] = {
        {"a/b/l", 0}, {"lnk/b/l", ELOOP}, {"a/../lnk/b/l", EXDEV}, {"a/b/f.txt", EINVAL}, {"a/b/missing", ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Rel);
        std::string target;
        PlatMeta m;
        std::uint32_t err = 0;
        ASSERT_EQ(PlatReadLinkBelow((dir / "t").c_str(), c.Rel, PLAT_META_OWNER | PLAT_META_TIMES | PLAT_META_MODE,
                                    &target, &m, &err),
                  c.Errno == 0);
        if (c.Errno) {
            EXPECT_EQ(err, PlatErrorFromErrno(c.Errno));
            continue;
        }
        EXPECT_EQ(target, "inside");
        EXPECT_EQ(m.Bits, PLAT_META_OWNER | PLAT_META_TIMES);
        EXPECT_EQ(m.MtimeNs, std::int64_t(inside.st_mtim.tv_sec) * 1000000000 + inside.st_mtim.tv_nsec);
    }
}

namespace {

// Every path below root, with "L" for a link, "D" for a directory, else the content.
std::map<std::string, std::string> Tree(const std::string &root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            out[rel] = "L";
        else if (it->is_directory())
            out[rel] = "D";
        else
            out[rel] = std::to_string(fs::file_size(it->path()));
    }
    return out;
}

}  // namespace

// Deletes, removals and renames below a root open the item's directory with
// the walk of the checks: a link among its directories is refused (ELOOP)
// and nothing outside changes; a link as the item itself is what goes.
TEST(PlatDir, ChangesBelowTheRootFollowNoLink)
{
    enum Op { DELETE, RMDIR, TREE, RENAME };
    const struct {
        Op What;
        const char *Rel, *To;
        int Errno;  // 0: done
        std::vector<const char *> Gone;  // below the root, when done
    } cases[] = {
        {DELETE, "a/b/f.txt", nullptr, 0, {"a/b/f.txt"}},
        {DELETE, "a/b/l", nullptr, 0, {"a/b/l"}},  // its target stays
        {DELETE, "lnk/b/f.txt", nullptr, ELOOP, {}},
        {DELETE, "a/b/d", nullptr, EISDIR, {}},
        {DELETE, "a/b/missing", nullptr, ENOENT, {}},
        {DELETE, "a/../lnk/b/f.txt", nullptr, EXDEV, {}},
        {RMDIR, "a/b/e", nullptr, 0, {"a/b/e"}},
        {RMDIR, "lnk/b/e", nullptr, ELOOP, {}},
        {TREE, "a/b/d", nullptr, 0, {"a/b/d", "a/b/d/g.txt", "a/b/d/in"}},
        {TREE, "a/b/dl", nullptr, 0, {"a/b/dl"}},
        {TREE, "lnk/b/d", nullptr, ELOOP, {}},
        {TREE, "a/b/missing", nullptr, 0, {}},
        {TREE, "gone/d", nullptr, 0, {}},
        {RENAME, "a/b/f.txt", "a/b/f2.txt", 0, {}},
        {RENAME, "a/b/f.txt", "a/f3.txt", 0, {}},
        {RENAME, "a/b/l", "l2", 0, {}},
        {RENAME, "lnk/b/f.txt", "a/b/x", ELOOP, {}},
        {RENAME, "a/b/f.txt", "lnk/b/x", ELOOP, {}},
        {RENAME, "a/b/f.txt", "a/b/..", EXDEV, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Rel) + (c.To ? std::string(" -> ") + c.To : ""));
        TestTempDir outside, dir;
        for (const TestTempDir *t : {&outside, &dir}) {
            const std::string b = t == &outside ? "b" : "t/a/b";
            fs::create_directories(*t / (b + "/d/in"));
            fs::create_directories(*t / (b + "/e"));
            t->Write(b + "/f.txt", "file");
            t->Write(b + "/d/g.txt", "g");
        }
        fs::create_directory_symlink(outside.Path(), dir / "t/lnk");
        fs::create_symlink("f.txt", dir / "t/a/b/l");
        fs::create_directory_symlink(outside / "b/d", dir / "t/a/b/dl");
        const auto outsideBefore = Tree(outside.Path());
        auto want = Tree(dir / "t");
        const std::string root = dir / "t";
        std::uint32_t err = 0;
        bool ok = c.What == DELETE  ? PlatDeleteFileBelow(root.c_str(), c.Rel, &err)
                  : c.What == RMDIR ? PlatRemoveDirBelow(root.c_str(), c.Rel, &err)
                  : c.What == TREE  ? PlatRemoveTreeBelow(root.c_str(), c.Rel, &err)
                                    : PlatRenameBelow(root.c_str(), c.Rel, c.To, &err);
        EXPECT_EQ(ok, c.Errno == 0);
        if (c.Errno) {
            EXPECT_EQ(err, PlatErrorFromErrno(c.Errno));
        } else if (c.What == RENAME) {
            want[c.To] = want[c.Rel];
            want.erase(c.Rel);
        }
        for (const char *rel : c.Gone)
            want.erase(rel);
        EXPECT_EQ(Tree(root), want);
        EXPECT_EQ(Tree(outside.Path()), outsideBefore);
    }
}

// Below a root kept open, a file is opened, a directory listed and
// directories made with no link below the root followed: a link among the
// directories or in the item's own place is refused; the root's own path
// may hold one. A ".." is refused wherever it is, with openat2 or without.
TEST(PlatDir, FileOpenListingAndMadeDirectoriesBeneathAnOpenRootFollowNoLink)
{
    TestTempDir outside, dir;
    MakeTreeWithLinks(outside, dir);
    std::uint32_t err = 0;
    PlatFd root(PlatOpenTreeRoot((dir / "root-link/t").c_str(), &err));
    ASSERT_TRUE(root.IsOpen()) << err;
    const struct {
        const char *Rel;
        int Errno;  // 0: opened
        const char *Content;  // of the file; for a directory its names
    } files[] = {
        {"a/b/f.txt", 0, "inside"},
        {"g.txt", 0, "top"},
        {"lnk/b/f.txt", ELOOP, nullptr},
        {"a/b/fl", ELOOP, nullptr},
        {"a/../lnk/b/f.txt", EXDEV, nullptr},
        {"a/../g.txt", EXDEV, nullptr},
        {"../t/g.txt", EXDEV, nullptr},
        {"a/b/missing", ENOENT, nullptr},
        {"g.txt/x", ENOTDIR, nullptr},
    }, dirs[] = {
        {"", 0, "a g.txt lnk"},
        {"a/b", 0, "f.txt fl"},
        {"lnk", ELOOP, nullptr},
        {"lnk/b", ELOOP, nullptr},
        {"a/b/fl", ELOOP, nullptr},
        {"..", EXDEV, nullptr},
        {"a/..", EXDEV, nullptr},
        {"g.txt", ENOTDIR, nullptr},
    };
    for (const auto &c : files) {
        SCOPED_TRACE(c.Rel);
        PlatOpenSpec spec;
        PlatFd fd;
        err = 0;
        bool opened = PlatFileOpenBeneath(root.Get(), c.Rel, spec, fd, &err);
        EXPECT_EQ(opened, c.Errno == 0);
        if (c.Errno) {
            EXPECT_EQ(err, PlatErrorFromErrno(c.Errno));
            continue;
        }
        char buf[64] = {};
        std::size_t got = 0;
        ASSERT_TRUE(PlatReadFull(fd.Get(), buf, sizeof buf - 1, &got, nullptr));
        EXPECT_STREQ(buf, c.Content);
    }
    for (const auto &c : dirs) {
        SCOPED_TRACE(std::string("list ") + c.Rel);
        std::vector<PlatDirEntry> entries;
        err = 0;
        bool listed = PlatListDirBeneath(root.Get(), c.Rel, c.Rel, entries, nullptr, &err);
        EXPECT_EQ(listed, c.Errno == 0);
        if (c.Errno) {
            EXPECT_EQ(err, PlatErrorFromErrno(c.Errno));
            continue;
        }
        std::string names;
        for (const PlatDirEntry &e : entries)
            names += (names.empty() ? "" : " ") + e.Name;
        EXPECT_EQ(names, c.Content);
    }
    // Made one by one; one in the last place is a directory or refused.
    const struct {
        const char *Rel;
        int Errno;  // 0: there afterwards
        bool Made;
    } made[] = {
        {"n/m/k", 0, true},        {"n/m/k", 0, false},      {"a/b", 0, false},
        {"lnk/b/new", ELOOP, false}, {"lnk/new", ELOOP, false}, {"lnk", EEXIST, false},
        {"a/b/fl", EEXIST, false}, {"g.txt/x", ENOTDIR, false}, {"../escape", EXDEV, false},
        {"a/../made", EXDEV, false},
    };
    for (const auto &c : made) {
        SCOPED_TRACE(std::string("make ") + c.Rel);
        bool madeNow = !c.Made;
        err = 0;
        EXPECT_EQ(c.Errno == 0, PlatMakeDirsBeneath(root.Get(), c.Rel, 0755, &madeNow, &err));
        EXPECT_EQ(c.Errno ? PlatErrorFromErrno(c.Errno) : 0u, err);
        if (!c.Errno)
            EXPECT_EQ(c.Made, madeNow);
    }
    EXPECT_TRUE(fs::is_directory(dir / "real/t/n/m/k"));
    EXPECT_FALSE(fs::exists(outside / "v/new"));
    EXPECT_FALSE(fs::exists(outside / "v/b/new"));
    EXPECT_FALSE(fs::exists(dir / "real/escape"));
    EXPECT_FALSE(fs::exists(dir / "real/t/made"));
}


// Run under no_openat2 (CBL_OPENAT2_REFUSED set), the other tests here cover
// the walk that stands in for openat2: a filter that let the call through
// would pass them all without running it.
TEST(PlatDir, OpenAt2IsRefusedWhereTheRunSaysSo)
{
    const char *refused = std::getenv("CBL_OPENAT2_REFUSED");
    if (!refused)
        GTEST_SKIP() << "openat2 not refused in this run";
    struct open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    errno = 0;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    EXPECT_EQ(fd, -1);
    EXPECT_STREQ(errno == ENOSYS ? "ENOSYS" : errno == EPERM ? "EPERM" : "other", refused);
}

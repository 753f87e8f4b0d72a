/*
 * Checks the platform file calls against real files in temporary directories, and the mapping
 * between errno and the program's own error codes. The calls under test report success as a bool
 * and put the reason for a failure in err, so a refusal is checked by its code and by what it left
 * on disk. Replacement is tested in its safe order: write to a file that has no name or a
 * temporary one, then give it the final name in one step. Two tests skip themselves where the file
 * system cannot show holes or delayed writes. The write fault hook is shared state, so the test
 * that sets it must clear it.
 */
#include "platform/PlatFile.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatMeta.h"
#include "platform/TestTempDir.h"

namespace {

// Read is on even for a writing spec, so the tests can read back through the same descriptor.
// Fields not set here keep the defaults of PlatOpenSpec.
PlatOpenSpec Spec(bool write, PlatCreate create, PlatShare share)
{
    PlatOpenSpec s;
    s.Read = true;
    s.Write = write;
    s.Create = create;
    s.Share = share;
    return s;
}

TEST(PlatFile, ShareModeConflictsFailWith111AndLeaveTheFileIntact)
{
    TestTempDir dir;
    std::string path = dir.Write("f", "keep me");
    // Sharing works like a reader-writer lock: two shared holders coexist, and an exclusive one on
    // either side conflicts. PLAT_SHARE_NONE asks for no share at all, so it gets in even while an
    // exclusive holder has the file.
    struct Row {
        PlatShare Held;
        PlatShare Asked;
        bool Conflict;
    } rows[] = {
        {PLAT_SHARE_EXCLUSIVE, PLAT_SHARE_EXCLUSIVE, true},
        {PLAT_SHARE_EXCLUSIVE, PLAT_SHARE_SHARED, true},
        {PLAT_SHARE_SHARED, PLAT_SHARE_EXCLUSIVE, true},
        {PLAT_SHARE_SHARED, PLAT_SHARE_SHARED, false},
        {PLAT_SHARE_EXCLUSIVE, PLAT_SHARE_NONE, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "held " << r.Held << " asked " << r.Asked);
        PlatFd first, second;
        std::uint32_t err = 0;
        // The first descriptor stays open while the second open is tried, since the share lasts
        // only as long as its holder.
        ASSERT_TRUE(PlatFileOpen(path.c_str(), Spec(false, PLAT_OPEN_EXISTING, r.Held), first, &err));
        // A create-always open must not truncate a file it may not have.
        bool ok = PlatFileOpen(path.c_str(), Spec(true, PLAT_CREATE_ALWAYS, r.Asked), second, &err);
        EXPECT_EQ(ok, !r.Conflict);
        if (r.Conflict) {
            EXPECT_EQ(err, CBL_ERR_CANNOT_OPEN_NOW);
            EXPECT_FALSE(second.IsOpen());
            EXPECT_EQ(TestTempDir::Read(path), "keep me");
        } else {
            // The create-always open that succeeded has emptied the file. The text is put back so
            // that the "keep me" check holds for a conflict row wherever it stands in the table.
            second.Reset();
            dir.Write("f", "keep me");
        }
    }
}

TEST(PlatFile, OpenErrorsAreMappedCodes)
{
    TestTempDir dir;
    PlatFd fd;
    std::uint32_t err = 0;
    EXPECT_FALSE(PlatFileOpen((dir / "missing").c_str(), Spec(false, PLAT_OPEN_EXISTING, PLAT_SHARE_NONE), fd, &err));
    EXPECT_EQ(err, 2u);  // ENOENT
    // On Linux open(2) lets a directory be opened read-only, so this refusal depends on
    // PlatFileOpen looking at what it opened.
    EXPECT_FALSE(PlatFileOpen(dir.Path().c_str(), Spec(false, PLAT_OPEN_EXISTING, PLAT_SHARE_NONE), fd, &err));
    EXPECT_EQ(err, 21u);  // EISDIR
    dir.Write("x", "1");
    EXPECT_FALSE(PlatFileOpen((dir / "x").c_str(), Spec(true, PLAT_CREATE_NEW, PLAT_SHARE_NONE), fd, &err));
    EXPECT_EQ(err, 17u);  // EEXIST
    // A final link is refused when asked not to follow it.
    // A FIFO in place of a file is refused at once, never waited on.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A plain blocking open of a FIFO for reading waits until a writer turns up. None ever does
    // here, so a regression would show as a hanging test rather than a wrong code.
    EXPECT_FALSE(PlatFileOpen((dir / "fifo").c_str(), Spec(false, PLAT_OPEN_EXISTING, PLAT_SHARE_NONE), fd, &err));
    EXPECT_EQ(err, 22u);  // EINVAL
    // Opening a FIFO for both reading and writing does not block on Linux, so this way in needs a
    // refusal of its own. Only the refusal is checked, not the code.
    EXPECT_FALSE(PlatFileOpen((dir / "fifo").c_str(), Spec(true, PLAT_CREATE_ALWAYS, PLAT_SHARE_NONE), fd, &err));
    std::filesystem::create_symlink(dir / "x", dir / "ln");
    PlatOpenSpec nf = Spec(true, PLAT_OPEN_EXISTING, PLAT_SHARE_NONE);
    // The link leads to "x", which exists and can be opened, so the failure can come only from the
    // link itself.
    nf.NoFollow = true;
    EXPECT_FALSE(PlatFileOpen((dir / "ln").c_str(), nf, fd, &err));
    EXPECT_EQ(err, 40u);  // ELOOP
}

TEST(PlatFile, ReadWriteSeekSizeTruncateAndPositionalIo)
{
    TestTempDir dir;
    std::string path = dir / "f";
    PlatFd fd;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatFileOpen(path.c_str(), Spec(true, PLAT_CREATE_ALWAYS, PLAT_SHARE_NONE), fd, &err));
    ASSERT_TRUE(PlatWriteFull(fd.Get(), "hello world", 11, &err));
    std::uint64_t pos = 0, size = 0;
    ASSERT_TRUE(PlatFileTell(fd.Get(), &pos, &err));
    EXPECT_EQ(pos, 11u);
    // Offset 6 is the "w" of "world". The positional write changes that one byte in place, and the
    // length stays 11.
    ASSERT_TRUE(PlatPwriteFull(fd.Get(), "W", 1, 6, &err));
    char buf[32] = {};
    std::size_t done = 0;
    // The buffer holds 32 bytes and the file 11, so reaching the end early counts as success and
    // done tells how much of buf is valid.
    ASSERT_TRUE(PlatPreadFull(fd.Get(), buf, sizeof buf, 0, &done, &err));
    EXPECT_EQ(std::string(buf, done), "hello World");
    ASSERT_TRUE(PlatFileTruncate(fd.Get(), 5, &err));
    ASSERT_TRUE(PlatFileSize(fd.Get(), &size, &err));
    EXPECT_EQ(size, 5u);
    // Truncating does not move the file position, which the first write left at 11, past the new
    // end at 5. Without the seek the next read would find nothing.
    ASSERT_TRUE(PlatFileSeek(fd.Get(), 0, &err));
    ASSERT_TRUE(PlatReadFull(fd.Get(), buf, sizeof buf, &done, &err));
    EXPECT_EQ(std::string(buf, done), "hello");
    ASSERT_TRUE(PlatReadFull(fd.Get(), buf, sizeof buf, &done, &err));
    EXPECT_EQ(done, 0u);  // end of file is success with nothing read
    EXPECT_TRUE(PlatFileClose(fd, &err));
    EXPECT_FALSE(fd.IsOpen());
}

TEST(PlatFile, CopyRangeCopiesAllAndStopsAtEndOfInput)
{
    TestTempDir dir;
    std::string data(300000, '\0');
    // 7 is odd, so the bytes run through all 256 values before they repeat, and a chunk that lands
    // a few bytes off makes the comparison fail.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::string src = dir.Write("src", data);
    PlatFd in, out;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatFileOpen(src.c_str(), Spec(false, PLAT_OPEN_EXISTING, PLAT_SHARE_NONE), in, &err));
    ASSERT_TRUE(PlatFileOpen((dir / "dst").c_str(), Spec(true, PLAT_CREATE_ALWAYS, PLAT_SHARE_NONE), out, &err));
    std::uint64_t done = 0;
    // Asks for 301000 bytes of a 300000 byte file. Running out of input is success, and done
    // carries the real count.
    ASSERT_TRUE(PlatCopyRange(in.Get(), out.Get(), data.size() + 1000, &done, &err));
    EXPECT_EQ(done, data.size());
    out.Reset();
    EXPECT_EQ(TestTempDir::Read(dir / "dst"), data);
}

TEST(PlatFile, SparseCopyKeepsHolesAtStartMiddleAndEnd)
{
    TestTempDir dir;
    const std::uint64_t kSize = 16u << 20;
    std::string block(8192, 'd');
    std::string src = dir / "src";
    PlatFd in, out;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatFileOpen(src.c_str(), Spec(true, PLAT_CREATE_ALWAYS, PLAT_SHARE_NONE), in, &err));
    // Holes before, between and after two runs of data.
    ASSERT_TRUE(PlatPwriteFull(in.Get(), block.data(), block.size(), 4u << 20, &err));
    ASSERT_TRUE(PlatPwriteFull(in.Get(), block.data(), block.size(), 9u << 20, &err));
    // The last data ends at 9 MiB + 8 KiB. Extending the size to 16 MiB without writing makes the
    // trailing hole, which a copy that only follows data runs would lose.
    ASSERT_TRUE(PlatFileTruncate(in.Get(), kSize, &err));
    in.Reset();
    PlatStat st;
    ASSERT_TRUE(PlatStatFollow(src.c_str(), &st, &err));
    // Without holes in the source, the allocation check below would say nothing about the copy.
    if (!PlatIsSparse(st))
        GTEST_SKIP() << "file system keeps no holes";

    ASSERT_TRUE(PlatFileOpen(src.c_str(), Spec(false, PLAT_OPEN_EXISTING, PLAT_SHARE_NONE), in, &err));
    ASSERT_TRUE(PlatFileOpen((dir / "dst").c_str(), Spec(true, PLAT_CREATE_ALWAYS, PLAT_SHARE_NONE), out, &err));
    std::uint64_t done = 0;
    ASSERT_TRUE(PlatCopyRangeSparse(in.Get(), out.Get(), kSize + 4096, &done, &err));
    EXPECT_EQ(done, kSize);  // ends at the end of the input, trailing hole included
    out.Reset();
    PlatStat copy;
    ASSERT_TRUE(PlatStatFollow((dir / "dst").c_str(), &copy, &err));
    EXPECT_EQ(copy.Size, kSize);
    // Allocation may differ a little between the two files, hence the factor of two. The source
    // holds 16 KiB of data in 16 MiB, so a copy that filled its holes would go far past it.
    EXPECT_LE(copy.Allocated, 2 * st.Allocated);
    // Holes read as zeros, so equal contents also prove that both runs of data landed at their own
    // offsets.
    EXPECT_EQ(TestTempDir::Read(dir / "dst"), TestTempDir::Read(src));
}

namespace {
// 1 when some of path's data waits for write-back (a delayed-allocation
// extent), 0 when all of it is on disk, -1 when the file system cannot tell.
int WaitsForWriteBack(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    constexpr unsigned kExtents = 32;
    // The extent array follows the header directly, so both share one buffer. The vector zeroes
    // it, which leaves fm_start at 0 and fm_flags empty. FIEMAP_FLAG_SYNC must stay unset: it
    // would flush the file first and so destroy the very state being asked about.
    std::vector<unsigned char> buf(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
    auto *map = reinterpret_cast<struct fiemap *>(buf.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = kExtents;
    int rc = ::ioctl(fd, FS_IOC_FIEMAP, map);
    ::close(fd);
    // A file system without FIEMAP support fails the ioctl, which becomes "cannot tell" and not
    // "all on disk".
    if (rc != 0)
        return -1;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
        if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_DELALLOC)
            return 1;
    return 0;
}
}  // namespace

TEST(PlatFile, SyncFileSystemsWritesOutTheTreesDataAndSkipsWhatIsNoDirectory)
{
    TestTempDir dir;
    std::string file = dir.Write("f.bin", std::string(65536, 'x'));
    // The data must be seen waiting before the sync, otherwise finding it on disk afterwards would
    // prove nothing. Both 0 and -1 therefore skip the test.
    if (WaitsForWriteBack(file) != 1)
        GTEST_SKIP() << "the file system shows no data waiting for write-back";
    std::uint32_t err = 0;
    // The same file system twice, a missing path, a file and an empty path.
    std::vector<std::string> paths{dir.Path(), dir.Path(), dir / "missing", file, ""};
    EXPECT_TRUE(PlatSyncFileSystems(paths, &err)) << err;
    EXPECT_EQ(0, WaitsForWriteBack(file));
    // An empty list has nothing to sync and counts as success.
    EXPECT_TRUE(PlatSyncFileSystems({}, &err));
}

TEST(PlatFile, TempNamesAreRecognisedAndStayWithinOneComponent)
{
    std::string t = PlatMakeTempPath("/data/dir/report.pdf");
    // The temporary name must lie in the target's own directory, because a rename replaces
    // atomically only within one file system. Searching backwards from position 0 makes this a
    // starts-with test.
    ASSERT_EQ(t.rfind("/data/dir/", 0), 0u);
    std::string name = t.substr(10);
    EXPECT_TRUE(PlatIsTempName(name.c_str()));
    EXPECT_NE(name.find("report.pdf"), std::string::npos);
    // Two calls for the same target must differ, or two writers of one file would share a
    // temporary.
    EXPECT_NE(PlatMakeTempPath("/d/x"), PlatMakeTempPath("/d/x"));
    std::string longName(255, 'a');
    std::string lt = PlatMakeTempPath("/d/" + longName);
    // 255 bytes is the Linux limit for one path component. The target's name already uses all of
    // it, so the temporary has to shorten it to make room for its own marking. The 3 takes off
    // "/d/".
    EXPECT_LE(lt.size() - 3, 255u);
    EXPECT_FALSE(PlatIsTempName("report.pdf"));
    EXPECT_FALSE(PlatIsTempName(".cbltmp"));
}

TEST(PlatFile, AtomicWriteReplacesWholeFileWithModeAndLeavesNoTemp)
{
    TestTempDir dir;
    std::string path = dir.Write("conf", "old");
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatWriteFileAtomic(path.c_str(), "new contents", 12, 0600, &err));
    EXPECT_EQ(TestTempDir::Read(path), "new contents");
    PlatStat st;
    ASSERT_TRUE(PlatLstat(path.c_str(), &st, &err));
    EXPECT_EQ(st.Mode, 0600u);
    std::vector<PlatDirEntry> all;
    ASSERT_TRUE(PlatListDir(dir.Path().c_str(), all, &err, true));
    // The one entry is "conf" itself, so the temporary was renamed over it and not left beside it.
    EXPECT_EQ(all.size(), 1u);
    // A failure (missing directory) leaves nothing behind and reports it.
    EXPECT_FALSE(PlatWriteFileAtomic((dir / "no/conf").c_str(), "x", 1, 0600, &err));
    EXPECT_EQ(err, 2u);

    std::string back;
    ASSERT_TRUE(PlatReadWholeFile(path.c_str(), back, &err));
    EXPECT_EQ(back, "new contents");
    // The file has 12 bytes and the limit is 4. The string still held the text of the previous
    // read, so finding it empty shows that a failed read clears its output.
    EXPECT_FALSE(PlatReadWholeFile(path.c_str(), back, &err, 4));
    EXPECT_EQ(err, 27u);  // EFBIG
    EXPECT_TRUE(back.empty());
}

TEST(PlatFile, UnnamedFileIsSeenOnlyOnceNamedAndReplacesWhole)
{
    TestTempDir dir;
    struct Case {
        const char *Name;
        bool Old;       // a file of the name is there before
        bool DirThere;  // a directory of the name is there before
        bool Placed, Replaced;
    } cases[] = {
        {"free name", false, false, true, false},
        {"file there", true, false, true, true},
        {"directory there", false, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = dir / c.Name;
        if (c.Old) {
            dir.Write(c.Name, "old");
        }
        if (c.DirThere) {
            // The subdirectory makes the target a directory that is not empty, and its survival is
            // checked after the refused placement.
            ASSERT_TRUE(PlatMakeDirs((path + "/inside").c_str(), 0777, nullptr));
        }
        PlatFd fd;
        std::uint32_t err = 0;
        ASSERT_TRUE(PlatCreateUnnamedFile(path, 0640, fd, &err)) << err;
        ASSERT_TRUE(PlatWriteFull(fd.Get(), "new", 3, &err));
        // Written, not yet named: the directory shows nothing new.
        std::vector<PlatDirEntry> all;
        ASSERT_TRUE(PlatListDir(dir.Path().c_str(), all, &err, true));
        // The files of earlier cases stay, so the counts before and after placing are 0 and 1,
        // then 2 and 2, then 3 and 3. A temporary name visible at this point would upset the first
        // two pairs, as placing would use it up.
        std::size_t before = all.size();
        bool replaced = false;
        EXPECT_EQ(PlatPlaceUnnamedFile(fd.Get(), path.c_str(), &replaced, &err), c.Placed);
        EXPECT_EQ(replaced, c.Replaced);
        all.clear();
        ASSERT_TRUE(PlatListDir(dir.Path().c_str(), all, &err, true));
        EXPECT_EQ(all.size(), before + (c.Placed && !c.Replaced ? 1 : 0));  // no temporary name left
        if (c.Placed) {
            EXPECT_EQ(TestTempDir::Read(path), "new");
        }
        if (c.DirThere) {
            EXPECT_TRUE(PlatIsDir((path + "/inside").c_str()));
        }
    }
}

// The "at" forms work in the directory held open: a link swapped in for it
// on its path takes nothing elsewhere, and once it is removed they fail
// with ENOENT instead of writing anywhere.
TEST(PlatFile, AtFormsActInTheDirectoryHeldWhateverItsPathLeadsTo)
{
    TestTempDir dir;
    const std::string outside = dir / "outside", held = dir / "d", moved = dir / "d.moved";
    ASSERT_TRUE(PlatMakeDirs(outside.c_str(), 0777, nullptr));
    ASSERT_TRUE(PlatMakeDirs(held.c_str(), 0777, nullptr));
    PlatFd d;
    std::uint32_t err = 0;
    ASSERT_TRUE(PlatCheckDirsBelow(dir.Path().c_str(), "d", nullptr, &err, &d)) << err;
    ASSERT_TRUE(d.IsOpen());
    // From here the descriptor d and the path "d" part ways: d still refers to the directory now
    // called "d.moved", while the path leads to "outside".
    ASSERT_EQ(std::rename(held.c_str(), moved.c_str()), 0);
    std::filesystem::create_directory_symlink(outside, held);

    for (const char *text : {"first", "second"}) {  // a free name, then one to replace
        PlatFd fd;
        ASSERT_TRUE(PlatCreateUnnamedFileAt(d.Get(), "u", 0644, fd, &err)) << err;
        ASSERT_TRUE(PlatWriteFull(fd.Get(), text, std::strlen(text), &err));
        bool replaced = false;
        ASSERT_TRUE(PlatPlaceUnnamedFileAt(fd.Get(), d.Get(), "u", &replaced, &err)) << err;
        EXPECT_EQ(replaced, std::strcmp(text, "second") == 0);
        EXPECT_EQ(TestTempDir::Read(moved + "/u"), text);
    }
    PlatFd out;
    std::string temp;
    ASSERT_TRUE(PlatCreateTempFileAt(d.Get(), "t", 0644, out, temp, &err)) << err;
    // The name comes back without a directory, since it is meant to be resolved against the same
    // descriptor by PlatRenameAt.
    EXPECT_EQ(temp.find('/'), std::string::npos);
    ASSERT_TRUE(PlatWriteFull(out.Get(), "t", 1, &err));
    ASSERT_TRUE(PlatRenameAt(d.Get(), temp.c_str(), "t", &err)) << err;
    // Times are in nanoseconds, so this is 5 seconds after the epoch, a value no freshly written
    // file would have by chance.
    ASSERT_TRUE(PlatSetTimesAt(d.Get(), "t", 5000000000LL, 5000000000LL, &err)) << err;
    ASSERT_TRUE(PlatSetMarkAt(d.Get(), "t", &err)) << err;
    const std::string mark = moved + "/" + PLAT_TEMP_PREFIX + "t" + PLAT_MARK_SUFFIX;
    EXPECT_TRUE(PlatIsFile(mark.c_str()));
    ASSERT_TRUE(PlatClearMarkAt(d.Get(), "t", &err)) << err;
    EXPECT_FALSE(PlatExists(mark.c_str()));
    PlatStat st;
    PlatFd in;
    ASSERT_TRUE(PlatFileOpenAt(d.Get(), "t", PlatOpenSpec(), in, &err, &st)) << err;
    EXPECT_EQ(st.MtimeNs, 5000000000LL);
    ASSERT_TRUE(PlatDeleteFileAt(d.Get(), "u", &err)) << err;
    EXPECT_FALSE(PlatExists((moved + "/u").c_str()));
    // A directory, and links copied, placed and given their owner and times.
    ASSERT_TRUE(PlatMakeDirAt(d.Get(), "sub", 0777, &err)) << err;
    EXPECT_TRUE(PlatIsDir((moved + "/sub").c_str()));
    EXPECT_FALSE(PlatMakeDirAt(d.Get(), "sub", 0777, &err));
    EXPECT_EQ(err, PlatErrorFromErrno(EEXIST));
    // Nothing called "far" exists, so a copy that followed the link would fail. The link's text is
    // what must be copied.
    std::filesystem::create_symlink("far", dir / "link");
    for (int round = 0; round < 2; ++round)  // a free name, then one to replace
        ASSERT_TRUE(PlatCopyLinkAt((dir / "link").c_str(), d.Get(), "l", &err)) << err;
    PlatMeta m;
    m.Bits = PLAT_META_TIMES;
    m.AtimeNs = m.MtimeNs = 7000000000LL;
    ASSERT_TRUE(PlatApplyLinkMetaAt(d.Get(), "l", m, PLAT_META_TIMES, &err)) << err;
    ASSERT_TRUE(PlatPlaceLinkAt(d.Get(), "near", "p", m, PLAT_META_TIMES, &err)) << err;
    for (const char *name : {"l", "p"}) {
        ASSERT_TRUE(PlatLstatAt(d.Get(), name, &st, &err)) << name;
        EXPECT_EQ(st.Kind, PLAT_KIND_LINK);
        EXPECT_EQ(st.MtimeNs, 7000000000LL) << name;
    }
    EXPECT_EQ(std::filesystem::read_symlink(moved + "/l"), "far");
    EXPECT_EQ(std::filesystem::read_symlink(moved + "/p"), "near");
    ASSERT_TRUE(PlatStatFollowAt(d.Get(), "sub", &st, &err));
    EXPECT_EQ(st.Kind, PLAT_KIND_DIR);
    std::vector<PlatDirEntry> there;
    ASSERT_TRUE(PlatListDir(outside.c_str(), there, &err, true));
    // Had any of the calls above gone by path, its result would have turned up here.
    EXPECT_TRUE(there.empty());

    // Removed: every creation fails, the naming of a file made before too.
    PlatFd early;
    // Made while the directory still exists, so that below only the naming step can fail.
    ASSERT_TRUE(PlatCreateUnnamedFileAt(d.Get(), "e", 0644, early, &err));
    std::filesystem::remove_all(moved);
    PlatFd fd;
    // err is cleared before each call, otherwise the 2 left by the previous failure could pass for
    // this one's.
    err = 0;
    EXPECT_FALSE(PlatCreateUnnamedFileAt(d.Get(), "n", 0644, fd, &err));
    EXPECT_EQ(err, 2u);
    err = 0;
    EXPECT_FALSE(PlatCreateTempFileAt(d.Get(), "n", 0644, fd, temp, &err));
    EXPECT_EQ(err, 2u);
    err = 0;
    EXPECT_FALSE(PlatPlaceUnnamedFileAt(early.Get(), d.Get(), "e", nullptr, &err));
    EXPECT_EQ(err, 2u);
    err = 0;
    EXPECT_FALSE(PlatMakeDirAt(d.Get(), "n", 0777, &err));
    EXPECT_EQ(err, 2u);
    err = 0;
    EXPECT_FALSE(PlatCopyLinkAt((dir / "link").c_str(), d.Get(), "n", &err));
    EXPECT_EQ(err, 2u);
    err = 0;
    EXPECT_FALSE(PlatPlaceLinkAt(d.Get(), "near", "n", m, 0, &err));
    EXPECT_EQ(err, 2u);
    there.clear();
    ASSERT_TRUE(PlatListDir(outside.c_str(), there, &err, true));
    EXPECT_TRUE(there.empty());
}

TEST(PlatErrors, NamedCodesNeverCollideWithErrno)
{
    // Some of these numbers are Linux errno values as well, so a raw errno must never be stored as
    // an error code without going through PlatErrorFromErrno.
    const std::uint32_t named[] = {107, 111, 114, 120, 123, 125, 128, 136, 137, 144, 169, 170};
    for (std::uint32_t code : named) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(PlatIsNamedError(code));
        EXPECT_STRNE(PlatErrorText(code), "");
        EXPECT_EQ(PlatErrnoFromError(code), 0);
    }
    // errno 107 (ENOTCONN) and 111 (ECONNREFUSED) move out of the way and back.
    EXPECT_EQ(PlatErrorFromErrno(107), 1107u);
    EXPECT_EQ(PlatErrorFromErrno(111), 1111u);
    EXPECT_EQ(PlatErrnoFromError(1111), 111);
    EXPECT_EQ(PlatErrorFromErrno(2), 2u);
    EXPECT_EQ(PlatErrnoFromError(2), 2);
    // The range runs well past the usual Linux errno values, so a named code added later that
    // clashes with one fails here.
    for (int e = 1; e < 200; ++e)
        EXPECT_FALSE(PlatIsNamedError(PlatErrorFromErrno(e))) << e;
    EXPECT_STREQ(PlatErrorText(1111), "Connection refused");
    EXPECT_STREQ(PlatErrorText(111), "The file cannot be opened now (in use by another process)");
}

} // namespace

namespace {

// The hook's result is taken as the errno of the write, so with it set writes fail as on a full
// disk.
int NoSpace(int, std::size_t)
{
    return 28;  // ENOSPC
}

TEST(PlatFile, InjectedWriteFaultFailsWritesAndAtomicWriteKeepsTheOldFile)
{
    TestTempDir dir;
    std::string path = dir.Write("conf", "old");
    PlatSetWriteFaultHook(&NoSpace);
    std::uint32_t err = 0;
    EXPECT_FALSE(PlatWriteFileAtomic(path.c_str(), "new", 3, 0600, &err));
    // Cleared before the ASSERT below, which leaves the test at once on failure and would let the
    // fault spill into later tests.
    PlatSetWriteFaultHook(nullptr);
    EXPECT_EQ(err, 28u);
    EXPECT_EQ(TestTempDir::Read(path), "old");
    std::vector<PlatDirEntry> all;
    ASSERT_TRUE(PlatListDir(dir.Path().c_str(), all, &err, true));
    EXPECT_EQ(all.size(), 1u);  // no temporary file left behind
}

} // namespace

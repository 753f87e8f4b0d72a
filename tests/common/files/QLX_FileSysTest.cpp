/*
 * Checks the path and file helpers, which report success as 1 and failure as 0, many of them with
 * a system or product code in the last argument. The first test works on path text alone. The
 * other two build files, directories and links in a temporary directory, then compare what the
 * helpers answer with what std::filesystem sees or with known times and modes.
 */
#include "common/files/QLX_FileSys.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "platform/PlatDir.h"
#include "platform/TestTempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(QLX_FileSys, PathPartsAndNormalising)
{
    EXPECT_STREQ(QLX_GetFileName("/a/b/c.txt"), "c.txt");
    EXPECT_STREQ(QLX_GetFileName("c.txt"), "c.txt");
    EXPECT_STREQ(QLX_GetFileName("/a/b/"), "");
    EXPECT_STREQ(QLX_GetExtension("/a.d/file.tar.gz"), "gz");
    // Only a dot inside the last name counts, and not a leading one: the dot of "/a.d" and that of
    // ".profile" start no extension.
    EXPECT_EQ(QLX_GetExtension("/a.d/file"), nullptr);
    EXPECT_EQ(QLX_GetExtension("/x/.profile"), nullptr);

    char dir[8];
    EXPECT_EQ(QLX_GetDirName("/a/b/c", dir, sizeof dir), 1);
    EXPECT_STREQ(dir, "/a/b");
    EXPECT_EQ(QLX_GetDirName("/c", dir, sizeof dir), 1);
    EXPECT_STREQ(dir, "/");
    EXPECT_EQ(QLX_GetDirName("c", dir, sizeof dir), 0);
    // The directory part needs 17 bytes with its terminator. With 8 available the call fails
    // instead of returning a cut path.
    EXPECT_EQ(QLX_GetDirName("/a/very/long/dir/c", dir, sizeof dir), 0);

    // Normalising "a/../../b" lets the first ".." cancel "a" and keeps the second, since a
    // relative path may climb. Below "/" there is nothing to climb to, so "/../x" becomes "/x".
    struct Row {
        const char *In;
        const char *Out;
    } rows[] = {
        {"/a//b/./c/", "/a/b/c"}, {"/a/b/../c", "/a/c"}, {"/../x", "/x"}, {"/", "/"},
        {"a/../../b", "../b"},    {"/Mixed/Case", "/Mixed/Case"},   {"/a\\b", "/a\\b"},
    };
    char out[64];
    for (const auto &r : rows) {
        ASSERT_EQ(QLX_NormalizePath(r.In, out, sizeof out, 0), 1) << r.In;
        EXPECT_STREQ(out, r.Out) << r.In;
    }
    EXPECT_EQ(QLX_NormalizePath("", out, sizeof out, 0), 0);
    // "/a/b" needs 5 bytes with its terminator, one more than the size given.
    EXPECT_EQ(QLX_NormalizePath("/a/b", out, 4, 0), 0);
    // The last argument set to 1 asks for an absolute result.
    ASSERT_EQ(QLX_NormalizePath("rel/x", out, sizeof out, 1), 1);
    EXPECT_EQ(out[0], '/');
    EXPECT_EQ(QLX_IsDiskRoot("//"), 1);
    EXPECT_EQ(QLX_IsDiskRoot("/tmp"), 0);

    char built[16];
    EXPECT_EQ(QLX_BuildPath("/d/", "n", built, sizeof built), 1);
    EXPECT_STREQ(built, "/d/n");
    EXPECT_EQ(QLX_BuildPath("/dddddddddd", "nnnnnnnnn", built, sizeof built), 0);
}

TEST(QLX_FileSys, ExistenceCreateDeleteMoveAndTheirCodes)
{
    TestTempDir dir;
    std::string f = dir.Write("f", "1");
    fs::create_directory(dir / "d");
    fs::create_directory_symlink(dir / "d", dir / "dlink");
    fs::create_symlink(dir / "gone", dir / "dangling");

    // Path_ follows links, so "dlink" counts as a directory and "dangling" does not exist. File
    // and Link look at the entry itself, so a link without a target still counts as a file.
    struct Row {
        std::string Path;
        int Path_, File, Link;
    } rows[] = {
        {f, 0, 1, 0},
        {dir / "d", 1, 0, 0},
        {dir / "dlink", 1, 1, 1},  // a link to a directory: a directory root, and an item to copy as a link
        {dir / "dangling", 0, 1, 1},
        {dir / "none", 0, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Path);
        EXPECT_EQ(QLX_IsPathExists(r.Path.c_str()), r.Path_);
        EXPECT_EQ(QLX_IsFileExists(r.Path.c_str()), r.File);
        EXPECT_EQ(QLX_IsLinkFile(r.Path.c_str()), r.Link);
    }

    std::uint32_t err = 0;
    // The steps build on each other. An existing directory gives 128 and a missing parent gives 2;
    // the tree call then creates "x" and "x/y", which the later move needs as its destination.
    EXPECT_EQ(QLX_CreateDirectory((dir / "d").c_str(), &err), 0);
    EXPECT_EQ(err, 128u);
    EXPECT_EQ(QLX_CreateDirectory((dir / "x/y").c_str(), &err), 0);
    EXPECT_EQ(err, 2u);
    EXPECT_EQ(QLX_CreateDirectoryTree((dir / "x/y").c_str(), 0700, &err), 1);
    EXPECT_EQ(QLX_DeleteFileEx((dir / "d").c_str(), &err), 0);  // never a directory
    EXPECT_EQ(QLX_MoveFileEx(f.c_str(), (dir / "x/y/f").c_str(), &err), 1);
    EXPECT_EQ(QLX_DeleteFileEx((dir / "x/y/f").c_str(), &err), 1);
    EXPECT_EQ(QLX_DeleteFileEx((dir / "x/y/f").c_str(), &err), 0);
    EXPECT_EQ(err, 2u);
    EXPECT_EQ(QLX_DeleteDirectory((dir / "dlink").c_str(), &err), 1);  // the link goes, not its target
    EXPECT_TRUE(fs::is_directory(dir / "d"));
    // "x" still holds "y", so success here means the contents go too.
    EXPECT_EQ(QLX_DeleteDirectoryEx((dir / "x").c_str(), 0, &err), 1);
    EXPECT_FALSE(fs::exists(dir / "x"));
    // This passes the real root of the machine running the test, so the refusal has to come before
    // any deletion starts.
    EXPECT_EQ(QLX_DeleteDirectoryEx("/", 0, &err), 0);  // the root is never removed
    EXPECT_EQ(err, 144u);

    // The link itself is copied, so its target need not exist.
    EXPECT_EQ(QLX_CopyLinkFile((dir / "dangling").c_str(), (dir / "copy").c_str(), &err), 1);
    EXPECT_EQ(fs::read_symlink(dir / "copy"), dir / "gone");

    char safe[32];
    // The leading dot and both slashes become "_", while the second dot stays.
    EXPECT_STREQ(QLX_MakeSafeFileName("../Nightly/Job", safe, sizeof safe), "_._Nightly_Job");
    EXPECT_EQ(QLX_ConnectNetworkDrive("Z:", "\\\\srv\\share", nullptr, nullptr, &err), 0);
    EXPECT_EQ(err, CBL_ERR_NOT_SUPPORTED);
}

TEST(QLX_FileSys, FileInfoAttributesAndMetadataCopy)
{
    TestTempDir dir;
    std::string f = dir.Write(".hidden", "12345");
    ::chmod(f.c_str(), 0444);
    std::uint32_t err = 0;
    PlatSetTimes(f.c_str(), 0, 951782400LL * 1000000000 + 5000000, &err);  // 2000-02-29 00:00:00.005 UTC
    tagQLX_FILE_INFO info;
    ASSERT_EQ(QLX_GetFileInfo(f.c_str(), 19, &info, &err), 1);
    EXPECT_EQ(info.Kind, QLX_KIND_FILE);
    EXPECT_EQ(info.Size, 5u);
    // Read-only follows from mode 0444 and hidden from the leading dot of the name.
    EXPECT_EQ(info.Attributes, QLX_ATTR_READONLY | QLX_ATTR_HIDDEN | QLX_ATTR_ARCHIVE);
    EXPECT_EQ(info.FileDate.Modification.Date.Month, 2);
    EXPECT_EQ(info.FileDate.Modification.Date.Day, 29);
    EXPECT_EQ(info.FileDate.Modification.Time.Millisecond, 5);
    std::uint32_t kind = 9, attrs = 0;
    std::uint64_t size = 0;
    ASSERT_EQ(QLX_GetFileProperties(dir.Path().c_str(), &kind, &attrs, &size, &err), 1);
    EXPECT_EQ(kind, QLX_KIND_DIR);
    EXPECT_TRUE(attrs & QLX_ATTR_DIRECTORY);
    EXPECT_EQ(QLX_GetFileInfo((dir / "none").c_str(), 0, &info, &err), 0);

    std::string g = dir.Write("g", "x");
    // With these two flags both the mode and the modification time reach "g". The time is compared
    // in nanoseconds, so a copy rounded to seconds would lose the 5 ms and fail.
    ASSERT_EQ(QLX_CopyFileMetaData(f.c_str(), g.c_str(), 0x1 | 0x4, &err), 1);
    tagQLX_FILE_INFO gi;
    ASSERT_EQ(QLX_GetFileInfo(g.c_str(), 0, &gi, &err), 1);
    EXPECT_EQ(gi.Mode, 0444u);
    EXPECT_EQ(gi.MtimeNs, 951782400LL * 1000000000 + 5000000);
}

} // namespace

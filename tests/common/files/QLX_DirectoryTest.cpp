/*
 * Checks directory listing against a real temporary tree, through two readers. QLX_Directory
 * splits the entries into a directory list and a file list, while QLX_Dir gives one mixed list
 * with kinds, paths and sizes. The fixture builds the same tree before each of its tests, so whole
 * name lists can be compared, order included. A last test needs no tree and takes packed date text
 * apart.
 */
#include "common/files/QLX_Directory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/files/QLX_Dir.h"
#include "common/files/QLX_FileSys.h"
#include "platform/PlatDir.h"
#include "platform/TestTempDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const tagQLX_DIR_LIST *list)
{
    std::vector<std::string> out;
    for (const tagQLX_DIR_ITEM *p = list->Head; p; p = p->Next)
        out.push_back(p->Name);
    return out;
}

// A nonzero return keeps the file, and 0 drops it. The count travels through the user pointer, so
// the test can tell how often it was asked.
int SkipBackups(const char *, const char *name, std::uint32_t, void *calls)
{
    ++*static_cast<int *>(calls);
    return std::string(name).find(".bak") == std::string::npos;
}

class Listing : public testing::Test {
protected:
    void SetUp() override
    {
        dir.Write("b.txt", "hello");
        dir.Write("A.txt", "x");
        dir.Write("c.bak", "");
        // No expected listing contains this name, even with "*" as the filter, so both readers
        // have to leave it out.
        dir.Write(".cbltmp~b.txt.01", "partial");
        fs::create_directory(dir / "sub");
        fs::create_directory(dir / "Sub2");
        fs::create_directory_symlink(dir / "sub", dir / "dirlink");
        std::uint32_t err = 0;
        // The readers are expected to report UTC; local time would break the check for hour 22 on
        // a machine in another zone.
        PlatSetTimes((dir / "b.txt").c_str(), 0, 1700000000LL * 1000000000, &err);  // 2023-11-14 22:13:20 UTC
    }
    TestTempDir dir;
};

TEST_F(Listing, ParseSplitsDirectoriesAndFilesAndKeepsLinksAsFiles)
{
    QLX_Directory d;
    std::uint32_t err = 0;
    ASSERT_EQ(d.Parse(dir.Path().c_str(), "*", 0x10, 0, &err), 1);
    // Names sort by byte value, so the capital in "Sub2" comes before "sub".
    EXPECT_EQ(Names(d.GetDirList()), (std::vector<std::string>{"Sub2", "sub"}));
    EXPECT_EQ(Names(d.GetFileList()), (std::vector<std::string>{"A.txt", "b.txt", "c.bak", "dirlink"}));
    EXPECT_EQ(d.GetParseFlags(), 0x10u);
    EXPECT_STREQ(d.GetFullPath(), dir.Path().c_str());

    tagQLX_DIR_ITEM *e = nullptr;
    ASSERT_EQ(d.GetFile("b.txt", &e), 1);
    EXPECT_EQ(e->Size, 5u);
    EXPECT_EQ(e->FileDate.Modification.Date.Year, 2023);
    EXPECT_EQ(e->FileDate.Modification.Date.Month, 11);
    EXPECT_EQ(e->FileDate.Modification.Date.Day, 14);
    EXPECT_EQ(e->FileDate.Modification.Time.Hour, 22);
    EXPECT_EQ(e->FileDate.Modification.Time.Minute, 13);
    ASSERT_EQ(d.GetFile("dirlink", &e), 1);
    EXPECT_TRUE(e->Attributes & QLX_ATTR_LINK);
    EXPECT_EQ(d.IsDirExists("sub"), 1);
    EXPECT_EQ(d.IsDirExists("SUB"), 0);  // case-sensitive
    EXPECT_EQ(d.IsFileExists("sub"), 0);
    // A failed lookup also clears the pointer, which still held the "dirlink" item here.
    EXPECT_EQ(d.GetDir("nope", &e), 0);
    EXPECT_EQ(e, nullptr);

    int calls = 0;
    d.SetFileMatchCallback(&SkipBackups, &calls);
    // Parsing again on the same object replaces the old lists; otherwise "A.txt" and "b.txt" would
    // appear twice.
    ASSERT_EQ(d.Parse(dir.Path().c_str(), "*.txt", 0, 0, &err), 1);
    EXPECT_EQ(Names(d.GetFileList()), (std::vector<std::string>{"A.txt", "b.txt"}));
    EXPECT_EQ(calls, 2);  // only files that passed the filter are asked
    // The "*.txt" filter applies to files only, so both directories stay listed.
    EXPECT_EQ(d.GetDirList()->Count, 2u);

    EXPECT_EQ(d.Parse((dir / "missing").c_str(), "*", 0, 0, &err), 0);
    EXPECT_EQ(err, 2u);
    EXPECT_EQ(d.GetFileList()->Head, nullptr);
}

TEST_F(Listing, DirWalkGivesKindsPathsAndSizes)
{
    QLX_Dir walk(dir.Path().c_str(), "*", 1, 2, 4);
    ASSERT_EQ(walk.IsValid(), 1u);
    std::vector<std::string> names;
    for (auto *item = walk.GetHead(); item; item = item->GetNext()) {
        QLX_DirEntry *e = item->GetItem();
        names.push_back(e->GetName());
        EXPECT_EQ(std::string(e->GetFullPath()), dir / e->GetName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "Sub2", "b.txt", "c.bak", "dirlink", "sub"}));
    QLX_DirEntry *b = nullptr;
    ASSERT_EQ(walk.GetItem("b.txt", &b), 1);
    EXPECT_EQ(b->GetKind(), 0u);
    EXPECT_EQ(b->GetSize(), 5u);
    EXPECT_EQ(b->GetYear(), 2023);
    EXPECT_EQ(b->GetSecond(), 20);
    QLX_DirEntry *l = nullptr;
    ASSERT_EQ(walk.GetItem("dirlink", &l), 1);
    EXPECT_EQ(l->GetKind(), 2u);
    // 5 bytes of b.txt and 1 of A.txt; the directories and the link add nothing.
    EXPECT_EQ(walk.GetSize(), 6);

    QLX_Dir missing((dir / "missing").c_str(), "*", 0, 2, 0);
    EXPECT_EQ(missing.IsValid(), 0u);
    EXPECT_EQ(missing.Count(), 0u);
}

TEST(QLX_Directory, GetDateTimeValueTakesPackedTextApartFromTheRight)
{
    char text[] = "20260315";
    // Reads the number from the offset to the end, then cuts the text there. Fields must therefore
    // be taken from right to left, out of a writable array.
    EXPECT_EQ(QLX_Directory::GetDateTimeValue(text, 6), 15);
    EXPECT_STREQ(text, "202603");
    EXPECT_EQ(QLX_Directory::GetDateTimeValue(text, 4), 3);
    EXPECT_EQ(QLX_Directory::GetDateTimeValue(text, 0), 2026);
    EXPECT_STREQ(text, "");
}

} // namespace

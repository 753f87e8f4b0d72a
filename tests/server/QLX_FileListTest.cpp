/*
 * Checks the time arithmetic, the wildcard matching and the directory listing that log rotation
 * style clean-up needs. The listing test works on real files in a temporary directory: Update
 * fills the list, Sort orders it, entries to keep are taken off the head, and DeleteFiles removes
 * from disk what is still listed. That order matters, since an entry left in the list is a file
 * lost.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "server/QLX_FileList.h"

namespace {

namespace fs = std::filesystem;

TEST(QLX_FileList, CalcAbsTime)
{
    // Months and days count from 1 and are added whole.
    EXPECT_EQ(QLX_FileList::CalcAbsTime(1980, 1, 1, 0, 0, 0), 2592000 + 86400);
    // One year of 365 days, one month of 30 days, one day, and 3600 + 60 + 1 seconds.
    EXPECT_EQ(QLX_FileList::CalcAbsTime(1981, 1, 1, 1, 1, 1), 31536000LL + 2592000 + 86400 + 3661);
    // The sum is 2178316799, more than a signed 32-bit value holds, so the result has to be 64
    // bits wide.
    EXPECT_EQ(QLX_FileList::CalcAbsTime(2048, 12, 31, 23, 59, 59),
              68LL * 31536000 + 12 * 2592000 + 31 * 86400 + 86399);
}

TEST(QLX_FileList, MatchPattern)
{
    // "*" also matches nothing, while "?" needs exactly one character.
    const struct {
        const char *Pattern, *Name;
        int Match;
    } rows[] = {
        {"A Log*.txt", "A Log 2026-01-01.txt", 1}, {"A Log*.txt", "A Log.txt", 1},
        {"A Log*.txt", "A Log 1.txt.bak", 0},      {"A Log*.txt", "AB Log 1.txt", 0},
        {"a?c", "abc", 1},                         {"a?c", "ac", 0},
        {"*", "", 1},                              {"*x*y", "axbxcy", 1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(QLX_FileList::MatchPattern(r.Pattern, r.Name), r.Match) << r.Pattern << " / " << r.Name;
}

TEST(QLX_FileList, ListsSortsAndDeletesOnlyMatchingFiles)
{
    auto dir = fs::temp_directory_path() / ("cbl-fl-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "x.txt");  // a directory that matches the pattern
    auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 5; ++i) {
        auto p = dir / ("f" + std::to_string(i) + ".txt");
        std::ofstream(p) << i;
        // f0 is the newest and f4 is four hours old.
        fs::last_write_time(p, now - std::chrono::hours(i));
    }
    std::ofstream(dir / "other.log") << "keep";
    fs::create_symlink(dir / "f0.txt", dir / "link.txt");

    QLX_FileList list;
    ASSERT_EQ(list.Update(dir.c_str(), "*.txt"), 1);
    EXPECT_EQ(list.Count(), 5u) << "only regular files, no directory, no link";
    ASSERT_EQ(list.Sort(QLX_FILE_SORT_MTIME, 1), 1);
    EXPECT_EQ(list.GetHead()->GetItem()->Name, "f0.txt") << "newest first";
    EXPECT_EQ(list.GetTail()->GetItem()->Name, "f4.txt");
    // Takes f0 and f1 off the list but not off the disk, so f2 to f4 are left for DeleteFiles.
    list.RemoveFilesFromHead(2);
    EXPECT_EQ(list.DeleteFiles(), 1);
    EXPECT_TRUE(fs::exists(dir / "f0.txt"));
    EXPECT_TRUE(fs::exists(dir / "f1.txt"));
    EXPECT_FALSE(fs::exists(dir / "f2.txt"));
    EXPECT_FALSE(fs::exists(dir / "f4.txt"));
    EXPECT_TRUE(fs::exists(dir / "other.log"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));

    EXPECT_EQ(list.Update((dir / "missing").c_str(), "*"), 0);
    fs::remove_all(dir);
}

} // namespace

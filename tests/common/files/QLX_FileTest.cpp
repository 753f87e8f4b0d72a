#include "common/files/QLX_File.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "platform/PlatErrors.h"
#include "platform/TestTempDir.h"

namespace {

TEST(QLX_File, PositionsBeyond4GiBSplitIntoHighAndLow)
{
    TestTempDir dir;
    QLX_File f;
    std::uint32_t err = 0;
    ASSERT_EQ(f.Open((dir / "sparse").c_str(), 20, &err), 1);
    const std::uint64_t pos = (std::uint64_t(1) << 32) + 5;
    ASSERT_EQ(f.Seek(pos), 1);
    std::uint32_t high = 0, low = 0;
    ASSERT_EQ(f.GetCurrentPos(&high, &low), 1);
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(low, 5u);
    EXPECT_EQ(f.SetPos((std::uint64_t(1) << 32) + 2), 1);
    EXPECT_EQ(f.GetPos(), 4294967298u);
    EXPECT_EQ(f.GetPosHigh(), 1u);
    ASSERT_EQ(f.Write("x", 1, nullptr, &err), 1);
    std::uint64_t size = 0;
    ASSERT_EQ(f.GetFileSize(&size, &err), 1);
    EXPECT_EQ(size, 4294967299u);
    ASSERT_EQ(f.Close(), 1);
    // Without an open file the position cannot be told.
    EXPECT_EQ(f.GetPos(), 4294967295u);
    EXPECT_EQ(f.GetPosHigh(), 4294967295u);
}

TEST(QLX_File, OpenFlagsOfTheSystem)
{
    TestTempDir dir;
    std::string path = dir.Write("f", "0123456789");
    std::uint32_t err = 0;

    QLX_File missing;
    EXPECT_EQ(missing.Open((dir / "nope").c_str(), 10, &err), 0);
    EXPECT_EQ(missing.GetOpenFlags(), 10u);  // stored even when the open fails
    EXPECT_EQ(err, 2u);

    // 274 (exclusive) against the engine's shared source read 1546, and back.
    {
        QLX_File locked, reader;
        ASSERT_EQ(locked.Open(path.c_str(), 274, &err), 1);
        EXPECT_EQ(reader.Open(path.c_str(), 1546, &err), 0);
        EXPECT_EQ(err, 111u);
        QLX_File other;
        EXPECT_EQ(other.Open(path.c_str(), 276, &err), 0);  // would truncate: refused first
        EXPECT_EQ(err, 111u);
    }
    EXPECT_EQ(TestTempDir::Read(path), "0123456789");
    {
        QLX_File a, b;
        ASSERT_EQ(a.Open(path.c_str(), 1546, &err), 1);
        EXPECT_EQ(b.Open(path.c_str(), 1546, &err), 1);  // shared readers coexist
        char buf[4];
        std::uint32_t done = 0;
        EXPECT_EQ(b.Write("x", 1, &done, &err), 0);  // opened for reading only
        ASSERT_EQ(a.Read(buf, 4, &done, &err), 1);
        EXPECT_EQ(std::string(buf, done), "0123");
    }
    // 1690 reads and writes the existing destination in place.
    {
        QLX_File f;
        ASSERT_EQ(f.Open(path.c_str(), 0x69A, &err), 1);
        ASSERT_EQ(f.Seek(0, 2), 1);
        ASSERT_EQ(f.Write("AB", 2, nullptr, &err), 1);
        ASSERT_EQ(f.SetFileSize(6, &err), 1);
    }
    EXPECT_EQ(TestTempDir::Read(path), "01AB45");
    // 1684 and 1690 never write through a link.
    std::filesystem::create_symlink(path, dir / "link");
    for (std::uint32_t flags : {0x694u, 0x69Au}) {
        QLX_File f;
        EXPECT_EQ(f.Open((dir / "link").c_str(), flags, &err), 0) << flags;
    }
    EXPECT_EQ(TestTempDir::Read(path), "01AB45");
    // 20 replaces; 18 needs the file.
    {
        QLX_File f;
        ASSERT_EQ(f.Open(path.c_str(), 20, &err), 1);
        EXPECT_EQ(f.WriteStringEx("%s=%d\n", "n", 5), 1);
        EXPECT_EQ(f.WriteString("line two\r\n"), 1);
        EXPECT_EQ(f.GetHardLinks(), 1u);
        QLX_File g;
        EXPECT_EQ(g.Open((dir / "nope").c_str(), 18, &err), 0);
    }
    QLX_File r;
    ASSERT_EQ(r.Open(path.c_str(), 10, &err), 1);
    char line[6];
    ASSERT_EQ(r.ReadString(line, sizeof line, &err), 1);
    EXPECT_STREQ(line, "n=5");
    ASSERT_EQ(r.ReadString(line, sizeof line, &err), 1);
    EXPECT_STREQ(line, "line ");  // cut at the buffer, the rest follows
    ASSERT_EQ(r.ReadString(line, sizeof line, &err), 1);
    EXPECT_STREQ(line, "two");
    EXPECT_EQ(r.IsEof(), 1);
    EXPECT_EQ(r.ReadString(line, sizeof line, &err), 0);

    // A CR LF that starts exactly where the buffer ends still ends that line.
    std::string crlf = dir.Write("crlf", "abcde\r\nfghij\rk\n");
    QLX_File e;
    ASSERT_EQ(e.Open(crlf.c_str(), 10, &err), 1);
    ASSERT_EQ(e.ReadString(line, sizeof line, &err), 1);
    EXPECT_STREQ(line, "abcde");
    ASSERT_EQ(e.ReadString(line, sizeof line, &err), 1);
    EXPECT_STREQ(line, "fghij");
    ASSERT_EQ(e.ReadString(line, sizeof line, &err), 1);
    EXPECT_STREQ(line, "\rk");  // a lone CR is text
    EXPECT_EQ(e.ReadString(line, sizeof line, &err), 0);
}

} // namespace

// A file being received: only whole blocks count, and the commit touches
// the file it wrote, never what its temporary name points to later.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/net/QLX_NetRecvFile.h"
#include "common/net/QLX_NetTransport.h"

namespace {

// Gives a test a directory of its own under /tmp and removes it with all it holds on destruction,
// so one table row never sees files of the row before.
class RecvDir {
public:
    RecvDir()
    {
        // mkdtemp writes the generated name over the X's, so this must be a writable array and not
        // a string literal.
        char name[] = "/tmp/cbl_recvfile_XXXXXX";
        m_Path = mkdtemp(name) ? name : "";
    }
    ~RecvDir() { std::system(("rm -rf '" + m_Path + "'").c_str()); }
    std::string Path(const char *name) const { return m_Path + "/" + name; }
    // The one temporary file of a receive in progress.
    std::string TempName() const
    {
        // Found by elimination: whatever is not "victim" or "final" counts as the temporary file.
        // A test that puts another name into the directory must add it to this list. The result is
        // empty when nothing else is there or the directory cannot be opened.
        std::string found;
        DIR *d = opendir(m_Path.c_str());
        while (dirent *e = d ? readdir(d) : nullptr) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != "victim" && n != "final")
                found = m_Path + "/" + n;
        }
        if (d)
            closedir(d);
        return found;
    }

private:
    std::string m_Path;
};

// Uses lstat, so a link reports its own mode and not its target's. The failure value cannot equal
// a real result, which is at most 07777.
std::uint32_t ModeOf(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}

// A file that cannot be opened gives the same empty string as an empty file.
std::string Content(const std::string &path)
{
    std::string out;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

void WriteText(const std::string &path, const std::string &text, mode_t mode)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // Set explicitly because the mode of a file made by fopen depends on the umask.
    chmod(path.c_str(), mode);
}

} // namespace

TEST(QLX_NetRecvFile, OnlyWholeAlignedBlocksCompleteAFile)
{
    constexpr std::uint64_t B = QLX_NET_BLOCK_SIZE;
    const std::vector<std::uint8_t> block(B, 'x');
    struct Piece {
        std::uint64_t off;
        std::size_t len;
        bool accepted;
    };
    // A piece is accepted when it starts at a multiple of B and is as long as a block or, for the
    // last one, the rest of the file. With size B + 5, the piece at B must have 5 bytes. The piece
    // {B + 1, B - 1} ends exactly at 2 * B, yet is refused for its start.
    struct {
        const char *what;
        std::uint64_t size;
        std::vector<Piece> pieces;
        bool commits;
    } rows[] = {
        {"two whole blocks", 2 * B, {{0, B, true}, {B, B, true}}, true},
        {"a short last block", B + 5, {{0, B, true}, {B, 5, true}}, true},
        {"a resent block counts once", 2 * B, {{0, B, true}, {0, B, true}}, false},
        {"overlapping pieces", 2 * B, {{0, B, true}, {1, B - 1, false}}, false},
        {"an unaligned piece", 2 * B, {{0, B, true}, {B + 1, B - 1, false}}, false},
        {"a short piece in the middle", 2 * B, {{0, B - 1, false}, {B, B, true}}, false},
        {"a piece past the end", B + 5, {{0, B, true}, {B, B, false}}, false},
        {"small file in one piece", 100, {{0, 100, true}}, true},
        {"small file, too short", 100, {{0, 99, false}}, false},
    };
    for (auto &r : rows) {
        // Both ways of writing must follow the same rules.
        for (bool owned : {false, true}) {
            RecvDir dir;
            std::string final = dir.Path("final");
            WriteText(final, "old content", 0644);
            QLX_NetRecvFile f;
            std::uint32_t code = 0;
            ASSERT_EQ(1, f.Create(final.c_str(), r.size, &code)) << r.what;
            for (const Piece &p : r.pieces) {
                int ok;
                if (owned) {
                    // WriteOwned gets a modifiable vector, so each piece is a fresh copy and the
                    // shared block stays intact for later rows.
                    std::vector<std::uint8_t> data(block.begin(), block.begin() + static_cast<long>(p.len));
                    ok = f.WriteOwned(&data, p.off, &code);
                } else {
                    ok = f.Write(block.data(), p.len, p.off, &code);
                }
                // A refused piece does not end the row: later pieces are still written, and Commit
                // must still notice the gap.
                EXPECT_EQ(p.accepted ? 1 : 0, ok) << r.what << " at " << p.off;
            }
            EXPECT_EQ(r.commits ? 1 : 0, f.Commit(1000000000, 0644, false, &code)) << r.what;
            if (r.commits)
                EXPECT_EQ(r.size, Content(final).size()) << r.what;
            else
                EXPECT_EQ("old content", Content(final)) << r.what << ": the old file stays";
        }
    }
}

TEST(QLX_NetRecvFile, CommitDropsSetIdBitsAndKeepsTheRestOfTheMode)
{
    struct {
        // Only the 06000 bits go: 06755 becomes 0755, while the sticky bit in 01777 stays.
        std::uint32_t sent, want;
    } rows[] = {{06755, 0755}, {04700, 0700}, {02640, 0640}, {01777, 01777}, {0600, 0600}};
    for (auto &r : rows) {
        RecvDir dir;
        std::string final = dir.Path("final");
        QLX_NetRecvFile f;
        std::uint32_t code = 0;
        ASSERT_EQ(1, f.Create(final.c_str(), 3, &code));
        ASSERT_EQ(1, f.Write("abc", 3, 0, &code));
        ASSERT_EQ(1, f.Commit(1500000000123456789LL, r.sent, true, &code));
        EXPECT_EQ(r.want, ModeOf(final)) << std::oct << r.sent;
        struct stat st {};
        ASSERT_EQ(0, stat(final.c_str(), &st));
        // The time is given in nanoseconds and must survive in full: 1500000000 seconds and
        // 123456789 nanoseconds.
        EXPECT_EQ(1500000000, st.st_mtim.tv_sec);
        EXPECT_EQ(123456789, st.st_mtim.tv_nsec);
    }
}

TEST(QLX_NetRecvFile, TemporaryNameSwappedForALinkChangesNotItsTarget)
{
    RecvDir dir;
    std::string final = dir.Path("final");
    std::string victim = dir.Path("victim");
    WriteText(victim, "secret", 0600);
    QLX_NetRecvFile f;
    std::uint32_t code = 0;
    ASSERT_EQ(1, f.Create(final.c_str(), 3, &code));
    ASSERT_EQ(1, f.Write("abc", 3, 0, &code));
    // A local user swaps the temporary file for a link to another file.
    std::string temp = dir.TempName();
    // Without a name found here, nothing would be swapped and the checks below would prove
    // nothing.
    ASSERT_FALSE(temp.empty());
    ASSERT_EQ(0, unlink(temp.c_str()));
    ASSERT_EQ(0, symlink(victim.c_str(), temp.c_str()));
    // The result is not checked, as only the victim's state matters. The mode 0777 differs from
    // its 0600, so a change made through the link would show.
    f.Commit(1000000000, 0777, true, &code);
    EXPECT_EQ(0600u, ModeOf(victim));
    EXPECT_EQ("secret", Content(victim));
    struct stat st {};
    ASSERT_EQ(0, stat(victim.c_str(), &st));
    EXPECT_NE(1000000000, st.st_mtim.tv_sec);
}

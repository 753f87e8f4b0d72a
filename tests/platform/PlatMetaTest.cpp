#include "platform/PlatMeta.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFd.h"
#include "platform/TestTempDir.h"

namespace fs = std::filesystem;

namespace {

int Sh(const std::string &command) { return std::system(command.c_str()); }

// Every attribute of path as getfattr shows it (name="value" lines), links not followed.
std::set<std::string> Attrs(const std::string &path)
{
    std::set<std::string> out;
    FILE *p = ::popen(("getfattr -h -d -m - --absolute-names -- '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char line[4096];
    while (std::fgets(line, sizeof(line), p)) {
        std::string l(line);
        while (!l.empty() && l.back() == '\n')
            l.pop_back();
        if (!l.empty() && l[0] != '#')
            out.insert(l);
    }
    ::pclose(p);
    return out;
}

std::set<std::string> Copied(const std::set<std::string> &all)
{
    std::set<std::string> out;
    for (const auto &a : all)
        if (a.rfind("user.", 0) == 0 || a.rfind("trusted.", 0) == 0)
            out.insert(a);
    return out;
}

bool CopyByPath(const std::string &src, const std::string &dst, std::uint32_t *err)
{
    return PlatCopyMeta(src.c_str(), dst.c_str(), PLAT_META_XATTR, err);
}

// As a received record is applied: read into values, set by descriptor.
bool CopyByRecord(const std::string &src, const std::string &dst, std::uint32_t *err)
{
    PlatMeta m;
    int fd = -1;
    bool isLink = false;
    if (!PlatReadMeta(src.c_str(), PLAT_META_XATTR, &m, err) || !PlatOpenForMeta(dst.c_str(), &fd, &isLink, err))
        return false;
    PlatFd hold(fd);
    return PlatApplyMetaFd(fd, m, PLAT_META_XATTR, 07777, err);
}

// Attributes the source no longer has leave the destination on the next
// copy; ACLs and the destination's own security labels stay.
TEST(PlatMeta, AttributesRemovedAtTheSourceLeaveTheDestination)
{
    TestTempDir probe;
    std::string p = probe.Write("p", "");
    if (Sh("setfattr -n user.probe -v 1 '" + p + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "no user extended attributes here";
    const bool root = ::geteuid() == 0;
    // Version 2 file capability granting cap_net_bind_service.
    const std::string capability = "0x0000000200040000000000000000000000000000";
    struct Row {
        const char *Name;
        bool Dir;
        bool (*Copy)(const std::string &, const std::string &, std::uint32_t *);
    } rows[] = {
        {"file by path", false, CopyByPath},
        {"directory by path", true, CopyByPath},
        {"file by record", false, CopyByRecord},
        {"directory by record", true, CopyByRecord},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Name);
        TestTempDir dir;
        std::string src = dir / "src", dst = dir / "dst";
        if (r.Dir) {
            fs::create_directory(src);
            fs::create_directory(dst);
        } else {
            dir.Write("src", "s");
            dir.Write("dst", "d");
        }
        std::string set = "setfattr -n user.a -v 1 '" + src + "' && setfattr -n user.b -v 2 '" + src + "'";
        if (root)
            set += " && setfattr -n trusted.t -v 3 '" + src + "'";
        ASSERT_EQ(Sh(set), 0);
        std::uint32_t err = 0;
        ASSERT_TRUE(r.Copy(src, dst, &err)) << PlatErrorText(err);
        EXPECT_EQ(Copied(Attrs(dst)), Copied(Attrs(src)));
        EXPECT_EQ(Copied(Attrs(dst)).size(), root ? 3u : 2u);

        ASSERT_EQ(Sh("setfattr -x user.b '" + src + "'" + (root ? " && setfattr -x trusted.t '" + src + "'" : "")), 0);
        // Not the copy's to remove: an ACL and a label of the destination's system.
        ASSERT_EQ(Sh("setfacl -m u:nobody:r '" + dst + "'"), 0);
        std::set<std::string> kept;
        for (const auto &a : Attrs(dst))
            if (a.rfind("system.", 0) == 0)
                kept.insert(a);
        if (root) {
            ASSERT_EQ(Sh("setfattr -n security.cbltest -v label '" + dst + "'"), 0);
            kept.insert("security.cbltest=\"label\"");
            // A stale capability grants what the source no longer grants.
            if (!r.Dir) {
                ASSERT_EQ(Sh("setfattr -n security.capability -v " + capability + " '" + dst + "'"), 0);
            }
        }
        ASSERT_TRUE(r.Copy(src, dst, &err)) << PlatErrorText(err);
        std::set<std::string> expect = kept;
        expect.insert("user.a=\"1\"");
        EXPECT_EQ(Attrs(dst), expect);
        // Nothing left to remove: a further copy changes nothing.
        ASSERT_TRUE(r.Copy(src, dst, &err)) << PlatErrorText(err);
        EXPECT_EQ(Attrs(dst), expect);
    }
}

} // namespace

// The metadata copy with an item below a root, either way: the item itself
// (a file of mode 000 too, a link as the link), never one reached through
// a link among its directories, which is refused and left as it was, as is
// the item at path.
TEST(PlatMeta, CopyMetaBelowFollowsNoLinkBelowTheRoot)
{
    TestTempDir outside, dir;
    fs::create_directories(outside / "v/b");
    fs::create_directories(dir / "t/a/b");
    fs::create_directory_symlink(outside / "v", dir / "t/lnk");
    const std::string here = dir.Write("here", "h"), far = outside.Write("v/b/f", "o");
    dir.Write("t/a/b/f", "f");
    fs::create_symlink("here", dir / "t/a/b/l");
    fs::create_symlink("here", dir / "link");
    const struct {
        const char *Rel;
        bool ToBelow;
        unsigned BelowMode;  // before the copy
        int Errno;           // 0: copied
    } cases[] = {
        {"a/b/f", true, 0644, 0},
        {"a/b/f", false, 0600, 0},
        {"a/b/f", true, 0, 0},   // no read right: reached all the same
        {"a/b/f", false, 0, 0},
        {"lnk/b/f", true, 0604, ELOOP},
        {"lnk/b/f", false, 0604, ELOOP},
        {"a/b/missing", true, 0, ENOENT},
        {"a/b/l", true, 0, 0},   // a link: only its owner, nothing followed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Rel) + (c.ToBelow ? " to below" : " back"));
        const bool isLink = std::string(c.Rel) == "a/b/l";
        const std::string path = isLink ? dir / "link" : here, below = dir / ("t/" + std::string(c.Rel));
        ASSERT_EQ(::chmod(here.c_str(), 0640), 0);
        ASSERT_EQ(::chmod(far.c_str(), 0604), 0);
        if (!isLink && c.Errno != ENOENT) {
            ASSERT_EQ(::chmod(below.c_str(), c.BelowMode), 0);
        }
        std::uint32_t err = 0;
        bool ok = PlatCopyMetaBelow(path.c_str(), (dir / "t").c_str(), c.Rel, c.ToBelow, PLAT_META_MODE | PLAT_META_OWNER,
                                    &err);
        EXPECT_EQ(ok, c.Errno == 0);
        EXPECT_EQ(err, c.Errno ? PlatErrorFromErrno(c.Errno) : 0u);
        struct stat h, f;
        ASSERT_EQ(::stat(here.c_str(), &h), 0);
        ASSERT_EQ(::stat(far.c_str(), &f), 0);
        EXPECT_EQ(f.st_mode & 07777, 0604u);
        const unsigned want = c.Errno || c.ToBelow || isLink ? 0640u : c.BelowMode;
        EXPECT_EQ(h.st_mode & 07777, want);
        struct stat b;
        if (c.Errno == 0 && !isLink && ::lstat(below.c_str(), &b) == 0) {
            EXPECT_EQ(b.st_mode & 07777, c.ToBelow ? 0640u : c.BelowMode);
        }
    }
}

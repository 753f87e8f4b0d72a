#include "platform/PlatMeta.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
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

/*
 * Checks the two mappings between a source tree and a destination tree, which work on path text
 * alone. QLX_RerootToDest gets the source root only as a length, while QLX_RerootToSource gets
 * both roots as text and refuses paths outside the destination tree. Both write into the caller's
 * buffer and return 0 if the result does not fit.
 */
#include "common/files/QLX_PathReroot.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(QLX_PathReroot, ToDestPutsThePartBelowTheSourceRootBelowTheDestRoot)
{
    struct Case {
        const char *path;
        const char *sourceRoot;  // its length is the root length
        const char *destRoot;
        const char *expected;
    } cases[] = {
        {"/src/a/b.txt", "/src", "/dst", "/dst/a/b.txt"},
        {"/src/a", "/src/", "/dst", "/dst/a"},          // root length past the '/'
        {"/src/a", "/src", "/dst///", "/dst/a"},        // trailing '/' of the root dropped
        {"/src", "/src", "/dst/", "/dst"},              // the root itself
        {"/s", "/src", "/dst", "/dst"},                 // shorter than the root length
        {"/src/a", "/src", "/", "/a"},                  // "/" as the destination
        {"/a/b", "/", "/dst", "/dst/a/b"},              // "/" as the source
        {"/src/dir\\x", "/src", "/d", "/d/dir\\x"},     // a '\' in a name stays
    };
    for (const Case &c : cases) {
        char out[64];
        // With "/src/a", length 4 leaves "/a" and length 5 leaves "a"; both have to join to
        // "/dst/a" with exactly one slash between.
        ASSERT_EQ(1, QLX_RerootToDest(c.path, (std::uint32_t)std::strlen(c.sourceRoot), c.destRoot, out,
                                      sizeof out))
            << c.path;
        EXPECT_STREQ(c.expected, out) << c.path << " -> " << c.destRoot;
    }
}

TEST(QLX_PathReroot, ToSourceRefusesPathsOutsideTheDestTree)
{
    // A match of the root must end at a slash or at the end of the path, so "/dst2/a" is not below
    // "/dst". An empty or null root is refused too, whereas "/" is a valid root on either side.
    struct Case {
        const char *sourceRoot;
        const char *destRoot;
        const char *destPath;
        const char *expected;  // null: refused
    } cases[] = {
        {"/src", "/dst", "/dst/a/b", "/src/a/b"},
        {"/src/", "/dst/", "/dst", "/src"},
        {"/src", "/", "/a", "/src/a"},
        {"/", "/dst", "/dst/a", "/a"},
        {"/src", "/dst", "/dst2/a", nullptr},   // a sibling that only starts like the root
        {"/src", "/dst", "/ds", nullptr},
        {"/src", "/dst", "/other", nullptr},
        {"", "/dst", "/dst/a", nullptr},
        {"/src", "", "/dst/a", nullptr},
        {nullptr, "/dst", "/dst/a", nullptr},
        {"/src", nullptr, "/dst/a", nullptr},
    };
    for (const Case &c : cases) {
        char out[64] = "unchanged";
        int ok = QLX_RerootToSource(c.sourceRoot, c.destRoot, c.destPath, out, sizeof out);
        if (c.expected) {
            ASSERT_EQ(1, ok) << c.destPath;
            EXPECT_STREQ(c.expected, out) << c.destPath;
        } else {
            // Streaming a null char pointer is undefined, hence the replacement text.
            EXPECT_EQ(0, ok) << c.destPath << " under " << (c.destRoot ? c.destRoot : "(null)");
        }
    }
}

TEST(QLX_PathReroot, ResultsThatDoNotFitFailAndBothWaysMeet)
{
    char out[9];  // "/dst/abc" and its terminator exactly
    EXPECT_EQ(1, QLX_RerootToDest("/src/abc", 4, "/dst", out, sizeof out));
    EXPECT_STREQ("/dst/abc", out);
    // One character more needs 10 bytes, so the call fails instead of cutting the name.
    EXPECT_EQ(0, QLX_RerootToDest("/src/abcd", 4, "/dst", out, sizeof out));
    EXPECT_EQ(0, QLX_RerootToSource("/src", "/dst", "/dst/abcd", out, sizeof out));

    char back[64];
    // Slashes at the end of both roots must not double up in the result.
    ASSERT_EQ(1, QLX_RerootToSource("/src/", "/dst/", "/dst/abc", back, sizeof back));
    EXPECT_STREQ("/src/abc", back);
}

} // namespace

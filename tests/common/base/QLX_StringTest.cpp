/*
 * Pins the exact results of the string helpers: splitting into tokens, ASCII case changes, bounded
 * copies, shortened names and the check of file names. Non-ASCII text is written as UTF-8 byte
 * escapes, so the expected bytes do not depend on the source encoding.
 */
#include "common/base/QLX_String.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Calls QLX_GetToken until it returns 0 with pos unmoved or at the end of the text. A 0 with pos
// moved and text left means the token did not fit, which is noted as <refused> before going on.
// size must not exceed the 256 bytes of the local buffer.
std::vector<std::string> Tokens(const char *text, const char *seps, std::size_t size = 256)
{
    std::vector<std::string> out;
    char token[256];
    std::uint32_t pos = 0;
    // The bound ends the loop even if pos never settles.
    for (int guard = 0; guard < 50; ++guard) {
        std::uint32_t before = pos;
        if (QLX_GetToken(text, &pos, token, seps, size))
            out.push_back(token);
        else if (pos == before || !text[pos])
            break;
        else
            out.push_back("<refused>");
    }
    return out;
}

TEST(QLX_String, GetTokenSplitsSkipsEmptyPiecesAndRefusesOverlongTokens)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Tokens("host:9152", ":"), (V{"host", "9152"}));
    EXPECT_EQ(Tokens(":9152", ":"), (V{"9152"}));
    EXPECT_EQ(Tokens("2026//07/", "/"), (V{"2026", "07"}));
    EXPECT_EQ(Tokens("  a, b;c  ", nullptr), (V{"a", "b", "c"}));
    EXPECT_EQ(Tokens("", ";"), V{});
    // Size 6 holds five characters and the terminator, so "short" just fits.
    EXPECT_EQ(Tokens("short;waytoolong;ok", ";", 6), (V{"short", "<refused>", "ok"}));

    char token[16];
    std::uint32_t pos = 0;
    EXPECT_EQ(QLX_GetToken("page?sid=1", &pos, token, '?'), 1);
    EXPECT_STREQ(token, "page");
    // "page" takes offsets 0 to 3 and '?' is at 4, so the next call would start behind it.
    EXPECT_EQ(pos, 5u);
    pos = 2;
    EXPECT_EQ(QLX_GetToken("//server/share", &pos, token, "\\/"), 1);
    EXPECT_STREQ(token, "server");
}

TEST(QLX_String, CaseCopiesShortNamesAndNameValidation)
{
    char t[] = "MiXed-\xC3\x89t\xC3\xA9";
    EXPECT_STREQ(QLX_StrToLower(t), "mixed-\xC3\x89t\xC3\xA9");  // only ASCII letters change
    EXPECT_STREQ(QLX_StrToUpper(t), "MIXED-\xC3\x89T\xC3\xA9");
    char up[5];
    // Five bytes take four characters and the terminator; the rest is cut.
    EXPECT_STREQ(QLX_StrCopyToUpper(up, "abcdef", sizeof up), "ABCD");
    char small[4];
    EXPECT_EQ(QLX_StrCopy(small, "abc", sizeof small), 1);
    EXPECT_EQ(QLX_StrCopy(small, "abcd", sizeof small), 0);
    EXPECT_STREQ(small, "abc");

    char out[64];
    EXPECT_STREQ(QLX_BuildShortName("Nightly", 32, out, sizeof out), "Nightly");
    // The limit includes the dots: seven characters, the last a space, plus three make 10.
    EXPECT_STREQ(QLX_BuildShortName("A very long command name indeed", 10, out, sizeof out), "A very ...");
    // The limit counts characters, not bytes: one two-byte letter and three dots are 4 characters
    // in 5 bytes.
    EXPECT_STREQ(QLX_BuildShortName("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, out, sizeof out), "\xC3\xA9...");

    struct Row {
        const char *Name;
        int Ok;
    } rows[] = {{"Nightly Backup", 1}, {"a/b", 0}, {"a\\b", 0}, {"v1.2", 0}, {"c:", 0}, {"*", 0},
                {"?", 0}, {"<x>", 0}, {"\"q\"", 0}, {"", 0}, {"tab\there", 0}, {"Caf\xC3\xA9", 1}};
    for (const auto &r : rows)
        EXPECT_EQ(QLX_ValidateFileName(r.Name), r.Ok) << r.Name;
}

} // namespace

/*
 * Checks the digest helpers against known values for "abc", and the buffer cipher against the same
 * result computed with the platform's own functions. One SHA-256 value must come out of a buffer,
 * a file and a context fed in pieces. Digest texts are upper-case hex; the helpers return 1 or 0,
 * and those for files also set an error code.
 */
#include "common/files/QLX_Digest.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "common/base/QLX_Aes.h"
#include "common/threads/QLX_Event.h"
#include "platform/PlatErrors.h"
#include "platform/TestTempDir.h"

namespace {

const char *kAbc = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

TEST(QLX_Digest, Sha256TextsAgreeAcrossBufferFileAndContext)
{
    char text[256];
    ASSERT_EQ(QLX_CalcSHA256("abc", 3, text, sizeof text), 1);
    EXPECT_STREQ(text, kAbc);
    // 32 digest bytes make 64 hex digits, so the smallest buffer that works has 65 bytes.
    EXPECT_EQ(QLX_CalcSHA256("abc", 3, text, 64), 0);  // no room for the terminator

    TestTempDir dir;
    std::string f = dir.Write("f", "abc");
    std::uint32_t err = 0;
    ASSERT_EQ(QLX_CalcFileSHA256(f.c_str(), &err, text, sizeof text), 1);
    EXPECT_STREQ(text, kAbc);
    EXPECT_EQ(QLX_CalcFileSHA256((dir / "none").c_str(), &err, text, sizeof text), 0);
    EXPECT_EQ(err, 2u);

    // Nothing signals the event after its construction, so it starts out set, and the digest gives
    // up although the file is readable.
    QLX_Event stop(1, 1);
    EXPECT_EQ(QLX_CalcFileSigSHA256(f.c_str(), 0, &stop, &err, text, sizeof text), 0);
    EXPECT_EQ(err, CBL_ERR_STOP_REQUESTED);

    // The design's habit: zero the context, start, update in pieces, finish.
    sha256_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    sha256_starts(&ctx);
    sha256_update(&ctx, reinterpret_cast<const unsigned char *>("a"), 1);
    sha256_update(&ctx, reinterpret_cast<const unsigned char *>("bc"), 2);
    unsigned char d[32];
    sha256_finish(&ctx, d);
    EXPECT_EQ(PlatHexUpper(d, 32), kAbc);

    ASSERT_EQ(QLX_CalcSigMD5("abc", 3, text, sizeof text), 1);
    EXPECT_STREQ(text, "900150983CD24FB0D6963F7D28E17F72");
}

TEST(QLX_Aes, InPlaceRoundTripUnderThePassPhrase)
{
    // The data runs through all 256 byte values, zero included, so any handling as text would
    // show.
    std::string data(100000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i);
    std::string work = data;
    QLX_Aes aes;
    ASSERT_EQ(aes.EncryptBuffer("phrase", work.data(), static_cast<std::uint32_t>(work.size())), 1);
    EXPECT_NE(work, data);
    // It is AES-256-CTR with key SHA-256(phrase) and a zero counter block.
    unsigned char key[32], iv[16] = {};
    PlatSha256("phrase", 6, key);
    std::string check = data;
    ASSERT_TRUE(PlatAes256Ctr(key, iv, check.data(), check.size()));
    EXPECT_EQ(work, check);
    std::string wrong = work;
    // A wrong phrase still returns 1, since counter mode cannot detect it; only the resulting
    // bytes differ.
    ASSERT_EQ(aes.DecryptBuffer("Phrase", wrong.data(), static_cast<std::uint32_t>(wrong.size())), 1);
    EXPECT_NE(wrong, data);
    ASSERT_EQ(aes.DecryptBuffer("phrase", work.data(), static_cast<std::uint32_t>(work.size())), 1);
    EXPECT_EQ(work, data);
    // A null phrase is refused, while a null buffer of length 0 counts as success.
    EXPECT_EQ(aes.EncryptBuffer(nullptr, work.data(), 4), 0);
    EXPECT_EQ(aes.EncryptBuffer("p", nullptr, 0), 1);
}

} // namespace

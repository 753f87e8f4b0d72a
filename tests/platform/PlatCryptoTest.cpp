/*
 * Checks the platform layer's hashing, key derivation, encryption, CRC-32 and zstd calls against
 * fixed vectors, a bitwise reference and their own round trips. Vectors are written as hex: Unhex
 * turns input text into bytes, U passes them as unsigned pointers, and results come back as hex
 * strings whose letter case must match the expected text. The tests share no state, so each builds
 * its keys and buffers itself. ASSERT guards most calls whose output later lines read, while
 * EXPECT lets the remaining rows or cuts still run. Refusals are tested beside successes, often
 * reusing an output that still holds good data to show that a failure clears it.
 */
#include "platform/PlatCrypto.h"

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "platform/PlatCompress.h"
#include "platform/PlatGcmStream.h"
#include "platform/TestTempDir.h"

namespace {

// Reads two digits per byte, so "0b0c" gives 0x0b and 0x0c. A pair such as "zz" makes std::stoi
// throw.
std::string Unhex(const std::string &hex)
{
    std::string out;
    // Testing i + 1 rather than size() - 1 keeps an empty string from wrapping around, and drops a
    // last digit that has no partner.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The pointer borrows the string's buffer: it is good only while that string lives and is not
// resized.
const unsigned char *U(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Every row goes through the one-shot, incremental and file paths, which must agree. The 56-byte
// row leaves no room for the padding and length in its first 64-byte block, so it needs a second
// one.
TEST(PlatCrypto, Sha256KnownVectorsOneShotIncrementalAndFile)
{
    struct Row {
        std::string In;
        const char *Hex;
    } rows[] = {
        {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
        {std::string(1000000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
    };
    TestTempDir dir;
    for (const auto &r : rows) {
        unsigned char d[32];
        PlatSha256(r.In.data(), r.In.size(), d);
        EXPECT_EQ(PlatHexUpper(d, 32), r.Hex);
        // Incremental in uneven pieces, from a zeroed context.
        PlatSha256Ctx ctx;
        std::memset(&ctx, 0, sizeof ctx);
        ctx.Reset();
        // 777 is 12 blocks of 64 plus 9 bytes, so updates start and end inside a block. The
        // million-byte row takes 1287 full pieces and a last one of a single byte; the empty row
        // skips the loop and finishes straight after Reset.
        for (std::size_t i = 0; i < r.In.size(); i += 777)
            ctx.Update(r.In.data() + i, std::min<std::size_t>(777, r.In.size() - i));
        ctx.Final(d);
        EXPECT_EQ(PlatHexUpper(d, 32), r.Hex);
        std::string hex;
        std::uint32_t err = 0;
        ASSERT_TRUE(PlatSha256File(dir.Write("f", r.In).c_str(), hex, &err));
        EXPECT_EQ(hex, r.Hex);
    }
    std::string hex;
    std::uint32_t err = 0;
    EXPECT_FALSE(PlatSha256File((dir / "missing").c_str(), hex, &err));
    // err starts at 0, so the 2 has to come from the failed call.
    EXPECT_EQ(err, 2u);
}

TEST(PlatCrypto, Md5HmacHkdfPbkdf2KnownVectors)
{
    unsigned char md5[16];
    PlatMd5("abc", 3, md5);
    EXPECT_EQ(PlatHexLower(md5, 16), "900150983cd24fb0d6963f7d28e17f72");

    // RFC 4231 test cases 1, 2 and 6 (key longer than the block).
    struct Hmac {
        // Key and Data are strings rather than pointers so that their exact byte lengths go with
        // them.
        std::string Key, Data;
        const char *Hex;
    } hmacs[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto &h : hmacs) {
        unsigned char out[32];
        PlatHmacSha256(h.Key.data(), h.Key.size(), h.Data.data(), h.Data.size(), out);
        EXPECT_EQ(PlatHexLower(out, 32), h.Hex);
    }

    // RFC 5869 test cases 1 and 3 (no salt, no info).
    unsigned char okm[42];
    // The 42 bytes asked for are one full 32-byte SHA-256 output and 10 bytes of a second, so both
    // chaining and truncation are checked.
    std::string ikm(22, '\x0b'), salt = Unhex("000102030405060708090a0b0c"), info = Unhex("f0f1f2f3f4f5f6f7f8f9");
    ASSERT_TRUE(PlatHkdfSha256(ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(), info.size(), okm, 42));
    EXPECT_EQ(PlatHexLower(okm, 42),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Null pointers with zero lengths must be accepted as no salt and no info.
    ASSERT_TRUE(PlatHkdfSha256(ikm.data(), ikm.size(), nullptr, 0, nullptr, 0, okm, 42));
    EXPECT_EQ(PlatHexLower(okm, 42),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    // Same inputs as the call that just succeeded; only the output length of 0 makes it fail.
    EXPECT_FALSE(PlatHkdfSha256(ikm.data(), ikm.size(), nullptr, 0, nullptr, 0, okm, 0));

    unsigned char dk[32];
    // With one iteration the block is a single HMAC; the 4096 case after it also checks that each
    // round feeds the next and is folded in.
    ASSERT_TRUE(PlatPbkdf2Sha256("password", "salt", 4, 1, dk, 32));
    EXPECT_EQ(PlatHexLower(dk, 32), "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    ASSERT_TRUE(PlatPbkdf2Sha256("password", "salt", 4, 4096, dk, 32));
    EXPECT_EQ(PlatHexLower(dk, 32), "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

// Edges of the key stretching: several output blocks and a short last one,
// passwords at and past the 64-byte HMAC block (hashed first), empty
// password and salt. RFC 7914 section 11 and Python's hashlib agree on each.
TEST(PlatCrypto, Pbkdf2OutputBlocksAndPasswordLengths)
{
    // Len picks the block layout: 64 is two whole 32-byte blocks, 33 is one block and a single
    // byte of the next, and 1 cuts the first block short.
    struct Case {
        std::string Password, Salt;
        std::uint32_t Iterations;
        std::size_t Len;
        const char *Hex;
    } cases[] = {
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        {std::string(64, 'p'), "", 3, 33, "8bbf18c20545ecabf26e87b36727d8546fbeba1ecd454aab08b73fc57f35365932"},
        {std::string(65, 'x'), std::string(100, 's'), 2, 32,
         "30bf1e48363cb04623229bdcb48141a8bdd5d644d1f5b14e7bfa427bdcd3bcf6"},
        {"", "salt", 1, 1, "f1"},
    };
    for (const Case &c : cases) {
        // Sized for the largest Len in the table; a longer case needs a larger buffer here.
        unsigned char out[64] = {};
        ASSERT_TRUE(PlatPbkdf2Sha256(c.Password, c.Salt.data(), c.Salt.size(), c.Iterations, out, c.Len));
        EXPECT_EQ(PlatHexLower(out, c.Len), c.Hex) << c.Password.size() << "-byte password, " << c.Len << " bytes";
    }
    unsigned char out[8];
    // Zero iterations and zero output bytes are both refused, not treated as an empty success.
    EXPECT_FALSE(PlatPbkdf2Sha256("pw", "salt", 4, 0, out, sizeof(out)));
    EXPECT_FALSE(PlatPbkdf2Sha256("pw", "salt", 4, 1, out, 0));
}

TEST(PlatCrypto, AesCtrNistVectorAndRoundTrip)
{
    // SP 800-38A F.5.5 (CTR-AES256.Encrypt).
    std::string key = Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    // This is the whole 16-byte starting counter block. It ends in fe ff, so the second data block
    // needs ff 00 there: the vector also checks the carry between counter bytes.
    std::string iv = Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    std::string data = Unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    ASSERT_TRUE(PlatAes256Ctr(U(key), U(iv), data.data(), data.size()));
    EXPECT_EQ(PlatHexLower(data.data(), data.size()),
              "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5");
    // Counter mode XORs the data with a key stream, so the same call with the same key and counter
    // turns the cipher text back into the plain text, in place.
    ASSERT_TRUE(PlatAes256Ctr(U(key), U(iv), data.data(), data.size()));
    EXPECT_EQ(PlatHexLower(data.data(), data.size()),
              "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
}

TEST(PlatCrypto, GcmKnownVectorAndEveryChangeFails)
{
    // McGrew and Viega GCM test case 16 (AES-256, 60-byte text, associated data).
    std::string key = Unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    std::string nonce = Unhex("cafebabefacedbaddecaf888");
    std::string plain = Unhex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449"
                              "a6b525b16aedf5aa0de657ba637b39");
    std::string aad = Unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    std::string sealed;
    ASSERT_TRUE(PlatGcmSeal(U(key), U(nonce), aad, plain, sealed));
    // 76 bytes: 60 of cipher text, as long as the plain text, then the 16-byte tag, which is the
    // last literal.
    EXPECT_EQ(PlatHexLower(sealed.data(), sealed.size()),
              "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e63"
              "93ba7a0abcc9f662"
              "76fc6ece0f4e1768cddf8853bb2d551b");
    std::string back;
    ASSERT_TRUE(PlatGcmOpen(U(key), U(nonce), aad, sealed, back));
    EXPECT_EQ(back, plain);

    std::string bad = sealed;
    bad[5] ^= 1;
    EXPECT_FALSE(PlatGcmOpen(U(key), U(nonce), aad, bad, back));
    // back still held the plain text from the successful open, so this shows that a failed open
    // clears it.
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(PlatGcmOpen(U(key), U(nonce), "other", sealed, back));
    // 15 bytes is one less than a tag; taking 16 from that length in std::size_t would wrap to a
    // huge value.
    EXPECT_FALSE(PlatGcmOpen(U(key), U(nonce), aad, sealed.substr(0, 15), back));
}

TEST(PlatCrypto, GcmInPiecesMatchesTheWholeAndFailsOnAnyChange)
{
    std::string key(32, 'k'), nonce(12, 'n'), aad = "header";
    std::string plain(1000, '\0');
    // The pattern repeats only every 256 bytes, so a piece processed at the wrong offset shows up
    // in the comparison.
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 7 + 3);
    std::string whole;
    ASSERT_TRUE(PlatGcmSeal(U(key), U(nonce), aad, plain, whole));
    const std::string sealedPlain = whole.substr(0, plain.size());
    // Points into whole, which must stay unchanged for the rest of the test.
    const auto *tag = U(whole) + plain.size();
    PlatGcmStream gcm;  // one context for every message, as a link uses it
    // Pieces cut at odd points, the first in place and the rest into another buffer.
    for (std::size_t cut : {0, 1, 76, 999, 1000}) {
        // Cuts 0 and 1000 make one of the two pieces empty, so zero-length updates must work. 76
        // is four 16-byte blocks and 12 bytes, which leaves the key stream in mid-block between
        // updates.
        std::string first = plain.substr(0, cut), out(plain.size() - cut, '\0');
        auto *f = reinterpret_cast<unsigned char *>(first.data());
        auto *o = reinterpret_cast<unsigned char *>(out.data());
        unsigned char t[PLAT_GCM_TAG_LEN];
        ASSERT_TRUE(gcm.Begin(true, U(key), U(nonce), aad)) << cut;
        // The && runs the updates left to right, which matters because the stream takes the
        // message's bytes in order.
        ASSERT_TRUE(gcm.Update(f, f, first.size()) && gcm.Update(U(plain) + cut, o, out.size())) << cut;
        ASSERT_TRUE(gcm.SealEnd(t)) << cut;
        // first was encrypted in place, so it now holds cipher text; joined with out and the tag
        // it must equal the one-call result.
        EXPECT_EQ(whole, first + out + std::string(reinterpret_cast<char *>(t), sizeof(t))) << cut;

        unsigned char peek[8];
        // Only 8 bytes of cipher text go in, with no associated data and no tag, so what comes out
        // has not been authenticated.
        ASSERT_TRUE(PlatGcmPeek(U(key), U(nonce), U(whole), sizeof(peek), peek));
        EXPECT_EQ(0, std::memcmp(peek, plain.data(), sizeof(peek)));

        std::string sealed = sealedPlain;
        auto *s = reinterpret_cast<unsigned char *>(sealed.data());
        ASSERT_TRUE(gcm.Begin(false, U(key), U(nonce), aad)) << cut;
        // Plain text is already in the buffer before the tag is checked; only OpenEnd's result
        // tells whether it may be used.
        ASSERT_TRUE(gcm.Update(s, s, cut) && gcm.Update(s + cut, s + cut, sealed.size() - cut)) << cut;
        EXPECT_TRUE(gcm.OpenEnd(tag)) << cut;
        EXPECT_EQ(plain, sealed) << cut;
    }
    // A changed byte of the cipher text, the associated data or the tag fails to open.
    std::string badTag(reinterpret_cast<const char *>(tag), PLAT_GCM_TAG_LEN);
    badTag[3] ^= 1;
    struct {
        const char *what;
        std::size_t flip;  // byte of the cipher text changed, or npos
        std::string aad;
        const unsigned char *tag;
    } rows[] = {
        {"cipher text", 500, aad, tag},
        {"associated data", std::string::npos, "headeR", tag},
        {"tag", std::string::npos, aad, U(badTag)},
    };
    for (auto &r : rows) {
        std::string sealed = sealedPlain;
        if (r.flip != std::string::npos)
            sealed[r.flip] ^= 1;
        auto *s = reinterpret_cast<unsigned char *>(sealed.data());
        ASSERT_TRUE(gcm.Begin(false, U(key), U(nonce), r.aad)) << r.what;
        // The changed byte at 500 falls in the second piece, after the first 300 bytes have
        // already been decrypted.
        ASSERT_TRUE(gcm.Update(s, s, 300) && gcm.Update(s + 300, s + 300, sealed.size() - 300)) << r.what;
        EXPECT_FALSE(gcm.OpenEnd(r.tag)) << r.what;
    }
    // Out of turn: no update or end without a message begun.
    unsigned char t[PLAT_GCM_TAG_LEN], b = 0;
    // The last message ended with a failed OpenEnd, so this also shows that a failed end closes
    // the message.
    EXPECT_FALSE(gcm.Update(&b, &b, 1));
    EXPECT_FALSE(gcm.SealEnd(t));
}

TEST(PlatCrypto, EnvelopeOpensOnlyUntouchedWithTheSameKey)
{
    std::string sealed;
    ASSERT_TRUE(PlatSealWithKeyText("key text", "secret profile", sealed));
    std::string plain;
    ASSERT_TRUE(PlatOpenWithKeyText("key text", sealed, plain));
    EXPECT_EQ(plain, "secret profile");
    EXPECT_FALSE(PlatOpenWithKeyText("key texT", sealed, plain));
    // plain held the opened text until the wrong key was tried, so the failure must have emptied
    // it.
    EXPECT_TRUE(plain.empty());
    // Fresh salt and nonce: sealing twice never gives the same bytes.
    std::string again;
    ASSERT_TRUE(PlatSealWithKeyText("key text", "secret profile", again));
    EXPECT_NE(again, sealed);

    // Covers every proper prefix, from nothing at all to one byte short.
    for (std::size_t n = 0; n < sealed.size(); ++n)
        EXPECT_FALSE(PlatOpenWithKeyText("key text", sealed.substr(0, n), plain)) << "cut at " << n;
    // Flips one bit in each byte in turn, so no part of the envelope may go unchecked, whatever it
    // holds.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        std::string bad = sealed;
        bad[i] ^= 0x20;
        EXPECT_FALSE(PlatOpenWithKeyText("key text", bad, plain)) << "byte " << i;
    }
    EXPECT_FALSE(PlatOpenWithKeyText("key text", sealed + "x", plain));
    // An empty plaintext seals and opens too.
    ASSERT_TRUE(PlatSealWithKeyText("k", "", sealed));
    // The result is empty here just as after a failure, so only the return value tells the two
    // apart.
    ASSERT_TRUE(PlatOpenWithKeyText("k", sealed, plain));
    EXPECT_EQ(plain, "");
}

TEST(PlatCrypto, RandomAndConstantTimeCompare)
{
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(PlatRandomBytes(a, sizeof a));
    ASSERT_TRUE(PlatRandomBytes(b, sizeof b));
    // Two random 32-byte draws match with a chance of 1 in 2^256, so equality means the buffers
    // were not really filled; both start as zeros.
    EXPECT_FALSE(PlatConstTimeEqual(a, b, sizeof a));
    std::memcpy(b, a, sizeof a);
    EXPECT_TRUE(PlatConstTimeEqual(a, b, sizeof a));
}

// The CRC-32 of every length around the wide path's steps (64-byte folds,
// 16-byte tails, the bytes left to the table), at unaligned starts and
// continued from a running value, against a bit-at-a-time reference.
TEST(PlatCompress, Crc32MatchesTheBitwiseDefinitionAtEveryLength)
{
    // Takes and returns the finished CRC: it inverts crc on entry to get the working register back
    // and inverts again on return. Results can therefore be chained, and a length of 0 returns crc
    // unchanged.
    auto reference = [](const unsigned char *p, std::size_t n, std::uint32_t crc) {
        std::uint32_t c = ~crc;
        while (n--) {
            c ^= *p++;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        return ~c;
    };
    // The furthest read starts at 3 and runs for 2^20 + 299 bytes, ending 18 bytes inside the
    // buffer. Raise the size along with any start or length below.
    std::vector<unsigned char> data((1u << 20) + 320);
    // A fixed seed makes failures repeatable. It must not be zero, since the shifts and XORs would
    // then produce nothing but zeros.
    std::uint64_t x = 88172645463325252ull;
    for (auto &b : data) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = static_cast<unsigned char>(x);
    }
    for (std::size_t start : {0, 1, 7, 13}) {
        for (std::size_t n = 0; n <= 400; ++n) {
            ASSERT_EQ(reference(&data[start], n, 0), PlatCrc32(&data[start], n)) << start << " " << n;
            ASSERT_EQ(reference(&data[start], n, 0x12345678u), PlatCrc32(&data[start], n, 0x12345678u))
                << start << " " << n;
        }
    }
    // 2^20 + 299 leaves 299 bytes past the whole mebibyte: four 64-byte steps, two of 16 and 11
    // single bytes.
    for (std::size_t n : {std::size_t(1) << 20, (std::size_t(1) << 20) + 299, std::size_t(65536 + 5)})
        EXPECT_EQ(reference(&data[3], n, 0), PlatCrc32(&data[3], n)) << n;
    // Split anywhere, the running value continues the same.
    std::uint32_t whole = PlatCrc32(data.data(), 100000);
    // At cut 0 the inner call covers no bytes and must return 0, the starting value; at 99999 a
    // single byte is left to continue with.
    for (std::size_t cut : {0, 1, 63, 64, 65, 4095, 99999})
        EXPECT_EQ(whole, PlatCrc32(&data[cut], 100000 - cut, PlatCrc32(data.data(), cut))) << cut;
}

TEST(PlatCompress, Crc32AndZstdRoundTripWithBoundedOutput)
{
    EXPECT_EQ(PlatCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(PlatCrc32("6789", 4, PlatCrc32("12345", 5)), 0xCBF43926u);
    EXPECT_EQ(PlatCrc32("", 0), 0u);

    std::string data;
    // Only 97 different blocks recur, which makes the data repetitive enough to expect less than a
    // quarter of its size.
    for (int i = 0; i < 20000; ++i)
        data += "block " + std::to_string(i % 97) + ";";
    std::string packed, back;
    ASSERT_TRUE(PlatZstdCompress(data, packed));
    EXPECT_LT(packed.size(), data.size() / 4);
    ASSERT_TRUE(PlatZstdDecompress(packed, back, data.size()));
    EXPECT_EQ(back, data);
    EXPECT_FALSE(PlatZstdDecompress(packed, back, data.size() - 1));  // would exceed the bound
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(PlatZstdDecompress(packed.substr(0, packed.size() - 3), back, data.size()));
    // A complete frame followed by other bytes is refused, not opened with the rest ignored.
    EXPECT_FALSE(PlatZstdDecompress(packed + "junk", back, data.size()));
    EXPECT_FALSE(PlatZstdDecompress("not zstd at all", back, 1000));
    ASSERT_TRUE(PlatZstdCompress("", packed));
    // A bound of 0 still allows an empty result: the limit is the largest size permitted, not one
    // that must be stayed under.
    ASSERT_TRUE(PlatZstdDecompress(packed, back, 0));
    EXPECT_EQ(back, "");
}

} // namespace

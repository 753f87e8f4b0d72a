// The classic SHA256_* calls keep their state in a plain structure, which
// the memset-able sha256_context of the design needs.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "platform/PlatCrypto.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"

// Raw treats the State bytes as a SHA256_CTX, so a library structure larger than State would be
// written past its end. The build stops here instead.
static_assert(sizeof(SHA256_CTX) <= sizeof(PlatSha256Ctx::State), "SHA-256 state does not fit");

namespace {

// Each byte gives two characters, high half first, looked up in the 16 characters of digits: 0x4F
// becomes "4F". No bytes give an empty string.
std::string Hex(const void *data, std::size_t len, const char *digits)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    std::string out(len * 2, '0');
    for (std::size_t i = 0; i < len; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    return out;
}

// The cast relies on State being aligned to 8 bytes and large enough, which its declaration and
// the assertion above ensure.
SHA256_CTX *Raw(PlatSha256Ctx *c)
{
    return reinterpret_cast<SHA256_CTX *>(c->State);
}

// Frees the cipher context on every return path. Ctx is null when the allocation failed, so users
// test it first; a copy would free the same context twice.
struct CipherCtx {
    EVP_CIPHER_CTX *Ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(Ctx); }
};

// Listed character by character so that there is no terminating NUL and sizeof gives 4, the length
// the header arithmetic needs.
const char kMagic[4] = {'C', 'B', 'L', 'E'};
constexpr unsigned char kVersion = 1;
constexpr std::size_t kSaltLen = 16;
// 4 + 1 + 16 + 12 = 33 bytes, the offset at which the cipher text starts.
constexpr std::size_t kHeaderLen = sizeof kMagic + 1 + kSaltLen + PLAT_GCM_NONCE_LEN;

// The state words of a finished compression as the digest's bytes.
void PutDigest(const SHA256_CTX &c, unsigned char *out)
{
    for (int i = 0; i < 8; ++i) {
        // The state words are little-endian in memory but a digest is big-endian: 0x01020304 must
        // come out as the bytes 01 02 03 04.
        const std::uint32_t word = __builtin_bswap32(static_cast<std::uint32_t>(c.h[i]));
        std::memcpy(out + 4 * i, &word, sizeof(word));
    }
}

} // namespace

std::string PlatHexUpper(const void *data, std::size_t len)
{
    return Hex(data, len, "0123456789ABCDEF");
}

std::string PlatHexLower(const void *data, std::size_t len)
{
    return Hex(data, len, "0123456789abcdef");
}

void PlatSha256(const void *data, std::size_t len, unsigned char out[PLAT_SHA256_LEN])
{
    unsigned int n = 0;
    EVP_Digest(data, len, out, &n, EVP_sha256(), nullptr);
}

void PlatSha256Ctx::Reset()
{
    SHA256_Init(Raw(this));
}

void PlatSha256Ctx::Update(const void *data, std::size_t len)
{
    // An empty update changes nothing, and skipping it lets callers pass a null pointer with
    // length 0.
    if (len)
        SHA256_Update(Raw(this), data, len);
}

void PlatSha256Ctx::Final(unsigned char out[PLAT_SHA256_LEN])
{
    SHA256_Final(out, Raw(this));
}

// The descriptor closes when fd goes out of scope, after the hash is done. Clearing hex first
// means a failed open leaves it empty.
bool PlatSha256File(const char *path, std::string &hex, std::uint32_t *err)
{
    hex.clear();
    PlatOpenSpec spec;
    PlatFd fd;
    if (!PlatFileOpen(path, spec, fd, err))
        return false;
    return PlatSha256Fd(fd.Get(), hex, err);
}

bool PlatSha256Fd(int fd, std::string &hex, std::uint32_t *err)
{
    hex.clear();
    PlatSha256Ctx ctx;
    ctx.Reset();
    // Read in pieces of 131072 bytes, so memory use does not grow with the file.
    std::string buf(1 << 17, '\0');
    for (;;) {
        std::size_t got = 0;
        if (!PlatReadFull(fd, buf.data(), buf.size(), &got, err))
            return false;
        // A short last piece is still hashed; only a read that brings nothing ends the loop. An
        // empty file therefore gives the digest of no bytes.
        if (got == 0)
            break;
        ctx.Update(buf.data(), got);
    }
    unsigned char d[PLAT_SHA256_LEN];
    ctx.Final(d);
    hex = PlatHexUpper(d, sizeof d);
    return true;
}

void PlatMd5(const void *data, std::size_t len, unsigned char out[PLAT_MD5_LEN])
{
    unsigned int n = 0;
    EVP_Digest(data, len, out, &n, EVP_md5(), nullptr);
}

void PlatHmacSha256(const void *key, std::size_t keyLen, const void *data, std::size_t len,
                    unsigned char out[PLAT_SHA256_LEN])
{
    unsigned int n = 0;
    // HMAC takes a null key as "keep the earlier key", so an empty key needs a real address with
    // length 0. Empty data gets the same address.
    static const unsigned char kEmpty = 0;
    HMAC(EVP_sha256(), keyLen ? key : &kEmpty, static_cast<int>(keyLen),
         len ? static_cast<const unsigned char *>(data) : &kEmpty, len, out, &n);
}

bool PlatHkdfSha256(const void *ikm, std::size_t ikmLen, const void *salt, std::size_t saltLen,
                    const void *info, std::size_t infoLen, unsigned char *out, std::size_t outLen)
{
    // HKDF numbers its 32-byte output blocks with one byte, so 255 * 32 = 8160 bytes is the most
    // it can give.
    if (outLen == 0 || outLen > 255 * PLAT_SHA256_LEN)
        return false;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    if (!ctx)
        return false;
    static const unsigned char kEmpty = 0;
    // The context must be initialised for deriving before it takes parameters. The chain stops at
    // the first failure, and every outcome reaches the single free below.
    bool ok = EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_salt(ctx, saltLen ? static_cast<const unsigned char *>(salt) : &kEmpty,
                                          static_cast<int>(saltLen)) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_key(ctx, ikmLen ? static_cast<const unsigned char *>(ikm) : &kEmpty,
                                         static_cast<int>(ikmLen)) > 0 &&
              (infoLen == 0 ||
               EVP_PKEY_CTX_add1_hkdf_info(ctx, static_cast<const unsigned char *>(info),
                                           static_cast<int>(infoLen)) > 0);
    std::size_t len = outLen;
    // len goes in as the room in out and comes back as the bytes written; anything but the full
    // amount counts as failure.
    ok = ok && EVP_PKEY_derive(ctx, out, &len) > 0 && len == outLen;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

bool PlatPbkdf2Sha256(std::string_view password, const void *salt, std::size_t saltLen,
                      std::uint32_t iterations, unsigned char *out, std::size_t outLen)
{
    // The block number is 32 bits and starts at 1, which limits the output to 2^32 - 1 digests.
    // Zero iterations have no meaning in PBKDF2.
    if (iterations == 0 || outLen == 0 || outLen > 0xFFFFFFFFull * SHA256_DIGEST_LENGTH)
        return false;
    // The same PBKDF2 as PKCS5_PBKDF2_HMAC, but the HMAC's inner and outer
    // pads are hashed once and their states copied for each iteration: the
    // generic path costs four times the work per iteration, and every login
    // of the utility pays the whole count.
    unsigned char block[SHA256_CBLOCK] = {};
    // HMAC's key rule: a password over 64 bytes is replaced by its 32-byte digest, a shorter one
    // is used as it is. The zeroes from the initialiser fill the rest of the block.
    if (password.size() > sizeof(block))
        SHA256(reinterpret_cast<const unsigned char *>(password.data()), password.size(), block);
    else
        std::memcpy(block, password.data(), password.size());
    SHA256_CTX inner, outer, ctx;
    unsigned char pad[SHA256_CBLOCK];
    for (std::size_t i = 0; i < sizeof(pad); ++i)
        pad[i] = block[i] ^ 0x36;
    // Exactly one 64-byte block goes in, so the saved state has nothing buffered. The bare
    // SHA256_Transform calls below depend on that.
    SHA256_Init(&inner);
    SHA256_Update(&inner, pad, sizeof(pad));
    for (std::size_t i = 0; i < sizeof(pad); ++i)
        pad[i] = block[i] ^ 0x5c;
    SHA256_Init(&outer);
    SHA256_Update(&outer, pad, sizeof(pad));
    unsigned char u[SHA256_DIGEST_LENGTH], t[SHA256_DIGEST_LENGTH];
    std::uint32_t index = 1;
    // One 32-byte block per turn: for outLen 40, index 1 gives bytes 0 to 31 and index 2 the last
    // 8.
    for (std::size_t done = 0; done < outLen; done += sizeof(t), ++index) {
        const unsigned char be[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                     static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
        // The first HMAC covers the salt and the big-endian block number. Its length varies with
        // the salt, so it takes the ordinary update and final calls.
        ctx = inner;
        SHA256_Update(&ctx, salt, saltLen);
        SHA256_Update(&ctx, be, sizeof(be));
        SHA256_Final(u, &ctx);
        ctx = outer;
        SHA256_Update(&ctx, u, sizeof(u));
        SHA256_Final(u, &ctx);
        std::memcpy(t, u, sizeof(t));
        // Every later message is one digest after a pad's block: one
        // compression each, on a block padded once (the length field is
        // that of the 64 + 32 bytes hashed).
        unsigned char msg[SHA256_CBLOCK] = {};
        std::memcpy(msg, u, sizeof(u));
        msg[sizeof(u)] = 0x80;
        // (64 + 32) * 8 = 768 bits is 0x0300, so these two bytes become 3 and 0; the higher length
        // bytes stay zero.
        msg[SHA256_CBLOCK - 2] = (SHA256_CBLOCK + SHA256_DIGEST_LENGTH) * 8 >> 8;
        msg[SHA256_CBLOCK - 1] = (SHA256_CBLOCK + SHA256_DIGEST_LENGTH) * 8 & 0xff;
        // Starts at 1 because the first HMAC is already in t; with one iteration the loop does not
        // run.
        for (std::uint32_t n = 1; n < iterations; ++n) {
            ctx = inner;
            SHA256_Transform(&ctx, msg);
            // Only the first 32 bytes of msg are overwritten, so the padding stays valid. The
            // inner digest becomes the outer message, and the outer digest the next turn's inner
            // message.
            PutDigest(ctx, msg);
            ctx = outer;
            SHA256_Transform(&ctx, msg);
            PutDigest(ctx, msg);
            for (std::size_t i = 0; i < sizeof(t); ++i)
                t[i] ^= msg[i];
        }
        OPENSSL_cleanse(msg, sizeof(msg));
        // The last block may be needed only in part; copying more would write past out.
        std::memcpy(out + done, t, std::min(sizeof(t), outLen - done));
    }
    // Everything here derives from the password, and the saved pad states alone would be enough to
    // compute its HMACs.
    OPENSSL_cleanse(block, sizeof(block));
    OPENSSL_cleanse(pad, sizeof(pad));
    OPENSSL_cleanse(&inner, sizeof(inner));
    OPENSSL_cleanse(&outer, sizeof(outer));
    OPENSSL_cleanse(&ctx, sizeof(ctx));
    OPENSSL_cleanse(u, sizeof(u));
    OPENSSL_cleanse(t, sizeof(t));
    return true;
}

bool PlatRandomBytes(void *out, std::size_t len)
{
    if (len == 0)
        return true;
    return RAND_bytes(static_cast<unsigned char *>(out), static_cast<int>(len)) == 1;
}

void PlatSecureWipe(void *data, std::size_t len)
{
    if (data && len)
        OPENSSL_cleanse(data, len);
}

bool PlatConstTimeEqual(const void *a, const void *b, std::size_t len)
{
    // With length 0 the buffers are equal and neither pointer is read.
    return len == 0 || CRYPTO_memcmp(a, b, len) == 0;
}

bool PlatAes256Ctr(const unsigned char key[PLAT_AES256_KEY_LEN], const unsigned char iv[16], void *data,
                   std::size_t len)
{
    CipherCtx c;
    if (!c.Ctx || EVP_EncryptInit_ex(c.Ctx, EVP_aes_256_ctr(), nullptr, key, iv) != 1)
        return false;
    unsigned char *p = static_cast<unsigned char *>(data);
    while (len > 0) {
        // The library takes an int length, so large buffers go in pieces of at most 2^30 bytes.
        // The context carries the counter on, and the result is that of one call.
        int chunk = len > (1u << 30) ? (1 << 30) : static_cast<int>(len);
        int n = 0;
        if (EVP_EncryptUpdate(c.Ctx, p, &n, p, chunk) != 1)
            return false;
        p += chunk;
        len -= static_cast<std::size_t>(chunk);
    }
    return true;
}

bool PlatGcmSeal(const unsigned char key[PLAT_AES256_KEY_LEN], const unsigned char nonce[PLAT_GCM_NONCE_LEN],
                 std::string_view aad, std::string_view plain, std::string &out)
{
    out.clear();
    if (plain.size() > (std::size_t(1) << 31))
        return false;
    CipherCtx c;
    // The order matters: choose the cipher, set the nonce length, and only then give key and
    // nonce, which are read with that length.
    if (!c.Ctx || EVP_EncryptInit_ex(c.Ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.Ctx, EVP_CTRL_GCM_SET_IVLEN, PLAT_GCM_NONCE_LEN, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.Ctx, nullptr, nullptr, key, nonce) != 1)
        return false;
    int n = 0;
    // A null output pointer marks the input as associated data: authenticated, not encrypted. It
    // has to go in before any plain text.
    if (!aad.empty() && EVP_EncryptUpdate(c.Ctx, nullptr, &n, reinterpret_cast<const unsigned char *>(aad.data()),
                                          static_cast<int>(aad.size())) != 1)
        return false;
    // Room for the cipher text, which is as long as the plain text, and the tag: 5 bytes of plain
    // text give 21.
    out.resize(plain.size() + PLAT_GCM_TAG_LEN);
    unsigned char *o = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    if (!plain.empty() &&
        EVP_EncryptUpdate(c.Ctx, o, &len, reinterpret_cast<const unsigned char *>(plain.data()),
                          static_cast<int>(plain.size())) != 1) {
        out.clear();
        return false;
    }
    int fin = 0;
    // Finishing adds no bytes in GCM but completes the tag, which can be fetched only afterwards.
    if (EVP_EncryptFinal_ex(c.Ctx, o + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.Ctx, EVP_CTRL_GCM_GET_TAG, PLAT_GCM_TAG_LEN, o + plain.size()) != 1) {
        out.clear();
        return false;
    }
    return true;
}

bool PlatGcmOpen(const unsigned char key[PLAT_AES256_KEY_LEN], const unsigned char nonce[PLAT_GCM_NONCE_LEN],
                 std::string_view aad, std::string_view sealed, std::string &plain)
{
    plain.clear();
    // Exactly 16 bytes is a valid input: the tag of an empty plain text.
    if (sealed.size() < PLAT_GCM_TAG_LEN || sealed.size() > (std::size_t(1) << 31))
        return false;
    std::size_t clen = sealed.size() - PLAT_GCM_TAG_LEN;
    CipherCtx c;
    if (!c.Ctx || EVP_DecryptInit_ex(c.Ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.Ctx, EVP_CTRL_GCM_SET_IVLEN, PLAT_GCM_NONCE_LEN, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.Ctx, nullptr, nullptr, key, nonce) != 1)
        return false;
    int n = 0;
    if (!aad.empty() && EVP_DecryptUpdate(c.Ctx, nullptr, &n, reinterpret_cast<const unsigned char *>(aad.data()),
                                          static_cast<int>(aad.size())) != 1)
        return false;
    // Decrypted into a local string, so the caller's plain receives nothing before the tag has
    // been checked.
    std::string out(clen, '\0');
    unsigned char *o = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    if (clen && EVP_DecryptUpdate(c.Ctx, o, &len, reinterpret_cast<const unsigned char *>(sealed.data()),
                                  static_cast<int>(clen)) != 1)
        return false;
    unsigned char tag[PLAT_GCM_TAG_LEN];
    std::memcpy(tag, sealed.data() + clen, PLAT_GCM_TAG_LEN);
    // The expected tag must be set before the final call, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(c.Ctx, EVP_CTRL_GCM_SET_TAG, PLAT_GCM_TAG_LEN, tag) != 1)
        return false;
    int fin = 0;
    if (EVP_DecryptFinal_ex(c.Ctx, o + len, &fin) != 1) {
        // The bytes were decrypted but failed authentication, so they are wiped rather than left
        // in freed memory.
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    plain = std::move(out);
    return true;
}

bool PlatGcmPeek(const unsigned char key[PLAT_AES256_KEY_LEN], const unsigned char nonce[PLAT_GCM_NONCE_LEN],
                 const unsigned char *cipher, std::size_t len, unsigned char *out)
{
    // With a 12-byte nonce GCM encrypts in CTR mode from the counter block
    // nonce | 2 (block 1 masks the tag).
    unsigned char iv[16];
    std::memcpy(iv, nonce, PLAT_GCM_NONCE_LEN);
    iv[12] = iv[13] = iv[14] = 0;
    iv[15] = 2;
    // The cipher text is moved into out and decrypted there; memmove permits out to overlap cipher
    // or be the same buffer.
    std::memmove(out, cipher, len);
    return PlatAes256Ctr(key, iv, out, len);
}

bool PlatSealWithKeyText(std::string_view keyText, std::string_view plaintext, std::string &sealed)
{
    sealed.clear();
    std::string header(kMagic, sizeof kMagic);
    header += static_cast<char>(kVersion);
    // One draw serves both: bytes 0 to 15 are the salt, 16 to 27 the nonce. The new salt gives
    // each envelope its own key even for the same key text.
    unsigned char random[kSaltLen + PLAT_GCM_NONCE_LEN];
    if (!PlatRandomBytes(random, sizeof random))
        return false;
    header.append(reinterpret_cast<const char *>(random), sizeof random);
    unsigned char key[PLAT_AES256_KEY_LEN];
    if (!PlatPbkdf2Sha256(keyText, random, kSaltLen, PLAT_ENVELOPE_ITERATIONS, key, sizeof key))
        return false;
    std::string body;
    // The header is passed as associated data, so magic, version, salt and nonce are covered by
    // the tag although they stay readable.
    bool ok = PlatGcmSeal(key, random + kSaltLen, header, plaintext, body);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok)
        return false;
    sealed = header + body;
    return true;
}

bool PlatOpenWithKeyText(std::string_view keyText, std::string_view sealed, std::string &plaintext)
{
    plaintext.clear();
    // The shortest envelope has 33 + 16 = 49 bytes. This test comes first because the ones after
    // it read the header bytes.
    if (sealed.size() < kHeaderLen + PLAT_GCM_TAG_LEN || std::memcmp(sealed.data(), kMagic, sizeof kMagic) != 0 ||
        static_cast<unsigned char>(sealed[sizeof kMagic]) != kVersion)
        return false;
    // The salt starts at offset 5, after magic and version, and the nonce follows it at offset 21.
    const unsigned char *salt = reinterpret_cast<const unsigned char *>(sealed.data()) + sizeof kMagic + 1;
    unsigned char key[PLAT_AES256_KEY_LEN];
    if (!PlatPbkdf2Sha256(keyText, salt, kSaltLen, PLAT_ENVELOPE_ITERATIONS, key, sizeof key))
        return false;
    bool ok = PlatGcmOpen(key, salt + kSaltLen, sealed.substr(0, kHeaderLen), sealed.substr(kHeaderLen),
                          plaintext);
    OPENSSL_cleanse(key, sizeof key);
    return ok;
}

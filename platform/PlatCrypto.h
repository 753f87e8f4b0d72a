#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Digests, keyed hashes, key derivation, random bytes and ciphers (OpenSSL
// EVP behind this seam). Every function is safe for concurrent use. Byte
// strings are std::string used as byte buffers.

constexpr std::size_t PLAT_SHA256_LEN = 32;
constexpr std::size_t PLAT_MD5_LEN = 16;
constexpr std::size_t PLAT_AES256_KEY_LEN = 32;
constexpr std::size_t PLAT_GCM_NONCE_LEN = 12;
constexpr std::size_t PLAT_GCM_TAG_LEN = 16;

// Hex text of bytes, upper-case ("%.2X" per byte) or lower-case.
std::string PlatHexUpper(const void *data, std::size_t len);
std::string PlatHexLower(const void *data, std::size_t len);

// SHA-256 of a buffer into 32 bytes.
void PlatSha256(const void *data, std::size_t len, unsigned char out[PLAT_SHA256_LEN]);
// SHA-256 of a file's contents as 64 upper-case hex digits; false with *err
// when the file cannot be opened or read.
bool PlatSha256File(const char *path, std::string &hex, std::uint32_t *err);
// The same of an open descriptor, read from its current position to the end.
bool PlatSha256Fd(int fd, std::string &hex, std::uint32_t *err);

// Incremental SHA-256. Plain data: it may be zeroed with memset or copied
// (a copy continues independently); call Reset before the first Update.
struct PlatSha256Ctx {
    void Reset();  // start again
    void Update(const void *data, std::size_t len);
    // Gives the digest; Reset before using the context again.
    void Final(unsigned char out[PLAT_SHA256_LEN]);

    alignas(8) unsigned char State[128];  // the library's state, opaque
};

// MD5 into 16 bytes.
void PlatMd5(const void *data, std::size_t len, unsigned char out[PLAT_MD5_LEN]);

// HMAC-SHA256 into 32 bytes.
void PlatHmacSha256(const void *key, std::size_t keyLen, const void *data, std::size_t len,
                    unsigned char out[PLAT_SHA256_LEN]);
// HKDF-SHA256 (RFC 5869) into outLen bytes (at most 255*32); false on a bad length.
bool PlatHkdfSha256(const void *ikm, std::size_t ikmLen, const void *salt, std::size_t saltLen,
                    const void *info, std::size_t infoLen, unsigned char *out, std::size_t outLen);
// PBKDF2-HMAC-SHA256 into outLen bytes.
bool PlatPbkdf2Sha256(std::string_view password, const void *salt, std::size_t saltLen,
                      std::uint32_t iterations, unsigned char *out, std::size_t outLen);

// Cryptographically secure random bytes; false only when the generator fails.
bool PlatRandomBytes(void *out, std::size_t len);
// Constant-time comparison of two buffers of the same length.
bool PlatConstTimeEqual(const void *a, const void *b, std::size_t len);
// Zeroes len bytes of secret data in a way the compiler cannot drop as a
// dead store (memory about to be freed or left).
void PlatSecureWipe(void *data, std::size_t len);

// AES-256-CTR in place (encrypt and decrypt are the same) with a 16-byte
// initial counter block.
bool PlatAes256Ctr(const unsigned char key[PLAT_AES256_KEY_LEN], const unsigned char iv[16],
                   void *data, std::size_t len);

// AES-256-GCM. Seal appends the 16-byte tag to the cipher text:
// out = ciphertext || tag. Open checks the tag; any change of key, nonce,
// associated data, cipher text or tag gives false and leaves plain empty.
bool PlatGcmSeal(const unsigned char key[PLAT_AES256_KEY_LEN],
                 const unsigned char nonce[PLAT_GCM_NONCE_LEN], std::string_view aad,
                 std::string_view plain, std::string &out);
bool PlatGcmOpen(const unsigned char key[PLAT_AES256_KEY_LEN],
                 const unsigned char nonce[PLAT_GCM_NONCE_LEN], std::string_view aad,
                 std::string_view sealed, std::string &plain);

// Decrypts the first len bytes of a GCM cipher text into out without the
// tag: only for reading a length that tells how to lay out the opening of
// the whole, which opening the whole then checks (PlatGcmStream). The result is not
// authenticated.
bool PlatGcmPeek(const unsigned char key[PLAT_AES256_KEY_LEN], const unsigned char nonce[PLAT_GCM_NONCE_LEN],
                 const unsigned char *cipher, std::size_t len, unsigned char *out);

// Key-text envelope for files: a sealed blob that only the same key text
// opens. Layout: "CBLE" magic, version byte 1, 16-byte random salt, 12-byte
// random nonce, AES-256-GCM cipher text and tag; the key is PBKDF2-SHA256
// of the key text with the salt and PLAT_ENVELOPE_ITERATIONS; the header
// is the associated data. Any changed byte, truncation or a wrong key text
// makes Open fail (false, plaintext left empty).
constexpr std::uint32_t PLAT_ENVELOPE_ITERATIONS = 20000;
bool PlatSealWithKeyText(std::string_view keyText, std::string_view plaintext, std::string &sealed);
bool PlatOpenWithKeyText(std::string_view keyText, std::string_view sealed, std::string &plaintext);

/*
 * Encrypts and decrypts a buffer in place through one shared routine, because in counter mode both
 * directions are the same XOR with a key stream.
 */
#include "common/base/QLX_Aes.h"

#include <cstring>

#include "platform/PlatCrypto.h"

namespace {

int Apply(const char *passPhrase, void *buffer, std::uint32_t length)
{
    // A null buffer passes when length is 0, but the pass phrase is required even then.
    if (!passPhrase || (!buffer && length))
        return 0;
    if (length == 0)
        return 1;
    unsigned char key[PLAT_SHA256_LEN];
    PlatSha256(passPhrase, std::strlen(passPhrase), key);
    const unsigned char iv[16] = {};
    bool ok = PlatAes256Ctr(key, iv, buffer, length);
    std::memset(key, 0, sizeof key);
    return ok ? 1 : 0;
}

} // namespace

int QLX_Aes::EncryptBuffer(const char *passPhrase, void *buffer, std::uint32_t length)
{
    return Apply(passPhrase, buffer, length);
}

int QLX_Aes::DecryptBuffer(const char *passPhrase, void *buffer, std::uint32_t length)
{
    return Apply(passPhrase, buffer, length);
}

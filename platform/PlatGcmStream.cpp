/*
 * Drives one reusable OpenSSL context through AES-256-GCM messages. Begin loads key, nonce and
 * associated data, Update converts bytes, and SealEnd or OpenEnd finishes with the tag. m_Open
 * admits Update and the end calls only after a successful Begin, and a failed Update clears it, so
 * the next message needs a new Begin.
 */
#include "platform/PlatGcmStream.h"

#include <climits>
#include <cstring>
#include <openssl/evp.h>

namespace {

EVP_CIPHER_CTX *Ctx(void *p)
{
    return static_cast<EVP_CIPHER_CTX *>(p);
}

} // namespace

PlatGcmStream::PlatGcmStream() : m_Ctx(EVP_CIPHER_CTX_new()) {}

PlatGcmStream::~PlatGcmStream()
{
    EVP_CIPHER_CTX_free(Ctx(m_Ctx));
}

bool PlatGcmStream::Begin(bool seal, const unsigned char key[PLAT_AES256_KEY_LEN],
                          const unsigned char nonce[PLAT_GCM_NONCE_LEN], std::string_view aad)
{
    m_Open = false;
    if (!m_Ctx || aad.size() > INT_MAX)
        return false;
    EVP_CIPHER_CTX *c = Ctx(m_Ctx);
    auto init = seal ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The cipher is chosen first and the key and nonce last, because the nonce length must be set
    // before the nonce is loaded.
    if (init(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, PLAT_GCM_NONCE_LEN, nullptr) != 1 ||
        init(c, nullptr, nullptr, key, nonce) != 1)
        return false;
    m_Seal = seal;
    int n = 0;
    auto update = seal ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    // A null output marks the bytes as associated data: authenticated, not encrypted.
    if (!aad.empty() &&
        update(c, nullptr, &n, reinterpret_cast<const unsigned char *>(aad.data()), static_cast<int>(aad.size())) != 1)
        return false;
    m_Open = true;
    return true;
}

bool PlatGcmStream::Update(const unsigned char *in, unsigned char *out, std::size_t len)
{
    if (!m_Open)
        return false;
    auto update = m_Seal ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    // EVP takes int lengths, so 2.5 GiB goes as 1, 1 and 0.5 GiB.
    while (len) {
        // GCM is a stream mode: every byte in gives one byte out at once.
        int step = len > (1u << 30) ? (1 << 30) : static_cast<int>(len);
        int n = 0;
        if (update(Ctx(m_Ctx), out, &n, in, step) != 1 || n != step) {
            m_Open = false;
            return false;
        }
        in += step;
        out += step;
        len -= static_cast<std::size_t>(step);
    }
    return true;
}

bool PlatGcmStream::SealEnd(unsigned char tag[PLAT_GCM_TAG_LEN])
{
    if (!m_Open || !m_Seal)
        return false;
    // Cleared first, so a message ends once whatever the result.
    m_Open = false;
    unsigned char last[16];
    int fin = 0;
    return EVP_EncryptFinal_ex(Ctx(m_Ctx), last, &fin) == 1 && fin == 0 &&
           EVP_CIPHER_CTX_ctrl(Ctx(m_Ctx), EVP_CTRL_GCM_GET_TAG, PLAT_GCM_TAG_LEN, tag) == 1;
}

bool PlatGcmStream::OpenEnd(const unsigned char tag[PLAT_GCM_TAG_LEN])
{
    if (!m_Open || m_Seal)
        return false;
    m_Open = false;
    unsigned char t[PLAT_GCM_TAG_LEN];
    // The control call takes a non-const pointer, and the tag must be set before
    // EVP_DecryptFinal_ex compares it.
    std::memcpy(t, tag, sizeof(t));
    unsigned char last[16];
    int fin = 0;
    return EVP_CIPHER_CTX_ctrl(Ctx(m_Ctx), EVP_CTRL_GCM_SET_TAG, PLAT_GCM_TAG_LEN, t) == 1 &&
           EVP_DecryptFinal_ex(Ctx(m_Ctx), last, &fin) == 1 && fin == 0;
}

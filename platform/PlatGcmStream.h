#pragma once
#include <cstddef>
#include <string_view>

#include "platform/PlatCrypto.h"

// AES-256-GCM over a message that arrives or leaves in pieces, so a large
// message is sealed or opened a piece at a time instead of through a
// buffer of its own size. Begin starts one message (key, nonce, associated
// data); Update turns the next len bytes of In into Out (the same address
// works in place); SealEnd writes the tag, OpenEnd checks it. Bytes from
// Update while opening are not authenticated until OpenEnd returned true:
// a caller drops them when it returns false. One context per thread; it
// is reused for every message.
class PlatGcmStream {
public:
    PlatGcmStream();
    ~PlatGcmStream();
    PlatGcmStream(const PlatGcmStream &) = delete;
    PlatGcmStream &operator=(const PlatGcmStream &) = delete;

    bool Begin(bool seal, const unsigned char key[PLAT_AES256_KEY_LEN],
               const unsigned char nonce[PLAT_GCM_NONCE_LEN], std::string_view aad);
    bool Update(const unsigned char *in, unsigned char *out, std::size_t len);
    bool SealEnd(unsigned char tag[PLAT_GCM_TAG_LEN]);
    bool OpenEnd(const unsigned char tag[PLAT_GCM_TAG_LEN]);

private:
    void *m_Ctx = nullptr;  // EVP_CIPHER_CTX
    bool m_Seal = false;
    bool m_Open = false;  // between Begin and the end of the message
};

#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"

// Buffer cipher: AES-256-CTR in place, the key being SHA-256 of the pass
// phrase and the initial counter block fixed (all zero), so
// DecryptBuffer(EncryptBuffer(x)) == x and equal inputs give equal outputs.
// It hides data from a casual look; it does not authenticate (use the
// sealed envelope of platform/PlatCrypto.h for stored secrets). Keeps no
// state; safe for concurrent use.
class QLX_Aes : public QLX_Object {
public:
    QLX_Aes() { m_Valid = 1; }
    // 1 on success, 0 for a null pass phrase or buffer with a length.
    int EncryptBuffer(const char *passPhrase, void *buffer, std::uint32_t length);
    int DecryptBuffer(const char *passPhrase, void *buffer, std::uint32_t length);
};

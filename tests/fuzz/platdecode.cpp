// Untrusted bytes into the decoders of the platform layer: the sealed
// envelope (profile and backup files) and zstd blocks (transfers). Neither
// may crash, read out of bounds or produce more than its bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/PlatCompress.h"
#include "platform/PlatCrypto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    std::string out;
    if (PlatZstdDecompress(in, out, 1 << 20) && out.size() > (1 << 20))
        __builtin_trap();
    // Opening runs the key derivation only when the header looks right.
    if (size >= 4 && in.substr(0, 4) == "CBLE")
        PlatOpenWithKeyText("fuzz key", in, out);
    std::uint32_t crc = PlatCrc32(data, size);
    (void)crc;
    return 0;
}

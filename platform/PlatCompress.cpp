#include "platform/PlatCompress.h"

#include <zlib.h>
#include <zstd.h>

std::uint32_t PlatCrc32(const void *data, std::size_t len, std::uint32_t crc)
{
    uLong c = crc;
    const Bytef *p = static_cast<const Bytef *>(data);
    while (len > 0) {
        uInt chunk = len > (1u << 30) ? (1u << 30) : static_cast<uInt>(len);
        c = ::crc32(c, p, chunk);
        p += chunk;
        len -= chunk;
    }
    return static_cast<std::uint32_t>(c);
}

bool PlatZstdCompress(std::string_view in, std::string &out, int level)
{
    out.clear();
    std::size_t bound = ZSTD_compressBound(in.size());
    if (ZSTD_isError(bound))
        return false;
    try {
        out.resize(bound);
    } catch (...) {
        return false;
    }
    std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
    if (ZSTD_isError(n)) {
        out.clear();
        return false;
    }
    out.resize(n);
    return true;
}

bool PlatZstdDecompress(std::string_view in, std::string &out, std::size_t maxOut)
{
    out.clear();
    // The frame must be whole and alone: its compressed size is all of in.
    std::size_t frame = ZSTD_findFrameCompressedSize(in.data(), in.size());
    if (ZSTD_isError(frame) || frame != in.size())
        return false;
    unsigned long long content = ZSTD_getFrameContentSize(in.data(), in.size());
    if (content == ZSTD_CONTENTSIZE_ERROR)
        return false;
    ZSTD_DCtx *ctx = ZSTD_createDCtx();
    if (!ctx)
        return false;
    bool ok = true;
    if (content != ZSTD_CONTENTSIZE_UNKNOWN) {
        if (content > maxOut) {
            ZSTD_freeDCtx(ctx);
            return false;
        }
        try {
            out.resize(static_cast<std::size_t>(content));
        } catch (...) {
            ZSTD_freeDCtx(ctx);
            return false;
        }
        std::size_t n = ZSTD_decompressDCtx(ctx, out.data(), out.size(), in.data(), in.size());
        ok = !ZSTD_isError(n) && n == out.size();
    } else {
        // Unknown size: stream it, never past maxOut.
        ZSTD_inBuffer ib{in.data(), in.size(), 0};
        char buf[65536];
        std::size_t rc = 1;
        while (ok) {
            ZSTD_outBuffer ob{buf, sizeof buf, 0};
            rc = ZSTD_decompressStream(ctx, &ob, &ib);
            if (ZSTD_isError(rc) || out.size() + ob.pos > maxOut) {
                ok = false;
                break;
            }
            out.append(buf, ob.pos);
            if (rc == 0)
                break;
            if (ib.pos == ib.size && ob.pos < ob.size) {
                ok = false;  // truncated frame
                break;
            }
        }
    }
    ZSTD_freeDCtx(ctx);
    if (!ok)
        out.clear();
    return ok;
}

namespace {

std::uint32_t g_Crc32cTable[256];

void FillCrc32cTable()
{
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        g_Crc32cTable[i] = c;
    }
}

std::uint32_t Crc32cSoft(const unsigned char *p, std::size_t len, std::uint32_t c)
{
    static const bool filled = (FillCrc32cTable(), true);
    (void)filled;
    while (len--)
        c = g_Crc32cTable[(c ^ *p++) & 0xff] ^ (c >> 8);
    return c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t Crc32cHard(const unsigned char *p, std::size_t len,
                                                            std::uint32_t c)
{
    std::uint64_t c64 = c;
    while (len >= 8) {
        std::uint64_t v;
        __builtin_memcpy(&v, p, 8);
        c64 = __builtin_ia32_crc32di(c64, v);
        p += 8;
        len -= 8;
    }
    std::uint32_t c32 = static_cast<std::uint32_t>(c64);
    while (len--)
        c32 = __builtin_ia32_crc32qi(c32, *p++);
    return c32;
}
#endif

} // namespace

std::uint32_t PlatCrc32c(const void *data, std::size_t len, std::uint32_t crc)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    std::uint32_t c = ~crc;
#if defined(__x86_64__)
    static const bool hard = __builtin_cpu_supports("sse4.2");
    if (hard)
        return ~Crc32cHard(p, len, c);
#endif
    return ~Crc32cSoft(p, len, c);
}

bool PlatZstdDecompressInto(std::string_view in, void *out, std::size_t cap, std::size_t *outLen)
{
    std::size_t frame = ZSTD_findFrameCompressedSize(in.data(), in.size());
    if (ZSTD_isError(frame) || frame != in.size())
        return false;
    std::size_t n = ZSTD_decompress(out, cap, in.data(), in.size());
    if (ZSTD_isError(n))
        return false;
    *outLen = n;
    return true;
}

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

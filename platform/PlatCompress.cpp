/*
 * Computes two CRCs and packs or unpacks single zstd blocks. PlatCrc32 sends the largest multiple
 * of 16 bytes through carry-less multiplication where the processor has it and lets zlib finish
 * the tail, so both routes yield the same running value. PlatCrc32c uses either the SSE 4.2
 * instruction or a table. The decompressors first check that the input is exactly one frame.
 * Processor checks and the table are set up once, on first use, and are the only state shared
 * between calls.
 */
#include "platform/PlatCompress.h"

#include <zlib.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <zstd.h>

namespace {

// zlib takes the length as a 32-bit uInt, so the data goes in pieces of at most 1 GiB: 2.5 GiB
// takes three calls. A zero length returns crc unchanged without calling zlib, which would answer
// a null pointer with 0.
std::uint32_t Crc32Zlib(const unsigned char *p, std::size_t len, std::uint32_t crc)
{
    uLong c = crc;
    while (len > 0) {
        uInt chunk = len > (1u << 30) ? (1u << 30) : static_cast<uInt>(len);
        c = ::crc32(c, p, chunk);
        p += chunk;
        len -= chunk;
    }
    return static_cast<std::uint32_t>(c);
}

#if defined(__x86_64__)
// One 128-bit lane folded onto the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold16(__m128i x, __m128i next, __m128i k)
{
    // The high halves (0x11) and the low halves (0x00) are multiplied separately; xoring both
    // products onto next carries x forward 16 bytes without changing the remainder.
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

// The CRC of len bytes (at least 64, a multiple of 16) by carry-less
// multiplication: four 128-bit lanes folded 64 bytes at a time, then into
// one lane, then Barrett-reduced to 32 bits (bit-reflected constants of the
// zlib polynomial 0x04C11DB7). c is the running value without zlib's
// inversions.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t Crc32Fold(const unsigned char *p, std::size_t len,
                                                                   std::uint32_t c)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    auto load = [](const unsigned char *q) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)); };

    // The running value is xored into the first four bytes, which is where a bytewise CRC would
    // mix it in.
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    len -= 64;
    while (len >= 64) {
        // Each lane skips 64 bytes per round, so it meets the block at its own offset. The low
        // products are taken before x1 to x4 are overwritten.
        __m128i y1 = _mm_clmulepi64_si128(x1, k1k2, 0x00), y2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
        __m128i y3 = _mm_clmulepi64_si128(x3, k1k2, 0x00), y4 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k1k2, 0x11), y1), load(p));
        x2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x2, k1k2, 0x11), y2), load(p + 16));
        x3 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x3, k1k2, 0x11), y3), load(p + 32));
        x4 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x4, k1k2, 0x11), y4), load(p + 48));
        p += 64;
        len -= 64;
    }
    // The lanes merge in data order, x1 being the earliest. With 112 bytes the loop above never
    // runs, and the 48 bytes left take three single folds below.
    x1 = Fold16(Fold16(Fold16(x1, x2, k3k4), x3, k3k4), x4, k3k4);
    for (; len >= 16; p += 16, len -= 16)
        x1 = Fold16(x1, load(p), k3k4);
    // 128 -> 64 bits, then 64 -> 32, then the Barrett reduction.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5k0, 0x00), _mm_srli_si128(x1, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}
#endif

} // namespace

std::uint32_t PlatCrc32(const void *data, std::size_t len, std::uint32_t crc)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
#if defined(__x86_64__)
    // Crc32Fold is compiled for both instruction sets, so either one missing rules it out.
    static const bool fold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    if (fold && len >= 64) {
        // Rounds down to a multiple of 16: of 100 bytes, 96 are folded and 4 go to zlib.
        std::size_t n = len & ~static_cast<std::size_t>(15);
        // zlib inverts the value on entry and exit, while Crc32Fold works on the bare register.
        // The two inversions bridge that, so the result can be passed straight on to Crc32Zlib.
        crc = ~Crc32Fold(p, n, ~crc);
        p += n;
        len -= n;
    }
#endif
    return Crc32Zlib(p, len, crc);
}

// On failure out is left empty. in must not view out's own bytes, since out is cleared before in
// is read.
bool PlatZstdCompress(std::string_view in, std::string &out, int level)
{
    out.clear();
    // The worst-case size is reserved up front, so lack of room can't fail the compression; the
    // last resize cuts out to the real length.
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
    // The two special results are huge values, so both have to be told apart from a real size
    // before the comparison with maxOut.
    unsigned long long content = ZSTD_getFrameContentSize(in.data(), in.size());
    if (content == ZSTD_CONTENTSIZE_ERROR)
        return false;
    ZSTD_DCtx *ctx = ZSTD_createDCtx();
    if (!ctx)
        return false;
    bool ok = true;
    if (content != ZSTD_CONTENTSIZE_UNKNOWN) {
        // The size is only what the frame header claims, so it is checked before any memory is
        // reserved for it.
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
        // Output arrives in pieces of up to 64 KiB and is checked before it is appended. With
        // maxOut 100000, a second full piece would make 131072 and is refused while out holds
        // 65536.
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
            // Input used up with room left in buf means no further progress is possible. A full
            // buf may still have output waiting behind it, so the loop goes round again.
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

// Entry i is the byte i after eight bit-reflected division steps. For 0x80, seven shifts leave 1
// and the eighth gives 0x82F63B78.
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
    // The initialiser of a local static runs once and other threads wait for it, so nobody reads a
    // half-filled table.
    static const bool filled = (FillCrc32cTable(), true);
    (void)filled;
    while (len--)
        c = g_Crc32cTable[(c ^ *p++) & 0xff] ^ (c >> 8);
    return c;
}

#if defined(__x86_64__)
// The instruction uses the table's polynomial, so both routes agree. 20 bytes take two 8-byte
// steps and four single ones.
__attribute__((target("sse4.2"))) std::uint32_t Crc32cHard(const unsigned char *p, std::size_t len,
                                                            std::uint32_t c)
{
    std::uint64_t c64 = c;
    while (len >= 8) {
        std::uint64_t v;
        // Copied because p need not be 8-byte aligned.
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
    // Inverting here and on return lets a previous result be passed back in: the second inversion
    // undoes the first, and a zero length returns crc as it was.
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
    // ZSTD_decompress would also accept several frames in a row, so this check is what limits the
    // input to one.
    std::size_t frame = ZSTD_findFrameCompressedSize(in.data(), in.size());
    if (ZSTD_isError(frame) || frame != in.size())
        return false;
    std::size_t n = ZSTD_decompress(out, cap, in.data(), in.size());
    if (ZSTD_isError(n))
        return false;
    *outLen = n;
    return true;
}

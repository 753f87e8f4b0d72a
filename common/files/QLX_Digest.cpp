/*
 * Turns SHA-256 and MD5 results into upper-case hex text. The buffer functions hash in one step,
 * while the file path runs through QLX_CalcFileSigSHA256, which reads block by block and can be
 * stopped between blocks. The digest functions finish in PutHex, which decides whether the text
 * fits.
 */
#include "common/files/QLX_Digest.h"

#include <string>

#include "common/threads/QLX_Event.h"
#include "common/base/QLX_String.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"

namespace {

int PutHex(const std::string &hex, char *text, std::uint32_t size)
{
    // The terminator needs a place too, hence <= and not <: 64 digits are refused at size 64 and
    // accepted at 65.
    if (!text || size <= hex.size()) {
        if (text && size)
            text[0] = '\0';
        return 0;
    }
    QLX_StrCopy(text, hex.c_str(), size);
    return 1;
}

} // namespace

int QLX_CalcSHA256(const void *buffer, std::uint64_t length, char *text, std::uint32_t size)
{
    // A null buffer is fine when length is 0 and gives the digest of empty input.
    if (!buffer && length)
        return 0;
    PlatSha256Ctx ctx;
    ctx.Reset();
    const unsigned char *p = static_cast<const unsigned char *>(buffer);
    ctx.Update(p, static_cast<std::size_t>(length));
    unsigned char d[PLAT_SHA256_LEN];
    ctx.Final(d);
    return PutHex(PlatHexUpper(d, sizeof d), text, size);
}

int QLX_CalcFileSHA256(const char *path, std::uint32_t *err, char *text, std::uint32_t size)
{
    return QLX_CalcFileSigSHA256(path, 0, nullptr, err, text, size);
}

int QLX_CalcFileSigSHA256(const char *path, std::uint32_t flags, QLX_Event *stopEvent, std::uint32_t *err,
                          char *text, std::uint32_t size)
{
    if (text && size)
        text[0] = '\0';
    // Checked before the file is opened, so a large file is not read for a result that cannot be
    // stored.
    if (!text || size < 2 * PLAT_SHA256_LEN + 1) {
        if (err)
            *err = CBL_ERR_TOO_SMALL;
        return 0;
    }
    PlatOpenSpec spec;
    PlatFd fd;
    if (!PlatFileOpen(path, spec, fd, err))
        return 0;
    PlatSha256Ctx ctx;
    ctx.Reset();
    std::string buf(1 << 18, '\0');
    for (;;) {
        // Tested before each read, so an event set before the call ends it without reading.
        if (stopEvent && stopEvent->IsSet()) {
            if (err)
                *err = CBL_ERR_STOP_REQUESTED;
            return 0;
        }
        std::size_t got = 0;
        if (!PlatReadFull(fd.Get(), buf.data(), buf.size(), &got, err))
            return 0;
        // A successful read of no bytes is the end of the file.
        if (got == 0)
            break;
        ctx.Update(buf.data(), got);
    }
    unsigned char d[PLAT_SHA256_LEN];
    ctx.Final(d);
    return PutHex(PlatHexUpper(d, sizeof d), text, size);
}

int QLX_CalcSigMD5(const void *buffer, std::uint64_t length, char *text, std::uint32_t size)
{
    if (!buffer && length)
        return 0;
    unsigned char d[PLAT_MD5_LEN];
    PlatMd5(buffer ? buffer : "", static_cast<std::size_t>(length), d);
    return PutHex(PlatHexUpper(d, sizeof d), text, size);
}

void sha256_starts(sha256_context *ctx)
{
    ctx->Reset();
}

void sha256_update(sha256_context *ctx, const unsigned char *input, std::uint32_t length)
{
    ctx->Update(input, length);
}

void sha256_finish(sha256_context *ctx, unsigned char digest[32])
{
    ctx->Final(digest);
}

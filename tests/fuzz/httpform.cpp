// Untrusted request bodies into the form and multipart decoder, split at
// arbitrary points: it may not crash, keep more than its limits allow, or
// leave a file behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/PlatHttpBody.h"

namespace {

char g_UploadDir[] = "/tmp/fuzz-httpform-XXXXXX";

std::string UploadDir()
{
    static const bool made = [] {
        if (!mkdtemp(g_UploadDir)) {
            g_UploadDir[0] = '\0';
            return false;
        }
        // Empty at the end: every input's files are checked to be gone.
        std::atexit([] { rmdir(g_UploadDir); });
        return true;
    }();
    (void)made;
    return g_UploadDir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: the kind of body and whether files go to disk; second:
    // the size of the pieces it arrives in.
    const unsigned kind = data[0] % 3;
    const std::size_t piece = 1 + data[1];
    const char *types[] = {"application/x-www-form-urlencoded", "multipart/form-data; boundary=XyZ",
                           "multipart/form-data; boundary=\"a b\""};
    PlatHttpBodyLimit limit;
    limit.MaxBytes = 1u << 16;
    limit.MaxMemoryBytes = 4096;
    limit.MaxFields = 8;
    if (data[0] & 0x80)
        limit.FileDir = UploadDir();
    const char *body = reinterpret_cast<const char *>(data + 2);
    const std::size_t n = size - 2;
    std::string kept;
    {
        PlatHttpBodyDecoder decoder(types[kind], limit);
        PlatHttpBodyDecoder::Result r = PlatHttpBodyDecoder::OK;
        for (std::size_t at = 0; at < n && r == PlatHttpBodyDecoder::OK; at += piece)
            r = decoder.Feed(body + at, n - at < piece ? n - at : piece);
        if (r == PlatHttpBodyDecoder::OK)
            r = decoder.Finish();
        if (r == PlatHttpBodyDecoder::OK) {
            std::size_t memory = decoder.Body.size();
            for (const PlatHttpField &f : decoder.Fields)
                memory += f.Value.size();
            for (const PlatHttpPart &p : decoder.Parts) {
                memory += p.Data.size();
                if (!p.FilePath.empty() && access(p.FilePath.c_str(), F_OK) != 0)
                    __builtin_trap();
                kept = p.FilePath;
            }
            if (decoder.Fields.size() > limit.MaxFields || decoder.Parts.size() > limit.MaxFields ||
                memory > 2 * limit.MaxMemoryBytes)
                __builtin_trap();
        }
    }
    // The decoder removes what it streamed once it is gone.
    if (!kept.empty() && access(kept.c_str(), F_OK) == 0)
        __builtin_trap();
    return 0;
}

/*
 * Turns file bytes into block messages and back, and vets names and paths before a transfer
 * touches them. EncodeBlock records the plain length and a check value before it may compress the
 * attachment; DecodeBlock undoes this in reverse, restoring the plain bytes first and then
 * checking them. Both ends must therefore use the same flags. The path checks build on each other:
 * CheckTargetPath calls CheckTargetName, which calls CheckExistingPath, and each reports its error
 * through an optional code pointer.
 */
#include "common/net/QLX_NetFileOps.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/PlatCompress.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "common/net/QLX_NetTransport.h"

namespace {

void SetCode(std::uint32_t *code, std::uint32_t v)
{
    if (code)
        *code = v;
}

// Walks the components of an absolute path; 0 when one is "." or "..".
int HasOnlyPlainComponents(const char *path)
{
    // Whole components are compared, so "/a/..b" passes while "/a/../b" fails at its second
    // component. Repeated slashes are skipped, and a trailing one yields an empty last component,
    // which passes.
    std::string_view p(path);
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/')
            ++i;
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos)
            j = p.size();
        std::string_view c = p.substr(i, j - i);
        if (c == "." || c == "..")
            return 0;
        i = j;
    }
    return 1;
}

std::atomic<std::uint32_t> g_BlockFaults{0};

// Takes one pending fault, if any.
bool TakeFault()
{
    std::uint32_t n = g_BlockFaults.load();
    // A failed exchange reloads n, so concurrent encoders cannot take the same fault twice or push
    // the count below zero.
    while (n > 0 && !g_BlockFaults.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
}

} // namespace

// Replaces the pending count rather than adding to it.
void QLX_NetFileOps::SetBlockFault(std::uint32_t count) { g_BlockFaults = count; }

int QLX_NetFileOps::EncodeBlock(QLX_NetMessage *msg, std::uint64_t offset, std::uint32_t flags, std::uint32_t code,
                                const std::uint32_t *crc)
{
    msg->SetControlCode(code);
    msg->SetControlFlags(0);
    msg->SetCommandName("Block");
    QLX_ConfigObj *obj = msg->GetData();
    obj->Clear();
    std::vector<std::uint8_t> &att = msg->GetAttachment();
    const std::uint8_t *data = att.data();
    // Size is the plain length, taken before compression can shrink the attachment; DecodeBlock
    // needs it to restore and check the block.
    std::uint32_t len = static_cast<std::uint32_t>(att.size());
    int ok = obj->AddField("Offset", offset) && obj->AddField("Size", len);
    // Sig wins when both flags are set: no Crc field is written then, and DecodeBlock tests the
    // flags in the same order.
    if (flags & QLX_XFER_SIG) {
        unsigned char sha[PLAT_SHA256_LEN];
        PlatSha256(data, len, sha);
        ok = ok && obj->AddField("Sig", PlatHexUpper(sha, sizeof(sha)).c_str());
    } else if (flags & QLX_XFER_CRC) {
        // A caller's crc is used unchecked, so it must cover exactly these plain bytes or the
        // receiver refuses the block.
        ok = ok && obj->AddField("Crc", crc ? *crc : PlatCrc32(data, len));
    }
    std::string packed;
    // If compression fails or saves nothing, the attachment stays plain and the Zip field is left
    // out, which DecodeBlock reads as 0.
    if ((flags & QLX_XFER_ZIP) && len > 0 &&
        PlatZstdCompress(std::string_view(reinterpret_cast<const char *>(data), len), packed, 1) &&
        packed.size() < len) {
        ok = ok && obj->AddField("Zip", std::uint32_t(1));
        // The assignment overwrites the bytes data points to, so the check values have to be
        // computed before it.
        att.assign(packed.begin(), packed.end());
    }
    // The empty test comes first, so an empty block does not use up a fault. With 5 bytes, the one
    // at index 2 is changed.
    if (!att.empty() && TakeFault())
        att[att.size() / 2] ^= 0x20;
    return ok ? 1 : 0;
}

int QLX_NetFileOps::DecodeBlock(QLX_NetMessage *msg, std::uint32_t flags, std::uint32_t maxLen, std::string *scratch,
                                std::string_view *out, std::uint64_t *offset)
{
    QLX_ConfigObj *obj = msg->GetData();
    std::uint64_t off = 0;
    std::uint32_t size = 0, zip = 0;
    // The claimed size is held to maxLen before it is passed on to decompression.
    if (!obj->GetField("Offset", &off) || !obj->GetField("Size", &size) || size > maxLen)
        return 0;
    *offset = off;
    obj->GetField("Zip", &zip);
    const std::vector<std::uint8_t> &att = msg->GetAttachment();
    std::string_view raw(reinterpret_cast<const char *>(att.data()), att.size());
    if (zip) {
        if (!PlatZstdDecompress(raw, *scratch, size))
            return 0;
        raw = *scratch;
    }
    // Catches a plain attachment that was cut short or extended, as well as decompressed output of
    // the wrong length.
    if (raw.size() != size)
        return 0;
    *out = raw;
    if (flags & QLX_XFER_SIG) {
        // Room for the 64 hex digits of a SHA-256 and the terminating NUL.
        char sig[80];
        if (!obj->GetField("Sig", sig, sizeof(sig)))
            return 0;
        unsigned char sha[PLAT_SHA256_LEN];
        PlatSha256(raw.data(), raw.size(), sha);
        std::string want = PlatHexUpper(sha, sizeof(sha));
        // The lengths must match first, because the comparison reads want.size() bytes from both
        // texts. The hex is upper case on both ends.
        if (want.size() != std::strlen(sig) || !PlatConstTimeEqual(want.data(), sig, want.size()))
            return 0;
    } else if (flags & QLX_XFER_CRC) {
        std::uint32_t crc = 0;
        if (!obj->GetField("Crc", &crc) || crc != PlatCrc32(raw.data(), raw.size()))
            return 0;
    }
    return 1;
}

int QLX_NetFileOps::IsValidName(const char *name, std::size_t len)
{
    if (!name || len == 0)
        return 0;
    std::string_view n(name, len);
    if (n == "." || n == "..")
        return 0;
    // An embedded NUL would cut the name short once it is used as a C string, so the name checked
    // would not be the name used.
    return n.find('/') == std::string_view::npos && n.find('\0') == std::string_view::npos ? 1 : 0;
}

int QLX_NetFileOps::CheckExistingPath(const char *path, std::uint32_t *code)
{
    if (!path || path[0] != '/' || !HasOnlyPlainComponents(path)) {
        SetCode(code, PlatErrorFromErrno(EINVAL));
        return 0;
    }
    return 1;
}

int QLX_NetFileOps::CheckTargetName(const char *path, std::uint32_t *code)
{
    if (!CheckExistingPath(path, code))
        return 0;
    std::string_view p(path);
    // Trailing slashes are ignored: "/a/b//" gives the name "b". For "/" the slash stays, the name
    // comes out empty and the path is refused.
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    std::string_view name = p.substr(p.rfind('/') + 1);
    if (!IsValidName(name.data(), name.size())) {
        SetCode(code, PlatErrorFromErrno(EINVAL));
        return 0;
    }
    return 1;
}

int QLX_NetFileOps::CheckTargetPath(const char *path, std::uint32_t *code)
{
    if (!CheckTargetName(path, code))
        return 0;
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::size_t slash = p.rfind('/');
    // "/a/b" has its last slash at 2 and gives "/a"; "/b" has it at 0, where the cut would leave
    // an empty string instead of the root.
    std::string parent = slash == 0 ? std::string("/") : p.substr(0, slash);
    PlatStat st;
    std::uint32_t e = 0;
    if (!PlatStatFollow(parent.c_str(), &st, &e)) {
        SetCode(code, e);
        return 0;
    }
    // The parent exists but is something other than a directory, so no entry can be created in it.
    if (st.Kind != PLAT_KIND_DIR) {
        SetCode(code, PlatErrorFromErrno(ENOTDIR));
        return 0;
    }
    return 1;
}

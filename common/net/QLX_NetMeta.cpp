/*
 * Carries file metadata between peers and puts it on the received item. Encode writes a PlatMeta
 * as a "Meta" child, and Decode reads it back, treating every value as unverified input: bits are
 * masked, sizes and counts bounded, attribute names restricted. ApplyReceivedAt then opens the
 * item, strips what could grant privileges and applies the rest. The reply helpers report which
 * bits were applied, and DescribeKinds words such bits for people.
 */
#include "common/net/QLX_NetMeta.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/base/QLX_ConfigObj.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"

namespace {

constexpr std::uint32_t kMaxXattrs = 1024;
constexpr std::size_t kMaxNameLength = 255;

// Attribute values are raw bytes and may hold zeros, which a C-string field would cut short. Each
// byte becomes two digits, high half first: 0x4A gives "4a".
std::string ToHex(const std::string &bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An odd length or a non-hex character fails; out may then hold the bytes decoded so far. "4a"
// gives 4 * 16 + 10 = 74.
bool FromHex(const char *hex, std::size_t len, std::string *out)
{
    if (len % 2)
        return false;
    out->clear();
    out->reserve(len / 2);
    for (std::size_t i = 0; i < len; i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        *out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// The text of a child field, whole (no buffer to cut it); false when absent.
bool Text(const QLX_ConfigObj *o, const char *name, std::string *out)
{
    // A child object under this name counts as absent, while a field with a null value reads as
    // empty text.
    QLX_Field *f = nullptr;
    if (!o->GetFieldByName(name, &f) || !f || f->IsConfigObj())
        return false;
    out->assign(f->GetValue() ? f->GetValue() : "");
    return true;
}

bool AllowedXattr(const std::string &name)
{
    if (name.empty() || name.size() > kMaxNameLength || name.find('\0') != std::string::npos)
        return false;
    for (const char *prefix : {"user.", "trusted.", "security."}) {
        std::size_t n = std::strlen(prefix);
        // The name must be longer than the prefix, so a bare "user." is refused.
        if (name.size() > n && name.compare(0, n, prefix) == 0)
            return true;
    }
    return false;
}

// Returns 0 so that a caller can set the code and fail in one statement.
int Refuse(std::uint32_t *code)
{
    if (code)
        *code = PlatErrorFromErrno(EINVAL);
    return 0;
}

} // namespace

int QLX_NetMeta::Encode(const PlatMeta &m, QLX_ConfigObj *parent)
{
    QLX_ConfigObj *o = parent->AddConfigObj("Meta");
    if (!o)
        return 0;
    // Times are signed but travel as unsigned: -1 (just before 1970) is sent as 2^64 - 1, and the
    // cast in Decode turns it back into -1.
    int ok = o->AddField("B", m.Bits) && o->AddField("P", m.Mode) && o->AddField("U", m.Uid) &&
             o->AddField("G", m.Gid) && o->AddField("A", static_cast<std::uint64_t>(m.AtimeNs)) &&
             o->AddField("M", static_cast<std::uint64_t>(m.MtimeNs));
    if (ok && !m.Acl.empty())
        ok = o->AddField("Acl", m.Acl.c_str());
    if (ok && !m.DefaultAcl.empty())
        ok = o->AddField("Def", m.DefaultAcl.c_str());
    for (const auto &x : m.Xattrs) {
        // After a failure no further child is added, and ok stays false for the remaining
        // attributes.
        QLX_ConfigObj *e = ok ? o->AddConfigObj("X") : nullptr;
        ok = e && e->AddField("N", x.first.c_str()) && e->AddField("V", ToHex(x.second).c_str());
    }
    return ok ? 1 : 0;
}

int QLX_NetMeta::Has(const QLX_ConfigObj *parent) { return parent->GetConfigObj("Meta") ? 1 : 0; }

int QLX_NetMeta::Decode(const QLX_ConfigObj *parent, PlatMeta *m, std::uint32_t *code)
{
    *m = PlatMeta();
    const QLX_ConfigObj *o = parent->GetConfigObj("Meta");
    if (!o)
        return 1;
    std::uint64_t atime = 0, mtime = 0;
    o->GetField("B", &m->Bits);
    o->GetField("P", &m->Mode);
    o->GetField("U", &m->Uid);
    o->GetField("G", &m->Gid);
    o->GetField("A", &atime);
    o->GetField("M", &mtime);
    m->AtimeNs = static_cast<std::int64_t>(atime);
    m->MtimeNs = static_cast<std::int64_t>(mtime);
    // Keeps the permission, sticky and set-id bits and drops file type bits: 0100644 becomes 0644.
    // Set-id bits are dealt with later, when the metadata is applied.
    m->Mode &= 07777;
    // Bits this side does not know are dropped, so they never reach the apply step.
    m->Bits &= PLAT_META_MODE | PLAT_META_OWNER | PLAT_META_TIMES | PLAT_META_ACL | PLAT_META_XATTR |
               PLAT_META_DIR_TIMES;
    // The results are ignored because Encode leaves out an empty ACL text, so absence is normal.
    Text(o, "Acl", &m->Acl);
    Text(o, "Def", &m->DefaultAcl);
    if (m->Acl.size() > PLAT_META_MAX_VALUE || m->DefaultAcl.size() > PLAT_META_MAX_VALUE ||
        m->Acl.find('\0') != std::string::npos || m->DefaultAcl.find('\0') != std::string::npos)
        return Refuse(code);
    std::uint32_t count = 0;
    for (QLX_Field *f = o->GetFieldList()->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj() || !f->GetName() || std::strcmp(f->GetName(), "X") != 0)
            continue;
        // Counted before the attribute is read: the 1024th is still accepted, the 1025th refuses
        // the whole record.
        if (++count > kMaxXattrs)
            return Refuse(code);
        auto *e = static_cast<const QLX_ConfigObj *>(f);
        std::string name, hex, value;
        // The hex length is checked before decoding, at two digits per byte, so an oversized value
        // is never expanded. On refusal m keeps what was read so far and must not be used.
        if (!Text(e, "N", &name) || !Text(e, "V", &hex) || !AllowedXattr(name) ||
            hex.size() > 2 * PLAT_META_MAX_VALUE || !FromHex(hex.data(), hex.size(), &value))
            return Refuse(code);
        m->Xattrs.emplace_back(std::move(name), std::move(value));
    }
    return 1;
}

void QLX_NetMeta::DropGrantingAttrs(PlatMeta *m)
{
    auto &x = m->Xattrs;
    // erase returns the element after the removed one, so the iterator advances by itself only
    // when nothing was removed.
    for (auto it = x.begin(); it != x.end();)
        it = it->first == "security.capability" ? x.erase(it) : it + 1;
}

int QLX_NetMeta::ApplyReceived(const char *path, PlatMeta meta, std::uint32_t *code)
{
    return ApplyReceivedAt(PLAT_NO_DIR, path, std::move(meta), code);
}

int QLX_NetMeta::ApplyReceivedAt(int dirFd, const char *name, PlatMeta meta, std::uint32_t *code)
{
    int fd = -1;
    bool isLink = false;
    if (!PlatOpenForMetaAt(dirFd, name, &fd, &isLink, code))
        return 0;
    // Only owner and times are passed on for a link; mode, ACL and attribute bits are masked out.
    if (isLink)
        return PlatApplyLinkMetaAt(dirFd, name, meta, meta.Bits & (PLAT_META_OWNER | PLAT_META_TIMES), code) ? 1
                                                                                                              : 0;
    PlatFd hold(fd);
    PlatStat st;
    if (!PlatFileStat(fd, &st, code))
        return 0;
    // The kind is read from the open descriptor, so renaming the path meanwhile cannot make a file
    // pass for a directory.
    bool isDir = st.Kind == PLAT_KIND_DIR;
    if (!isDir)
        DropGrantingAttrs(&meta);
    // 01777 leaves out the set-id bits (06000). A directory sent as 02755 keeps that mode when its
    // owner comes along, but gets 0755 without it; a file always loses them.
    std::uint32_t mask = isDir && (meta.Bits & PLAT_META_OWNER) ? 07777 : 01777;
    return PlatApplyMetaFd(fd, meta, meta.Bits, mask, code) ? 1 : 0;
}

int QLX_NetMeta::SetReplyApplied(QLX_ConfigObj *reply, std::uint32_t bits)
{
    return reply->AddField("MetaDone", bits);
}

int QLX_NetMeta::GetReplyApplied(const QLX_ConfigObj *reply, std::uint32_t *bits)
{
    return reply->GetField("MetaDone", bits);
}

// Kinds come in a fixed order whatever the bits: kLinks with PLAT_META_ACL gives "symbolic links,
// ACLs". Mode and time bits have no name here, so they alone give an empty text.
std::string QLX_NetMeta::DescribeKinds(std::uint32_t bits)
{
    std::string out;
    auto add = [&out](const char *what) {
        if (!out.empty())
            out += ", ";
        out += what;
    };
    if (bits & kLinks)
        add("symbolic links");
    if (bits & PLAT_META_OWNER)
        add("owner and group");
    if (bits & PLAT_META_ACL)
        add("ACLs");
    if (bits & PLAT_META_XATTR)
        add("extended attributes");
    if (bits & kDirs)
        add("directory metadata");
    return out;
}

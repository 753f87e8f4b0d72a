#pragma once
#include <cstdint>
#include <string>

#include "platform/PlatDir.h"
#include "platform/PlatMeta.h"

class QLX_ConfigObj;

// The wire form of an item's metadata (PlatMeta) inside a control-protocol
// message, for the transport's file operations: one child object "Meta"
// with "B" the PLAT_META_* bits it holds, "P" mode, "U" owner, "G" group,
// "A" / "M" access and modification times (ns since 1970), "Acl" and "Def"
// the access and default ACL texts, and one child "X" per extended
// attribute ("N" name, "V" value in hex).
//
// A peer that predates these fields ignores them; the reply of one that
// knows them says which bits it applied (ReplyApplied), so the sender can
// tell an older peer from one that kept everything.
class QLX_NetMeta {
public:
    // Adds the "Meta" child of m to parent. 0 when memory ran out.
    static int Encode(const PlatMeta &m, QLX_ConfigObj *parent);
    // Reads the "Meta" child of parent into m. 1 when there is none (m
    // then holds no bits) or it is sound; 0 with *code EINVAL for a record
    // a sound peer never sends: an attribute name outside "user.",
    // "trusted." and "security.", an oversized value or ACL text, bad hex,
    // more than 1024 attributes.
    static int Decode(const QLX_ConfigObj *parent, PlatMeta *m, std::uint32_t *code);
    // 1 when parent holds a "Meta" child.
    static int Has(const QLX_ConfigObj *parent);

    // Applies meta (the bits it holds) to the existing item at path as a
    // received item gets it: no final link followed (a link gets only its
    // owner and times), a file never a set-id bit nor "security.capability"
    // (which grants what they grant), a directory its set-id bits only
    // with its owner. 0 with *code.
    static int ApplyReceived(const char *path, PlatMeta meta, std::uint32_t *code);
    // The same for name in dirFd (see PlatFileOpenAt).
    static int ApplyReceivedAt(int dirFd, const char *name, PlatMeta meta, std::uint32_t *code);
    // Removes the attributes that grant privileges from m.
    static void DropGrantingAttrs(PlatMeta *m);

    // The bits a receiver applied, as it puts them in its reply ("MetaDone").
    static int SetReplyApplied(QLX_ConfigObj *reply, std::uint32_t bits);
    // 1 with *bits when the reply says; 0 for a reply of an older peer.
    static int GetReplyApplied(const QLX_ConfigObj *reply, std::uint32_t *bits);

    // The metadata kinds the transport carries beyond mode and times, as
    // the copy-metadata bits name them.
    static constexpr std::uint32_t kExtraBits = PLAT_META_OWNER | PLAT_META_ACL | PLAT_META_XATTR;
    // Names of the kinds in bits ("owner and group, ACLs, extended
    // attributes, directory metadata, links"), for a report of what a peer
    // did not take. kLinks and kDirs name kinds that are not bits of PlatMeta.
    static constexpr std::uint32_t kLinks = 0x10000000;
    static constexpr std::uint32_t kDirs = 0x20000000;
    static std::string DescribeKinds(std::uint32_t bits);
};

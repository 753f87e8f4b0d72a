#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The metadata of one item (file, directory or symbolic link) as values, so
// that it can be read on one machine and applied on another: what a local
// copy takes from its source with PlatCopyMeta (PLAT_META_* bits of
// platform/PlatDir.h). Functions that can fail return false with a code of
// platform/PlatErrors.h in *err (err may be null). Nothing here follows a
// symbolic link. Safe for concurrent use.
struct PlatMeta {
    std::uint32_t Bits = 0;  // PLAT_META_* bits this record holds
    std::uint32_t Mode = 0;  // 07777
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
    std::int64_t AtimeNs = 0;
    std::int64_t MtimeNs = 0;
    // Access ACL in the long text form with numeric ids; empty when it says
    // no more than the mode bits.
    std::string Acl;
    // Default ACL of a directory, same form; empty when it has none.
    std::string DefaultAcl;
    // Extended attributes (name, raw value) outside "system.", by name.
    std::vector<std::pair<std::string, std::string>> Xattrs;
};

// Longest link target, extended attribute value and ACL text a record takes.
constexpr std::size_t PLAT_META_MAX_VALUE = 65536;

// The target text of the link at path (never followed).
bool PlatReadLink(const char *path, std::string *target, std::uint32_t *err);
// The same of the link root/rel, reached as PlatFileOpenBelow reaches a
// file (a link among rel's directories fails with ELOOP), with what bits
// ask of its owner and times in *m as PlatReadMeta gives them. Another
// item than a link there: EINVAL.
bool PlatReadLinkBelow(const char *root, const char *rel, std::uint32_t bits, std::string *target, PlatMeta *m,
                       std::uint32_t *err);
// The same below the open directory rootFd (PlatOpenTreeRoot): one openat2
// for rel's directories, none for a link right below rootFd.
bool PlatReadLinkBeneath(int rootFd, const char *rel, std::uint32_t bits, std::string *target, PlatMeta *m,
                         std::uint32_t *err);

// Reads what bits ask for of the item at path (lstat; a link gives only
// owner and times, the rest does not apply to it). m->Bits are the bits
// asked for that apply to the item.
bool PlatReadMeta(const char *path, std::uint32_t bits, PlatMeta *m, std::uint32_t *err);
// The same of an open file or directory.
bool PlatReadMetaFd(int fd, std::uint32_t bits, PlatMeta *m, std::uint32_t *err);

// A digest of the ACLs and extended attributes of the item at path itself
// (never followed), for comparing them between two machines without
// sending them: 64 hex digits of SHA-256 over every attribute's name and
// raw value ("system.posix_acl_*" included, "security.capability" left
// out, as it never lands on a received file), or "" when it has none. One
// call for an item without any.
bool PlatMetaDigest(const char *path, std::string *digest, std::uint32_t *err);

// Applies m to the open file or directory fd: owner and group, permission
// bits (m.Mode & modeMask), ACLs, extended attributes, access and
// modification times, each only when both bits and m.Bits hold it, in that
// order (chown clears set-id bits, the mode sets them again), and only
// where the item differs. An extended attribute in trusted. or security.
// refused for lack of privilege is passed over, as a local copy does; a
// refused chown fails (EPERM).
bool PlatApplyMetaFd(int fd, const PlatMeta &m, std::uint32_t bits, std::uint32_t modeMask, std::uint32_t *err);

// PlatCopyMeta between the item at path and the item root/rel, with its
// bits and rules (items of one kind; a link gets only owner and times; what
// matches is left alone), toBelow from path to root/rel, else back. The
// item below is reached as PlatFileOpenBelow reaches a file (a link among
// rel's directories fails with ELOOP), opened without following it (a link
// there is the link itself, given or giving only its owner) and read or
// written through that descriptor: one swapped in meanwhile for one of its
// directories changes nothing outside root, and nothing of what lies there
// reaches path. Its /proc name serves the calls without a descriptor form
// (EOPNOTSUPP without /proc); the times of a link below are not set
// (EOPNOTSUPP).
bool PlatCopyMetaBelow(const char *path, const char *root, const char *rel, bool toBelow, std::uint32_t bits,
                       std::uint32_t *err);

// Opens the item at path for PlatApplyMetaFd without following a final
// link: a directory, or a regular file (never a FIFO or device). *isLink
// set, with no descriptor, for a link. 0 with *err otherwise.
bool PlatOpenForMeta(const char *path, int *fd, bool *isLink, std::uint32_t *err);
// The same for name in dirFd (see PlatFileOpenAt in platform/PlatFile.h).
bool PlatOpenForMetaAt(int dirFd, const char *name, int *fd, bool *isLink, std::uint32_t *err);

// Owner and times of m (as bits ask) on the link at path itself.
bool PlatApplyLinkMeta(const char *path, const PlatMeta &m, std::uint32_t bits, std::uint32_t *err);
// The same for the link name in dirFd (see PlatFileOpenAt in
// platform/PlatFile.h).
bool PlatApplyLinkMetaAt(int dirFd, const char *name, const PlatMeta &m, std::uint32_t bits, std::uint32_t *err);

// Makes a symbolic link with target at finalPath: created under a fresh
// temporary name beside it, given the owner and times of m that bits ask
// for, then renamed over finalPath (a file or link there is replaced, a
// directory is refused with EISDIR). On failure nothing new is left and
// finalPath is as it was.
bool PlatPlaceLink(const char *target, const char *finalPath, const PlatMeta &m, std::uint32_t bits,
                   std::uint32_t *err);
// The same with finalName a name in dirFd: the link, its temporary name and
// the rename all stay in the directory dirFd stands for.
bool PlatPlaceLinkAt(int dirFd, const char *target, const char *finalName, const PlatMeta &m, std::uint32_t bits,
                     std::uint32_t *err);

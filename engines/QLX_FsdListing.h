#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatDir.h"

class QLX_SourceTree;

// One directory level of one side of a directory pair: its sub-directories
// and its files (links included, never followed), each sorted bytewise by
// name. Temporary copy names are never listed.
struct QLX_FsdEntry {
    std::string Name;
    std::uint32_t Kind = 0;        // QLX_KIND_FILE, QLX_KIND_DIR or QLX_KIND_LINK
    std::uint32_t Attributes = 0;  // QLX_ATTR_* bits
    std::uint64_t Size = 0;
    std::int64_t MtimeNs = 0;      // modification time, ns since 1970 UTC
    // Of a local listing (0 in a remote one): status change time, the
    // permission bits and the owner, so unchanged metadata costs no call.
    std::int64_t CtimeNs = 0;
    std::uint32_t Mode = 0;
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
    // Of a local listing: an in-place copy into this file did not finish
    // (PlatSetMark); its content is neither version.
    bool Incomplete = false;
    // Of a remote listing: whether the peer sent the owner, group and
    // status change time above (a peer that predates them does not), and
    // the digest of the entry's ACLs and extended attributes
    // (PlatMetaDigest of platform/PlatMeta.h) when it sent one.
    bool HasOwner = false;
    bool HasDigest = false;
    std::string Digest;
    // The modification time as it is compared: whole milliseconds.
    std::int64_t GetMtimeMs() const
    {
        return MtimeNs >= 0 ? MtimeNs / 1000000 : -((-MtimeNs + 999999) / 1000000);
    }
};

class QLX_FsdListing {
public:
    // Lists a local directory one level deep. 0 with *code when it cannot
    // be read; the listing is then empty. With a reporter name and the root
    // of the tree path lies in (treeRoot, as the command gives it), leftover
    // temporary files of interrupted copies are removed on the way
    // (PlatListDirSweep: never through a link below the root) and each
    // removal is reported at the info level under that name: neither a
    // synchronised item nor an error. A path outside treeRoot is only listed.
    int Parse(const char *path, std::uint32_t *code, const char *reporter = nullptr,
              const char *treeRoot = nullptr);
    // Parse of a directory of the source side: below sourceRoot it is
    // listed beneath the tree's open root (QLX_SourceTree), a link among its
    // directories or in its own place failing it (ELOOP) instead of being
    // followed; with a reporter, leftovers are removed on the way as above.
    // Elsewhere (null tree, or a path outside sourceRoot) it is Parse.
    int ParseSource(QLX_SourceTree *tree, const char *sourceRoot, const char *path, std::uint32_t *code,
                    const char *reporter = nullptr);
    // Only that removal, for a directory that is not listed otherwise.
    static void RemoveLeftovers(const char *path, const char *reporter, const char *treeRoot);
    // PlatListDir with that removal and its reports, for a caller that
    // wants the plain entries.
    static bool ListSwept(const char *path, std::vector<PlatDirEntry> &out, std::uint32_t *err,
                          const char *reporter, const char *treeRoot);
    // The part of path below treeRoot ("" for the root itself), with the
    // root as path spells it (the command's spelling, else its normal
    // form) in *root; null when path does not lie in the tree.
    static const char *BelowRoot(const char *treeRoot, const char *path, std::string *root);
    // Fills the listing from entries of any origin (a remote listing):
    // directories go to the directory list, the rest to the file list.
    void Assign(std::vector<QLX_FsdEntry> entries);
    void Clear();

    const std::vector<QLX_FsdEntry> &GetDirs() const { return m_Dirs; }
    const std::vector<QLX_FsdEntry> &GetFiles() const { return m_Files; }
    // The entry of that exact name, or null.
    const QLX_FsdEntry *FindDir(const std::string &name) const { return Find(m_Dirs, name); }
    const QLX_FsdEntry *FindFile(const std::string &name) const { return Find(m_Files, name); }

private:
    // The entries of a local listing into the two lists (sorted after).
    void Fill(std::vector<PlatDirEntry> &raw);
    // Clears, lists by list(raw, err) (1 listed, 0 failed with *err, -1 not
    // done) and fills; the same results (0 with *code).
    template <class List>
    int ParseBy(std::uint32_t *code, List &&list);
    static const QLX_FsdEntry *Find(const std::vector<QLX_FsdEntry> &list, const std::string &name);
    void Sort();

    std::vector<QLX_FsdEntry> m_Dirs;
    std::vector<QLX_FsdEntry> m_Files;
};

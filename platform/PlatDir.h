#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatFile.h"

// Paths, directories and metadata. Functions that can fail return false and
// leave a code of platform/PlatErrors.h in *err (err may be null). Nothing
// here follows a symbolic link unless its contract says so. Safe for
// concurrent use.

// The one path joiner: dir + "/" + name (no doubled "/"; an empty dir gives
// name). Never translates characters of either part.
std::string PlatPathJoin(std::string_view dir, std::string_view name);

// lstat (the link itself) and stat (following links).
bool PlatLstat(const char *path, PlatStat *st, std::uint32_t *err);
bool PlatStatFollow(const char *path, PlatStat *st, std::uint32_t *err);
// The same for name in dirFd (see PlatFileOpenAt).
bool PlatLstatAt(int dirFd, const char *name, PlatStat *st, std::uint32_t *err);
bool PlatStatFollowAt(int dirFd, const char *name, PlatStat *st, std::uint32_t *err);

// Existence tests on the item itself (a link is never followed).
bool PlatExists(const char *path);
bool PlatIsDir(const char *path);     // a real directory, not a link to one
bool PlatIsFile(const char *path);    // a regular file, not a link to one
bool PlatIsLink(const char *path);
// Whether this process may open path for writing, by its permission bits
// and ACLs as they apply to the process's effective ids.
bool PlatCanWrite(const char *path);
// Whether this process may list the directory at path and reach what is in
// it (read and search rights, as its effective ids and capabilities give).
// False with *err (may be null) set when not, or when path is no directory.
bool PlatCanList(const char *path, std::uint32_t *err);
// The directory holding path, when this process owns it and its owner lacks
// read, write or search rights (a mode copied from a read-only source), gets
// them added, so that what goes into it can be written; the mode it should
// have is set again once its content is written. True when it was changed.
bool PlatOpenUpParentDir(const char *path);
// The same for the directory dirFd that holds name (see PlatFileOpenAt).
bool PlatOpenUpParentDirAt(int dirFd, const char *name);

struct PlatDirEntry {
    std::string Name;  // bare name
    PlatStat Stat;     // from lstat; Kind is FILE, DIR or LINK
    bool Marked = false;  // an incomplete mark names it (PlatSetMark)
};

// Lists a directory: entries sorted bytewise by name, "." and ".." left
// out, FIFOs, sockets and devices skipped, links reported as links (never
// followed). Temporary names (PlatIsTempName) are skipped unless
// includeTemp. An entry that vanishes while listing is left out; one that
// cannot be examined (a directory readable but not searchable) fails the
// listing with the code, as a half listing would look like deletions.
bool PlatListDir(const char *path, std::vector<PlatDirEntry> &out, std::uint32_t *err,
                 bool includeTemp = false);
// As PlatListDir of the directory rel below root (rel "" for root itself;
// temporary names left out), and removes on the way each leftover
// temporary file: a regular file of our own full temporary form
// (PlatIsOwnTempName) whose exclusive share lock can be taken at once, so
// that no live writer holds it. A locked one, a link and any other name are
// left alone. The full path (root/rel/name) of each file removed is
// appended to removed. The removal goes by a descriptor opened as
// PlatCheckDirsBelow walks: where a link (or another item) is among rel's
// directories, the directory is listed by its path as before and nothing
// is removed, as what is there is not the tree's.
bool PlatListDirSweep(const char *root, const char *rel, std::vector<PlatDirEntry> &out,
                      std::vector<std::string> &removed, std::uint32_t *err);
// Only the removal of PlatListDirSweep, for a directory not listed
// otherwise; a link among rel's directories fails it (ELOOP), removing nothing.
bool PlatRemoveLeftoverTemps(const char *root, const char *rel, std::vector<std::string> &removed,
                             std::uint32_t *err);
// As PlatRemoveLeftoverTemps, in the directory of finalPath and only for
// the temporary names of that one file (PlatIsOwnTempNameOf): the others
// there are not ours. The directory itself is not followed when a link.
bool PlatRemoveLeftoverTempsOf(const char *finalPath, std::vector<std::string> &removed, std::uint32_t *err);

// A descriptor (O_PATH) of the directory root, reached as named (it may be
// or lie under a link), for PlatListDirBeneath and PlatFileOpenBeneath to
// work below. -1 with *err.
int PlatOpenTreeRoot(const char *root, std::uint32_t *err);
// PlatListDir of the directory rel below the open directory rootFd (rel ""
// for rootFd's own), reached with no link followed and nothing above rootFd:
// a link among rel's components (rel's last one included) fails with ELOOP,
// another item with ENOTDIR. path names the directory in what removed gets:
// with removed (may be null) leftover temporary files are removed on the
// way as PlatListDirSweep removes them. One openat2 call where PlatListDir
// has its open; without openat2, one O_NOFOLLOW open per component.
bool PlatListDirBeneath(int rootFd, const char *rel, const char *path, std::vector<PlatDirEntry> &out,
                        std::vector<std::string> *removed, std::uint32_t *err, bool includeTemp = false);

// PlatOpenParentBelow for an open root: a descriptor (O_PATH) of the
// directory that holds rel below the open directory rootFd, *name pointing
// at rel's last component, for the "at" forms. Reached as PlatListDirBeneath
// reaches a directory: nothing above rootFd, a link among the components
// fails with ELOOP, another item with ENOTDIR; a last component "." or ".."
// is refused.
bool PlatOpenParentUnder(int rootFd, const char *rel, PlatFd &dir, const char **name, std::uint32_t *err);

// Whether every component of rel (a path relative to the directory root)
// is a real directory. root itself may be or lie under a link; nothing
// below it is followed. An empty rel checks only that root is there. false
// with *err: ELOOP for a link, ENOTDIR for another item, ENOENT for a
// missing one (all before it are real directories), else the open's code;
// *failed (may be null) gets the length of rel up to the end of the
// component that failed (0 when root itself failed). With keep, the
// directory passed is left open there (a descriptor for the "at" forms,
// PlatFileOpenAt) instead of closed.
bool PlatCheckDirsBelow(const char *root, const char *rel, std::size_t *failed, std::uint32_t *err,
                        PlatFd *keep = nullptr);

// mkdir of one directory; an existing one fails with EEXIST (mapped).
bool PlatMakeDir(const char *path, std::uint32_t mode, std::uint32_t *err);
// The same for name in dirFd (see PlatFileOpenAt): the directory is made in
// the one dirFd stands for, whatever its path leads to now.
bool PlatMakeDirAt(int dirFd, const char *name, std::uint32_t mode, std::uint32_t *err);
// Creates path and every missing parent; an existing directory is success.
bool PlatMakeDirs(const char *path, std::uint32_t mode, std::uint32_t *err);
// The same for rel below the open directory rootFd (PlatOpenTreeRoot), each
// directory made in its parent reached as PlatListDirBeneath reaches one:
// nothing above rootFd, a link on the way fails with ELOOP, another item
// with ENOTDIR. *made tells whether rel's last one was made; one already
// there is success only when a real directory (else EEXIST, a link too).
bool PlatMakeDirsBeneath(int rootFd, const char *rel, std::uint32_t mode, bool *made, std::uint32_t *err);
// unlink of a file or link (never a directory).
bool PlatDeleteFile(const char *path, std::uint32_t *err);
// The same for name in dirFd (see PlatFileOpenAt).
bool PlatDeleteFileAt(int dirFd, const char *name, std::uint32_t *err);
// rmdir of an empty directory.
bool PlatRemoveDir(const char *path, std::uint32_t *err);
// Removes path with everything below it. A link anywhere (path itself
// included) is unlinked, never followed. A missing path is success.
bool PlatRemoveTree(const char *path, std::uint32_t *err);
// rename(2): replaces an existing file at to.
bool PlatRename(const char *from, const char *to, std::uint32_t *err);
// rename(2) of from to to, both names in dirFd (see PlatFileOpenAt).
bool PlatRenameAt(int dirFd, const char *from, const char *to, std::uint32_t *err);
// Test hook: when set, called with dirFd and to after each rename of
// PlatRenameAt has succeeded, as another program acting on the new name at
// once would. Null removes it. Set it before the threads under test start.
typedef void (*PlatRenamedFn)(int dirFd, const char *to);
void PlatSetRenamedHook(PlatRenamedFn fn);

// The same four beneath a root, where nothing below root is followed: the
// item's directory is opened as PlatCheckDirsBelow walks (a link among
// rel's directories fails with ELOOP, another item there with ENOTDIR, a
// missing one with ENOENT, ".." with EXDEV; root itself may be or lie
// under a link) and the change is made relative to it (unlinkat,
// renameat): a link swapped in for one of those directories since they
// were checked changes nothing outside. The item itself is never followed
// either: a link there is the item removed or renamed. rel names an item
// below root (never "" or root itself).
bool PlatDeleteFileBelow(const char *root, const char *rel, std::uint32_t *err);
bool PlatRemoveDirBelow(const char *root, const char *rel, std::uint32_t *err);
// The walk below the item goes by descriptors (openat with O_NOFOLLOW),
// as PlatRemoveTree's; a missing item, or a missing directory above it, is
// success.
bool PlatRemoveTreeBelow(const char *root, const char *rel, std::uint32_t *err);
bool PlatRenameBelow(const char *root, const char *fromRel, const char *toRel, std::uint32_t *err);

// Creates at dst a symbolic link with the target of the link src (an
// existing item at dst that is not a directory is replaced).
bool PlatCopyLink(const char *src, const char *dst, std::uint32_t *err);
// The same with dst a name in dirFd (see PlatFileOpenAt); src is a path.
bool PlatCopyLinkAt(const char *src, int dirFd, const char *dst, std::uint32_t *err);

// Metadata bits of PlatCopyMeta.
enum : std::uint32_t {
    PLAT_META_MODE = 0x1,      // permission bits; set-id bits only together with PLAT_META_OWNER
    PLAT_META_OWNER = 0x2,     // owner and group
    PLAT_META_TIMES = 0x4,     // access and modification times of files and links
    PLAT_META_ACL = 0x8,       // POSIX access (and, for directories, default) ACLs
    PLAT_META_XATTR = 0x20,    // extended attributes
    PLAT_META_DIR_TIMES = 0x100, // times of directories
};
// Copies the chosen metadata of src to dst (both taken as items, links not
// followed; a link gets only owner and times). Bits that do not apply to
// the item are ignored. Fails at the first operation that fails.
bool PlatCopyMeta(const char *src, const char *dst, std::uint32_t bits, std::uint32_t *err);

// Sets access and modification times (ns since 1970) of the item itself.
bool PlatSetTimes(const char *path, std::int64_t atimeNs, std::int64_t mtimeNs, std::uint32_t *err);
// The same for name in dirFd (see PlatFileOpenAt).
bool PlatSetTimesAt(int dirFd, const char *name, std::int64_t atimeNs, std::int64_t mtimeNs, std::uint32_t *err);

// realpath(3): absolute path with links and "."/".." resolved.
bool PlatRealPath(const char *path, std::string &out, std::uint32_t *err);
// Free bytes for an unprivileged user and total bytes of the file system
// holding path.
bool PlatFreeSpace(const char *path, std::uint64_t *freeBytes, std::uint64_t *totalBytes,
                   std::uint32_t *err);

// Makes any text a safe single path component: '/', NUL and control
// characters become '_', a leading '.' becomes '_' (no "..", no hidden or
// temporary name), empty text becomes "_", and the result is cut to 200
// bytes. Bytes >= 0x80 are kept (UTF-8 names stay readable).
std::string PlatSafeComponent(std::string_view text);

// Current working directory; home directory of the running user ($HOME or
// the password database).
std::string PlatGetCwd();
std::string PlatGetHomeDir();

// Shell-pattern match of a bare name (fnmatch, '*' '?' '[...]'); a null or
// empty pattern matches everything.
bool PlatMatchName(const char *pattern, const char *name);

// A directory only this process's user may use: made 0700 when missing,
// and taken only when it is a real directory (no link) owned by the
// effective user with mode 0700. false with *err (EPERM when it is
// someone else's or open to others).
bool PlatEnsurePrivateDir(const char *path, std::uint32_t *err);

// Makes a fresh private directory (0700) named prefix + random characters
// below the system's temporary directory ($TMPDIR, else /tmp); *path gets it.
bool PlatMakeTempDir(const char *prefix, std::string *path, std::uint32_t *err);

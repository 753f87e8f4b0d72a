#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatFd.h"

// Regular-file operations. Every function that can fail returns false and
// leaves a code of platform/PlatErrors.h in *err (err may be null); EINTR is
// retried inside. All functions are safe for concurrent use on different
// descriptors.

// Kind of a directory entry or stat result.
enum PlatKind : std::uint32_t {
    PLAT_KIND_FILE = 0,
    PLAT_KIND_DIR = 1,
    PLAT_KIND_LINK = 2,
    PLAT_KIND_OTHER = 3, // FIFO, socket, device
};

// What stat/lstat give, in our own form.
struct PlatStat {
    PlatKind Kind = PLAT_KIND_OTHER;
    std::uint64_t Size = 0;
    std::int64_t MtimeNs = 0;      // since 1970-01-01 UTC
    std::int64_t AtimeNs = 0;
    std::int64_t CtimeNs = 0;
    std::uint64_t MtimeTicks = 0;  // 100-ns ticks since 1601-01-01 UTC
    std::uint32_t Mode = 0;        // permission bits incl. set-id/sticky (07777)
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
    std::uint32_t Links = 0;
    std::uint64_t Dev = 0;
    std::uint64_t Ino = 0;
    std::uint64_t Allocated = 0;   // bytes the file system has allocated
};

enum PlatCreate : std::uint32_t {
    PLAT_OPEN_EXISTING = 0,  // fail when missing
    PLAT_CREATE_ALWAYS = 1,  // create or truncate (truncation happens after the lock)
    PLAT_OPEN_ALWAYS = 2,    // create when missing, keep contents
    PLAT_CREATE_NEW = 3,     // fail when it exists (O_EXCL)
};

enum PlatShare : std::uint32_t {
    PLAT_SHARE_NONE = 0,      // no lock taken
    PLAT_SHARE_SHARED = 1,    // flock(LOCK_SH|LOCK_NB)
    PLAT_SHARE_EXCLUSIVE = 2, // flock(LOCK_EX|LOCK_NB)
};

struct PlatOpenSpec {
    bool Read = true;
    bool Write = false;
    bool Append = false;
    bool NoFollow = false;  // refuse a final symbolic link (ELOOP)
    PlatCreate Create = PLAT_OPEN_EXISTING;
    PlatShare Share = PLAT_SHARE_NONE;
    std::uint32_t Mode = 0666;  // for a created file, before umask
};

// Opens path. A lock conflict fails with CBL_ERR_CANNOT_OPEN_NOW (111) and
// leaves the file untouched (no truncation). Opening a directory fails
// (EISDIR), a FIFO or socket fails at once (EINVAL) instead of waiting for
// a peer. On success fd owns the descriptor (close-on-exec) and, when st
// is given, *st holds the opened file's status (the open checks it anyway:
// no second fstat needed).
bool PlatFileOpen(const char *path, const PlatOpenSpec &spec, PlatFd &fd, std::uint32_t *err,
                  PlatStat *st = nullptr);

// "At" forms. dirFd is a directory's descriptor (PlatCheckDirsBelow keeps
// one) and a name given with it is a bare name in that directory, looked up
// there only: whatever the directory's path leads to by now does not
// matter. With PLAT_NO_DIR instead the name is a path taken as it stands.
constexpr int PLAT_NO_DIR = -1;

// PlatFileOpen of name in dirFd.
bool PlatFileOpenAt(int dirFd, const char *name, const PlatOpenSpec &spec, PlatFd &fd, std::uint32_t *err,
                    PlatStat *st = nullptr);

// PlatFileOpen of root/rel where nothing below root is followed: a link
// among rel's directories fails with ELOOP (another item there with
// ENOTDIR, a ".." with EXDEV), and so does a link as its last component
// (NoFollow is implied). root itself may be or lie under a link.
bool PlatFileOpenBelow(const char *root, const char *rel, const PlatOpenSpec &spec, PlatFd &fd,
                       std::uint32_t *err, PlatStat *st = nullptr);

// The same below the open directory rootFd (see PlatOpenTreeRoot), where
// the open is one openat2 call; without openat2, one O_NOFOLLOW open per
// directory of rel and then the file's.
bool PlatFileOpenBeneath(int rootFd, const char *rel, const PlatOpenSpec &spec, PlatFd &fd,
                         std::uint32_t *err, PlatStat *st = nullptr);

// Takes the share lock on an open descriptor; conflict -> 111.
bool PlatFileLock(int fd, PlatShare share, std::uint32_t *err);

// Reads up to len bytes, looping until len bytes or end of file; *done gets
// the bytes read (fewer than len only at end of file).
bool PlatReadFull(int fd, void *buf, std::size_t len, std::size_t *done, std::uint32_t *err);
// Writes all len bytes (looping over short writes).
bool PlatWriteFull(int fd, const void *buf, std::size_t len, std::uint32_t *err);
// Positional forms; the file position is not moved.
bool PlatPreadFull(int fd, void *buf, std::size_t len, std::uint64_t offset, std::size_t *done,
                   std::uint32_t *err);
bool PlatPwriteFull(int fd, const void *buf, std::size_t len, std::uint64_t offset, std::uint32_t *err);

bool PlatFileSeek(int fd, std::uint64_t pos, std::uint32_t *err);
bool PlatFileTell(int fd, std::uint64_t *pos, std::uint32_t *err);
bool PlatFileSize(int fd, std::uint64_t *size, std::uint32_t *err);
bool PlatFileTruncate(int fd, std::uint64_t size, std::uint32_t *err);
bool PlatFileSync(int fd, std::uint32_t *err);
// Writes out everything still only in memory on the file systems that hold
// the directories paths name, and on those mounted below them (each file
// system once), and reports the write-back errors they met since. An empty
// path, or one that is no directory (any more), is skipped: nothing under it
// is left to write; so is a mount below it this process may not enter.
bool PlatSyncFileSystems(const std::vector<std::string> &paths, std::uint32_t *err);
bool PlatFileStat(int fd, PlatStat *st, std::uint32_t *err);
// Permission bits (07777) and access/modification times of the open file
// itself, whatever its name now points to.
bool PlatFileSetMode(int fd, std::uint32_t mode, std::uint32_t *err);
bool PlatFileSetTimes(int fd, std::int64_t atimeNs, std::int64_t mtimeNs, std::uint32_t *err);
// Closes and reports the error of close (the descriptor is gone either way).
bool PlatFileClose(PlatFd &fd, std::uint32_t *err);
// A second descriptor of the same open file (close-on-exec). It shares the
// share lock: the lock lasts until both are closed.
bool PlatFileDup(int fd, PlatFd &out, std::uint32_t *err);

// Copies len bytes from in's current position to out's current position
// (copy_file_range, falling back to read/write). *done gets what was copied.
// Stops early, with success, at the end of in.
bool PlatCopyRange(int in, int out, std::uint64_t len, std::uint64_t *done, std::uint32_t *err);

// Where data lies from offset on: *data gets the first data byte at or
// after offset, *hole the first hole byte after *data (both at most the
// file's size; *data == size when only a hole follows). A file system that
// reports no holes gives *data = offset, *hole = size.
bool PlatFileDataExtent(int fd, std::uint64_t offset, std::uint64_t *data, std::uint64_t *hole,
                        std::uint32_t *err);
// Deallocates [offset, offset + len) so that it reads as zeros, keeping the
// file's size. false with *err where the file system cannot punch holes
// (the caller writes zeros then).
bool PlatFilePunchHole(int fd, std::uint64_t offset, std::uint64_t len, std::uint32_t *err);
// PlatCopyRange for a fresh destination: copies len bytes from in's current
// position to out's, but skips in's holes by moving out's position instead
// of writing, and extends out to its end position, so out keeps in's holes.
// out must read as zeros over the range (a new file). Positions of both
// end after the range (or at in's end, where *done < len).
bool PlatCopyRangeSparse(int in, int out, std::uint64_t len, std::uint64_t *done, std::uint32_t *err);
// True when st's file has fewer bytes allocated than its size: worth
// copying with holes kept.
inline bool PlatIsSparse(const PlatStat &st) { return st.Kind == PLAT_KIND_FILE && st.Allocated < st.Size; }

// Test hook for write faults: when set, every PlatWriteFull,
// PlatPwriteFull and the write side of PlatCopyRange first asks it with the
// descriptor and the byte count; a non-zero errno (e.g. ENOSPC = 28) makes
// that write fail with it. Null removes the hook. Set it before the
// threads under test start.
typedef int (*PlatWriteFaultFn)(int fd, std::size_t len);
void PlatSetWriteFaultHook(PlatWriteFaultFn fn);

// Temporary names. Files being written by a copy, download or upload are
// named PLAT_TEMP_PREFIX + final name + "." + 12 lower-case hex digits, in
// the destination directory, and renamed over the final name once
// complete. The writer holds an exclusive share lock on the temporary file
// from its creation until after the rename (PlatCreateTempFile,
// PlatFileDup), so an unlocked one is the leftover of a writer that died.
// Walks, scans and listings (by default) pass over every name that
// IsTempName accepts.
constexpr const char *PLAT_TEMP_PREFIX = ".cbltmp~";

// True when a bare file name (no directory) starts like one of our
// temporary names.
bool PlatIsTempName(const char *name);

// Incomplete marks. A file rewritten in place is marked, before its first
// byte changes, by an empty file beside it named PLAT_TEMP_PREFIX + its name
// + PLAT_MARK_SUFFIX: walks pass over it as over any temporary name, the
// leftover sweep never removes it, and a listing flags the file it names
// (PlatDirEntry::Marked). The mark outlives a crash; only a completed copy
// clears it.
constexpr const char *PLAT_MARK_SUFFIX = ".incomplete";
// True when a bare name is a mark; *marked (may be null) gets the name of
// the file it marks.
bool PlatIsMarkName(const char *name, std::string *marked);
// Makes the mark of path durable (the mark file and its directory synced).
// Fails with ENAMETOOLONG when the mark's name would exceed 255 bytes.
bool PlatSetMark(const char *path, std::uint32_t *err);
// Removes the mark of path; no mark is success.
bool PlatClearMark(const char *path, std::uint32_t *err);
// The same for name in dirFd (see PlatFileOpenAt).
bool PlatSetMarkAt(int dirFd, const char *name, std::uint32_t *err);
bool PlatClearMarkAt(int dirFd, const char *name, std::uint32_t *err);
// True only for the full form PlatMakeTempPath makes (prefix, at least one
// byte of name, ".", 12 lower-case hex digits): the only names ever removed
// as leftovers.
bool PlatIsOwnTempName(const char *name);
// True when name is of that full form for the bare final name finalName:
// a name PlatMakeTempPath can give a file being written to it.
bool PlatIsOwnTempNameOf(const char *name, const char *finalName);
// Full path of a fresh temporary name for finalPath, in finalPath's
// directory. The name part is cut so it stays within 255 bytes. The digits
// come from a per-thread generator seeded once from the system's random
// source (no system call per name); O_EXCL catches the rare clash.
std::string PlatMakeTempPath(const std::string &finalPath);
// Creates a fresh temporary file for finalPath (write only, O_EXCL, no
// link followed, mode before umask) holding its exclusive share lock, and
// sets tempPath. A name taken meanwhile by a leftover sweep, or already
// there, is given up for a new one. On failure nothing is left behind and tempPath is empty.
bool PlatCreateTempFile(const std::string &finalPath, std::uint32_t mode, PlatFd &fd, std::string &tempPath,
                        std::uint32_t *err);
// The same for finalName in dirFd: tempName is then the bare temporary name
// there (see PlatFileOpenAt).
bool PlatCreateTempFileAt(int dirFd, const std::string &finalName, std::uint32_t mode, PlatFd &fd,
                          std::string &tempName, std::uint32_t *err);
// Unnamed temporary files. A file made in finalPath's directory without any
// name (write only, mode before umask): until PlatPlaceUnnamedFile names it,
// nothing sees it, and one its writer never names (failure, stop, crash)
// goes with its descriptor, leaving nothing to sweep. Fails with EOPNOTSUPP
// where the file system cannot make one; the caller then takes a named
// temporary file.
bool PlatCreateUnnamedFile(const std::string &finalPath, std::uint32_t mode, PlatFd &fd, std::uint32_t *err);
// The same in the directory dirFd (finalName only names the file to come;
// see PlatFileOpenAt). A directory removed meanwhile fails with ENOENT.
bool PlatCreateUnnamedFileAt(int dirFd, const std::string &finalName, std::uint32_t mode, PlatFd &fd,
                             std::uint32_t *err);
// Gives the unnamed file fd the name finalPath. A name already there is
// replaced whole (the file is named under a locked temporary name first and
// renamed over it) and *replaced (may be null) set. On failure nothing is
// named or replaced; the writer may copy again through a named temporary
// file (the file system may refuse naming an unnamed file, e.g. without
// /proc).
bool PlatPlaceUnnamedFile(int fd, const char *finalPath, bool *replaced, std::uint32_t *err);
// The same for finalName in dirFd (see PlatFileOpenAt); the temporary name
// of a replacement is made there too. A directory removed meanwhile fails
// with ENOENT.
bool PlatPlaceUnnamedFileAt(int fd, int dirFd, const char *finalName, bool *replaced, std::uint32_t *err);

// Writes data to a temporary file beside path with the given mode, fsyncs
// it, renames it over path and fsyncs the directory. On failure path is
// unchanged and the temporary file is removed.
bool PlatWriteFileAtomic(const char *path, const void *data, std::size_t len, std::uint32_t mode,
                         std::uint32_t *err);
// Reads a whole file into out. A file larger than maxSize fails with EFBIG.
bool PlatReadWholeFile(const char *path, std::string &out, std::uint32_t *err,
                       std::size_t maxSize = std::size_t(1) << 30);

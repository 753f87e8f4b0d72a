#pragma once
#include <cstdint>

#include "common/base/QLX_Time.h"
#include "platform/PlatErrors.h"

// Files, directories and paths. Functions with an error-code out-value
// return 1 on success or 0 and leave a code (platform/PlatErrors.h) in
// *err; err may be null. Links are never followed unless stated. All
// functions are safe for concurrent use.

// Windows-style attribute bits as the system reports them on Linux.
enum : std::uint32_t {
    QLX_ATTR_READONLY = 0x1,   // no owner write bit
    QLX_ATTR_HIDDEN = 0x2,     // name starts with '.'
    QLX_ATTR_SYSTEM = 0x4,     // never set here
    QLX_ATTR_DIRECTORY = 0x10,
    QLX_ATTR_ARCHIVE = 0x20,   // every regular file
    QLX_ATTR_LINK = 0x400,     // a symbolic link (reparse point)
};

// Kinds of QLX_GetFileProperties and tagQLX_FILE_INFO.
enum : std::uint32_t {
    QLX_KIND_FILE = 0,
    QLX_KIND_DIR = 1,
    QLX_KIND_LINK = 2,
    QLX_KIND_OTHER = 3,
};

struct tagQLX_FILE_INFO {
    std::uint32_t Kind;        // QLX_KIND_*
    std::uint32_t Attributes;  // QLX_ATTR_*
    std::uint64_t Size;
    tagQLX_FILE_DATE FileDate; // UTC; Modification is the one compared
    std::int64_t MtimeNs;      // modification time, ns since 1970
    std::uint32_t Mode;        // permission bits
    std::uint32_t Uid;
    std::uint32_t Gid;
    std::uint32_t Links;
};

// Attributes of an item named name with the given kind and mode.
std::uint32_t QLX_MakeAttributes(const char *name, std::uint32_t kind, std::uint32_t mode);

// Examines the item itself (lstat). flags are accepted for every value and
// all fields are filled.
int QLX_GetFileInfo(const char *path, std::uint32_t flags, tagQLX_FILE_INFO *info, std::uint32_t *err);
// Kind, attributes and size of the item itself.
int QLX_GetFileProperties(const char *path, std::uint32_t *kind, std::uint32_t *attributes,
                          std::uint64_t *size, std::uint32_t *err);

// 1 when path is a directory, following links (a command root may be a link
// to a directory).
int QLX_IsPathExists(const char *path);
// 1 when path is an item that is not a directory: a regular file or a
// link (not followed; a dangling link counts).
int QLX_IsFileExists(const char *path);
// 1 when both paths name one directory: the same existing directory (links
// followed), or equal texts once normalised.
int QLX_IsSameDirectory(const char *a, const char *b);
// 1 when path is a symbolic link.
int QLX_IsLinkFile(const char *path);
// 1 when path names the root "/" (after normalising).
int QLX_IsDiskRoot(const char *path);

// Name part: pointer behind the last '/' of path (path itself when there
// is none); null for a null path. Points into path.
const char *QLX_GetFileName(const char *path);
// Extension of the name part: pointer behind its last '.', or null when
// the name has no '.' or only a leading one. Points into path.
const char *QLX_GetExtension(const char *path);
// Directory part: path up to (not including) the last '/' into dir (size
// bytes); "/" for an item in the root. 0 when path has no '/' or the part
// does not fit.
int QLX_GetDirName(const char *path, char *dir, std::uint32_t size);
// Joins dir and name with '/' into out (size bytes); 0 when it does not fit.
int QLX_BuildPath(const char *dir, const char *name, char *out, std::uint32_t size);

// Normalises path into out (size bytes): repeated '/' collapsed, "."
// components dropped, ".." taken back lexically, no trailing '/' except for
// the root. flags 1: a relative path is made absolute against the current
// directory. Case and characters are kept. 0 for an empty path or when the
// result does not fit.
int QLX_NormalizePath(const char *path, char *out, std::uint32_t size, std::uint32_t flags);

// Creates one directory (mode 0777 before umask). An existing directory
// fails with CBL_ERR_DIR_EXISTS (128).
int QLX_CreateDirectory(const char *path, std::uint32_t *err);
// The same for name in the directory dirFd (PLAT_NO_DIR: name is a path).
int QLX_CreateDirectoryAt(int dirFd, const char *name, std::uint32_t *err);
// Creates path with all missing parents; an existing directory is success.
int QLX_CreateDirectoryTree(const char *path, std::uint32_t mode, std::uint32_t *err);
// Deletes a file or link (never a directory).
int QLX_DeleteFileEx(const char *path, std::uint32_t *err);
int QLX_DeleteFile(const char *path);
// Deletes a directory with everything in it; links inside (or path itself,
// when a link) are unlinked, never followed. flags are reserved (0).
int QLX_DeleteDirectory(const char *path, std::uint32_t *err);
int QLX_DeleteDirectoryEx(const char *path, std::uint32_t flags, std::uint32_t *err);
// Renames a file or directory, replacing an existing file at destination.
int QLX_MoveFileEx(const char *source, const char *destination, std::uint32_t *err = nullptr);
// Makes destination a link with the target of the link source.
int QLX_CopyLinkFile(const char *source, const char *destination, std::uint32_t *err);
// Copies metadata of source to destination per bits: 0x1 permission bits
// (set-uid/set-gid only with 0x2), 0x2 owner and group, 0x4 access and
// modification times, 0x8 POSIX ACLs, 0x20 extended attributes, 0x100
// directory times; other bits are ignored.
int QLX_CopyFileMetaData(const char *source, const char *destination, std::uint32_t bits,
                         std::uint32_t *err);

// Free and total bytes of the file system holding path.
int QLX_GetDiskFreeSpace(const char *path, std::uint64_t *freeBytes, std::uint64_t *totalBytes,
                         std::uint32_t *err);

// Home directory of the user into dir (size bytes); 0 when it does not fit.
int QLX_GetUserDir(char *dir, std::uint32_t size);

// Makes text a safe single path component (for file names made from
// command names) into out (size bytes): '/', control characters and a
// leading '.' become '_'. Returns out.
char *QLX_MakeSafeFileName(const char *text, char *out, std::uint32_t size);

// Network drives do not exist here: fails with CBL_ERR_NOT_SUPPORTED.
int QLX_ConnectNetworkDrive(const char *drive, const char *share, const char *user,
                            const char *password, std::uint32_t *err);

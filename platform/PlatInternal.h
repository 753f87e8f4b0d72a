#pragma once
// Helpers shared by the sources of platform/ only; never included from
// outside this folder.
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/PlatFile.h"

// The dirFd of an "at" form as the kernel takes it (PLAT_NO_DIR: a path).
inline int PlatAtDir(int dirFd) { return dirFd < 0 ? AT_FDCWD : dirFd; }

// struct stat -> our PlatStat.
void PlatFillStat(const struct stat &s, PlatStat *st);

// The extended attribute names of the item at path itself, NUL-separated
// ("" where it has none or its file system has none).
bool PlatListXattrNames(const char *path, std::string *names, std::uint32_t *err);

// Removes the extended attributes of the item (fd when >= 0, else path,
// never followed) that keep does not name, in the namespaces a metadata
// copy carries (system.* and security.* labels other than
// security.capability stay).
bool PlatRemoveOtherXattrs(int fd, const char *path, const std::vector<std::string> &keep, std::uint32_t *err);

// A descriptor (O_PATH) of the directory rel below root, with the checks of
// PlatCheckDirsBelow: root itself may be or lie under a link, nothing below
// it is followed. -1 with *eno (an errno: ELOOP for a link, ENOTDIR for
// another item, EXDEV for ".."); *failed (may be null) as there.
int PlatOpenDirBelow(const char *root, const char *rel, std::size_t *failed, int *eno);

// Skips the leading '/' of *rel and splits it at its last '/': *name is the
// last component, *dirRel what holds it ("" when none). false with *err for
// an empty or "." name (a bad argument) or ".." (EXDEV: never above root).
bool PlatSplitBeneath(const char **rel, std::string *dirRel, const char **name, std::uint32_t *err);

// As PlatOpenDirBelow from the open directory base (O_PATH will do).
int PlatOpenDirBeneath(int base, const char *rel, std::size_t *failed, int *eno);

// openat2 of rel below dirFd with nothing followed and nothing above dirFd
// reached (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): a link anywhere in rel
// fails with ELOOP, a ".." anywhere in rel with EXDEV (as the walk without
// openat2 refuses it). -1 with errno ENOSYS where the system lacks openat2
// or a sandbox refuses it (remembered: not asked again).
int PlatOpenBeneath(int dirFd, const char *rel, int flags, unsigned mode);

// The directory of root/rel's last component opened as PlatOpenDirBelow
// opens it, with *name pointing at that component in rel. -1 with *err:
// an empty or "." name is a bad argument, ".." fails with EXDEV.
int PlatOpenParentBelow(const char *root, const char *rel, const char **name, std::uint32_t *err);

// The item root/rel itself opened O_PATH, reached as PlatOpenParentBelow
// reaches its directory and never followed (a link there gives the link
// itself). -1 with *err as there, or the open's code.
int PlatOpenItemBelow(const char *root, const char *rel, std::uint32_t *err);

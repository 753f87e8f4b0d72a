/*
 * File system operations by path, by open directory descriptor plus name, or by a relative path
 * beneath a root. The beneath-a-root calls go through PlatOpenBeneath, which asks the kernel for
 * the whole path at once and follows no link below the root; where that is not available
 * PlatOpenDirBeneath walks one component at a time. The change is then made by name in the
 * directory so opened, so a path altered meanwhile cannot redirect it. Listings can also remove
 * leftover temporary files, told from those in use by a file lock. Failures return false or -1 and
 * give a code through err, taken from errno before another call can change it.
 */
#include "platform/PlatDir.h"

#include <acl/libacl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/PlatErrors.h"
#include "platform/PlatInternal.h"
#include "platform/PlatSystem.h"

namespace {

// Returns false so that callers can write "return Fail(...)" or "done || Fail(...)". err may be
// null when the caller does not want the code.
bool Fail(std::uint32_t *err, std::uint32_t code)
{
    if (err)
        *err = code;
    return false;
}

// Must directly follow the failed call, since a later one may replace errno.
bool FailErrno(std::uint32_t *err)
{
    return Fail(err, PlatLastError());
}

#ifdef SYS_openat2
// Sandboxes older than openat2 (seccomp profiles, systemd's SystemCallFilter)
// refuse calls they do not know with EPERM rather than ENOSYS. EPERM is also
// a real answer of an open, so it counts as a refusal only when openat2 of
// "/" with nothing asked of the path fails too. Asked once per process.
bool Openat2Refused()
{
    // The static is set once, by the first caller, and concurrent callers wait for it. The answer
    // then holds for the life of the process.
    static const bool refused = [] {
        struct open_how how = {};
        how.flags = O_PATH | O_CLOEXEC;
        int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how));
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
        // Any other error, such as running out of descriptors, says nothing about the call being
        // refused and counts as available.
        return errno == EPERM || errno == ENOSYS;
    }();
    return refused;
}
#endif

// Whether one component of rel is "..".
bool HasDotDot(const char *rel)
{
    // Skipping two characters after a match loses nothing: a ".." component follows a slash or the
    // start, so no earlier match can overlap it. "a..b" and "..." pass, "a/../b" does not.
    for (const char *p = rel; (p = std::strstr(p, "..")) != nullptr; p += 2) {
        if ((p == rel || p[-1] == '/') && (p[2] == '\0' || p[2] == '/'))
            return true;
    }
    return false;
}

bool ReadLink(const char *path, std::string &target, std::uint32_t *err)
{
    // readlink does not say that it cut a target short, so a result that fills the buffer is taken
    // as possibly incomplete and read again with twice the room, up to 65536 bytes.
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path, buf.data(), buf.size());
        if (n < 0)
            return FailErrno(err);
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            target = buf;
            return true;
        }
        if (buf.size() >= 65536)
            return Fail(err, PlatErrorFromErrno(ENAMETOOLONG));
        buf.resize(buf.size() * 2);
    }
}

// Removes everything below the open directory dirFd (not the directory).
bool RemoveContents(int dirFd, std::uint32_t *err, int depth)
{
    // Each level keeps a descriptor open and uses stack, so the recursion has a fixed limit,
    // reported as ELOOP.
    if (depth > 4096)
        return Fail(err, PlatErrorFromErrno(ELOOP));
    // closedir closes the descriptor it was given. The duplicate is spent on the stream, and dirFd
    // stays open for the removals below.
    int dup = ::dup(dirFd);
    if (dup < 0)
        return FailErrno(err);
    DIR *d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        return FailErrno(err);
    }
    // All names are collected before anything is removed, so the removals cannot disturb the
    // reading, and the stream is closed before going deeper.
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (struct dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        names.emplace_back(e->d_name);
    }
    bool readFailed = errno != 0;
    // Saved before closedir, which may change errno.
    std::uint32_t readErr = PlatLastError();
    ::closedir(d);
    if (readFailed)
        return Fail(err, readErr);
    for (const auto &name : names) {
        struct stat s;
        if (::fstatat(dirFd, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
            // Something else removed it first, which is the result wanted here.
            if (errno == ENOENT)
                continue;
            return FailErrno(err);
        }
        if (S_ISDIR(s.st_mode)) {
            // O_NOFOLLOW keeps the descent inside the tree: a directory replaced by a link since
            // the fstatat makes the open fail instead of emptying the link's target.
            int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                return FailErrno(err);
            bool ok = RemoveContents(sub, err, depth + 1);
            ::close(sub);
            if (!ok)
                return false;
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                return FailErrno(err);
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            return FailErrno(err);
        }
    }
    return true;
}

// Makes the extended attributes of dst match those of src: missing or different ones are written,
// and those not in the source are removed at the end. The l-calls act on a link itself.
bool CopyXattrs(const char *src, const char *dst, std::uint32_t *err)
{
    std::string names;
    if (!PlatListXattrNames(src, &names, err))
        return false;
    std::vector<std::string> keep;
    // The names come as one string with a NUL after each, so the step is the name's length plus
    // one.
    for (std::size_t i = 0; i < names.size();) {
        const char *name = names.c_str() + i;
        std::size_t nameLen = std::strlen(name);
        i += nameLen + 1;
        // Recorded before any skip below, so an attribute that is not copied, such as an ACL or a
        // privileged one, is not taken for a surplus one and removed.
        keep.emplace_back(name, nameLen);
        // ACLs travel with bit 0x8, not as raw attributes.
        if (std::strncmp(name, "system.posix_acl_", 17) == 0)
            continue;
        // A call with no buffer only asks for the size; the second call fetches the value, and the
        // resize follows if it has become shorter in between.
        ssize_t vlen = ::lgetxattr(src, name, nullptr, 0);
        if (vlen < 0)
            return FailErrno(err);
        std::string value(static_cast<std::size_t>(vlen), '\0');
        vlen = ::lgetxattr(src, name, value.data(), value.size());
        if (vlen < 0)
            return FailErrno(err);
        value.resize(static_cast<std::size_t>(vlen));
        // An attribute the destination holds already is not written again:
        // unchanged files are given their metadata on every run.
        ssize_t have = ::lgetxattr(dst, name, nullptr, 0);
        // A missing attribute gives -1, which never equals vlen, so it goes on to the write.
        if (have == vlen) {
            std::string current(static_cast<std::size_t>(have), '\0');
            if (::lgetxattr(dst, name, current.data(), current.size()) == have && current == value)
                continue;
        }
        if (::lsetxattr(dst, name, value.data(), static_cast<std::size_t>(vlen), 0) != 0) {
            // security.* and trusted.* need privileges an ordinary run lacks:
            // those are skipped there; user attributes must arrive.
            bool privileged = std::strncmp(name, "user.", 5) != 0;
            if (privileged && (errno == EPERM || errno == ENOTSUP))
                continue;
            return FailErrno(err);
        }
    }
    // Those the source no longer has go (an earlier run's directory or file).
    return PlatRemoveOtherXattrs(-1, dst, keep, err);
}

// Copies the access ACL and, for a directory, also the default ACL that new items in it inherit. A
// source file system without ACLs counts as success with nothing to copy.
bool CopyAcl(const char *src, const char *dst, bool isDir, std::uint32_t *err)
{
    acl_t acl = ::acl_get_file(src, ACL_TYPE_ACCESS);
    if (!acl)
        return errno == ENOTSUP ? true : FailErrno(err);
    // An ACL that says no more than the mode bits is left to the mode, so a
    // destination without ACL support copies plain files.
    int rc = 0;
    // A non-zero result means entries beyond owner, group and others. The ACL is written only when
    // dst has none to read or a different one, so a matching item is not touched.
    if (::acl_equiv_mode(acl, nullptr) != 0) {
        acl_t had = ::acl_get_file(dst, ACL_TYPE_ACCESS);
        if (!had || ::acl_cmp(acl, had) != 0)
            rc = ::acl_set_file(dst, ACL_TYPE_ACCESS, acl);
        if (had)
            ::acl_free(had);
    } else if (acl_t had = ::acl_get_file(dst, ACL_TYPE_ACCESS)) {
        // An existing destination (a directory of an earlier run) loses the
        // entries the source no longer has.
        if (::acl_equiv_mode(had, nullptr) != 0)
            rc = ::acl_set_file(dst, ACL_TYPE_ACCESS, acl);
        ::acl_free(had);
    }
    ::acl_free(acl);
    if (rc != 0)
        return FailErrno(err);
    if (!isDir)
        return true;
    acl = ::acl_get_file(src, ACL_TYPE_DEFAULT);
    if (!acl)
        return errno == ENOTSUP ? true : FailErrno(err);
    // An empty default ACL in the source means dst must have none either, so one left from before
    // is deleted.
    if (::acl_entries(acl) > 0) {
        rc = ::acl_set_file(dst, ACL_TYPE_DEFAULT, acl);
    } else {
        rc = ::acl_delete_def_file(dst);
        if (rc != 0 && errno == ENOTSUP)
            rc = 0;  // nothing to remove where there are no ACLs
    }
    ::acl_free(acl);
    return rc == 0 || FailErrno(err);
}

} // namespace

// Puts exactly one slash between the parts: "a" and "/b" give "a/b", "/" and "b" give "/b". With
// an empty dir the name comes back unchanged, leading slashes included.
std::string PlatPathJoin(std::string_view dir, std::string_view name)
{
    if (dir.empty())
        return std::string(name);
    std::string out(dir);
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    if (out.back() != '/')
        out += '/';
    out += name;
    return out;
}

bool PlatLstat(const char *path, PlatStat *st, std::uint32_t *err)
{
    return PlatLstatAt(PLAT_NO_DIR, path, st, err);
}

// Looks at the item itself, so a link is described as a link. A null name is reported as a bad
// argument, not as whatever errno held.
bool PlatLstatAt(int dirFd, const char *name, PlatStat *st, std::uint32_t *err)
{
    struct stat s;
    if (!name || ::fstatat(PlatAtDir(dirFd), name, &s, AT_SYMLINK_NOFOLLOW) != 0)
        return name ? FailErrno(err) : Fail(err, CBL_ERR_BAD_ARGUMENT);
    PlatFillStat(s, st);
    return true;
}

bool PlatStatFollow(const char *path, PlatStat *st, std::uint32_t *err)
{
    return PlatStatFollowAt(PLAT_NO_DIR, path, st, err);
}

// Flag 0 makes fstatat follow a link, so st describes the target and a dangling link fails.
bool PlatStatFollowAt(int dirFd, const char *name, PlatStat *st, std::uint32_t *err)
{
    struct stat s;
    if (!name || ::fstatat(PlatAtDir(dirFd), name, &s, 0) != 0)
        return name ? FailErrno(err) : Fail(err, CBL_ERR_BAD_ARGUMENT);
    PlatFillStat(s, st);
    return true;
}

// A link whose target is missing still exists here, because lstat does not follow it.
bool PlatExists(const char *path)
{
    struct stat s;
    return path && ::lstat(path, &s) == 0;
}

// A link to a directory is not a directory here; PlatMakeDirs makes up for that with its own stat.
bool PlatIsDir(const char *path)
{
    struct stat s;
    return path && ::lstat(path, &s) == 0 && S_ISDIR(s.st_mode);
}

// Listing takes read permission for the names and search permission to reach the items. AT_EACCESS
// tests the effective user, the one later calls run as.
bool PlatCanList(const char *path, std::uint32_t *err)
{
    if (path && ::faccessat(AT_FDCWD, path, R_OK | X_OK, AT_EACCESS) == 0)
        return true;
    if (err)
        *err = PlatErrorFromErrno(path ? errno : EINVAL);
    return false;
}

bool PlatOpenUpParentDir(const char *path)
{
    return PlatOpenUpParentDirAt(PLAT_NO_DIR, path);
}

// Gives the owner full access to the directory holding name, for a retry after a refused change:
// 0555 becomes 0755. True means that the mode was changed; an already open directory gives false,
// so a retry tied to the result does not repeat for nothing.
bool PlatOpenUpParentDirAt(int dirFd, const char *name)
{
    if (!name)
        return false;
    std::string dir;
    struct stat s;
    if (dirFd >= 0) {
        // The directory itself, whatever its path leads to now (an O_PATH
        // descriptor takes no fchmod: its /proc entry does).
        dir = "/proc/self/fd/" + std::to_string(dirFd);
        if (::fstat(dirFd, &s) != 0)
            return false;
    } else {
        const char *slash = std::strrchr(name, '/');
        if (!slash)
            return false;
        // For "/name" the slash is the first character and the parent is the root, which an empty
        // string would not name.
        dir = slash == name ? std::string("/") : std::string(name, (std::size_t)(slash - name));
        if (::lstat(dir.c_str(), &s) != 0)
            return false;
    }
    // Only the owner may change the mode, and lstat above shows a link as a link, so a linked
    // parent is left alone.
    if (!S_ISDIR(s.st_mode) || s.st_uid != ::geteuid() || (s.st_mode & S_IRWXU) == S_IRWXU)
        return false;
    return ::chmod(dir.c_str(), (s.st_mode & 07777) | S_IRWXU) == 0;
}

bool PlatIsFile(const char *path)
{
    struct stat s;
    return path && ::lstat(path, &s) == 0 && S_ISREG(s.st_mode);
}

bool PlatIsLink(const char *path)
{
    struct stat s;
    return path && ::lstat(path, &s) == 0 && S_ISLNK(s.st_mode);
}

bool PlatCanWrite(const char *path)
{
    return path && ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

namespace {

// Removes name from the open directory dirFd when it is a leftover
// temporary file; true when it was removed.
bool SweepLeftover(int dirFd, const char *name)
{
    if (!PlatIsOwnTempName(name))
        return false;
    // O_NONBLOCK keeps a FIFO of that name from blocking the open, and O_NOFOLLOW refuses a link.
    // The descriptor is needed for the lock and for recognising the file again.
    int f = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0)
        return false;
    // Closes the file on every return, which also releases the lock taken below.
    PlatFd owned(f);
    struct stat s, now;
    if (::fstat(f, &s) != 0 || !S_ISREG(s.st_mode) || s.st_nlink == 0)
        return false;
    // A live writer holds the lock from the create to the rename.
    if (::flock(f, LOCK_EX | LOCK_NB) != 0)
        return false;
    // Still the file we locked under that name.
    if (::fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != s.st_ino ||
        now.st_dev != s.st_dev)
        return false;
    // Reached only with the lock held and the name still leading to the locked inode, so a file
    // that took over the name before that check stays.
    return ::unlinkat(dirFd, name, 0) == 0;
}

// Lists the directory open at fd (taken over), named path in what removed gets.
bool ListDirFd(int fd, const char *path, std::vector<PlatDirEntry> &out, std::uint32_t *err, bool includeTemp,
               std::vector<std::string> *removed)
{
    // From here the stream owns fd, but the number stays usable for fstatat and the sweep until
    // closedir.
    DIR *d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return FailErrno(err);
    }
    // Names that a mark file refers to. They are matched after the sort, because a mark can be
    // read before or after its item.
    std::vector<std::string> marks;
    try {
        // errno has to be zero at each readdir, because what it holds after the loop decides
        // whether the listing failed. The resets below serve the same rule.
        errno = 0;
        while (struct dirent *e = ::readdir(d)) {
            const char *name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            if (PlatIsTempName(name)) {
                std::string marked;
                // Noted before the sweep, so a mark removed in this very pass still counts for its
                // item.
                if (PlatIsMarkName(name, &marked))
                    marks.push_back(std::move(marked));
                bool gone = removed && SweepLeftover(fd, name);
                errno = 0;  // what the sweep met is not the listing's error
                if (gone) {
                    removed->push_back(PlatPathJoin(path, name));
                    continue;
                }
                // A temporary file that was not removed, perhaps because its writer is alive, is
                // listed only on request.
                if (!includeTemp)
                    continue;
            }
            struct stat s;
            if (::fstatat(fd, name, &s, AT_SYMLINK_NOFOLLOW) != 0) {
                // Leaves the loop with errno set, which the check after it turns into a failure of
                // the whole listing; a list silently missing one item would look complete.
                if (errno != ENOENT)
                    break;  // a name whose item cannot be examined: no listing
                errno = 0;  // vanished meanwhile
                continue;
            }
            // Devices, sockets and FIFOs are left out; only files, directories and links are
            // listed.
            if (!S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode) && !S_ISLNK(s.st_mode))
                continue;
            PlatDirEntry entry;
            entry.Name = name;
            PlatFillStat(s, &entry.Stat);
            out.push_back(std::move(entry));
            errno = 0;
        }
    } catch (...) {
        ::closedir(d);
        // A listing is whole or empty. A partial one could pass for the full content of the
        // directory.
        out.clear();
        return Fail(err, CBL_ERR_NO_MEMORY);
    }
    bool failed = errno != 0;
    std::uint32_t code = PlatLastError();
    ::closedir(d);
    if (failed) {
        out.clear();
        return Fail(err, code);
    }
    // Sorted by bytes of the name, which the binary search below needs and which gives the same
    // order whatever the file system returns.
    std::sort(out.begin(), out.end(),
              [](const PlatDirEntry &a, const PlatDirEntry &b) { return a.Name < b.Name; });
    for (const std::string &m : marks) {
        auto at = std::lower_bound(out.begin(), out.end(), m,
                                   [](const PlatDirEntry &a, const std::string &n) { return a.Name < n; });
        // A mark without its item in the listing has no effect.
        if (at != out.end() && at->Name == m)
            at->Marked = true;
    }
    return true;
}

bool ListDir(const char *path, std::vector<PlatDirEntry> &out, std::uint32_t *err, bool includeTemp)
{
    out.clear();
    if (!path)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FailErrno(err);
    return ListDirFd(fd, path, out, err, includeTemp, nullptr);
}

// A readable descriptor of the directory rel below root, opened with no
// link below root followed; -1 with *eno.
int OpenDirBelowForReading(const char *root, const char *rel, int *eno)
{
    PlatFd dir(PlatOpenDirBelow(root, rel, nullptr, eno));
    if (!dir.IsOpen())
        return -1;
    int fd = ::openat(dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        *eno = errno;
    return fd;
}

std::string JoinBelow(const char *root, const char *rel)
{
    // An empty rel means the root itself and must not add a slash to it.
    return *rel ? PlatPathJoin(root, rel) : std::string(root);
}

// The leftover sweep of the directory open at fd (taken over), named dir:
// every own temporary name, or with finalName only those of that file.
bool SweepDirFd(int fd, const std::string &dir, const char *finalName, std::vector<std::string> &removed,
                std::uint32_t *err)
{
    DIR *d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return FailErrno(err);
    }
    try {
        while (struct dirent *e = ::readdir(d))
            if (PlatIsTempName(e->d_name) && (!finalName || PlatIsOwnTempNameOf(e->d_name, finalName)) &&
                SweepLeftover(fd, e->d_name))
                removed.push_back(PlatPathJoin(dir, e->d_name));
    } catch (...) {
        ::closedir(d);
        return Fail(err, CBL_ERR_NO_MEMORY);
    }
    ::closedir(d);
    return true;
}

}  // namespace

bool PlatListDir(const char *path, std::vector<PlatDirEntry> &out, std::uint32_t *err, bool includeTemp)
{
    return ListDir(path, out, err, includeTemp);
}

int PlatOpenTreeRoot(const char *root, std::uint32_t *err)
{
    if (!root || !*root) {
        Fail(err, CBL_ERR_BAD_ARGUMENT);
        return -1;
    }
    // O_PATH needs no read permission on the root and gives a base for the beneath calls, not
    // something to read. The root itself may be a link, since only what lies below it is
    // restricted.
    int fd = ::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        FailErrno(err);
    return fd;
}

bool PlatListDirBeneath(int rootFd, const char *rel, const char *path, std::vector<PlatDirEntry> &out,
                        std::vector<std::string> *removed, std::uint32_t *err, bool includeTemp)
{
    out.clear();
    if (rootFd < 0 || !rel || !path)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    // An absolute path would be refused by the beneath rule of openat2, so leading slashes are
    // dropped: "/a/b" means a/b below the root.
    while (*rel == '/')
        ++rel;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    int fd;
    if (!*rel) {
        // rootFd may be an O_PATH descriptor, so even the root is opened anew for reading.
        fd = ::openat(rootFd, ".", kFlags);
    } else {
        fd = PlatOpenBeneath(rootFd, rel, kFlags, 0);
        // Only a missing call leads to the walk. Any other error is the real answer for this path
        // and is reported as such.
        if (fd < 0 && errno == ENOSYS) {
            // No openat2: one O_NOFOLLOW open per directory on the way.
            int eno = 0;
            PlatFd dir(PlatOpenDirBeneath(rootFd, rel, nullptr, &eno));
            if (!dir.IsOpen())
                return Fail(err, PlatErrorFromErrno(eno));
            fd = ::openat(dir.Get(), ".", kFlags);
        }
    }
    if (fd < 0)
        return FailErrno(err);
    return ListDirFd(fd, path, out, err, includeTemp, removed);
}

bool PlatListDirSweep(const char *root, const char *rel, std::vector<PlatDirEntry> &out,
                      std::vector<std::string> &removed, std::uint32_t *err)
{
    out.clear();
    if (!root || !*root || !rel)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    const std::string path = JoinBelow(root, rel);
    int eno = 0;
    // The error number is not used: when this open fails, the plain listing tries the path by
    // itself and reports its own error.
    int fd = OpenDirBelowForReading(root, rel, &eno);
    // A link on the way: listed by its path as before, nothing removed there.
    if (fd < 0)
        return ListDir(path.c_str(), out, err, false);
    return ListDirFd(fd, path.c_str(), out, err, false, &removed);
}

bool PlatRemoveLeftoverTemps(const char *root, const char *rel, std::vector<std::string> &removed,
                             std::uint32_t *err)
{
    if (!root || !*root || !rel)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    int eno = 0;
    int fd = OpenDirBelowForReading(root, rel, &eno);
    if (fd < 0)
        return Fail(err, PlatErrorFromErrno(eno));
    return SweepDirFd(fd, JoinBelow(root, rel), nullptr, removed, err);
}

// finalPath must contain a slash and end in a name: "/d/f" sweeps the temporary files of f in /d.
// O_NOFOLLOW covers the last component of the directory, so a linked one is refused.
bool PlatRemoveLeftoverTempsOf(const char *finalPath, std::vector<std::string> &removed, std::uint32_t *err)
{
    const char *slash = finalPath ? std::strrchr(finalPath, '/') : nullptr;
    if (!slash || !slash[1])
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    const std::string dir = slash == finalPath ? std::string("/") : std::string(finalPath, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return FailErrno(err);
    return SweepDirFd(fd, dir, slash + 1, removed, err);
}

// Opens the directory that holds the last component of rel and leaves that component in *name. The
// pointer leads into the caller's rel, so that string must outlive its use.
bool PlatOpenParentUnder(int rootFd, const char *rel, PlatFd &dir, const char **name, std::uint32_t *err)
{
    if (rootFd < 0 || !rel)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    std::string dirRel;
    if (!PlatSplitBeneath(&rel, &dirRel, name, err))
        return false;
    int eno = 0;
    dir.Reset(PlatOpenDirBeneath(rootFd, dirRel.c_str(), nullptr, &eno));
    return dir.IsOpen() || Fail(err, PlatErrorFromErrno(eno));
}

// Splits a path into directory and last name without copying the name: "/a/b/c" moves *rel to
// "a/b/c" and gives "a/b" and "c"; "c" alone gives an empty directory. A trailing slash leaves no
// name and is refused, as are "." and "..".
bool PlatSplitBeneath(const char **rel, std::string *dirRel, const char **name, std::uint32_t *err)
{
    while (**rel == '/')
        ++*rel;
    const char *slash = std::strrchr(*rel, '/');
    *name = slash ? slash + 1 : *rel;
    if (!**name || std::strcmp(*name, ".") == 0)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    if (std::strcmp(*name, "..") == 0)
        return Fail(err, PlatErrorFromErrno(EXDEV));
    dirRel->assign(*rel, slash ? static_cast<std::size_t>(slash - *rel) : 0);
    return true;
}

int PlatOpenBeneath(int dirFd, const char *rel, int flags, unsigned mode)
{
    // Remembered for the process, so after the first refusal later calls go straight to ENOSYS.
    // Relaxed order is enough, because no other data depends on the flag.
    static std::atomic<bool> missing{false};
    // openat2 would take a ".." that stays beneath, the walk that stands in
    // for it takes none: refused before either, one answer on every kernel.
    if (HasDotDot(rel)) {
        errno = EXDEV;
        return -1;
    }
#ifdef SYS_openat2
    if (!missing.load(std::memory_order_relaxed)) {
        struct open_how how = {};
        how.flags = static_cast<std::uint64_t>(flags);
        // openat2 rejects a mode given without a flag that creates something, so it is passed on
        // only with O_CREAT.
        how.mode = (flags & O_CREAT) ? mode : 0;
        // The kernel itself refuses to leave dirFd or to pass through any link. A link met gives
        // ELOOP, which callers use to tell that case from others.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        int fd = static_cast<int>(::syscall(SYS_openat2, dirFd, rel, &how, sizeof how));
        if (fd >= 0)
            return fd;
        // Kept aside because Openat2Refused makes a system call of its own that may change errno.
        const int e = errno;
        if (e != ENOSYS && (e != EPERM || !Openat2Refused())) {
            errno = e;
            return -1;
        }
        missing.store(true, std::memory_order_relaxed);
    }
#else
    (void)dirFd, (void)rel, (void)flags, (void)mode, (void)missing;
#endif
    // The agreed sign for callers to do the walk themselves.
    errno = ENOSYS;
    return -1;
}

// Like PlatOpenDirBeneath, but with the root given as a path. The root is opened without
// O_NOFOLLOW, so it may be a link; what lies below it may not contain any.
int PlatOpenDirBelow(const char *root, const char *rel, std::size_t *failed, int *eno)
{
    if (failed)
        *failed = 0;
    PlatFd cur(::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!cur.IsOpen()) {
        *eno = errno;
        return -1;
    }
    const char *p = rel;
    while (*p == '/')
        ++p;
    if (!*p)
        return cur.Release();
    // rel is passed with its leading slashes, so that *failed counts from the start of the
    // caller's string.
    return PlatOpenDirBeneath(cur.Get(), rel, failed, eno);
}

// Returns an O_PATH descriptor of the directory, or -1 with *eno. On a failing component *failed
// is the length of rel up to its end: when b is not there, "a/b/c" gives 3 and "/a/b" gives 4.
int PlatOpenDirBeneath(int base, const char *rel, std::size_t *failed, int *eno)
{
    if (failed)
        *failed = 0;
    const char *start = rel;  // *failed counts from here
    while (*rel == '/')
        ++rel;
    if (!*rel) {
        // A new descriptor even for the base itself, so the caller can close the result without
        // losing base.
        int self = ::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (self < 0)
            *eno = errno;
        return self;
    }
    // One call for the whole path; the walk below only names what failed.
    int whole = PlatOpenBeneath(base, rel, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (whole >= 0)
        return whole;
    // Must be read right after the one call, before the walk changes errno.
    const bool metLink = errno == ELOOP;
    PlatFd cur;  // the directory reached; base until the first step
    std::string name;
    const char *p = rel;
    while (*p) {
        const char *end = std::strchr(p, '/');
        if (!end)
            end = p + std::strlen(p);
        name.assign(p, static_cast<std::size_t>(end - p));
        if (name == "..") {  // never above root
            if (failed)
                *failed = static_cast<std::size_t>(end - start);
            *eno = EXDEV;
            return -1;
        }
        // Empty components from doubled slashes and "." stay in the same directory and need no
        // open.
        if (!name.empty() && name != ".") {
            // O_PATH opens a link itself; what was opened is then looked at,
            // not the name again: a link swapped in and out meanwhile would
            // pass for another item.
            const int at = cur.IsOpen() ? cur.Get() : base;
            int next = ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            struct stat s;
            if (next >= 0) {
                // The first problem wins: a failed fstat, then a link as ELOOP, then anything else
                // that is no directory as ENOTDIR; 0 means go on.
                int e = ::fstat(next, &s) != 0 ? errno : S_ISLNK(s.st_mode) ? ELOOP : S_ISDIR(s.st_mode) ? 0 : ENOTDIR;
                if (e) {
                    ::close(next);
                    next = -1;
                    errno = e;
                }
            }
            if (next < 0) {
                int e = errno;
                // A link met by the one call and gone again is still told as one.
                if (e == ENOTDIR && metLink)
                    e = ELOOP;
                if (failed)
                    *failed = static_cast<std::size_t>(end - start);
                *eno = e;
                return -1;
            }
            // Closes the directory above and keeps the new one, so the walk holds one descriptor
            // of its own at a time.
            cur.Reset(next);
        }
        p = *end ? end + 1 : end;
    }
    // cur is still closed when the path had only "." components; then the base itself is the
    // answer.
    if (cur.IsOpen())
        return cur.Release();
    int self = ::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (self < 0)
        *eno = errno;
    return self;
}

// Opens an item of any kind as an O_PATH descriptor without following it. The quick attempt
// returns only a success or a met link; every other failure goes to the slower route, which finds
// the error to report.
int PlatOpenItemBelow(const char *root, const char *rel, std::uint32_t *err)
{
    // One call for the whole path; the walk below only names what failed.
    const char *slash = rel ? std::strrchr(rel, '/') : nullptr;
    const char *last = slash ? slash + 1 : rel;
    // Null, empty and dotted names skip the quick attempt, and the parent lookup below has to
    // answer for them.
    if (root && *root && last && *last && std::strcmp(last, ".") != 0 && std::strcmp(last, "..") != 0) {
        PlatFd base(::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (base.IsOpen()) {
            // A link there: the link itself.
            int whole = PlatOpenBeneath(base.Get(), rel, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
            if (whole >= 0)
                return whole;
            // A link met on the way: the walk might find the place changed
            // again and name it wrongly.
            if (errno == ELOOP) {
                Fail(err, PlatErrorFromErrno(ELOOP));
                return -1;
            }
        }
    }
    const char *name = nullptr;
    PlatFd dir(PlatOpenParentBelow(root, rel, &name, err));
    if (!dir.IsOpen())
        return -1;
    int fd = ::openat(dir.Get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        FailErrno(err);
    return fd;
}

bool PlatCheckDirsBelow(const char *root, const char *rel, std::size_t *failed, std::uint32_t *err,
                        PlatFd *keep)
{
    if (failed)
        *failed = 0;
    if (!root || !*root || !rel)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    int eno = 0;
    int fd = PlatOpenDirBelow(root, rel, failed, &eno);
    if (fd < 0)
        return Fail(err, PlatErrorFromErrno(eno));
    // A caller that goes on to work in the directory can keep this descriptor instead of opening
    // the path again.
    if (keep)
        keep->Reset(fd);
    else
        ::close(fd);
    return true;
}

bool PlatMakeDir(const char *path, std::uint32_t mode, std::uint32_t *err)
{
    return PlatMakeDirAt(PLAT_NO_DIR, path, mode, err);
}

bool PlatMakeDirAt(int dirFd, const char *name, std::uint32_t mode, std::uint32_t *err)
{
    if (!name || !*name)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    // The umask still takes bits from mode. An existing item fails with EEXIST, unlike in
    // PlatMakeDirs and PlatMakeDirsBeneath.
    if (::mkdirat(PlatAtDir(dirFd), name, static_cast<mode_t>(mode)) != 0)
        return FailErrno(err);
    return true;
}

// Creates rel and the missing directories above it without following a link. *made tells only
// whether this call created the last one, so it stays false when the directory was there already.
bool PlatMakeDirsBeneath(int rootFd, const char *rel, std::uint32_t mode, bool *made, std::uint32_t *err)
{
    *made = false;
    if (rootFd < 0 || !rel)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    std::string dirRel;
    const char *name = nullptr;
    if (!PlatSplitBeneath(&rel, &dirRel, &name, err))
        return false;
    int eno = 0;
    PlatFd dir(PlatOpenDirBeneath(rootFd, dirRel.c_str(), nullptr, &eno));
    if (!dir.IsOpen()) {
        // A missing one on the way is made first, in its own parent.
        bool above = false;
        if (eno != ENOENT)
            return Fail(err, PlatErrorFromErrno(eno));
        // The recursion ends because dirRel is shorter each time, and an empty one opens rootFd
        // itself. A parent made by someone else meanwhile also counts as success.
        if (!PlatMakeDirsBeneath(rootFd, dirRel.c_str(), mode, &above, err))
            return false;
        // Opened again rather than assumed: the new parent passes the same check against links as
        // an existing one.
        dir.Reset(PlatOpenDirBeneath(rootFd, dirRel.c_str(), nullptr, &eno));
        if (!dir.IsOpen())
            return Fail(err, PlatErrorFromErrno(eno));
    }
    if (::mkdirat(dir.Get(), name, static_cast<mode_t>(mode)) == 0)
        return *made = true;
    if (errno != EEXIST)
        return FailErrno(err);
    // Anything else of the name, a link to a directory too, is no directory.
    struct stat s;
    if (::fstatat(dir.Get(), name, &s, AT_SYMLINK_NOFOLLOW) != 0)
        return FailErrno(err);
    return S_ISDIR(s.st_mode) || Fail(err, PlatErrorFromErrno(EEXIST));
}

// Creates path and its missing parents, following links on the way. The parent comes first by
// recursion: "a/b/c" makes a, then a/b, then a/b/c.
bool PlatMakeDirs(const char *path, std::uint32_t mode, std::uint32_t *err)
{
    if (!path || !*path)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    std::string p(path);
    // Trailing slashes would make the last component empty; a lone "/" is kept.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (PlatIsDir(p.c_str()))
        return true;
    std::size_t slash = p.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (!PlatMakeDirs(p.substr(0, slash).c_str(), mode, err))
            return false;
    }
    if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0) {
        if (errno == EEXIST) {
            struct stat s;
            // A link to a directory serves as a parent.
            if (::stat(p.c_str(), &s) == 0 && S_ISDIR(s.st_mode))
                return true;
            // The stat above may have changed errno, while the reason to report is that something
            // else has the name.
            errno = EEXIST;
        }
        return FailErrno(err);
    }
    return true;
}

bool PlatDeleteFile(const char *path, std::uint32_t *err)
{
    return PlatDeleteFileAt(PLAT_NO_DIR, path, err);
}

bool PlatDeleteFileAt(int dirFd, const char *name, std::uint32_t *err)
{
    if (!name)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    if (::unlinkat(PlatAtDir(dirFd), name, 0) != 0)
        return FailErrno(err);
    return true;
}

bool PlatRemoveDir(const char *path, std::uint32_t *err)
{
    if (!path)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    if (::rmdir(path) != 0)
        return FailErrno(err);
    return true;
}

// Removes an item of any kind with all it holds; one that is already gone counts as success. A
// link is removed itself and its target is not touched.
bool PlatRemoveTree(const char *path, std::uint32_t *err)
{
    if (!path || !*path)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    struct stat s;
    if (::lstat(path, &s) != 0)
        return errno == ENOENT ? true : FailErrno(err);
    if (!S_ISDIR(s.st_mode))
        return ::unlink(path) == 0 || errno == ENOENT || FailErrno(err);
    // RemoveContents works from this descriptor, and O_NOFOLLOW makes the open fail if a link took
    // the directory's place since the lstat.
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return FailErrno(err);
    bool ok = RemoveContents(fd, err, 0);
    ::close(fd);
    if (!ok)
        return false;
    if (::rmdir(path) != 0 && errno != ENOENT)
        return FailErrno(err);
    return true;
}

bool PlatRename(const char *from, const char *to, std::uint32_t *err)
{
    return PlatRenameAt(PLAT_NO_DIR, from, to, err);
}

namespace {
// Called after each rename done by PlatRenameAt, and so by PlatRename. PlatRenameBelow and
// PlatCopyLinkAt rename without it. Null means no hook.
std::atomic<PlatRenamedFn> g_Renamed{nullptr};
}  // namespace

void PlatSetRenamedHook(PlatRenamedFn fn)
{
    // Release here pairs with acquire in PlatRenameAt, so a thread that sees the hook also sees
    // what was set up before it was registered.
    g_Renamed.store(fn, std::memory_order_release);
}

bool PlatRenameAt(int dirFd, const char *from, const char *to, std::uint32_t *err)
{
    if (!from || !to)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    const int at = PlatAtDir(dirFd);
    // Both names are taken relative to the same directory. An existing file at the new name is
    // replaced in one step.
    if (::renameat(at, from, at, to) != 0)
        return FailErrno(err);
    if (PlatRenamedFn fn = g_Renamed.load(std::memory_order_acquire))
        fn(at, to);
    return true;
}

namespace {

// The change fn(dirFd, name) in the directory of root/rel, opened beneath root.
template <typename Fn>
bool InParentBelow(const char *root, const char *rel, std::uint32_t *err, Fn fn)
{
    const char *name = nullptr;
    PlatFd dir(PlatOpenParentBelow(root, rel, &name, err));
    if (!dir.IsOpen())
        return false;
    // fn must leave errno from its own failed call. It is read here before dir closes.
    return fn(dir.Get(), name) || FailErrno(err);
}

}  // namespace

bool PlatDeleteFileBelow(const char *root, const char *rel, std::uint32_t *err)
{
    return InParentBelow(root, rel, err, [](int dir, const char *name) { return ::unlinkat(dir, name, 0) == 0; });
}

bool PlatRemoveDirBelow(const char *root, const char *rel, std::uint32_t *err)
{
    return InParentBelow(root, rel, err,
                         [](int dir, const char *name) { return ::unlinkat(dir, name, AT_REMOVEDIR) == 0; });
}

bool PlatRemoveTreeBelow(const char *root, const char *rel, std::uint32_t *err)
{
    // A local code, so that a missing parent, which counts as success, leaves nothing in the
    // caller's err.
    std::uint32_t code = 0;
    const char *name = nullptr;
    PlatFd dir(PlatOpenParentBelow(root, rel, &name, &code));
    if (!dir.IsOpen())
        return code == PlatErrorFromErrno(ENOENT) || Fail(err, code);
    struct stat s;
    if (::fstatat(dir.Get(), name, &s, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || FailErrno(err);
    if (!S_ISDIR(s.st_mode))
        return ::unlinkat(dir.Get(), name, 0) == 0 || errno == ENOENT || FailErrno(err);
    // A link swapped in for it since the look fails the open (ELOOP).
    PlatFd item(::openat(dir.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!item.IsOpen())
        return FailErrno(err);
    if (!RemoveContents(item.Get(), err, 0))
        return false;
    return ::unlinkat(dir.Get(), name, AT_REMOVEDIR) == 0 || errno == ENOENT || FailErrno(err);
}

// Renames within or between directories below root, both opened without following links, so
// neither name can lead outside.
bool PlatRenameBelow(const char *root, const char *fromRel, const char *toRel, std::uint32_t *err)
{
    const char *fromName = nullptr;
    PlatFd from(PlatOpenParentBelow(root, fromRel, &fromName, err));
    if (!from.IsOpen())
        return false;
    // Within one directory (the usual rename) its descriptor serves both.
    const char *toSlash = toRel ? std::strrchr(toRel, '/') : nullptr;
    // fromName points into fromRel, so the difference is the directory part with its slash: 4 for
    // "a/b/c". The two parts are compared as text, and another spelling of the same directory
    // merely takes the longer way.
    const std::size_t fromDirLen = static_cast<std::size_t>(fromName - fromRel);
    const std::size_t toDirLen = toSlash ? static_cast<std::size_t>(toSlash + 1 - toRel) : 0;
    if (toRel && fromDirLen == toDirLen && std::strncmp(fromRel, toRel, fromDirLen) == 0 &&
        *(toRel + toDirLen) && std::strcmp(toRel + toDirLen, ".") != 0 && std::strcmp(toRel + toDirLen, "..") != 0)
        return ::renameat(from.Get(), fromName, from.Get(), toRel + toDirLen) == 0 || FailErrno(err);
    const char *toName = nullptr;
    PlatFd to(PlatOpenParentBelow(root, toRel, &toName, err));
    if (!to.IsOpen())
        return false;
    return ::renameat(from.Get(), fromName, to.Get(), toName) == 0 || FailErrno(err);
}

bool PlatCopyLink(const char *src, const char *dst, std::uint32_t *err)
{
    return PlatCopyLinkAt(src, PLAT_NO_DIR, dst, err);
}

// Makes dst a link with the same target text as src. The target is neither followed nor adjusted,
// so a relative one is then resolved from the new place.
bool PlatCopyLinkAt(const char *src, int dirFd, const char *dst, std::uint32_t *err)
{
    if (!src || !dst)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    std::string target;
    if (!ReadLink(src, target, err))
        return false;
    const int at = PlatAtDir(dirFd);
    if (::symlinkat(target.c_str(), at, dst) == 0)
        return true;
    if (errno != EEXIST)
        return FailErrno(err);
    // Replace the existing item atomically: a new link beside it, renamed over.
    struct stat s;
    // A link cannot be renamed over a directory, so this is refused before a temporary link is
    // made.
    if (::fstatat(at, dst, &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(s.st_mode))
        return Fail(err, PlatErrorFromErrno(EISDIR));
    std::string tmp = PlatMakeTempPath(dst);
    if (::symlinkat(target.c_str(), at, tmp.c_str()) != 0)
        return FailErrno(err);
    if (::renameat(at, tmp.c_str(), at, dst) != 0) {
        // The code is saved first, because removing the temporary link may change errno.
        std::uint32_t code = PlatLastError();
        ::unlinkat(at, tmp.c_str(), 0);
        return Fail(err, code);
    }
    return true;
}

bool PlatSetTimes(const char *path, std::int64_t atimeNs, std::int64_t mtimeNs, std::uint32_t *err)
{
    return PlatSetTimesAt(PLAT_NO_DIR, path, atimeNs, mtimeNs, err);
}

bool PlatSetTimesAt(int dirFd, const char *name, std::int64_t atimeNs, std::int64_t mtimeNs, std::uint32_t *err)
{
    struct timespec ts[2];
    ts[0].tv_sec = atimeNs / 1000000000;
    ts[0].tv_nsec = atimeNs % 1000000000;
    ts[1].tv_sec = mtimeNs / 1000000000;
    ts[1].tv_nsec = mtimeNs % 1000000000;
    for (auto &t : ts) {
        // Division truncates toward zero, so times before 1970 leave a negative remainder, which
        // utimensat rejects. -1500000000 ns first gives -1 s and -500000000 ns, then -2 s and
        // 500000000 ns.
        if (t.tv_nsec < 0) {
            t.tv_nsec += 1000000000;
            t.tv_sec -= 1;
        }
    }
    // Sets the times of a link itself, not those of its target.
    if (::utimensat(PlatAtDir(dirFd), name, ts, AT_SYMLINK_NOFOLLOW) != 0)
        return FailErrno(err);
    return true;
}

// Brings dst to the metadata of src for the groups chosen in bits. Both items must exist and be of
// the same kind. It stops at the first failure, with earlier steps already applied.
bool PlatCopyMeta(const char *src, const char *dst, std::uint32_t bits, std::uint32_t *err)
{
    if (!src || !dst)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    struct stat s, d;
    if (::lstat(src, &s) != 0 || ::lstat(dst, &d) != 0)
        return FailErrno(err);
    // An item replaced by another kind meanwhile (a directory by a link)
    // must not pass its mode on.
    if ((s.st_mode & S_IFMT) != (d.st_mode & S_IFMT))
        return Fail(err, PlatErrorFromErrno(S_ISDIR(d.st_mode)   ? ENOTDIR
                                            : S_ISDIR(s.st_mode) ? EISDIR
                                                                 : EINVAL));
    bool isLink = S_ISLNK(d.st_mode);
    bool isDir = S_ISDIR(d.st_mode);
    // Owner first: chown clears set-id bits, the mode then sets them again.
    // What already matches is left alone: directories are given their
    // metadata on every run, and a needless change would move their ctime.
    bool chowned = false;
    if ((bits & PLAT_META_OWNER) && (d.st_uid != s.st_uid || d.st_gid != s.st_gid)) {
        if (::lchown(dst, s.st_uid, s.st_gid) != 0)
            return FailErrno(err);
        chowned = true;
    }
    if ((bits & PLAT_META_MODE) && !isLink) {
        mode_t mode = s.st_mode & 07777;
        // Set-user-ID and set-group-ID bits mean something only with the owner they came from.
        // Without the owner 04755 arrives as 0755.
        if (!(bits & PLAT_META_OWNER))
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        // d was read before the chown, which may have cleared bits since, so after a chown the
        // mode is set even if it seemed equal.
        if ((chowned || (d.st_mode & 07777) != mode) && ::chmod(dst, mode) != 0)
            return FailErrno(err);
    }
    if ((bits & PLAT_META_ACL) && !isLink) {
        if (!CopyAcl(src, dst, isDir, err))
            return false;
    }
    if ((bits & PLAT_META_XATTR) && !isLink) {
        if (!CopyXattrs(src, dst, err))
            return false;
    }
    // Times last: every change above moves nothing but ctime, yet keep the
    // order so that nothing after it can touch mtime.
    bool times = isDir ? (bits & PLAT_META_DIR_TIMES) != 0 : (bits & PLAT_META_TIMES) != 0;
    if (times) {
        std::int64_t a = std::int64_t(s.st_atim.tv_sec) * 1000000000 + s.st_atim.tv_nsec;
        std::int64_t m = std::int64_t(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
        // The access time is compared as well, so a difference in it alone also sets both times
        // again.
        bool same = d.st_mtim.tv_sec == s.st_mtim.tv_sec && d.st_mtim.tv_nsec == s.st_mtim.tv_nsec &&
                    d.st_atim.tv_sec == s.st_atim.tv_sec && d.st_atim.tv_nsec == s.st_atim.tv_nsec;
        if (!same && !PlatSetTimes(dst, a, m, err))
            return false;
    }
    return true;
}

bool PlatRealPath(const char *path, std::string &out, std::uint32_t *err)
{
    if (!path)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    // With a null buffer realpath allocates the result, which has to be released with free after
    // the copy.
    char *r = ::realpath(path, nullptr);
    if (!r)
        return FailErrno(err);
    out = r;
    std::free(r);
    return true;
}

bool PlatFreeSpace(const char *path, std::uint64_t *freeBytes, std::uint64_t *totalBytes,
                   std::uint32_t *err)
{
    struct statvfs v;
    if (!path || ::statvfs(path, &v) != 0)
        return path ? FailErrno(err) : Fail(err, CBL_ERR_BAD_ARGUMENT);
    if (freeBytes)
        *freeBytes = std::uint64_t(v.f_bavail) * v.f_frsize;
    if (totalBytes)
        *totalBytes = std::uint64_t(v.f_blocks) * v.f_frsize;
    return true;
}

// Turns any text into one usable file name component: "a/b" becomes "a_b", ".." becomes "_.", and
// empty text becomes "_". Different texts can give the same result.
std::string PlatSafeComponent(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        out += (c == '/' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    // A leading dot would make a hidden file, or the special names "." and "..".
    if (!out.empty() && out[0] == '.')
        out[0] = '_';
    if (out.size() > 200) {
        out.resize(200);
        // The cut may fall inside a UTF-8 character. Continuation bytes at the end are dropped,
        // then the lead byte before them, so no partial character remains. If a two-byte character
        // starts at byte 199, its lead byte goes and 199 bytes are left.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
            out.pop_back();
        if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80))
            out.pop_back();
    }
    // Also reached when the cut left nothing, as with 200 bytes that are all continuation bytes.
    if (out.empty())
        out = "_";
    return out;
}

std::string PlatGetCwd()
{
    char *c = ::getcwd(nullptr, 0);
    if (!c)
        return "/";
    std::string out(c);
    std::free(c);
    return out;
}

std::string PlatGetHomeDir()
{
    const char *h = std::getenv("HOME");
    // An empty HOME counts as unset; the user database is asked next, and "/" is the last resort.
    if (h && *h)
        return h;
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
        return res->pw_dir;
    return "/";
}

bool PlatMatchName(const char *pattern, const char *name)
{
    // No pattern means no restriction, so everything matches, even a null name.
    if (!pattern || !*pattern)
        return true;
    // Without flags, "*" also matches slashes and a leading dot.
    return name && ::fnmatch(pattern, name, 0) == 0;
}

bool PlatMakeTempDir(const char *prefix, std::string *path, std::uint32_t *err)
{
    std::string base = PlatGetEnv("TMPDIR");
    if (base.empty())
        base = "/tmp";
    std::string templ = PlatPathJoin(base, std::string(prefix ? prefix : "cbl") + "XXXXXX");
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer with
    // its own terminating NUL.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!::mkdtemp(buf.data())) {
        if (err)
            *err = PlatErrorFromErrno(errno);
        return false;
    }
    *path = buf.data();
    return true;
}

// Creates path for this user alone, or accepts an existing directory only when it is already so. A
// differing mode is refused, not corrected.
bool PlatEnsurePrivateDir(const char *path, std::uint32_t *err)
{
    if (!path || !*path) {
        if (err)
            *err = EINVAL;
        return false;
    }
    if (::mkdir(path, 0700) != 0 && errno != EEXIST) {
        if (err)
            *err = static_cast<std::uint32_t>(errno);
        return false;
    }
    struct stat st;
    // Checked even after a successful mkdir, so both cases pass the same test. lstat makes a link
    // fail as no directory.
    if (::lstat(path, &st) != 0) {
        if (err)
            *err = static_cast<std::uint32_t>(errno);
        return false;
    }
    // All twelve mode bits are compared, so 0750 is refused and so is 01700 with its sticky bit.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
        if (err)
            *err = EPERM;
        return false;
    }
    return true;
}

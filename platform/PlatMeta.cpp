/*
 * Carries owner, mode, ACLs, extended attributes and times of one item into a PlatMeta and back
 * onto another item, and reads, places and retimes symbolic links. An entry point stats its item
 * without following a link, wraps the path or descriptor in an Item, and hands both to ReadFrom,
 * which fills the record, or to ApplyTo, which writes what differs. The status taken at the start
 * decides which bits apply, so a link passes on owner and times alone. ApplyTo depends on its
 * order: owner, mode, ACLs, attributes, times. Failures travel as false with a code made from
 * errno, which must be read before another call changes it.
 */
#include "platform/PlatMeta.h"

#include <acl/libacl.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/PlatCrypto.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"
#include "platform/PlatInternal.h"

namespace {

// Returns false so that a caller can store the code and leave in one statement; err may be null.
bool Fail(std::uint32_t *err, std::uint32_t code)
{
    if (err)
        *err = code;
    return false;
}

// Reads errno at the moment of the call, so nothing that may change it can stand between the
// failing call and this one.
bool FailErrno(std::uint32_t *err) { return Fail(err, PlatErrorFromErrno(errno)); }

// One signed 64-bit count lets two times be compared with a plain !=. It spans about 292 years
// either side of 1970; a time beyond that would overflow.
std::int64_t Ns(const struct timespec &t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The inverse of Ns, also for times before 1970. Division rounds toward zero, so -1 gives 0 s and
// -1 ns; the correction turns that into -1 s and 999999999 ns, since the kernel takes tv_nsec only
// from 0 to 999999999.
struct timespec Ts(std::int64_t ns)
{
    struct timespec t;
    t.tv_sec = ns / 1000000000;
    t.tv_nsec = ns % 1000000000;
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        t.tv_sec -= 1;
    }
    return t;
}

// The item an operation reads or writes: a path taken as it is (links not
// followed), an open descriptor, or one opened O_PATH, which no call but
// fstat and fchownat takes: that one is reached through its /proc name,
// which names that open item whatever its path now points to (as do the
// calls without a descriptor form for the others).
struct Item {
    // Borrowed, as is Fd: an Item neither copies the path nor closes the descriptor, so both must
    // outlive it.
    const char *Path = nullptr;
    int Fd = -1;
    bool ByProc = false;
    std::string Proc;

    explicit Item(const char *path) : Path(path) {}
    Item(int fd, bool opath) : Fd(fd), ByProc(opath), Proc("/proc/self/fd/" + std::to_string(fd)) {}
    explicit Item(int fd) : Item(fd, false) {}

    // The ACL calls that take a name follow links. For a descriptor that is wanted, as the /proc
    // entry is itself a link to the open item; for a plain path the callers must have ruled out a
    // link first, which ReadFrom and ApplyTo do.
    const char *AclPath() const { return Fd >= 0 ? Proc.c_str() : Path; }
    bool FdCall() const { return Fd >= 0 && !ByProc; }
    // acl_get_fd knows the access ACL only, so the default ACL of an open directory is read
    // through its /proc name. The caller frees the result with acl_free.
    acl_t GetAcl(acl_type_t type) const
    {
        return FdCall() && type == ACL_TYPE_ACCESS ? ::acl_get_fd(Fd) : ::acl_get_file(AclPath(), type);
    }
    int SetAcl(acl_type_t type, acl_t acl) const
    {
        return FdCall() && type == ACL_TYPE_ACCESS ? ::acl_set_fd(Fd, acl) : ::acl_set_file(AclPath(), type, acl);
    }
    int DeleteDefaultAcl() const { return ::acl_delete_def_file(AclPath()); }
    // The /proc name needs the following form listxattr, because llistxattr would look at the
    // /proc link rather than at the open item. A plain path takes the "l" form for the opposite
    // reason. Get, Set and Remove choose in the same way.
    ssize_t List(char *buf, std::size_t size) const
    {
        return ByProc ? ::listxattr(Proc.c_str(), buf, size)
                      : Fd >= 0 ? ::flistxattr(Fd, buf, size) : ::llistxattr(Path, buf, size);
    }
    ssize_t Get(const char *name, void *buf, std::size_t size) const
    {
        return ByProc ? ::getxattr(Proc.c_str(), name, buf, size)
                      : Fd >= 0 ? ::fgetxattr(Fd, name, buf, size) : ::lgetxattr(Path, name, buf, size);
    }
    int Set(const char *name, const void *value, std::size_t size) const
    {
        return ByProc ? ::setxattr(Proc.c_str(), name, value, size, 0)
                      : Fd >= 0 ? ::fsetxattr(Fd, name, value, size, 0) : ::lsetxattr(Path, name, value, size, 0);
    }
    int Remove(const char *name) const
    {
        return ByProc ? ::removexattr(Proc.c_str(), name) : Fd >= 0 ? ::fremovexattr(Fd, name) : ::lremovexattr(Path, name);
    }
    // AT_EMPTY_PATH with an empty name makes fchownat act on the descriptor itself, which works
    // for O_PATH and for a link opened that way.
    int Chown(uid_t uid, gid_t gid) const
    {
        return ByProc ? ::fchownat(Fd, "", uid, gid, AT_EMPTY_PATH) : Fd >= 0 ? ::fchown(Fd, uid, gid) : ::lchown(Path, uid, gid);
    }
    // Never called for a link.
    int Chmod(mode_t mode) const
    {
        return ByProc ? ::chmod(Proc.c_str(), mode) : Fd >= 0 ? ::fchmod(Fd, mode) : ::chmod(Path, mode);
    }
    // A link reached by its /proc name would be followed: refused.
    int SetTimes(bool isLink, const struct timespec ts[2]) const
    {
        // ApplyTo comes here only when the times differ, so a link below whose times already match
        // still succeeds.
        if (ByProc && isLink) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return ByProc ? ::utimensat(AT_FDCWD, Proc.c_str(), ts, 0)
                      : Fd >= 0 ? ::futimens(Fd, ts) : ::utimensat(AT_FDCWD, Path, ts, AT_SYMLINK_NOFOLLOW);
    }
};

std::string AclText(acl_t acl)
{
    // Numeric ids keep the text independent of the user database, so it names the same ids on a
    // machine with other accounts.
    char *text = ::acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    if (!text)
        return {};
    // The text belongs to libacl and is copied before it is freed.
    std::string out(text);
    ::acl_free(text);
    return out;
}

// The two codes are one number on Linux, though POSIX lets them differ. Callers use this to treat
// a file system without ACLs or attributes as an item that has none.
bool NotSupported(int e) { return e == ENOTSUP || e == EOPNOTSUPP; }

bool ReadAcls(const Item &item, bool isDir, PlatMeta *m, std::uint32_t *err)
{
    acl_t acl = item.GetAcl(ACL_TYPE_ACCESS);
    // A file system without ACLs counts as success with Acl left empty; another error goes through
    // FailErrno, whose false becomes the result.
    if (!acl)
        return NotSupported(errno) || FailErrno(err);
    // acl_equiv_mode gives 0 when the mode bits say it all: user::rw-,group::r--,other::r-- is
    // just 0644 and leaves Acl empty. An entry for a named user makes it nonzero, and the text is
    // kept.
    if (::acl_equiv_mode(acl, nullptr) != 0)
        m->Acl = AclText(acl);
    ::acl_free(acl);
    if (!isDir)
        return true;
    acl = item.GetAcl(ACL_TYPE_DEFAULT);
    if (!acl)
        return NotSupported(errno) || FailErrno(err);
    // A directory without a default ACL gives an ACL with no entries rather than an error.
    if (::acl_entries(acl) > 0)
        m->DefaultAcl = AclText(acl);
    ::acl_free(acl);
    return true;
}

// The item's attribute names, NUL-separated ("" where it has none or the
// file system has none).
bool ListNames(const Item &item, std::string *names, std::uint32_t *err)
{
    names->clear();
    // The list can grow between the size query and the read, which then fails with ERANGE, so the
    // pair is run again, six times at most. If it shrank, the resize cuts the buffer to what was
    // read.
    for (int attempt = 0;; ++attempt) {
        ssize_t len = item.List(nullptr, 0);
        if (len < 0)
            return NotSupported(errno) || FailErrno(err);
        if (len == 0)
            return true;
        names->assign(static_cast<std::size_t>(len), '\0');
        len = item.List(names->data(), names->size());
        if (len >= 0) {
            names->resize(static_cast<std::size_t>(len));
            return true;
        }
        if (errno != ERANGE || attempt > 4)
            return FailErrno(err);
    }
}

bool ReadXattrs(const Item &item, PlatMeta *m, std::uint32_t *err)
{
    std::string names;
    if (!ListNames(item, &names, err))
        return false;
    // Each name ends in a NUL, so the step is its length plus one: for "user.a" and "user.b" i
    // goes 0, 7, 14 and the loop ends.
    for (std::size_t i = 0; i < names.size();) {
        std::string name(names.c_str() + i);
        i += name.size() + 1;
        // ACLs travel as ACLs, not as raw attributes.
        if (name.empty() || name.compare(0, 7, "system.") == 0)
            continue;
        std::string value;
        ssize_t vlen = item.Get(name.c_str(), nullptr, 0);
        if (vlen < 0) {
            if (errno == ENODATA)
                continue;  // removed meanwhile
            return FailErrno(err);
        }
        value.assign(static_cast<std::size_t>(vlen), '\0');
        vlen = item.Get(name.c_str(), value.data(), value.size());
        if (vlen < 0)
            return errno == ENODATA ? true : FailErrno(err);
        // The value may have become shorter since its size was asked for.
        value.resize(static_cast<std::size_t>(vlen));
        m->Xattrs.emplace_back(std::move(name), std::move(value));
    }
    // File systems list names in no fixed order; sorting makes records of equal attributes equal.
    std::sort(m->Xattrs.begin(), m->Xattrs.end());
    return true;
}

// Fills m from the status s and, for ACLs and attributes, from item. Owner, mode and times are
// stored whatever bits asks for; m->Bits tells which fields count. With neither ACL nor attribute
// bits left, item is not touched at all.
bool ReadFrom(const Item &item, const struct stat &s, std::uint32_t bits, PlatMeta *m, std::uint32_t *err)
{
    *m = PlatMeta();
    bool isLink = S_ISLNK(s.st_mode), isDir = S_ISDIR(s.st_mode);
    m->Mode = s.st_mode & 07777;
    m->Uid = s.st_uid;
    m->Gid = s.st_gid;
    m->AtimeNs = Ns(s.st_atim);
    m->MtimeNs = Ns(s.st_mtim);
    // Directories have a time bit of their own: asking for PLAT_META_TIMES alone on a directory
    // leaves no time bit in m->Bits.
    std::uint32_t applies = PLAT_META_OWNER | (isDir ? PLAT_META_DIR_TIMES : PLAT_META_TIMES);
    if (!isLink)
        applies |= PLAT_META_MODE | PLAT_META_ACL | PLAT_META_XATTR;
    m->Bits = bits & applies;
    if ((m->Bits & PLAT_META_ACL) && !ReadAcls(item, isDir, m, err))
        return false;
    if ((m->Bits & PLAT_META_XATTR) && !ReadXattrs(item, m, err))
        return false;
    return true;
}

// True when the ACL at hand equals the one of text (empty: none beyond the mode).
bool SameAcl(acl_t have, acl_t want) { return have && want && ::acl_cmp(have, want) == 0; }

// Builds the wanted ACL from the record, compares it with the present one and writes only a
// difference, first the access ACL, then for a directory the default one. mode is used only when
// the record has no access ACL but the item has entries beyond its mode. Each acl_t is freed on
// every way out.
bool ApplyAcls(const Item &item, bool isDir, const PlatMeta &m, std::uint32_t mode, std::uint32_t *err)
{
    acl_t have = item.GetAcl(ACL_TYPE_ACCESS);
    if (!have && !NotSupported(errno))
        return FailErrno(err);
    acl_t want = nullptr;
    if (!m.Acl.empty()) {
        // The text is parsed and checked before anything is written, so a malformed access ACL
        // leaves the item's ACLs as they were.
        want = ::acl_from_text(m.Acl.c_str());
        if (!want || ::acl_valid(want) != 0) {
            if (want)
                ::acl_free(want);
            if (have)
                ::acl_free(have);
            return Fail(err, PlatErrorFromErrno(EINVAL));
        }
    } else if (have && ::acl_equiv_mode(have, nullptr) != 0) {
        // Entries the source no longer has go: back to what the mode says.
        want = ::acl_from_mode(static_cast<mode_t>(mode));
    }
    int rc = 0;
    // With an ACL to set on a file system that has none, have is null and the write is tried all
    // the same: its error reports that the ACL could not be carried over.
    if (want && !SameAcl(have, want))
        rc = item.SetAcl(ACL_TYPE_ACCESS, want);
    // Freeing the ACLs may change errno, so the code of SetAcl is kept across it.
    int saved = errno;
    if (want)
        ::acl_free(want);
    if (have)
        ::acl_free(have);
    if (rc != 0) {
        errno = saved;
        return FailErrno(err);
    }
    if (!isDir)
        return true;
    have = item.GetAcl(ACL_TYPE_DEFAULT);
    // Lack of support is fine only when there is no default ACL to apply; otherwise it is a
    // failure.
    if (!have)
        return (m.DefaultAcl.empty() && NotSupported(errno)) || FailErrno(err);
    if (m.DefaultAcl.empty()) {
        // The delete is skipped when the directory already has no default entries.
        rc = ::acl_entries(have) > 0 ? item.DeleteDefaultAcl() : 0;
    } else {
        want = ::acl_from_text(m.DefaultAcl.c_str());
        if (!want || ::acl_valid(want) != 0) {
            if (want)
                ::acl_free(want);
            ::acl_free(have);
            return Fail(err, PlatErrorFromErrno(EINVAL));
        }
        if (!SameAcl(have, want))
            rc = item.SetAcl(ACL_TYPE_DEFAULT, want);
        ::acl_free(want);
    }
    saved = errno;
    ::acl_free(have);
    if (rc != 0) {
        errno = saved;
        return FailErrno(err);
    }
    return true;
}

// Removes the attributes of item not named in keep: an attribute the source
// no longer has must not stay. system.* (ACLs, travelling as ACLs) and the
// security.* labels the destination's own system gives its items (SELinux,
// IMA) stay; security.capability grants privileges, so a stale one goes.
bool RemoveOtherXattrs(const Item &item, const std::vector<std::string> &keep, std::uint32_t *err)
{
    std::string names;
    if (!ListNames(item, &names, err))
        return false;
    for (std::size_t i = 0; i < names.size();) {
        std::string name(names.c_str() + i);
        i += name.size() + 1;
        if (name.empty() || name.compare(0, 7, "system.") == 0 ||
            (name.compare(0, 9, "security.") == 0 && name != "security.capability") ||
            std::find(keep.begin(), keep.end(), name) != keep.end())
            continue;
        if (item.Remove(name.c_str()) != 0) {
            if (errno == ENODATA)
                continue;  // removed meanwhile
            // As when setting: privileged names are passed over without the privilege.
            bool privileged = name.compare(0, 5, "user.") != 0;
            // Outside "user." a refusal is not an error here: the attribute stays and the loop
            // goes on with the next name.
            if (privileged && (errno == EPERM || NotSupported(errno)))
                continue;
            return FailErrno(err);
        }
    }
    return true;
}

// Writes the attributes that are new or changed, then removes those the record does not name.
bool ApplyXattrs(const Item &item, const PlatMeta &m, std::uint32_t *err)
{
    std::string current;
    for (const auto &x : m.Xattrs) {
        const char *name = x.first.c_str();
        // Unchanged attributes are not written again.
        ssize_t have = item.Get(name, nullptr, 0);
        // Sizes are compared first, so a value of another length is not read. A missing attribute
        // gives -1, which matches no size, and goes straight to Set.
        if (have == static_cast<ssize_t>(x.second.size())) {
            current.assign(static_cast<std::size_t>(have), '\0');
            if (item.Get(name, current.data(), current.size()) == have && current == x.second)
                continue;
        }
        if (item.Set(name, x.second.data(), x.second.size()) != 0) {
            // trusted.* and security.* need privileges an ordinary run lacks:
            // those are passed over there; user attributes must arrive.
            bool privileged = x.first.compare(0, 5, "user.") != 0;
            if (privileged && (errno == EPERM || NotSupported(errno)))
                continue;
            return FailErrno(err);
        }
    }
    // Names passed over for lack of privilege are in keep as well, so a value the item already had
    // under such a name stays.
    std::vector<std::string> keep;
    keep.reserve(m.Xattrs.size());
    for (const auto &x : m.Xattrs)
        keep.push_back(x.first);
    return RemoveOtherXattrs(item, keep, err);
}

// Applies m to item, whose status is s (see PlatApplyMetaFd).
bool ApplyTo(const Item &item, const struct stat &s, const PlatMeta &m, std::uint32_t bits, std::uint32_t modeMask,
             std::uint32_t *err)
{
    // A bit counts only when the caller asks for it and the record holds it.
    bits &= m.Bits;
    bool isDir = S_ISDIR(s.st_mode), isLink = S_ISLNK(s.st_mode);
    // s dates from before the chown, which may have cleared set-id bits. If s and m both say
    // 04755, the modes look equal while the item may now be 0755; chowned forces the chmod that
    // brings the bit back.
    bool chowned = false;
    if ((bits & PLAT_META_OWNER) && (s.st_uid != m.Uid || s.st_gid != m.Gid)) {
        if (item.Chown(m.Uid, m.Gid) != 0)
            return FailErrno(err);
        chowned = true;
    }
    // The mask can hold bits back: 04755 with a mask of 01777 becomes 0755.
    mode_t mode = static_cast<mode_t>(m.Mode & modeMask & 07777);
    if (!isLink && (bits & PLAT_META_MODE) && (chowned || (s.st_mode & 07777) != mode) && item.Chmod(mode) != 0)
        return FailErrno(err);
    // Comes after the chmod, which rewrites the mask entry of an extended ACL, so ApplyAcls
    // compares what is there now. Without PLAT_META_MODE the item's own mode serves as the base
    // when extra entries are dropped.
    if (!isLink && (bits & PLAT_META_ACL) &&
        !ApplyAcls(item, isDir, m, (bits & PLAT_META_MODE) ? mode : s.st_mode & 07777, err))
        return false;
    // Comes after the chown as well, since a change of owner drops security.capability; Get then
    // finds it missing and it is written again.
    if (!isLink && (bits & PLAT_META_XATTR) && !ApplyXattrs(item, m, err))
        return false;
    bool times = isDir ? (bits & PLAT_META_DIR_TIMES) != 0 : (bits & PLAT_META_TIMES) != 0;
    // Both times go out in one call, so a difference in either one sets both.
    if (times && (Ns(s.st_mtim) != m.MtimeNs || Ns(s.st_atim) != m.AtimeNs)) {
        struct timespec ts[2] = {Ts(m.AtimeNs), Ts(m.MtimeNs)};
        if (item.SetTimes(isLink, ts) != 0)
            return FailErrno(err);
    }
    return true;
}

} // namespace

bool PlatListXattrNames(const char *path, std::string *names, std::uint32_t *err)
{
    return ListNames(Item(path), names, err);
}

bool PlatRemoveOtherXattrs(int fd, const char *path, const std::vector<std::string> &keep, std::uint32_t *err)
{
    return fd >= 0 ? RemoveOtherXattrs(Item(fd), keep, err) : RemoveOtherXattrs(Item(path), keep, err);
}

namespace {

// readlinkat of path relative to dirFd (AT_FDCWD: as named).
bool ReadLinkAt(int dirFd, const char *path, std::string *target, std::uint32_t *err)
{
    // readlinkat does not tell when it cuts a target short, so a full buffer counts as too small.
    // A target of 256 bytes fills the first buffer and is read again with 512. The doubling ends
    // at 65536, where a full buffer fails with ENAMETOOLONG.
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dirFd, path, buf.data(), buf.size());
        if (n < 0)
            return FailErrno(err);
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            *target = std::move(buf);
            return true;
        }
        if (buf.size() >= PLAT_META_MAX_VALUE)
            return Fail(err, PlatErrorFromErrno(ENAMETOOLONG));
        buf.resize(buf.size() * 2);
    }
}

} // namespace

bool PlatReadLink(const char *path, std::string *target, std::uint32_t *err)
{
    if (!path || !target)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    return ReadLinkAt(AT_FDCWD, path, target, err);
}

bool PlatReadLinkBelow(const char *root, const char *rel, std::uint32_t bits, std::string *target, PlatMeta *m,
                       std::uint32_t *err)
{
    if (!target || !m)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    const char *name = nullptr;
    // Status and target are both read through this descriptor, so a directory renamed or swapped
    // meanwhile cannot lead them elsewhere. name points into rel.
    PlatFd dir(PlatOpenParentBelow(root, rel, &name, err));
    if (!dir.IsOpen())
        return false;
    struct stat s;
    if (::fstatat(dir.Get(), name, &s, AT_SYMLINK_NOFOLLOW) != 0)
        return FailErrno(err);
    if (!S_ISLNK(s.st_mode))
        return Fail(err, PlatErrorFromErrno(EINVAL));
    if (!ReadLinkAt(dir.Get(), name, target, err))
        return false;
    // The null path is never used: with only owner and time bits, ReadFrom takes everything from s
    // and cannot fail.
    return ReadFrom(Item(static_cast<const char *>(nullptr)), s, bits & (PLAT_META_OWNER | PLAT_META_TIMES), m, err);
}

bool PlatReadLinkBeneath(int rootFd, const char *rel, std::uint32_t bits, std::string *target, PlatMeta *m,
                         std::uint32_t *err)
{
    std::string dirRel;
    const char *name = nullptr;
    if (rootFd < 0 || !rel || !target || !m)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    // For "a/b/link" this gives dirRel "a/b" and name "link"; for "/link" dirRel is empty.
    if (!PlatSplitBeneath(&rel, &dirRel, &name, err))
        return false;
    PlatFd dir;
    if (!dirRel.empty()) {
        int eno = 0;
        dir.Reset(PlatOpenDirBeneath(rootFd, dirRel.c_str(), nullptr, &eno));
        if (!dir.IsOpen())
            return Fail(err, PlatErrorFromErrno(eno));
    }
    // A link right below the root is read through rootFd itself, which stays the caller's to
    // close; dir holds only a descriptor opened here.
    const int at = dirRel.empty() ? rootFd : dir.Get();
    struct stat s;
    if (::fstatat(at, name, &s, AT_SYMLINK_NOFOLLOW) != 0)
        return FailErrno(err);
    if (!S_ISLNK(s.st_mode))
        return Fail(err, PlatErrorFromErrno(EINVAL));
    if (!ReadLinkAt(at, name, target, err))
        return false;
    return ReadFrom(Item(static_cast<const char *>(nullptr)), s, bits & (PLAT_META_OWNER | PLAT_META_TIMES), m, err);
}

bool PlatReadMeta(const char *path, std::uint32_t bits, PlatMeta *m, std::uint32_t *err)
{
    struct stat s;
    if (!path || !m)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    if (::lstat(path, &s) != 0)
        return FailErrno(err);
    return ReadFrom(Item(path), s, bits, m, err);
}

// fd must not be an O_PATH descriptor: the ACL and attribute calls used for a plain descriptor
// refuse one.
bool PlatReadMetaFd(int fd, std::uint32_t bits, PlatMeta *m, std::uint32_t *err)
{
    struct stat s;
    if (!m)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    if (::fstat(fd, &s) != 0)
        return FailErrno(err);
    return ReadFrom(Item(fd), s, bits, m, err);
}

// Collects the attributes as raw name and value pairs, sorts them, joins them into one text and
// hashes that. digest must not be null, and stays empty for an item without attributes that count.
bool PlatMetaDigest(const char *path, std::string *digest, std::uint32_t *err)
{
    digest->clear();
    Item item(path);
    // Not ReadXattrs: it leaves out the ACLs, which count here.
    std::string names;
    ssize_t len = item.List(nullptr, 0);
    if (len < 0)
        return NotSupported(errno) || FailErrno(err);
    if (len == 0)
        return true;
    names.assign(static_cast<std::size_t>(len), '\0');
    len = item.List(names.data(), names.size());
    if (len < 0)
        return FailErrno(err);
    names.resize(static_cast<std::size_t>(len));
    std::vector<std::pair<std::string, std::string>> attrs;
    for (std::size_t i = 0; i < names.size();) {
        std::string name(names.c_str() + i);
        i += name.size() + 1;
        if (name.empty() || name == "security.capability")
            continue;
        ssize_t vlen = item.Get(name.c_str(), nullptr, 0);
        if (vlen < 0)
            continue;  // removed meanwhile
        std::string value(static_cast<std::size_t>(vlen), '\0');
        vlen = item.Get(name.c_str(), value.data(), value.size());
        if (vlen < 0)
            continue;
        value.resize(static_cast<std::size_t>(vlen));
        attrs.emplace_back(std::move(name), std::move(value));
    }
    // An item whose only attribute is security.capability gives the same "" as one without any.
    if (attrs.empty())
        return true;
    // The order in which a file system lists names must not change the digest.
    std::sort(attrs.begin(), attrs.end());
    // Each part with its length, so that no two sets give one text.
    std::string text;
    for (const auto &a : attrs)
        for (const std::string *part : {&a.first, &a.second}) {
            // The name "user.a" with the value "b" adds "6:user.a1:b", and "user.ab" with an empty
            // value "7:user.ab0:"; without the lengths both would add "user.ab".
            text += std::to_string(part->size());
            text += ':';
            text += *part;
        }
    unsigned char sha[PLAT_SHA256_LEN];
    PlatSha256(text.data(), text.size(), sha);
    *digest = PlatHexUpper(sha, sizeof(sha));
    return true;
}

bool PlatApplyMetaFd(int fd, const PlatMeta &m, std::uint32_t bits, std::uint32_t modeMask, std::uint32_t *err)
{
    struct stat s;
    if (::fstat(fd, &s) != 0)
        return FailErrno(err);
    return ApplyTo(Item(fd), s, m, bits, modeMask, err);
}

bool PlatCopyMetaBelow(const char *path, const char *root, const char *rel, bool toBelow, std::uint32_t bits,
                       std::uint32_t *err)
{
    if (!path)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    // Without /proc the item below could not be reached by its name: a
    // failure of its own, never taken for one that is gone.
    static const bool procThere = ::access("/proc/self/fd", X_OK) == 0;
    // Asked once per process and remembered. It comes before the open, so this code shows up even
    // when the item below does not exist.
    if (!procThere)
        return Fail(err, PlatErrorFromErrno(EOPNOTSUPP));
    PlatFd below(PlatOpenItemBelow(root, rel, err));
    if (!below.IsOpen())
        return false;
    // PlatOpenItemBelow opens with O_PATH, hence the true: calls that refuse such a descriptor go
    // through its /proc name.
    const Item here(path), there(below.Get(), true);
    struct stat hs, bs;
    if (::lstat(path, &hs) != 0 || ::fstat(below.Get(), &bs) != 0)
        return FailErrno(err);
    // References only; the direction is settled here once, and s is the status of the source, d
    // that of the destination.
    const Item &from = toBelow ? here : there, &to = toBelow ? there : here;
    const struct stat &s = toBelow ? hs : bs, &d = toBelow ? bs : hs;
    // As PlatCopyMeta: an item replaced by another kind passes nothing on.
    if ((s.st_mode & S_IFMT) != (d.st_mode & S_IFMT))
        return Fail(err, PlatErrorFromErrno(S_ISDIR(d.st_mode)   ? ENOTDIR
                                            : S_ISDIR(s.st_mode) ? EISDIR
                                                                 : EINVAL));
    // Both items are of one kind by now, so the bits ReadFrom finds to apply to the source also
    // fit the destination.
    PlatMeta m;
    // Set-id bits travel only with the owner.
    return ReadFrom(from, s, bits, &m, err) &&
           ApplyTo(to, d, m, bits, (bits & PLAT_META_OWNER) ? 07777u : 01777u, err);
}

bool PlatOpenForMeta(const char *path, int *fd, bool *isLink, std::uint32_t *err)
{
    return PlatOpenForMetaAt(PLAT_NO_DIR, path, fd, isLink, err);
}

// Looks at the item, opens it, then looks again through the descriptor. On success the caller owns
// *fd, unless *isLink is set, when the result is true and *fd stays -1.
bool PlatOpenForMetaAt(int dirFd, const char *name, int *fd, bool *isLink, std::uint32_t *err)
{
    *fd = -1;
    *isLink = false;
    struct stat s;
    const int at = PlatAtDir(dirFd);
    if (!name || !*name || ::fstatat(at, name, &s, AT_SYMLINK_NOFOLLOW) != 0)
        return name && *name ? FailErrno(err) : Fail(err, CBL_ERR_BAD_ARGUMENT);
    if (S_ISLNK(s.st_mode)) {
        *isLink = true;
        return true;
    }
    // Checked before the open, because opening a FIFO or a device can block or have effects of its
    // own.
    if (!S_ISDIR(s.st_mode) && !S_ISREG(s.st_mode))
        return Fail(err, PlatErrorFromErrno(EINVAL));
    // O_NONBLOCK: an item swapped for a FIFO meanwhile does not hang the open.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (S_ISDIR(s.st_mode) ? O_DIRECTORY : 0);
    int f = ::openat(at, name, flags);
    if (f < 0)
        return FailErrno(err);
    struct stat now;
    // The name may have come to mean another item between fstatat and openat; one of a different
    // kind is closed again and refused.
    if (::fstat(f, &now) != 0 || (now.st_mode & S_IFMT) != (s.st_mode & S_IFMT)) {
        ::close(f);
        return Fail(err, PlatErrorFromErrno(EINVAL));
    }
    *fd = f;
    return true;
}

bool PlatApplyLinkMeta(const char *path, const PlatMeta &m, std::uint32_t bits, std::uint32_t *err)
{
    return PlatApplyLinkMetaAt(PLAT_NO_DIR, path, m, bits, err);
}

// Works by name within the directory, as a link cannot be opened for reading. Owner and times are
// the only bits looked at, and each is written only where it differs.
bool PlatApplyLinkMetaAt(int dirFd, const char *name, const PlatMeta &m, std::uint32_t bits, std::uint32_t *err)
{
    const int at = PlatAtDir(dirFd);
    struct stat s;
    if (!name || ::fstatat(at, name, &s, AT_SYMLINK_NOFOLLOW) != 0)
        return name ? FailErrno(err) : Fail(err, CBL_ERR_BAD_ARGUMENT);
    if (!S_ISLNK(s.st_mode))
        return Fail(err, PlatErrorFromErrno(EINVAL));
    bits &= m.Bits;
    if ((bits & PLAT_META_OWNER) && (s.st_uid != m.Uid || s.st_gid != m.Gid) &&
        ::fchownat(at, name, m.Uid, m.Gid, AT_SYMLINK_NOFOLLOW) != 0)
        return FailErrno(err);
    if ((bits & PLAT_META_TIMES) && (Ns(s.st_mtim) != m.MtimeNs || Ns(s.st_atim) != m.AtimeNs)) {
        struct timespec ts[2] = {Ts(m.AtimeNs), Ts(m.MtimeNs)};
        if (::utimensat(at, name, ts, AT_SYMLINK_NOFOLLOW) != 0)
            return FailErrno(err);
    }
    return true;
}

bool PlatPlaceLink(const char *target, const char *finalPath, const PlatMeta &m, std::uint32_t bits,
                   std::uint32_t *err)
{
    return PlatPlaceLinkAt(PLAT_NO_DIR, target, finalPath, m, bits, err);
}

bool PlatPlaceLinkAt(int dirFd, const char *target, const char *finalName, const PlatMeta &m, std::uint32_t bits,
                     std::uint32_t *err)
{
    if (!target || !*target || !finalName || !*finalName)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    const int at = PlatAtDir(dirFd);
    std::string tmp;
    // A name already taken leads to another one, nine tries in all; other errors end it at once.
    for (int attempt = 0;; ++attempt) {
        tmp = PlatMakeTempPath(finalName);
        if (::symlinkat(target, at, tmp.c_str()) == 0)
            break;
        if (errno != EEXIST || attempt >= 8)
            return FailErrno(err);
    }
    std::uint32_t code = 0;
    struct stat s;
    // The link gets its owner and times while it still has the temporary name, so it never appears
    // under finalName half done.
    bool ok = PlatApplyLinkMetaAt(dirFd, tmp.c_str(), m, bits, &code);
    // If finalName does not exist, fstatat fails, the test is false and the rename goes ahead.
    if (ok && ::fstatat(at, finalName, &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(s.st_mode)) {
        code = PlatErrorFromErrno(EISDIR);
        ok = false;
    }
    // The rename replaces the old item in one step: finalName stands for either the old item or
    // the finished link. Its errno is stored in code before the unlinkat below can change it.
    if (ok && ::renameat(at, tmp.c_str(), at, finalName) != 0) {
        code = PlatErrorFromErrno(errno);
        ok = false;
    }
    if (!ok) {
        ::unlinkat(at, tmp.c_str(), 0);
        return Fail(err, code);
    }
    return true;
}

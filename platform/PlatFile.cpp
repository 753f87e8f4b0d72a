/*
 * Wraps Linux file calls so that most return true or false and leave a result code in an optional
 * err. Opens by path share one routine that checks the kind of file and takes a flock lock before
 * it truncates. Reads, writes and copies loop over short transfers and interrupts. Whole files are
 * replaced by filling a temporary or unnamed file and then linking or renaming it into place, with
 * a lock to keep a sweep of leftovers away. Each thread has its own name generator, while the
 * write fault hook and the flag for refused links are shared by the process.
 */
#include "platform/PlatFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatCrypto.h"
#include "platform/PlatErrors.h"
#include "platform/PlatInternal.h"
#include "platform/PlatTime.h"

namespace {

bool Fail(std::uint32_t *err, std::uint32_t code)
{
    if (err)
        *err = code;
    return false;
}

// Reads errno, so it has to run before any other call that could change it, such as close.
bool FailErrno(std::uint32_t *err)
{
    return Fail(err, PlatLastError());
}

std::atomic<PlatWriteFaultFn> g_WriteFault{nullptr};

// errno the fault hook asks for, or 0.
int InjectedWriteFault(int fd, std::size_t len)
{
    // Loaded once into fn, so a hook cleared by another thread between the test and the call
    // cannot lead to a call through null.
    PlatWriteFaultFn fn = g_WriteFault.load(std::memory_order_acquire);
    return fn ? fn(fd, len) : 0;
}

// The largest chunk handed to one read or write call.
constexpr std::size_t kMaxChunk = std::size_t(1) << 30;

} // namespace



void PlatFillStat(const struct stat &s, PlatStat *st)
{
    if (S_ISREG(s.st_mode))
        st->Kind = PLAT_KIND_FILE;
    else if (S_ISDIR(s.st_mode))
        st->Kind = PLAT_KIND_DIR;
    else if (S_ISLNK(s.st_mode))
        st->Kind = PLAT_KIND_LINK;
    else
        st->Kind = PLAT_KIND_OTHER;
    st->Size = static_cast<std::uint64_t>(s.st_size);
    st->MtimeNs = std::int64_t(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
    st->AtimeNs = std::int64_t(s.st_atim.tv_sec) * 1000000000 + s.st_atim.tv_nsec;
    st->CtimeNs = std::int64_t(s.st_ctim.tv_sec) * 1000000000 + s.st_ctim.tv_nsec;
    st->MtimeTicks = PlatUnixNsToTicks(st->MtimeNs);
    st->Mode = s.st_mode & 07777;
    st->Uid = s.st_uid;
    st->Gid = s.st_gid;
    st->Links = static_cast<std::uint32_t>(s.st_nlink);
    st->Dev = s.st_dev;
    st->Ino = s.st_ino;
    // st_blocks counts units of 512 bytes whatever the block size of the file system, so 8 blocks
    // are 4096 bytes.
    st->Allocated = static_cast<std::uint64_t>(s.st_blocks) * 512;
}

// Takes an advisory flock lock without waiting. The lock belongs to the open file description, so
// descriptors made by PlatFileDup share it and it lasts until the last of them is closed; two
// separate opens conflict even within one process.
bool PlatFileLock(int fd, PlatShare share, std::uint32_t *err)
{
    if (share == PLAT_SHARE_NONE)
        return true;
    int op = (share == PLAT_SHARE_EXCLUSIVE ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd, op) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return Fail(err, CBL_ERR_CANNOT_OPEN_NOW);
        return FailErrno(err);
    }
    return true;
}

namespace {

// The open itself; beneath: PlatOpenBeneath (ENOSYS where it is missing).
int OpenCall(int dirFd, const char *path, int flags, mode_t mode, bool beneath)
{
    return beneath ? PlatOpenBeneath(dirFd, path, flags, mode) : ::openat(dirFd, path, flags, mode);
}

// PlatFileOpen of path relative to the directory dirFd (AT_FDCWD: as named).
bool OpenAt(int dirFd, const char *path, const PlatOpenSpec &spec, PlatFd &fd, std::uint32_t *err,
            PlatStat *st, bool beneath = false)
{
    // owned closes the new descriptor on each early return, and fd is assigned only at the end, so
    // a failed open leaves the caller's former descriptor in place.
    int flags = O_CLOEXEC;
    if (spec.Read && spec.Write)
        flags |= O_RDWR;
    else if (spec.Write)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (spec.Append)
        flags |= O_APPEND;
    if (spec.NoFollow)
        flags |= O_NOFOLLOW;
    switch (spec.Create) {
    case PLAT_OPEN_EXISTING: break;
    case PLAT_CREATE_ALWAYS: // truncated below, once the lock is held
    case PLAT_OPEN_ALWAYS: flags |= O_CREAT; break;
    case PLAT_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    }
    // A name made here with O_EXCL is a new regular file: nothing to check.
    if (spec.Create == PLAT_CREATE_NEW) {
        int f;
        do {
            f = OpenCall(dirFd, path, flags, static_cast<mode_t>(spec.Mode), beneath);
        } while (f < 0 && errno == EINTR);
        if (f < 0)
            return FailErrno(err);
        PlatFd owned(f);
        if (!PlatFileLock(f, spec.Share, err))
            return false;
        if (st && !PlatFileStat(f, st, err))
            return false;
        fd = std::move(owned);
        return true;
    }
    // O_NONBLOCK so that a FIFO in place of a file never hangs the opener.
    // A regular file ignores it, so it is left on those.
    int f;
    do {
        f = OpenCall(dirFd, path, flags | O_NONBLOCK, static_cast<mode_t>(spec.Mode), beneath);
    } while (f < 0 && errno == EINTR);
    // ENXIO is the answer for a FIFO opened for writing without a reader, or for a socket; it is
    // reported as EINVAL, like the kinds refused after fstat.
    if (f < 0)
        return errno == ENXIO ? Fail(err, PlatErrorFromErrno(EINVAL)) : FailErrno(err);
    PlatFd owned(f);
    struct stat s;
    if (::fstat(f, &s) != 0)
        return FailErrno(err);
    if (S_ISDIR(s.st_mode))
        return Fail(err, PlatErrorFromErrno(EISDIR));
    if (S_ISFIFO(s.st_mode) || S_ISSOCK(s.st_mode))
        return Fail(err, PlatErrorFromErrno(EINVAL));
    // Device nodes get blocking mode back, since PlatReadFull and PlatWriteFull retry on EINTR but
    // treat EAGAIN as a failure.
    if (!S_ISREG(s.st_mode)) {
        int fl = ::fcntl(f, F_GETFL);
        if (fl < 0 || ::fcntl(f, F_SETFL, fl & ~O_NONBLOCK) != 0)
            return FailErrno(err);
    }
    if (!PlatFileLock(f, spec.Share, err))
        return false;
    // Truncating only after the lock means that a file locked by another process keeps its
    // content. O_TRUNC in the open would empty it before the lock is tried.
    if (spec.Create == PLAT_CREATE_ALWAYS && spec.Write && S_ISREG(s.st_mode) && s.st_size != 0) {
        if (::ftruncate(f, 0) != 0)
            return FailErrno(err);
        // s was read before the truncate, so its size is corrected by hand for the caller's st.
        s.st_size = 0;
    }
    if (st)
        PlatFillStat(s, st);
    fd = std::move(owned);
    return true;
}

} // namespace

bool PlatFileOpen(const char *path, const PlatOpenSpec &spec, PlatFd &fd, std::uint32_t *err,
                  PlatStat *st)
{
    return PlatFileOpenAt(PLAT_NO_DIR, path, spec, fd, err, st);
}

bool PlatFileOpenAt(int dirFd, const char *name, const PlatOpenSpec &spec, PlatFd &fd, std::uint32_t *err,
                    PlatStat *st)
{
    if (!name || !*name)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    return OpenAt(PlatAtDir(dirFd), name, spec, fd, err, st);
}

int PlatOpenParentBelow(const char *root, const char *rel, const char **name, std::uint32_t *err)
{
    std::string dirRel;
    if (!root || !*root || !rel) {
        Fail(err, CBL_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (!PlatSplitBeneath(&rel, &dirRel, name, err))
        return -1;
    int eno = 0;
    int dir = PlatOpenDirBelow(root, dirRel.c_str(), nullptr, &eno);
    if (dir < 0)
        Fail(err, PlatErrorFromErrno(eno));
    return dir;
}

bool PlatFileOpenBelow(const char *root, const char *rel, const PlatOpenSpec &spec, PlatFd &fd,
                       std::uint32_t *err, PlatStat *st)
{
    const char *name = nullptr;
    PlatFd dir(PlatOpenParentBelow(root, rel, &name, err));
    if (!dir.IsOpen())
        return false;
    // NoFollow is forced on a copy of spec, so a symbolic link as the last name fails whatever the
    // caller asked for.
    PlatOpenSpec own = spec;
    own.NoFollow = true;
    return OpenAt(dir.Get(), name, own, fd, err, st);
}

bool PlatFileOpenBeneath(int rootFd, const char *rel, const PlatOpenSpec &spec, PlatFd &fd,
                         std::uint32_t *err, PlatStat *st)
{
    std::string dirRel;
    const char *name = nullptr;
    if (rootFd < 0 || !rel)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    if (!PlatSplitBeneath(&rel, &dirRel, &name, err))
        return false;
    PlatOpenSpec own = spec;
    own.NoFollow = true;
    // The first try puts its code in a local, so err is not touched by an ENOSYS that the fallback
    // may still make good.
    std::uint32_t code = 0;
    if (OpenAt(rootFd, rel, own, fd, &code, st, true))
        return true;
    if (code != PlatErrorFromErrno(ENOSYS))
        return Fail(err, code);
    // No openat2: one O_NOFOLLOW open per directory on the way.
    int eno = 0;
    // An empty dirRel means that the file lies directly in rootFd. dir then stays at -1 and owns
    // nothing, because rootFd belongs to the caller and must not be closed here.
    PlatFd dir(dirRel.empty() ? -1 : PlatOpenDirBeneath(rootFd, dirRel.c_str(), nullptr, &eno));
    if (!dirRel.empty() && !dir.IsOpen())
        return Fail(err, PlatErrorFromErrno(eno));
    return OpenAt(dirRel.empty() ? rootFd : dir.Get(), name, own, fd, err, st);
}

// The copy shares the file position and the flock lock with fd. out closes what it held before.
bool PlatFileDup(int fd, PlatFd &out, std::uint32_t *err)
{
    int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0)
        return FailErrno(err);
    out.Reset(d);
    return true;
}

// Loops until len bytes are in or the input ends. End of file is a success: with 10 bytes left and
// len 100 it returns true and done is 10, so a caller that needs the full length must compare
// done. After an error done holds the bytes read before it.
bool PlatReadFull(int fd, void *buf, std::size_t len, std::size_t *done, std::uint32_t *err)
{
    std::size_t got = 0;
    char *p = static_cast<char *>(buf);
    while (got < len) {
        std::size_t want = len - got < kMaxChunk ? len - got : kMaxChunk;
        ssize_t n = ::read(fd, p + got, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (done)
                *done = got;
            return FailErrno(err);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (done)
        *done = got;
    return true;
}

void PlatSetWriteFaultHook(PlatWriteFaultFn fn)
{
    g_WriteFault.store(fn, std::memory_order_release);
}

// The hook is asked once for the whole request, before a byte is written. No count is reported:
// after a failure part of buf may already be in the file, with the position moved by that much.
bool PlatWriteFull(int fd, const void *buf, std::size_t len, std::uint32_t *err)
{
    if (int e = InjectedWriteFault(fd, len))
        return Fail(err, PlatErrorFromErrno(e));
    const char *p = static_cast<const char *>(buf);
    std::size_t put = 0;
    while (put < len) {
        std::size_t want = len - put < kMaxChunk ? len - put : kMaxChunk;
        ssize_t n = ::write(fd, p + put, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FailErrno(err);
        }
        // A zero return for a non-empty request could repeat forever, so it ends as EIO.
        if (n == 0)
            return Fail(err, PlatErrorFromErrno(EIO));
        put += static_cast<std::size_t>(n);
    }
    return true;
}

bool PlatPreadFull(int fd, void *buf, std::size_t len, std::uint64_t offset, std::size_t *done,
                   std::uint32_t *err)
{
    std::size_t got = 0;
    char *p = static_cast<char *>(buf);
    while (got < len) {
        std::size_t want = len - got < kMaxChunk ? len - got : kMaxChunk;
        ssize_t n = ::pread(fd, p + got, want, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (done)
                *done = got;
            return FailErrno(err);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (done)
        *done = got;
    return true;
}

// Writes at offset + put, so the file position is neither used nor moved. Linux appends whatever
// the offset on a descriptor opened with O_APPEND, so such a descriptor does not suit this call.
bool PlatPwriteFull(int fd, const void *buf, std::size_t len, std::uint64_t offset, std::uint32_t *err)
{
    if (int e = InjectedWriteFault(fd, len))
        return Fail(err, PlatErrorFromErrno(e));
    const char *p = static_cast<const char *>(buf);
    std::size_t put = 0;
    while (put < len) {
        std::size_t want = len - put < kMaxChunk ? len - put : kMaxChunk;
        ssize_t n = ::pwrite(fd, p + put, want, static_cast<off_t>(offset + put));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FailErrno(err);
        }
        if (n == 0)
            return Fail(err, PlatErrorFromErrno(EIO));
        put += static_cast<std::size_t>(n);
    }
    return true;
}

bool PlatFileSeek(int fd, std::uint64_t pos, std::uint32_t *err)
{
    // off_t is signed, and a larger value would turn negative in the cast.
    if (pos > static_cast<std::uint64_t>(LLONG_MAX))
        return Fail(err, PlatErrorFromErrno(EINVAL));
    if (::lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0)
        return FailErrno(err);
    return true;
}

bool PlatFileTell(int fd, std::uint64_t *pos, std::uint32_t *err)
{
    off_t p = ::lseek(fd, 0, SEEK_CUR);
    if (p < 0)
        return FailErrno(err);
    *pos = static_cast<std::uint64_t>(p);
    return true;
}

bool PlatFileSize(int fd, std::uint64_t *size, std::uint32_t *err)
{
    struct stat s;
    if (::fstat(fd, &s) != 0)
        return FailErrno(err);
    *size = static_cast<std::uint64_t>(s.st_size);
    return true;
}

// Growing the file adds a hole that reads as zeros; PlatCopyRangeSparse relies on this for a hole
// at the end.
bool PlatFileTruncate(int fd, std::uint64_t size, std::uint32_t *err)
{
    if (size > static_cast<std::uint64_t>(LLONG_MAX))
        return Fail(err, PlatErrorFromErrno(EINVAL));
    while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR)
            return FailErrno(err);
    }
    return true;
}

bool PlatFileSync(int fd, std::uint32_t *err)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return FailErrno(err);
    }
    return true;
}

namespace {

// A mount point as /proc/self/mountinfo spells it: blanks, tabs, new lines
// and backslashes come as octal escapes.
std::string UnescapeMountPath(const char *p, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // The first digit is at most 3 so that the value fits a byte: \040 gives 0*64 + 4*8 + 0 =
        // 32, a blank. A backslash that starts no such group is copied as it stands.
        if (p[i] == '\\' && i + 3 < n && p[i + 1] >= '0' && p[i + 1] <= '3' && p[i + 2] >= '0' &&
            p[i + 2] <= '7' && p[i + 3] >= '0' && p[i + 3] <= '7') {
            out += static_cast<char>((p[i + 1] - '0') * 64 + (p[i + 2] - '0') * 8 + (p[i + 3] - '0'));
            i += 3;
        } else {
            out += p[i];
        }
    }
    return out;
}

// Every mount point, as the kernel lists them.
std::vector<std::string> MountPoints()
{
    std::vector<std::string> out;
    FILE *f = std::fopen("/proc/self/mountinfo", "re");
    if (!f)
        return out;
    char *line = nullptr;
    std::size_t cap = 0;
    while (::getline(&line, &cap, f) > 0) {
        // id parent major:minor root mount-point ...
        const char *p = line;
        // Skips four fields: in "36 35 98:0 / /mnt/data rw" p ends at /mnt/data. A line with fewer
        // fields makes p null and is passed over.
        for (int field = 0; field < 4 && p; ++field) {
            p = std::strchr(p, ' ');
            if (p)
                ++p;
        }
        if (!p)
            continue;
        const char *end = std::strchr(p, ' ');
        out.push_back(UnescapeMountPath(p, end ? static_cast<std::size_t>(end - p) : std::strlen(p)));
    }
    std::free(line);
    std::fclose(f);
    return out;
}

// syncfs of the file system holding dir, unless done holds it already. A
// directory that is not there (any more) is skipped; so, when skipDenied,
// is one this process may not open: nothing was written below it.
bool SyncFileSystemOf(const std::string &dir, bool skipDenied, std::vector<dev_t> &done, std::uint32_t *err)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR || (skipDenied && (errno == EACCES || errno == EPERM))))
        return true;
    if (fd < 0)
        return FailErrno(err);
    struct stat s;
    bool ok = ::fstat(fd, &s) == 0;
    // done holds device numbers, so several directories on one file system cost a single syncfs.
    if (ok && std::find(done.begin(), done.end(), s.st_dev) == done.end()) {
        ok = ::syncfs(fd) == 0;
        done.push_back(s.st_dev);
    }
    // close may overwrite errno, so the value is kept across it and put back for FailErrno.
    int e = errno;
    ::close(fd);
    if (!ok) {
        errno = e;
        return FailErrno(err);
    }
    return true;
}

} // namespace

bool PlatSyncFileSystems(const std::vector<std::string> &paths, std::uint32_t *err)
{
    std::vector<dev_t> done;
    // A tree can hold other file systems mounted inside it.
    const std::vector<std::string> mounts = paths.empty() ? std::vector<std::string>() : MountPoints();
    for (const std::string &path : paths) {
        if (path.empty())
            continue;
        if (!SyncFileSystemOf(path, false, done, err))
            return false;
        // The kernel lists mount points by resolved paths, so path has to be resolved before the
        // comparison.
        char real[PATH_MAX];
        if (!::realpath(path.c_str(), real))
            continue;
        // The closing slash keeps /data from matching /database, while /data/disk2 matches. For
        // the root the prefix is "/" alone, and the length test leaves out the root mount itself,
        // which was synced as path.
        const std::string prefix = std::strcmp(real, "/") == 0 ? std::string(real) : std::string(real) + "/";
        for (const std::string &point : mounts)
            if (point.size() > prefix.size() && point.compare(0, prefix.size(), prefix) == 0 &&
                !SyncFileSystemOf(point, true, done, err))
                return false;
    }
    return true;
}

bool PlatFileStat(int fd, PlatStat *st, std::uint32_t *err)
{
    struct stat s;
    if (::fstat(fd, &s) != 0)
        return FailErrno(err);
    PlatFillStat(s, st);
    return true;
}

bool PlatFileSetMode(int fd, std::uint32_t mode, std::uint32_t *err)
{
    if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0)
        return FailErrno(err);
    return true;
}

bool PlatFileSetTimes(int fd, std::int64_t atimeNs, std::int64_t mtimeNs, std::uint32_t *err)
{
    struct timespec ts[2];
    const std::int64_t ns[2] = {atimeNs, mtimeNs};
    for (int i = 0; i < 2; ++i) {
        ts[i].tv_sec = static_cast<time_t>(ns[i] / 1000000000);
        ts[i].tv_nsec = static_cast<long>(ns[i] % 1000000000);
        // Division rounds toward zero, but futimens wants nanoseconds from 0 to 999999999. For -1
        // ns the division gives 0 s and -1 ns, which becomes -1 s and 999999999 ns.
        if (ts[i].tv_nsec < 0) {
            ts[i].tv_nsec += 1000000000;
            ts[i].tv_sec -= 1;
        }
    }
    if (::futimens(fd, ts) != 0)
        return FailErrno(err);
    return true;
}

bool PlatFileClose(PlatFd &fd, std::uint32_t *err)
{
    // Ownership is given up before close, so the destructor of fd cannot close the number a second
    // time after another open has got it.
    int f = fd.Release();
    if (f < 0)
        return true;
    // Linux closes the descriptor even when close reports EINTR: never retry.
    if (::close(f) != 0 && errno != EINTR)
        return FailErrno(err);
    return true;
}

// Copies from the current position of in to that of out and moves both. It starts with
// copy_file_range and, once that is refused, goes on through a 64 KiB buffer from the same
// positions, so no byte is lost or repeated at the switch. Reaching the end of in early is a
// success with done below len.
bool PlatCopyRange(int in, int out, std::uint64_t len, std::uint64_t *done, std::uint32_t *err)
{
    std::uint64_t copied = 0;
    bool useCfr = true;
    char buf[65536];
    while (copied < len) {
        std::uint64_t left = len - copied;
        std::size_t want = left < kMaxChunk ? static_cast<std::size_t>(left) : kMaxChunk;
        if (useCfr) {
            if (int e = InjectedWriteFault(out, want)) {
                if (done)
                    *done = copied;
                return Fail(err, PlatErrorFromErrno(e));
            }
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n > 0) {
                copied += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0)
                break;
            if (errno == EINTR)
                continue;
            // EBADF is also the answer for an out opened with O_APPEND. If a descriptor is really
            // bad, the plain read or write fails in turn and reports it.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF || errno == EPERM) {
                useCfr = false;
                continue;
            }
            if (done)
                *done = copied;
            return FailErrno(err);
        }
        std::size_t chunk = want < sizeof buf ? want : sizeof buf;
        std::size_t got = 0;
        if (!PlatReadFull(in, buf, chunk, &got, err)) {
            if (done)
                *done = copied;
            return false;
        }
        if (got == 0)
            break;
        if (!PlatWriteFull(out, buf, got, err)) {
            if (done)
                *done = copied;
            return false;
        }
        copied += got;
    }
    if (done)
        *done = copied;
    return true;
}

// Finds the first stretch of data at or after offset and returns it as the range from data up to,
// but not including, hole. Equal values mean that no data is left. The lseek calls move the file
// position, so a caller that goes on to read has to seek first.
bool PlatFileDataExtent(int fd, std::uint64_t offset, std::uint64_t *data, std::uint64_t *hole,
                        std::uint32_t *err)
{
    std::uint64_t size = 0;
    if (!PlatFileSize(fd, &size, err))
        return false;
    if (offset >= size) {
        *data = *hole = size;
        return true;
    }
    off_t d = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (d < 0) {
        if (errno == ENXIO) {  // nothing but a hole up to the end
            *data = *hole = size;
            return true;
        }
        if (errno != EINVAL && errno != EOPNOTSUPP)
            return FailErrno(err);
        *data = offset;  // no hole reporting: all data
        *hole = size;
        return true;
    }
    // A file ends in a virtual hole, so one without real holes yields its size here. The results
    // are capped at the size read above, as the file may have grown since.
    off_t h = ::lseek(fd, d, SEEK_HOLE);
    if (h < 0)
        return FailErrno(err);
    *data = std::min<std::uint64_t>(static_cast<std::uint64_t>(d), size);
    *hole = std::min<std::uint64_t>(static_cast<std::uint64_t>(h), size);
    return true;
}

bool PlatFilePunchHole(int fd, std::uint64_t offset, std::uint64_t len, std::uint32_t *err)
{
    // fallocate rejects a zero length with EINVAL, while an empty hole is nothing to do.
    if (len == 0)
        return true;
    // Tested by subtraction because offset + len could wrap around.
    if (offset > static_cast<std::uint64_t>(LLONG_MAX) || len > static_cast<std::uint64_t>(LLONG_MAX) - offset)
        return Fail(err, PlatErrorFromErrno(EINVAL));
    while (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                       static_cast<off_t>(len)) != 0) {
        if (errno != EINTR)
            return FailErrno(err);
    }
    return true;
}

// Alternates between skipping holes and copying data. Take an in of 100 KiB with data only from 40
// to 60, and an empty out: the first round moves both to 40, the second copies 20, the third finds
// data and hole both at 100 and stops with copied at 100. The truncate then grows out from 60 to
// 100.
bool PlatCopyRangeSparse(int in, int out, std::uint64_t len, std::uint64_t *done, std::uint32_t *err)
{
    std::uint64_t copied = 0;
    std::uint64_t inPos = 0, outPos = 0;
    auto finish = [&](bool ok) {
        if (done)
            *done = copied;
        return ok;
    };
    if (!PlatFileTell(in, &inPos, err) || !PlatFileTell(out, &outPos, err))
        return finish(false);
    while (copied < len) {
        std::uint64_t data = 0, hole = 0;
        if (!PlatFileDataExtent(in, inPos + copied, &data, &hole, err))
            return finish(false);
        std::uint64_t end = inPos + len;
        if (data > inPos + copied) {
            // A hole: nothing to write, only positions to move.
            std::uint64_t skip = std::min(data, end) - (inPos + copied);
            // Skipped ranges are not written, so they read as zeros only where out held nothing
            // before, as in a new file.
            copied += skip;
            if (!PlatFileSeek(in, inPos + copied, err) || !PlatFileSeek(out, outPos + copied, err))
                return finish(false);
            if (data >= hole)  // the hole runs to the end of in
                break;
            continue;
        }
        std::uint64_t want = std::min(hole, end) - (inPos + copied);
        if (want == 0)  // at in's end
            break;
        // PlatFileDataExtent has moved the position of in, so it is set back before the copy.
        if (!PlatFileSeek(in, inPos + copied, err))
            return finish(false);
        std::uint64_t got = 0;
        bool ok = PlatCopyRange(in, out, want, &got, err);
        // Added before ok is tested, so that done counts the bytes of a failed round too.
        copied += got;
        if (!ok)
            return finish(false);
        if (got < want)  // in shrank meanwhile
            break;
    }
    // A hole at the end is only a size: give it to out.
    std::uint64_t outSize = 0;
    if (!PlatFileSize(out, &outSize, err))
        return finish(false);
    // The test keeps a longer out from being cut.
    if (outSize < outPos + copied && !PlatFileTruncate(out, outPos + copied, err))
        return finish(false);
    return finish(true);
}

bool PlatIsTempName(const char *name)
{
    return name && std::strncmp(name, PLAT_TEMP_PREFIX, std::strlen(PLAT_TEMP_PREFIX)) == 0;
}

namespace {

// The mark's full path for path, or empty when its name would not fit.
std::string MarkPath(const char *path)
{
    // For dir/a.txt the mark is dir/ followed by PLAT_TEMP_PREFIX, a.txt and PLAT_MARK_SUFFIX, so
    // it lies beside the file. A path ending in a slash has no name and gives an empty result. The
    // limit of 255 bytes is for the name alone, not the path.
    std::string p = path ? path : "";
    std::size_t slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    std::string mark = std::string(PLAT_TEMP_PREFIX) + name + PLAT_MARK_SUFFIX;
    if (name.empty() || mark.size() > 255)
        return std::string();
    return (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + mark;
}

}  // namespace

// Undoes MarkPath: marked gets the bytes between prefix and suffix. The length test demands at
// least one such byte and keeps the suffix comparison from reaching back into the prefix.
bool PlatIsMarkName(const char *name, std::string *marked)
{
    if (!PlatIsTempName(name))
        return false;
    std::size_t prefix = std::strlen(PLAT_TEMP_PREFIX), suffix = std::strlen(PLAT_MARK_SUFFIX);
    std::size_t len = std::strlen(name);
    if (len <= prefix + suffix || std::strcmp(name + len - suffix, PLAT_MARK_SUFFIX) != 0)
        return false;
    if (marked)
        marked->assign(name + prefix, len - prefix - suffix);
    return true;
}

bool PlatSetMark(const char *path, std::uint32_t *err)
{
    return PlatSetMarkAt(PLAT_NO_DIR, path, err);
}

// Makes the mark last through a crash in two steps: fsync of the file, then of its directory,
// since the first need not cover the name. An existing mark is opened and synced again, so setting
// it twice succeeds. When a sync fails, the mark stays in place although the result is false.
bool PlatSetMarkAt(int dirFd, const char *name, std::uint32_t *err)
{
    std::string mark = MarkPath(name);
    if (mark.empty())
        return Fail(err, PlatErrorFromErrno(ENAMETOOLONG));
    int fd = ::openat(PlatAtDir(dirFd), mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return FailErrno(err);
    bool ok = ::fsync(fd) == 0 || FailErrno(err);
    ::close(fd);
    if (!ok)
        return false;
    std::size_t slash = mark.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : mark.substr(0, slash));
    int d = ::openat(PlatAtDir(dirFd), dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0)
        return FailErrno(err);
    ok = ::fsync(d) == 0 || FailErrno(err);
    ::close(d);
    return ok;
}

bool PlatClearMark(const char *path, std::uint32_t *err)
{
    return PlatClearMarkAt(PLAT_NO_DIR, path, err);
}

// Having no mark to remove is a success, so the call can be repeated.
bool PlatClearMarkAt(int dirFd, const char *name, std::uint32_t *err)
{
    std::string mark = MarkPath(name);
    if (mark.empty() || ::unlinkat(PlatAtDir(dirFd), mark.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    return FailErrno(err);
}

// Accepts the prefix, at least one more byte, a dot and 12 lower-case hex digits, the form
// PlatMakeTempPath gives to a non-empty name. The length test comes first so that the index of the
// dot stays behind the prefix.
bool PlatIsOwnTempName(const char *name)
{
    if (!PlatIsTempName(name))
        return false;
    constexpr std::size_t kHex = 12;
    std::size_t prefix = std::strlen(PLAT_TEMP_PREFIX);
    std::size_t len = std::strlen(name);
    if (len < prefix + 1 + 1 + kHex || name[len - kHex - 1] != '.')
        return false;
    for (const char *p = name + len - kHex; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return false;
    return true;
}

bool PlatCreateTempFile(const std::string &finalPath, std::uint32_t mode, PlatFd &fd, std::string &tempPath,
                        std::uint32_t *err)
{
    return PlatCreateTempFileAt(PLAT_NO_DIR, finalPath, mode, fd, tempPath, err);
}

// Hands over the file already locked; tempName stays empty after a failure. Up to nine names are
// tried, attempts 0 to 8.
bool PlatCreateTempFileAt(int dirFd, const std::string &finalName, std::uint32_t mode, PlatFd &fd,
                          std::string &tempName, std::uint32_t *err)
{
    tempName.clear();
    PlatOpenSpec spec;
    spec.Read = false;
    spec.Write = true;
    spec.NoFollow = true;
    spec.Create = PLAT_CREATE_NEW;
    spec.Share = PLAT_SHARE_EXCLUSIVE;
    spec.Mode = mode;
    // Between the create and the lock a sweep may take the lock itself and
    // remove the name: then the lock fails, or the file has no name left.
    for (int attempt = 0;; ++attempt) {
        std::string path = PlatMakeTempPath(finalName);
        std::uint32_t code = 0;
        PlatFd f;
        if (!PlatFileOpenAt(dirFd, path.c_str(), spec, f, &code)) {
            if ((code == CBL_ERR_CANNOT_OPEN_NOW || code == PlatErrorFromErrno(EEXIST)) &&
                attempt < 8)
                continue;
            return Fail(err, code);
        }
        struct stat s;
        if (::fstat(f.Get(), &s) != 0)
            return FailErrno(err);
        // The lock is held, but a link count of 0 shows that the name was removed before that.
        // Such a file could not be renamed into place, so f is closed and a new name is tried.
        if (s.st_nlink == 0 && attempt < 8)
            continue;
        if (s.st_nlink == 0)
            return Fail(err, CBL_ERR_CANNOT_OPEN_NOW);
        fd = std::move(f);
        tempName = std::move(path);
        return true;
    }
}

namespace {

// Set once the kernel refused AT_EMPTY_PATH to this process (it needs
// CAP_DAC_READ_SEARCH on older kernels): then only the /proc way is tried.
std::atomic<bool> g_NoEmptyPathLink{false};

// Names the unnamed file fd at path in dirFd: with AT_EMPTY_PATH where
// the kernel allows it, else through its /proc entry.
bool LinkUnnamed(int fd, int dirFd, const char *path, std::uint32_t *err)
{
    const int at = PlatAtDir(dirFd);
    // Relaxed order is enough: the flag guards no other data, and a thread that misses it only
    // makes one more refused call.
    if (!g_NoEmptyPathLink.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", at, path, AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL)
            return FailErrno(err);
        // ENOENT is also a directory gone: only a working /proc way below
        // tells the two apart.
        struct stat s;
        // EPERM and EINVAL count as a refusal at once. ENOENT does so only if the target directory
        // is still there: by its link count when dirFd is given, otherwise by a stat of the parent
        // of path. errno is read before those calls can change it.
        bool refused = errno != ENOENT;
        if (!refused && dirFd >= 0) {
            refused = ::fstat(dirFd, &s) == 0 && S_ISDIR(s.st_mode) && s.st_nlink > 0;
        } else if (!refused) {
            std::string p(path);
            std::size_t slash = p.rfind('/');
            std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
            refused = ::stat(dir.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
        }
        if (refused)
            g_NoEmptyPathLink.store(true, std::memory_order_relaxed);
        else
            return Fail(err, PlatErrorFromErrno(ENOENT));
    }
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, at, path, AT_SYMLINK_FOLLOW) == 0)
        return true;
    return FailErrno(err);
}

}  // namespace

bool PlatCreateUnnamedFile(const std::string &finalPath, std::uint32_t mode, PlatFd &fd, std::uint32_t *err)
{
    return PlatCreateUnnamedFileAt(PLAT_NO_DIR, finalPath, mode, fd, err);
}

bool PlatCreateUnnamedFileAt(int dirFd, const std::string &finalName, std::uint32_t mode, PlatFd &fd,
                             std::uint32_t *err)
{
#ifdef O_TMPFILE
    std::size_t slash = finalName.rfind('/');
    // The file must be made on the file system where it will be linked, since hard links do not
    // cross file systems. With a dirFd that directory itself is used and finalName plays no part.
    std::string dir = dirFd >= 0 || slash == std::string::npos ? "."
                      : slash == 0                              ? "/"
                                                                : finalName.substr(0, slash);
    int f;
    do {
        // O_EXCL must not be added: with O_TMPFILE it forbids giving the file a name later, as
        // LinkUnnamed does.
        f = ::openat(PlatAtDir(dirFd), dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (f < 0 && errno == EINTR);
    if (f >= 0) {
        fd.Reset(f);
        return true;
    }
    // Kernels and file systems without it answer EISDIR or EOPNOTSUPP.
    if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)
        return Fail(err, PlatErrorFromErrno(EOPNOTSUPP));
    // A removed directory refuses it with EPERM: gone, as by its path.
    struct stat s;
    if (errno == EPERM && dirFd >= 0 && ::fstat(dirFd, &s) == 0 && s.st_nlink == 0)
        return Fail(err, PlatErrorFromErrno(ENOENT));
    return FailErrno(err);
#else
    (void)dirFd;
    (void)finalName;
    (void)mode;
    (void)fd;
    return Fail(err, PlatErrorFromErrno(EOPNOTSUPP));
#endif
}

bool PlatPlaceUnnamedFile(int fd, const char *finalPath, bool *replaced, std::uint32_t *err)
{
    return PlatPlaceUnnamedFileAt(fd, PLAT_NO_DIR, finalPath, replaced, err);
}

// Links the file straight to finalPath when that name is free. linkat does not overwrite, so
// EEXIST is the sign that something has to be replaced: the file then gets a temporary name and is
// renamed over the old one, and readers see either the old file or the whole new one. replaced is
// true only after that rename. fd stays open and belongs to the caller.
bool PlatPlaceUnnamedFileAt(int fd, int dirFd, const char *finalPath, bool *replaced, std::uint32_t *err)
{
    if (replaced)
        *replaced = false;
    if (!finalPath || !*finalPath)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    std::uint32_t code = 0;
    if (LinkUnnamed(fd, dirFd, finalPath, &code))
        return true;
    if (code != PlatErrorFromErrno(EEXIST))
        return Fail(err, code);
    // Taken: the whole file goes in by a rename, as a named copy does. The
    // lock keeps a leftover sweep off the temporary name meanwhile.
    if (!PlatFileLock(fd, PLAT_SHARE_EXCLUSIVE, err))
        return false;
    for (int attempt = 0;; ++attempt) {
        std::string temp = PlatMakeTempPath(finalPath);
        if (!LinkUnnamed(fd, dirFd, temp.c_str(), &code)) {
            if (code == PlatErrorFromErrno(EEXIST) && attempt < 8)
                continue;
            return Fail(err, code);
        }
        const int at = PlatAtDir(dirFd);
        if (::renameat(at, temp.c_str(), at, finalPath) != 0) {
            // The code is taken before unlinkat, which may change errno.
            code = PlatLastError();
            ::unlinkat(at, temp.c_str(), 0);
            return Fail(err, code);
        }
        if (replaced)
            *replaced = true;
        return true;
    }
}

namespace {

// Has to agree with kHex in PlatIsOwnTempName and with the 6 random bytes in PlatMakeTempPath.
constexpr std::size_t kTempSuffixSize = 13;  // "." and 12 hex digits

// The part of a temporary name between the prefix and the suffix: the final
// name cut so that the whole stays within 255 bytes.
std::string TempStem(std::string name)
{
    std::size_t room = 255 - std::strlen(PLAT_TEMP_PREFIX) - kTempSuffixSize;
    if (name.size() > room) {
        name.resize(room);
        // Do not leave a cut UTF-8 sequence behind.
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
            name.pop_back();
        // The continuation bytes are gone, so a byte of 0x80 or more starts a sequence and goes
        // too. This also drops a last character that happened to fit whole, which does no harm as
        // the same name gives the same stem each time.
        if (!name.empty() && (static_cast<unsigned char>(name.back()) & 0x80))
            name.pop_back();
    }
    return name;
}

}  // namespace

// finalName has to be a bare name, for TempStem does not strip directories. Two long names that
// differ only beyond the cut match the same temporary name. Comparing the lengths first keeps
// memcmp within name.
bool PlatIsOwnTempNameOf(const char *name, const char *finalName)
{
    if (!finalName || !*finalName || !PlatIsOwnTempName(name))
        return false;
    std::string stem = TempStem(finalName);
    std::size_t prefix = std::strlen(PLAT_TEMP_PREFIX);
    return std::strlen(name) == prefix + stem.size() + kTempSuffixSize &&
           std::memcmp(name + prefix, stem.data(), stem.size()) == 0;
}

// Builds a name in the directory of finalPath, so that a later rename stays in that directory.
// Nothing is created or checked here; the callers create with O_EXCL or linkat and try again on
// EEXIST.
std::string PlatMakeTempPath(const std::string &finalPath)
{
    std::size_t slash = finalPath.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
    std::string name = TempStem(slash == std::string::npos ? finalPath : finalPath.substr(slash + 1));
    // The random source asks the kernel for the process id on every call;
    // names only need to differ, so each thread seeds a generator once.
    thread_local std::uint64_t state = 0;
    if (state == 0) {
        if (!PlatRandomBytes(&state, sizeof state))
            state = PlatMonotonicNs();
        // Zero marks an unseeded thread, so the seed is made odd and thus not zero.
        state |= 1;
    }
    // Adding an odd constant visits all 2^64 states before one repeats, and the steps on z can be
    // reversed, so different states give different z. Only 6 bytes of z reach the name, so two
    // names can still be equal, though seldom.
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    unsigned char rnd[6];
    std::memcpy(rnd, &z, sizeof rnd);
    std::string suffix = "." + PlatHexLower(rnd, sizeof rnd);
    return dir + PLAT_TEMP_PREFIX + name + suffix;
}

// A reader of path finds either the old content or all of the new. The sync comes before the
// rename, since otherwise a crash could leave the final name with missing data.
bool PlatWriteFileAtomic(const char *path, const void *data, std::size_t len, std::uint32_t mode,
                         std::uint32_t *err)
{
    if (!path || !*path)
        return Fail(err, CBL_ERR_BAD_ARGUMENT);
    std::string final(path);
    std::string tmp;
    PlatFd fd;
    if (!PlatCreateTempFile(final, mode, fd, tmp, err))
        return false;
    // umask may have cut the mode; the caller's mode is what it asked for.
    bool ok = ::fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0 || (FailErrno(err), false);
    PlatFd lock;  // keeps the share lock until the rename is done
    // close can report a late write error, so it has to come before the rename, but closing the
    // only descriptor would drop the lock and let a sweep take the temporary name. The duplicate
    // bridges that gap. The first failing step stops the chain and leaves its code in err.
    ok = ok && PlatWriteFull(fd.Get(), data, len, err) && PlatFileSync(fd.Get(), err) &&
         PlatFileDup(fd.Get(), lock, err) && PlatFileClose(fd, err);
    if (ok && ::rename(tmp.c_str(), path) != 0)
        ok = FailErrno(err);
    if (!ok) {
        fd.Reset();
        ::unlink(tmp.c_str());
        return false;
    }
    std::size_t slash = final.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : final.substr(0, slash));
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing the directory helps the rename last through a crash. A failure is not reported,
    // because the new file is already in place.
    if (d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return true;
}

// Reads as much as the size seen at the start, then goes on in small pieces until the end. Many
// files in /proc report size 0 and are read wholly by the second part. out is empty whenever false
// is returned, and a file of exactly maxSize bytes is accepted.
bool PlatReadWholeFile(const char *path, std::string &out, std::uint32_t *err, std::size_t maxSize)
{
    out.clear();
    PlatOpenSpec spec;
    PlatFd fd;
    if (!PlatFileOpen(path, spec, fd, err))
        return false;
    std::uint64_t size = 0;
    if (!PlatFileSize(fd.Get(), &size, err))
        return false;
    if (size > maxSize)
        return Fail(err, PlatErrorFromErrno(EFBIG));
    try {
        out.resize(static_cast<std::size_t>(size));
    } catch (...) {
        return Fail(err, CBL_ERR_NO_MEMORY);
    }
    std::size_t got = 0;
    if (!PlatReadFull(fd.Get(), out.data(), out.size(), &got, err)) {
        out.clear();
        return false;
    }
    // The file may have shrunk since its size was read; without this cut, zero bytes would be left
    // at the end of out.
    out.resize(got);
    // A file that grew while reading: take the rest, within the limit.
    char buf[4096];
    for (;;) {
        std::size_t n = 0;
        if (!PlatReadFull(fd.Get(), buf, sizeof buf, &n, err)) {
            out.clear();
            return false;
        }
        if (n == 0)
            break;
        if (out.size() + n > maxSize) {
            out.clear();
            return Fail(err, PlatErrorFromErrno(EFBIG));
        }
        out.append(buf, n);
    }
    return true;
}

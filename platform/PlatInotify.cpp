/*
 * Watches directories through one inotify instance and translates the kernel's records into
 * PlatWatchEvent items. Open must come first, as it makes the descriptor and sizes the buffer that
 * Read fills. AddWatch hands out the watch numbers that later come back in the events, and Read
 * polls, then empties the queue into the caller's vector. Two process-wide atomics let tests fake
 * a lost queue or a failing watch.
 */
#include "platform/PlatInotify.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/PlatErrors.h"

namespace {

// The last three flags ask for no events. IN_ONLYDIR and IN_DONT_FOLLOW refuse files and links,
// and IN_EXCL_UNLINK stops events for entries already unlinked from the directory.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_CLOSE_WRITE |
                                     IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::uint32_t KindOf(std::uint32_t mask)
{
    std::uint32_t kind = 0;
    if (mask & IN_CREATE) kind |= PLAT_WATCH_CREATE;
    if (mask & IN_DELETE) kind |= PLAT_WATCH_DELETE;
    if (mask & IN_MODIFY) kind |= PLAT_WATCH_MODIFY;
    if (mask & IN_ATTRIB) kind |= PLAT_WATCH_ATTRIB;
    if (mask & IN_MOVED_FROM) kind |= PLAT_WATCH_MOVED_FROM;
    if (mask & IN_MOVED_TO) kind |= PLAT_WATCH_MOVED_TO;
    // IN_UNMOUNT, IN_IGNORED, IN_Q_OVERFLOW and IN_ISDIR are set by the kernel unasked, so they
    // are handled here without standing in kWatchMask.
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) kind |= PLAT_WATCH_SELF_GONE;
    if (mask & IN_IGNORED) kind |= PLAT_WATCH_IGNORED;
    if (mask & IN_Q_OVERFLOW) kind |= PLAT_WATCH_OVERFLOW;
    if (mask & IN_CLOSE_WRITE) kind |= PLAT_WATCH_CLOSE_WRITE;
    if (mask & IN_ISDIR) kind |= PLAT_WATCH_IS_DIR;
    return kind;
}

std::atomic<bool> g_InjectOverflow{false};
std::atomic<PlatInotify::WatchFaultFn> g_WatchFault{nullptr};

}  // namespace

void PlatInotify::InjectOverflow() { g_InjectOverflow.store(true); }

void PlatInotify::SetWatchFaultHook(WatchFaultFn fn) { g_WatchFault.store(fn); }

bool PlatInotify::Open(std::uint32_t *err)
{
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (err) *err = PlatLastError();
        return false;
    }
    m_Fd.Reset(fd);
    m_Buffer.resize(64 * 1024);
    return true;
}

// A later Open makes a new instance without watches, so each directory must then be added again.
void PlatInotify::Close() { m_Fd.Reset(); }

bool PlatInotify::AddWatch(const char *path, int *watch, std::uint32_t *err)
{
    // The hook is loaded once into fn, so clearing it from another thread between the test and the
    // call cannot lead to a call through null.
    if (WatchFaultFn fn = g_WatchFault.load()) {
        if (int e = fn(path)) {
            if (err) *err = PlatErrorFromErrno(e);
            return false;
        }
    }
    // The kernel keeps one watch per directory, not per path. Adding it again replaces the mask,
    // which changes nothing here because the mask is the same each time.
    int wd = ::inotify_add_watch(m_Fd.Get(), path, kWatchMask);
    if (wd < 0) {
        if (err) *err = PlatLastError();
        return false;
    }
    *watch = wd;
    return true;
}

void PlatInotify::RemoveWatch(int watch)
{
    // The result is ignored because the watch may already have gone with its directory. A
    // successful removal queues IN_IGNORED, so a later Read still reports PLAT_WATCH_IGNORED for
    // this number.
    if (watch >= 0)
        ::inotify_rm_watch(m_Fd.Get(), watch);
}

bool PlatInotify::Read(std::vector<PlatWatchEvent> &out, std::uint32_t timeoutMs, std::uint32_t *err)
{
    // exchange takes the flag down as it reads it, so one injection reaches exactly one Read. That
    // call returns without waiting, and real events stay queued for the next.
    if (g_InjectOverflow.exchange(false)) {
        PlatWatchEvent lost;
        lost.Kind = PLAT_WATCH_OVERFLOW;
        out.push_back(lost);
        return true;
    }
    struct pollfd pfd = {m_Fd.Get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, (int)timeoutMs);
    if (ready < 0) {
        // A signal ends the wait early with true and no events, so callers must not take such a
        // return as proof that the whole time has passed.
        if (errno == EINTR)
            return true;
        if (err) *err = PlatLastError();
        return false;
    }
    if (ready == 0)
        return true;
    for (;;) {
        ssize_t got = ::read(m_Fd.Get(), m_Buffer.data(), m_Buffer.size());
        if (got < 0) {
            // EAGAIN means the queue is empty, the normal end on this non-blocking descriptor. On
            // other errors the events already appended stay in out.
            if (errno == EAGAIN || errno == EINTR)
                return true;
            if (err) *err = PlatLastError();
            return false;
        }
        if (got == 0)
            return true;
        std::size_t pos = 0;
        while (pos + sizeof(struct inotify_event) <= (std::size_t)got) {
            struct inotify_event ev;
            // Copied out because a record in a char buffer need not be aligned for the struct. The
            // name is not part of the copy; it follows in the buffer.
            std::memcpy(&ev, m_Buffer.data() + pos, sizeof ev);
            PlatWatchEvent item;
            item.Watch = ev.wd;
            item.Kind = KindOf(ev.mask);
            item.Cookie = ev.cookie;
            // ev.len includes the NUL padding after the name. For "a.txt" with a len of 16,
            // strnlen gives 5 characters, while pos moves on by 16 + 16 bytes.
            if (ev.len)
                item.Name.assign(m_Buffer.data() + pos + sizeof ev,
                                 ::strnlen(m_Buffer.data() + pos + sizeof ev, ev.len));
            out.push_back(std::move(item));
            pos += sizeof ev + ev.len;
        }
        // A full buffer may have more behind it; a short one drained the queue.
        if ((std::size_t)got < m_Buffer.size() / 2)
            return true;
    }
}

std::uint64_t PlatInotify::GetWatchLimit()
{
    FILE *f = std::fopen("/proc/sys/fs/inotify/max_user_watches", "r");
    if (!f)
        return 0;
    unsigned long long value = 0;
    if (std::fscanf(f, "%llu", &value) != 1)
        value = 0;
    std::fclose(f);
    return value;
}

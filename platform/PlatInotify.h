#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatFd.h"

// Kinds of a directory-change event, independent of the kernel's bits.
enum : std::uint32_t {
    PLAT_WATCH_CREATE = 0x1,      // an entry was created in the watched directory
    PLAT_WATCH_DELETE = 0x2,      // an entry was removed
    PLAT_WATCH_MODIFY = 0x4,      // a file's data changed (write or truncate)
    PLAT_WATCH_ATTRIB = 0x8,      // metadata changed (mode, owner, times, xattrs)
    PLAT_WATCH_MOVED_FROM = 0x10, // an entry left under Name (Cookie pairs it)
    PLAT_WATCH_MOVED_TO = 0x20,   // an entry arrived under Name (Cookie pairs it)
    PLAT_WATCH_SELF_GONE = 0x40,  // the watched directory itself was deleted or moved
    PLAT_WATCH_IGNORED = 0x80,    // the watch was dropped (removed or its directory gone)
    PLAT_WATCH_OVERFLOW = 0x100,  // the kernel queue overflowed: events were lost
    PLAT_WATCH_CLOSE_WRITE = 0x200, // a file opened for writing was closed
    PLAT_WATCH_IS_DIR = 0x1000,   // the entry named is a directory
};

struct PlatWatchEvent {
    int Watch = -1;             // watch of the directory the entry lies in (-1 for overflow)
    std::uint32_t Kind = 0;     // PLAT_WATCH_* bits
    std::uint32_t Cookie = 0;   // same non-zero value for the two halves of one move
    std::string Name;           // entry name inside the watched directory; empty for self events
};

// One inotify instance: one watch per directory, never following links.
// Not safe for concurrent use: one thread owns it (the change monitor).
class PlatInotify {
public:
    PlatInotify() = default;
    PlatInotify(const PlatInotify &) = delete;
    PlatInotify &operator=(const PlatInotify &) = delete;

    // Creates the instance. false with *err set on failure (EMFILE etc.).
    bool Open(std::uint32_t *err);
    bool IsOpen() const { return m_Fd.IsOpen(); }
    void Close();

    // Watches the directory at path (not a link: a link or non-directory
    // fails with ENOTDIR mapped). Adding a directory already watched gives
    // its existing watch. ENOSPC (mapped) when the user's watch limit is reached.
    bool AddWatch(const char *path, int *watch, std::uint32_t *err);
    // Drops a watch; a watch already gone is ignored.
    void RemoveWatch(int watch);

    // Waits up to timeoutMs for events and appends those read to out. true
    // when the wait ended normally (also with no event), false with *err set
    // on a read failure.
    bool Read(std::vector<PlatWatchEvent> &out, std::uint32_t timeoutMs, std::uint32_t *err);

    // Test seam: the next Read of any instance reports a kernel queue
    // overflow first, as if notifications had been lost.
    static void InjectOverflow();
    // Test seam: while set, fn is asked first by every AddWatch of any
    // instance; a non-zero errno from it is that watch's failure.
    typedef int (*WatchFaultFn)(const char *path);
    static void SetWatchFaultHook(WatchFaultFn fn);

    // The per-user watch limit (/proc/sys/fs/inotify/max_user_watches), 0 when unknown.
    static std::uint64_t GetWatchLimit();

private:
    PlatFd m_Fd;
    std::vector<char> m_Buffer;
};

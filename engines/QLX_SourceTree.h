#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PlatDir.h"
#include "platform/PlatFd.h"
#include "platform/PlatFile.h"

struct PlatMeta;

// The source side of a run as a tree: its root is opened once and kept
// open, and what lies below it is listed and opened beneath that
// descriptor, no link among its directories followed. A source directory
// swapped for a link to somewhere else after it was listed then fails
// (ELOOP) instead of bringing in what the link leads to. The root itself
// may be or lie under a link. Safe for concurrent use.
class QLX_SourceTree {
public:
    QLX_SourceTree() = default;
    ~QLX_SourceTree();
    QLX_SourceTree(const QLX_SourceTree &) = delete;
    QLX_SourceTree &operator=(const QLX_SourceTree &) = delete;

    // root: the command's source directory. path below it is listed
    // (PlatListDirBeneath; with removed, leftovers removed on the way):
    // 1 listed, 0 failed with *err, -1 when path does not lie below root
    // (nothing done: the caller lists it as before).
    int List(const char *root, const char *path, std::vector<PlatDirEntry> &out,
             std::vector<std::string> *removed, std::uint32_t *err, bool includeTemp = false);
    // List, or PlatListDir where path does not lie below root.
    bool ListDir(const char *root, const char *path, std::vector<PlatDirEntry> &out, std::uint32_t *err);
    // The file path below root opened as PlatFileOpenBeneath opens it; the
    // same results (-1 also for root itself).
    int OpenFile(const char *root, const char *path, const PlatOpenSpec &spec, PlatFd &fd,
                 std::uint32_t *err, PlatStat *st);
    // The link path below root read as PlatReadLinkBeneath reads it; the
    // same results.
    int ReadLink(const char *root, const char *path, std::uint32_t bits, std::string *target, PlatMeta *meta,
                 std::uint32_t *err);
    // The directory that holds path below root opened (PlatOpenParentUnder)
    // into dir, path's last component into *name, for the "at" forms; the
    // same results (-1 also for root itself).
    int OpenParent(const char *root, const char *path, PlatFd &dir, std::string *name, std::uint32_t *err);
    // Ends the run's hold on the root: between runs nothing is kept open
    // (a disk there can be unmounted); the next use opens it again.
    void Release();
    // hold false: the root is given up whenever no use is under way. For
    // runs that watch the source for good: the kernel tells a watch that a
    // directory was removed only once its last descriptor is closed, so a
    // root held open would hide the removal of the source.
    void SetHoldWhileIdle(bool hold) { m_HoldIdle.store(hold); }

private:
    struct Root {
        std::string Path;
        PlatFd Fd;
    };
    // Keeps the root in hand from being closed while it is used.
    struct Pin {
        std::atomic<int> &Users;
        explicit Pin(std::atomic<int> &users) : Users(users) { Users.fetch_add(1); }
        ~Pin() { Users.fetch_sub(1); }
    };
    // The open root (under a Pin); null with *err when it cannot be opened
    // (asked again next time). again: the one in hand failed as gone, so it
    // is opened anew when root now names another directory.
    const Root *Get(const char *root, std::uint32_t *err, bool again = false);
    // fn(rootFd, rel, err) on the open root for path below root: -1 when
    // path is not below it (or is root itself, unless rootItself), else
    // fn's result; tried once more on a root opened anew when it failed as
    // gone and root now names another directory.
    template <class Fn>
    int Beneath(const char *root, const char *path, bool rootItself, std::uint32_t *err, Fn &&fn);
    // Frees the roots given up once nobody (but self users) can hold one.
    void Reclaim(int self);

    std::atomic<Root *> m_Current{nullptr};
    std::atomic<int> m_Users{0};
    std::atomic<bool> m_HoldIdle{true};
    std::mutex m_Lock;
    std::vector<Root *> m_Retired;  // under m_Lock
};

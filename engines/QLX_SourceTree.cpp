/*
 * Keeps one source root open and runs listings, opens and link reads relative to its descriptor.
 * The public calls wrap a platform call in a lambda and hand it to Beneath, which pins the tree,
 * takes the root from Get and runs the lambda, a second time when the first failure says the item
 * is gone. Get swaps a new root in under m_Lock and moves the old one to m_Retired, where it stays
 * until Reclaim sees that no other user can still hold it.
 */
#include "engines/QLX_SourceTree.h"

#include "engines/QLX_FsdListing.h"
#include "engines/QLX_SyncWorker.h"
#include "platform/PlatErrors.h"
#include "platform/PlatMeta.h"

namespace {

const char *Below(const char *root, const char *path, std::string *spelt)
{
    return root && path ? QLX_FsdListing::BelowRoot(root, path, spelt) : nullptr;
}

}  // namespace

QLX_SourceTree::~QLX_SourceTree()
{
    delete m_Current.load();
    for (Root *r : m_Retired)
        delete r;
}

// The caller holds m_Lock. self is the number of pins the caller itself has: Get passes 1 because
// Beneath pinned before calling it, Release passes 0. If Get finds a count of 2, the retired roots
// wait for a later call.
void QLX_SourceTree::Reclaim(int self)
{
    // A user that came after the exchange sees the new root, never these.
    if (m_Users.load() != self)
        return;
    for (Root *r : m_Retired)
        delete r;
    m_Retired.clear();
}

void QLX_SourceTree::Release()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (Root *old = m_Current.exchange(nullptr))
        m_Retired.push_back(old);
    Reclaim(0);
}

const QLX_SourceTree::Root *QLX_SourceTree::Get(const char *root, std::uint32_t *err, bool again)
{
    const Root *r = m_Current.load();
    // No lock is needed here: the caller's pin keeps this root from being deleted after the load.
    if (r && !again && r->Path == root)
        return r;
    std::lock_guard<std::mutex> hold(m_Lock);
    // Another thread may have opened the root while this one waited for the lock.
    r = m_Current.load();
    if (r && r->Path == root) {
        if (!again)
            return r;
        // A root removed and made again (or another directory put at its
        // name) is the tree from now on.
        PlatStat held, now;
        if (!PlatFileStat(r->Fd.Get(), &held, nullptr) || !PlatStatFollow(root, &now, nullptr) ||
            (held.Dev == now.Dev && held.Ino == now.Ino))
            return r;
    }
    std::unique_ptr<Root> fresh(new Root);
    fresh->Path = root;
    fresh->Fd.Reset(PlatOpenTreeRoot(root, err));
    if (!fresh->Fd.IsOpen())
        return nullptr;
    // Room is made before the exchange, so push_back cannot throw while m_Current already points
    // at what fresh would then delete.
    m_Retired.reserve(m_Retired.size() + 1);
    if (Root *old = m_Current.exchange(fresh.get()))
        m_Retired.push_back(old);
    Reclaim(1);
    return fresh.release();
}

template <class Fn>
int QLX_SourceTree::Beneath(const char *root, const char *path, bool rootItself, std::uint32_t *err, Fn &&fn)
{
    std::string spelt;
    const char *rel = Below(root, path, &spelt);
    // An empty rel is the root itself.
    if (!rel || (!*rel && !rootItself))
        return -1;
    int result = 0;
    {
        Pin pin(m_Users);
        for (int pass = 0; pass < 2; ++pass) {
            const Root *r = Get(root, err, pass == 1);
            if (!r)
                break;
            std::uint32_t e = 0;
            if (fn(r->Fd.Get(), rel, &e)) {
                result = 1;
                break;
            }
            // This also stays set when the second pass succeeds, so callers go by the result and
            // not by *err.
            if (err)
                *err = e;
            if (!QLX_SyncWorker::IsGoneCode(e))
                break;
        }
    }
    // A use that comes meanwhile holds its own pin: what it took is freed
    // only once it is done.
    if (!m_HoldIdle.load() && m_Users.load() == 0)
        Release();
    return result;
}

int QLX_SourceTree::List(const char *root, const char *path, std::vector<PlatDirEntry> &out,
                         std::vector<std::string> *removed, std::uint32_t *err, bool includeTemp)
{
    return Beneath(root, path, true, err, [&](int fd, const char *rel, std::uint32_t *e) {
        return PlatListDirBeneath(fd, rel, path, out, removed, e, includeTemp);
    });
}

bool QLX_SourceTree::ListDir(const char *root, const char *path, std::vector<PlatDirEntry> &out,
                             std::uint32_t *err)
{
    int listed = List(root, path, out, nullptr, err);
    // Only -1 falls back to the plain path. A 0 is a real failure below the root, and listing it
    // by path would lose the protection against swapped links.
    return listed < 0 ? PlatListDir(path, out, err) : listed == 1;
}

int QLX_SourceTree::OpenFile(const char *root, const char *path, const PlatOpenSpec &spec, PlatFd &fd,
                             std::uint32_t *err, PlatStat *st)
{
    return Beneath(root, path, false, err, [&](int rootFd, const char *rel, std::uint32_t *e) {
        return PlatFileOpenBeneath(rootFd, rel, spec, fd, e, st);
    });
}

int QLX_SourceTree::OpenParent(const char *root, const char *path, PlatFd &dir, std::string *name,
                               std::uint32_t *err)
{
    return Beneath(root, path, false, err, [&](int fd, const char *rel, std::uint32_t *e) {
        const char *last = nullptr;
        if (!PlatOpenParentUnder(fd, rel, dir, &last, e))
            return false;
        name->assign(last);
        return true;
    });
}

int QLX_SourceTree::ReadLink(const char *root, const char *path, std::uint32_t bits, std::string *target,
                             PlatMeta *meta, std::uint32_t *err)
{
    return Beneath(root, path, false, err, [&](int fd, const char *rel, std::uint32_t *e) {
        return PlatReadLinkBeneath(fd, rel, bits, target, meta, e);
    });
}

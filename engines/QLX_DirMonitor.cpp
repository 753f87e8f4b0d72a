#include "engines/QLX_DirMonitor.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/base/QLX_Time.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_ChangeQueue.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"
#include "platform/PlatTime.h"

namespace {

constexpr std::uint32_t kStopCheckEvery = 64;  // directories walked between stop tests
constexpr std::uint32_t kBurstSettleMs = 20;  // a gap this short still belongs to the burst
constexpr std::uint32_t kBurstMaxMs = 120;    // a steady stream is still handed on this often
constexpr std::uint32_t kSettleStepMs = 2;    // longest single wait for more events of an open session

bool HasPrefixDir(const std::string &path, const std::string &dir)
{
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

}  // namespace

QLX_DirMonitor::QLX_DirMonitor(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                               const char *className)
    : m_ProductConfig(productConfig), m_UserConfig(userConfig), m_ClassName(className)
{
    m_Valid = m_Watching.IsValid() && GetStopEvent()->IsValid();
}

QLX_DirMonitor::~QLX_DirMonitor() { Unlock(m_ClassName); }

const char *QLX_DirMonitor::GetStateText(std::uint32_t state)
{
    switch (state) {
    case QLX_RUN_FAILED: return "Error";
    case QLX_RUN_COMPLETED: return "Ready";
    case QLX_RUN_IDLE: return "Idle";
    case QLX_RUN_ACTIVE: return "Active";
    case QLX_RUN_PENDING: return "Pending";
    case QLX_RUN_CANCELED: return "Canceled";
    case QLX_RUN_ABORTED: return "Aborted";
    default: return "INV";
    }
}

const char *QLX_DirMonitor::GetStateName() const { return GetStateText(GetState()); }

int QLX_DirMonitor::WaitWatching(std::uint32_t ms)
{
    for (std::uint32_t waited = 0;; waited += 10) {
        if (m_Watching.Wait(0) == QLX_WAIT_OK)
            return 1;
        if (GetState() != QLX_MONITOR_RUNNING || waited >= ms)
            return 0;
        m_Watching.Wait(10);
        if (m_Watching.Wait(0) == QLX_WAIT_OK)
            return 1;
    }
}

void QLX_DirMonitor::SetRoot(const char *normalised)
{
    std::snprintf(m_Root, sizeof m_Root, "%s", normalised);
    m_RootLength = (std::uint32_t)std::strlen(m_Root);
    m_Prefix = std::strcmp(m_Root, "/") == 0 ? std::string() : std::string(m_Root);
}

int QLX_DirMonitor::SetExcludeDirs(QLX_SyncCommand *command)
{
    return command ? m_ExcludeDirs.SetExcludeDirs(*command->GetExcludeDirs()) : 1;
}

int QLX_DirMonitor::StartThread(const char *caller)
{
    // A previous run's thread ended by itself; join it before reuse.
    Unlock(caller);
    m_Watching.Reset();
    m_FailureCode.store(0);
    m_FailureText[0] = 0;
    m_LastAction = 0xFFFFFFFF;
    m_LastWrite = QLX_WRITE_UNKNOWN;
    m_LastTime = 0;
    m_LastPath[0] = 0;
    m_LongDir.clear();
    m_LongTime = 0;
    m_State.store(QLX_MONITOR_RUNNING);
    if (!Lock(caller)) {
        m_State.store(QLX_MONITOR_FAILED);
        return 0;
    }
    return 1;
}

int QLX_DirMonitor::StopProcess()
{
    if (GetState() == QLX_MONITOR_RUNNING || IsRunning())
        Unlock(m_ClassName);
    return 1;
}

std::uint32_t QLX_DirMonitor::ThreadFunc()
{
    int ok = DoMonitor();
    m_State.store(ok ? QLX_MONITOR_ENDED : QLX_MONITOR_FAILED);
    return ok ? 1 : 0;
}

void QLX_DirMonitor::Fail(std::uint32_t code, const char *text)
{
    std::snprintf(m_FailureText, sizeof m_FailureText, "%s", text);
    m_FailureCode.store(code ? code : CBL_ERR_BAD_ARGUMENT);
}

std::string QLX_DirMonitor::FullPath(const std::string &rel) const
{
    if (rel.empty())
        return m_Root;
    return m_Prefix + "/" + rel;
}

std::string QLX_DirMonitor::Join(const std::string &dirRel, const std::string &name)
{
    return dirRel.empty() ? name : dirRel + "/" + name;
}

bool QLX_DirMonitor::Accept(std::uint64_t now, std::uint32_t action, const std::string &path,
                            std::uint32_t write)
{
    if (path.size() >= sizeof m_LastPath) {
        QLX_GetReportFunction(m_ClassName, __LINE__)(
            QLX_LEVEL_WARNING, "%s::DoMonitor: path too long, change not reported - %.256s...",
            m_ClassName, path.c_str());
        TooLong(now, path);
        return false;
    }
    if (!m_TrackWrites)
        write = QLX_WRITE_UNKNOWN;
    if (action == m_LastAction && now == m_LastTime && path == m_LastPath && write == m_LastWrite)
        return false;
    m_LastWrite = write;
    m_LastAction = action;
    m_LastTime = now;
    std::memcpy(m_LastPath, path.c_str(), path.size() + 1);
    if (path.find("System Volume Information") != std::string::npos)
        return false;
    // Copies in progress (ours, also those written back into a two-way
    // source) show up only under their final name.
    if (PlatIsTempName(QLX_GetFileName(path.c_str())))
        return false;
    return !m_ExcludeDirs.IsFileExcluded(path.c_str());
}

void QLX_DirMonitor::Post(std::uint64_t now, std::uint32_t action, const std::string &rel,
                          std::uint32_t write)
{
    std::string path = FullPath(rel);
    if (!Accept(now, action, path, write))
        return;
    const char *paths[1] = {path.c_str()};
    m_PostWrite = m_TrackWrites ? write : QLX_WRITE_UNKNOWN;
    DoProcessChanges(now, 1, &action, paths);
    m_PostWrite = QLX_WRITE_UNKNOWN;
}

void QLX_DirMonitor::PostMove(std::uint64_t now, const std::string &oldRel, const std::string &newRel,
                              bool isDir)
{
    std::string oldPath = FullPath(oldRel), newPath = FullPath(newRel);
    bool oldIn = Accept(now, QLX_CHANGE_RENAMED_OLD, oldPath);
    bool newIn = Accept(now, QLX_CHANGE_RENAMED_NEW, newPath);
    if (oldIn && newIn) {
        std::uint32_t actions[3] = {QLX_CHANGE_RENAMED_OLD, QLX_CHANGE_RENAMED_NEW, QLX_CHANGE_MODIFIED};
        const char *paths[3] = {oldPath.c_str(), newPath.c_str(), newPath.c_str()};
        DoProcessChanges(now, isDir ? 2 : 3, actions, paths);
        m_LastAction = isDir ? QLX_CHANGE_RENAMED_NEW : QLX_CHANGE_MODIFIED;
    } else if (oldIn) {
        Post(now, QLX_CHANGE_REMOVED, oldRel);  // moved into an excluded place: gone from the tree
    } else if (newIn) {
        Post(now, QLX_CHANGE_ADDED, newRel);
        if (!isDir)
            Post(now, QLX_CHANGE_MODIFIED, newRel);
    }
}

bool QLX_DirMonitor::IsDirOut(const std::string &rel) const
{
    return !rel.empty() && m_ExcludeDirs.IsDirExcluded(FullPath(rel).c_str());
}

void QLX_DirMonitor::TooLong(std::uint64_t now, const std::string &path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (dir.size() >= QLX_CHANGE_PATH_SIZE || (dir == m_LongDir && now == m_LongTime))
        return;
    m_LongDir = dir;
    m_LongTime = now;
    OnPathTooLong(now, dir);
}

bool QLX_DirMonitor::WatchOne(const std::string &rel, int *watch, std::uint64_t now)
{
    std::string path = FullPath(rel);
    // The system cannot watch it, nor a record carry it.
    if (path.size() >= QLX_CHANGE_PATH_SIZE) {
        TooLong(now, path);
        return false;
    }
    std::uint32_t err = 0;
    if (!m_Notify.AddWatch(path.c_str(), watch, &err)) {
        // A directory that vanished (or became a link) meanwhile is no error.
        if (err != PlatErrorFromErrno(ENOENT) && err != PlatErrorFromErrno(ENOTDIR)) {
            QLX_GetReportFunction(m_ClassName, __LINE__)(
                QLX_LEVEL_ERROR, "%s::DoMonitor: cannot watch directory - %s (%s)", m_ClassName,
                path.c_str(), PlatErrorText(err));
            OnWatchFailed(path, err);
        }
        if (rel.empty())
            Fail(err, "Cannot watch the monitored directory");
        return false;
    }
    auto old = m_WatchDirs.find(*watch);
    if (old != m_WatchDirs.end() && old->second != rel)
        m_DirWatches.erase(old->second);
    m_WatchDirs[*watch] = rel;
    m_DirWatches[rel] = *watch;
    m_WatchCount.store((std::uint32_t)m_WatchDirs.size());
    return true;
}

bool QLX_DirMonitor::WatchTree(const std::string &rel, bool report, std::uint64_t now, bool onlyNew)
{
    std::vector<std::string> stack{rel};
    std::vector<PlatDirEntry> entries;
    std::uint32_t walked = 0;
    while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        if (IsDirOut(dir))
            continue;
        bool known = onlyNew && m_DirWatches.count(dir) != 0;
        int watch = -1;
        if (!WatchOne(dir, &watch, now))
            continue;
        entries.clear();
        std::uint32_t err = 0;
        if (!PlatListDir(FullPath(dir).c_str(), entries, &err)) {
            // Moved away between the watch and the listing: the watch now
            // follows a directory whose contents were never seen. Drop it so
            // that the move, when its events come, watches and reports it.
            if (!known && !dir.empty() &&
                (err == PlatErrorFromErrno(ENOENT) || err == PlatErrorFromErrno(ENOTDIR))) {
                m_Notify.RemoveWatch(watch);
                m_WatchDirs.erase(watch);
                m_DirWatches.erase(dir);
                m_WatchCount.store((std::uint32_t)m_WatchDirs.size());
            }
            continue;
        }
        // Reverse order on the stack so that the walk visits names in order.
        std::size_t mark = stack.size();
        for (const PlatDirEntry &entry : entries) {
            std::string child = Join(dir, entry.Name);
            if (report && !known)
                Post(now, QLX_CHANGE_ADDED, child);
            if (entry.Stat.Kind == PLAT_KIND_DIR)
                stack.push_back(std::move(child));
        }
        std::reverse(stack.begin() + (std::ptrdiff_t)mark, stack.end());
        if (++walked % kStopCheckEvery == 0 && GetStopEvent()->Wait(0) == QLX_WAIT_OK)
            return false;
    }
    return true;
}

void QLX_DirMonitor::DropTree(const std::string &rel)
{
    auto drop = [this](std::map<std::string, int>::iterator it) {
        m_Notify.RemoveWatch(it->second);
        m_WatchDirs.erase(it->second);
        return m_DirWatches.erase(it);
    };
    auto self = m_DirWatches.find(rel);
    if (self != m_DirWatches.end())
        drop(self);
    std::string prefix = rel + "/";
    for (auto it = m_DirWatches.lower_bound(prefix); it != m_DirWatches.end() && HasPrefixDir(it->first, rel);)
        it = drop(it);
    m_WatchCount.store((std::uint32_t)m_WatchDirs.size());
}

void QLX_DirMonitor::MoveTree(const std::string &oldRel, const std::string &newRel)
{
    std::vector<std::pair<std::string, int>> moved;
    auto self = m_DirWatches.find(oldRel);
    if (self != m_DirWatches.end()) {
        moved.emplace_back(newRel, self->second);
        m_DirWatches.erase(self);
    }
    for (auto it = m_DirWatches.lower_bound(oldRel + "/");
         it != m_DirWatches.end() && HasPrefixDir(it->first, oldRel);) {
        moved.emplace_back(newRel + it->first.substr(oldRel.size()), it->second);
        it = m_DirWatches.erase(it);
    }
    for (auto &entry : moved) {
        m_WatchDirs[entry.second] = entry.first;
        m_DirWatches[entry.first] = entry.second;
    }
}

void QLX_DirMonitor::FlushMove(std::uint64_t now)
{
    if (!m_Move.Active)
        return;
    m_Move.Active = false;
    Post(now, QLX_CHANGE_REMOVED, m_Move.Rel);
    if (m_Move.IsDir)
        DropTree(m_Move.Rel);
}

void QLX_DirMonitor::UnwatchAll()
{
    m_Notify.Close();  // drops every watch at once
    m_WatchDirs.clear();
    m_DirWatches.clear();
    m_WatchCount.store(0);
}

bool QLX_DirMonitor::Resync(std::uint64_t now)
{
    QLX_GetReportFunction(m_ClassName, __LINE__)(
        QLX_LEVEL_WARNING, "%s::DoMonitor: change notifications were lost, resynchronising - %s",
        m_ClassName, m_Root);
    m_Move.Active = false;
    // A fresh instance rather than dropping every watch: each dropped watch
    // queues an event of its own, and a tree with more directories than the
    // kernel queue holds would overflow it again, for ever.
    UnwatchAll();
    std::uint32_t err = 0;
    if (!m_Notify.Open(&err)) {
        QLX_GetReportFunction(m_ClassName, __LINE__)(
            QLX_LEVEL_ERROR, "QLX_FileSystemMonitor::DoMonitor: CreateEvent Error - %" PRIu32, err);
        Fail(err, "Cannot create the change notification");
        return false;
    }
    if (!WatchTree(std::string(), false, now))
        return true;  // stopping
    auto root = m_DirWatches.find(std::string());
    if (root == m_DirWatches.end())
        return false;
    m_RootWatch = root->second;
    std::vector<std::string> dirs;
    dirs.reserve(m_DirWatches.size());
    for (auto &entry : m_DirWatches)
        dirs.push_back(entry.first);
    for (const std::string &dir : dirs)
        Post(now, QLX_CHANGE_RESCAN_DIR, dir);
    return true;
}

std::vector<bool> QLX_DirMonitor::ClosedLater(const std::vector<PlatWatchEvent> &events)
{
    // From the end, so that each event knows of the closes after it.
    std::unordered_set<std::string> closed;
    std::vector<bool> later(events.size(), false);
    for (std::size_t i = events.size(); i-- > 0;) {
        const PlatWatchEvent &ev = events[i];
        if (ev.Name.empty() || (ev.Kind & PLAT_WATCH_IS_DIR))
            continue;
        std::string key = std::to_string(ev.Watch) + '/' + ev.Name;
        if (ev.Kind & PLAT_WATCH_CLOSE_WRITE)
            closed.insert(std::move(key));
        else
            later[i] = closed.count(key) != 0;
    }
    return later;
}

bool QLX_DirMonitor::HasOpenWrite(const std::vector<PlatWatchEvent> &events)
{
    std::vector<bool> later = ClosedLater(events);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const PlatWatchEvent &ev = events[i];
        bool write = !ev.Name.empty() && !(ev.Kind & (PLAT_WATCH_IS_DIR | PLAT_WATCH_CLOSE_WRITE)) &&
                     (ev.Kind & (PLAT_WATCH_CREATE | PLAT_WATCH_MODIFY));
        if (write && !later[i])
            return true;
    }
    return false;
}

void QLX_DirMonitor::DropWritesBeforeClose(std::vector<PlatWatchEvent> &events)
{
    // A write is dropped when the same file's close follows.
    std::vector<bool> drop = ClosedLater(events);
    bool any = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
        drop[i] = drop[i] && (events[i].Kind & PLAT_WATCH_MODIFY);
        any = any || drop[i];
    }
    if (!any)
        return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (drop[i])
            continue;
        if (i != kept)
            events[kept] = std::move(events[i]);
        ++kept;
    }
    events.resize(kept);
}

bool QLX_DirMonitor::Handle(std::uint64_t now, const PlatWatchEvent &ev)
{
    if (ev.Kind & PLAT_WATCH_OVERFLOW)
        return Resync(now);
    auto dir = m_WatchDirs.find(ev.Watch);
    if (dir == m_WatchDirs.end())
        return true;  // a watch already dropped
    if (ev.Kind & (PLAT_WATCH_SELF_GONE | PLAT_WATCH_IGNORED)) {
        if (ev.Watch == m_RootWatch) {
            Fail(PlatErrorFromErrno(ENOENT), "Monitored directory was deleted or moved");
            return false;
        }
        if (ev.Kind & PLAT_WATCH_IGNORED) {
            // The name may be watched again already, under another watch.
            auto named = m_DirWatches.find(dir->second);
            if (named != m_DirWatches.end() && named->second == ev.Watch)
                m_DirWatches.erase(named);
            m_WatchDirs.erase(dir);
            m_WatchCount.store((std::uint32_t)m_WatchDirs.size());
        }
        return true;
    }
    if (ev.Name.empty())
        return true;
    std::string rel = Join(dir->second, ev.Name);
    bool isDir = (ev.Kind & PLAT_WATCH_IS_DIR) != 0;
    if (m_Move.Active && !((ev.Kind & PLAT_WATCH_MOVED_TO) && ev.Cookie == m_Move.Cookie))
        FlushMove(now);
    if (ev.Kind & PLAT_WATCH_MOVED_FROM) {
        m_Move.Active = true;
        m_Move.IsDir = isDir;
        m_Move.Cookie = ev.Cookie;
        m_Move.Rel = rel;
        return true;
    }
    if (ev.Kind & PLAT_WATCH_MOVED_TO) {
        if (m_Move.Active) {
            m_Move.Active = false;
            bool wasOut = isDir && IsDirOut(m_Move.Rel);
            PostMove(now, m_Move.Rel, rel, isDir);
            if (isDir) {
                MoveTree(m_Move.Rel, rel);
                if (IsDirOut(rel))
                    DropTree(rel);
                else
                    // Directories made just before the move may not have been
                    // watched yet (their creation was handled after the move,
                    // under a name already gone): watch and report those now.
                    WatchTree(rel, true, now, !wasOut);
            }
            return true;
        }
        Post(now, QLX_CHANGE_ADDED, rel);
        if (isDir)
            WatchTree(rel, true, now);
        else
            Post(now, QLX_CHANGE_MODIFIED, rel);
        return true;
    }
    if (ev.Kind & PLAT_WATCH_CREATE) {
        // A file is usually created by an open for writing: its session ends
        // with the close.
        Post(now, QLX_CHANGE_ADDED, rel, isDir ? QLX_WRITE_UNKNOWN : QLX_WRITE_OPEN);
        if (isDir)
            WatchTree(rel, true, now);
    } else if (ev.Kind & PLAT_WATCH_DELETE) {
        Post(now, QLX_CHANGE_REMOVED, rel);
        if (isDir)
            DropTree(rel);
    } else if (ev.Kind & (PLAT_WATCH_MODIFY | PLAT_WATCH_ATTRIB | PLAT_WATCH_CLOSE_WRITE)) {
        std::uint32_t write = (ev.Kind & PLAT_WATCH_CLOSE_WRITE) ? QLX_WRITE_CLOSED
                              : (ev.Kind & PLAT_WATCH_MODIFY)    ? QLX_WRITE_OPEN
                                                                 : QLX_WRITE_UNKNOWN;
        Post(now, QLX_CHANGE_MODIFIED, rel, write);
    }
    return true;
}

int QLX_DirMonitor::DoMonitor()
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction(m_ClassName, __LINE__);
    std::uint32_t err = 0;
    if (!m_Notify.Open(&err)) {
        report(QLX_LEVEL_ERROR, "QLX_FileSystemMonitor::DoMonitor: CreateEvent Error - %" PRIu32, err);
        Fail(err, "Cannot create the change notification");
        return 0;
    }
    m_Move = PendingMove();
    m_RootWatch = -1;
    if (!WatchTree(std::string(), false, 0)) {
        UnwatchAll();
        return 1;  // stopped while walking
    }
    auto root = m_DirWatches.find(std::string());
    if (root == m_DirWatches.end()) {
        report(QLX_LEVEL_ERROR, "%s::DoMonitor: Cannot open directory - %s", m_ClassName, m_Root);
        if (!GetFailureCode())
            Fail(PlatErrorFromErrno(ENOENT), "Cannot open the monitored directory");
        UnwatchAll();
        return 0;
    }
    m_RootWatch = root->second;
    m_Watching.Set();

    int result = 1;
    std::vector<PlatWatchEvent> events;
    while (GetStopEvent()->Wait(0) != QLX_WAIT_OK) {
        events.clear();
        // A move whose other half has not come yet gets a short second look.
        if (!m_Notify.Read(events, m_Move.Active ? 10 : 100, &err)) {
            report(QLX_LEVEL_ERROR, "QLX_FileSystemMonitor::DoMonitor: ReadDirectoryChanges Error (%" PRIu32 ")",
                   err);
            Fail(err, "Cannot read change notifications");
            result = 0;
            break;
        }
        std::uint64_t now = QLX_GetAbsTime();
        if (events.empty()) {
            FlushMove(now);
            continue;
        }
        // One write session (its writes and the close) comes as a burst of
        // events; taking the whole burst into one batch lets its repeats
        // collapse into one change instead of one copy per write. Where the
        // engine waits for the close itself, the batch ends as soon as every
        // session in it is closed; otherwise it grows while events keep
        // coming with short gaps (a busy machine stretches them), up to a bound.
        bool read = true;
        if (m_TrackWrites) {
            // The wait for an open session's close ends as soon as more
            // events come, not at the end of a fixed step.
            read = m_Notify.Read(events, 0, &err);
            const std::uint64_t until = PlatMonotonicNs() + kBurstSettleMs * 1000000ull;
            while (read && HasOpenWrite(events) && GetStopEvent()->Wait(0) != QLX_WAIT_OK) {
                std::uint64_t at = PlatMonotonicNs();
                if (at >= until)
                    break;
                std::uint64_t left = (until - at + 999999) / 1000000;
                read = m_Notify.Read(events, (std::uint32_t)std::min<std::uint64_t>(left, kSettleStepMs), &err);
            }
        } else {
            for (std::uint32_t waited = 0; read && waited < kBurstMaxMs; waited += kBurstSettleMs) {
                if (GetStopEvent()->Wait(kBurstSettleMs) == QLX_WAIT_OK)
                    break;
                std::size_t had = events.size();
                read = m_Notify.Read(events, 0, &err);
                if (events.size() == had)
                    break;
            }
        }
        if (GetStopEvent()->Wait(0) == QLX_WAIT_OK)
            break;
        if (!read) {
            report(QLX_LEVEL_ERROR, "QLX_FileSystemMonitor::DoMonitor: ReadDirectoryChanges Error (%" PRIu32 ")",
                   err);
            Fail(err, "Cannot read change notifications");
            result = 0;
            break;
        }
        if (m_TrackWrites)
            DropWritesBeforeClose(events);
        bool lost = false;
        for (const PlatWatchEvent &ev : events) {
            if (!Handle(now, ev)) {
                lost = true;
                break;
            }
            // The rest of the batch came from the instance the resync
            // replaced (its watch numbers mean other directories now), and
            // the rescan of every directory covers what it said.
            if (ev.Kind & PLAT_WATCH_OVERFLOW)
                break;
        }
        if (lost) {
            FlushMove(now);
            report(QLX_LEVEL_ERROR, "%s::DoMonitor: monitored directory is gone - %s", m_ClassName, m_Root);
            result = 0;
            break;
        }
    }
    UnwatchAll();
    return result;
}

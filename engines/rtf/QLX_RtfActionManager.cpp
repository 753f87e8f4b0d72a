#include "engines/rtf/QLX_RtfActionManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "common/base/QLX_Report.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/base/QLX_Time.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_ChangeQueue.h"
#include "engines/QLX_SyncManager.h"

namespace {

// How far GetAction looks past actions that must wait for one in hand.
constexpr std::size_t kLookAhead = 64;
// How many newer actions a merge looks through; past that the request is
// queued as an action of its own (one more copy, never a lost change).
constexpr std::size_t kMergeLookBack = 256;

// Same item, or one inside the other.
bool Overlap(const std::string &p, const std::string &q)
{
    if (p.empty() || q.empty())
        return false;
    if (p.size() == q.size())
        return p == q;
    if (p.size() < q.size())
        return q.compare(0, p.size(), p) == 0 && q[p.size()] == '/';
    return p.compare(0, q.size(), q) == 0 && p[q.size()] == '/';
}

// path below (or at) from, moved to below to; false when it is not below.
bool Rebase(std::string &path, const std::string &from, const std::string &to)
{
    if (path.size() < from.size() || path.compare(0, from.size(), from) != 0)
        return false;
    if (path.size() > from.size() && path[from.size()] != '/')
        return false;
    path = to + path.substr(from.size());
    return true;
}

}  // namespace

QLX_RtfActionManager::QLX_RtfActionManager(QLX_SyncConfigUser *userConfig, QLX_SyncManager *engine)
    : m_UserConfig(userConfig), m_Engine(engine)
{
    Reset();
    m_State = QLX_RUN_IDLE;
    m_Valid = 1;
}

QLX_RtfActionManager::~QLX_RtfActionManager()
{
    StopProcess();
    Unlock("QLX_RtfActionManager");
    ClearAll();
}

std::uint32_t QLX_RtfActionManager::ActionTimeout() const
{
    std::uint32_t ms = m_UserConfig ? m_UserConfig->GetActionTimeout() : 0;
    return ms ? ms : 1000;
}

int QLX_RtfActionManager::Reset()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_NextId = 0;
    return 1;
}

int QLX_RtfActionManager::StartProcess()
{
    if (m_State == QLX_RUN_ACTIVE) {
        QLX_GetReportFunction("QLX_RtfActionManager", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_RtfActionManager::StartProcess: already running");
        return 1;
    }
    m_State = QLX_RUN_ACTIVE;
    if (!Lock("QLX_RtfActionManager::StartProcess")) {
        m_State = QLX_RUN_FAILED;
        return 0;
    }
    return 1;
}

int QLX_RtfActionManager::StopProcess()
{
    if (m_State == QLX_RUN_ACTIVE)
        Unlock("QLX_RtfActionManager::StopProcess");
    Wake();
    return 1;
}

std::uint32_t QLX_RtfActionManager::ThreadFunc()
{
    while (GetStopEvent()->Wait(1000) != QLX_WAIT_OK)
        RequeueDueActions();
    m_State = QLX_RUN_COMPLETED;
    return 1;
}

std::uint32_t QLX_RtfActionManager::Bucket(const std::string &key)
{
    std::uint32_t sum = 0;
    for (unsigned char c : key)
        sum += c;
    return sum % 256;
}

QLX_RtfAction *QLX_RtfActionManager::FindLocked(const std::string &key)
{
    for (QLX_RtfAction *a : m_Hash[Bucket(key)])
        if (a->GetKey() == key)
            return a;
    return nullptr;
}

QLX_RtfAction *QLX_RtfActionManager::NewestLocked(const std::string &key)
{
    QLX_RtfAction *newest = nullptr;
    for (QLX_RtfAction *a : m_Hash[Bucket(key)])
        if (a->GetKey() == key && (!newest || a->Id > newest->Id))
            newest = a;
    return newest;
}

bool QLX_RtfActionManager::IsMergeable(const QLX_RtfAction *entry, const tagQLX_RTF_ACTION_REQUEST *request)
{
    // Merging moves the request back to where entry stands in the queue:
    // only sound when nothing queued since touches either of them (a
    // directory deleted, renamed or made again in between would otherwise
    // be undone by the older action).
    QLX_RtfAction wanted;
    try {
        wanted.Type = request->Type;
        wanted.SourcePath = request->SourcePath;
        wanted.DestPath = request->DestPath;
    } catch (const std::bad_alloc &) {
        return false;
    }
    auto later = [&](const QLX_RtfAction *a) {
        return a != entry && a->Id > entry->Id && (Conflicts(a, entry) || Conflicts(a, &wanted));
    };
    for (const QLX_RtfAction *a : m_InHand)
        if (later(a))
            return false;
    for (const QLX_RtfAction *a : m_Postponed)
        if (later(a))
            return false;
    std::size_t seen = 0;
    for (auto it = m_Pending.rbegin(); it != m_Pending.rend() && *it != entry; ++it) {
        if (++seen > kMergeLookBack || later(*it))
            return false;
    }
    return true;
}

QLX_RtfAction *QLX_RtfActionManager::FindAction(const char *key)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return FindLocked(key);
}

int QLX_RtfActionManager::HashAdd(QLX_RtfAction *action)
{
    try {
        m_Hash[Bucket(action->GetKey())].push_back(action);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

void QLX_RtfActionManager::RebaseWaiting(const std::string &oldDest, const std::string &newDest,
                                         const std::string &newSource)
{
    auto rebase = [&](QLX_RtfAction *a) {
        std::string key = a->GetKey();
        std::string rel = a->DestPath;
        if (!Rebase(rel, oldDest, ""))
            return;
        if (a->Type == QLX_RTF_COPY_FILE && !newSource.empty())
            a->SourcePath = newSource + rel;
        else if (a->IsRename())
            Rebase(a->SourcePath, oldDest, newDest);
        a->DestPath = newDest + rel;
        HashRemove(a, key);
        HashAdd(a);
    };
    for (QLX_RtfAction *a : m_Pending)
        rebase(a);
    for (QLX_RtfAction *a : m_Postponed)
        rebase(a);
}

void QLX_RtfActionManager::HashRemove(QLX_RtfAction *action, const std::string &key)
{
    std::vector<QLX_RtfAction *> &bucket = m_Hash[Bucket(key)];
    auto it = std::find(bucket.begin(), bucket.end(), action);
    if (it != bucket.end())
        bucket.erase(it);
}

void QLX_RtfActionManager::Changed()
{
    ++m_Generation;
    m_Work.notify_all();
}

int QLX_RtfActionManager::AddAction(const tagQLX_RTF_ACTION_REQUEST *request)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction("QLX_RtfActionManager", __LINE__);
    std::lock_guard<std::mutex> hold(m_Lock);
    std::uint32_t type = request->Type;
    bool rename = type == QLX_RTF_RENAME_FILE || type == QLX_RTF_RENAME_DIR;
    const std::string key = rename ? request->SourcePath : request->DestPath;
    std::uint64_t now = QLX_GetAbsTime();
    // A write session the monitor saw closed left a complete file: nothing
    // more of that change is to come, so it is ready at once.
    bool closed = type == QLX_RTF_COPY_FILE && request->WriteState == QLX_WRITE_CLOSED;
    std::uint64_t ready = m_SettleTicks && !closed ? now + m_SettleTicks : 0;
    // A copy of a file still open for writing waits for the close (which
    // merges into it), so one write session is one copy however its events
    // are spread; the hold is bounded for a writer that never closes.
    bool writing = type == QLX_RTF_COPY_FILE && request->WriteState == QLX_WRITE_OPEN;
    QLX_RtfAction *entry = NewestLocked(key);
    if (entry && IsMergeable(entry, request)) {
        if (entry->Type == type && entry->SourcePath == request->SourcePath && entry->DestPath == request->DestPath) {
            if (!entry->Postponed) {
                if (type == QLX_RTF_COPY_FILE && request->WriteState != QLX_WRITE_CLOSED) {
                    entry->ReadyTime = std::max(entry->ReadyTime, ready);
                } else if (entry->ReadyTime > ready) {
                    entry->ReadyTime = ready;
                    Changed();  // a sync thread may be waiting out the hold
                } else {
                    entry->ReadyTime = ready;
                }
            }
            return 0;
        }
        if (type == QLX_RTF_RENAME_FILE && entry->Type == QLX_RTF_COPY_FILE) {
            // The copy has not run: it now brings the renamed item to its
            // new name, so the content it was to copy is not lost.
            HashRemove(entry, entry->DestPath);
            entry->ReadyTime = ready;
            // A copy postponed because its source went away (a temporary name
            // renamed to its final one) has what it waited for: due at once.
            if (entry->Postponed)
                entry->DueTime = now;
            entry->DestPath = request->DestPath;
            if (request->ItemPath[0])
                entry->SourcePath = request->ItemPath;
            if (!HashAdd(entry))
                report(QLX_LEVEL_ERROR, "QLX_RtfActionManager::AddAction: cannot add action to the actions hash");
            // An older copy may already stand under the old name: it goes.
            if (QLX_RtfAction *gone = new (std::nothrow) QLX_RtfAction()) {
                gone->Id = m_NextId++;
                gone->Type = QLX_RTF_DELETE_FILE;
                try {
                    gone->DestPath = key;
                    m_Pending.push_back(gone);
                } catch (const std::bad_alloc &) {
                    delete gone;
                    return 0;
                }
                if (!HashAdd(gone)) {
                    m_Pending.pop_back();
                    delete gone;
                }
                Changed();
            }
            return 0;
        }
        if (type == QLX_RTF_DELETE_FILE && entry->Type == QLX_RTF_COPY_FILE) {
            entry->Type = QLX_RTF_DELETE_FILE;
            if (entry->Postponed)
                entry->DueTime = now;  // a deletion need not wait for the busy source
            if (!entry->Postponed && entry->ReadyTime > ready) {
                entry->ReadyTime = ready;  // nothing left to wait for
                Changed();
            }
            entry->SourcePath.clear();  // a deletion has no source
            entry->ItemPath.clear();
            return 0;
        }
    }
    QLX_RtfAction *action = new (std::nothrow) QLX_RtfAction();
    if (!action) {
        report(QLX_LEVEL_ERROR, "Cannot creat etask object");
        report(QLX_LEVEL_ERROR, "QLX_RtfActionManager::AddAction: cannot get empty action object");
        return 0;
    }
    try {
        action->SourcePath = request->SourcePath;
        action->DestPath = request->DestPath;
        action->ItemPath = request->ItemPath;
        if (type == QLX_RTF_RENAME_DIR) {
            // Work still waiting inside the directory follows it to its new
            // name; the rename merges into what that work creates there.
            RebaseWaiting(action->SourcePath, action->DestPath, action->ItemPath);
        }
        action->Id = m_NextId++;
        action->Type = type;
        action->Size = request->Size;
        action->ReadyTime = writing && m_HoldTicks ? now + m_HoldTicks : ready;
        m_Pending.push_back(action);
    } catch (const std::bad_alloc &) {
        report(QLX_LEVEL_ERROR, "QLX_RtfActionManager::AddAction: cannot get empty action object");
        delete action;
        return 0;
    }
    if (!HashAdd(action)) {
        report(QLX_LEVEL_ERROR, "QLX_RtfActionManager::AddAction: cannot add action to the actions hash");
        m_Pending.pop_back();
        delete action;
        return 0;
    }
    if (!writing || !m_HoldTicks)
        Changed();  // a held copy has nothing for the sync threads yet: its close wakes them
    return 1;
}

bool QLX_RtfActionManager::Conflicts(const QLX_RtfAction *a, const QLX_RtfAction *b) const
{
    if (Overlap(a->DestPath, b->DestPath))
        return true;
    if (a->IsRename() && (Overlap(a->SourcePath, b->DestPath) || (b->IsRename() && Overlap(a->SourcePath, b->SourcePath))))
        return true;
    return b->IsRename() && Overlap(a->DestPath, b->SourcePath);
}

int QLX_RtfActionManager::GetAction(QLX_RtfAction **action, std::uint32_t *timeout,
                                    std::uint64_t *generation)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (generation)
        *generation = m_Generation;
    *action = nullptr;
    std::uint64_t now = QLX_GetAbsTime();
    std::uint64_t nextReady = 0;
    std::size_t limit = std::min(m_Pending.size(), kLookAhead);
    for (std::size_t i = 0; i < limit; ++i) {
        QLX_RtfAction *candidate = m_Pending[i];
        // One that is not ready yet is passed over like one that must wait.
        bool blocked = candidate->ReadyTime > now;
        if (blocked && (nextReady == 0 || candidate->ReadyTime < nextReady))
            nextReady = candidate->ReadyTime;
        for (std::size_t k = 0; !blocked && k < m_InHand.size(); ++k)
            blocked = Conflicts(candidate, m_InHand[k]);
        // An older action waiting for its retry comes first, or it would
        // undo the newer one when it runs.
        for (auto p = m_Postponed.begin(); !blocked && p != m_Postponed.end(); ++p)
            blocked = (*p)->Id < candidate->Id && Conflicts(candidate, *p);
        for (std::size_t j = 0; !blocked && j < i; ++j)
            blocked = Conflicts(candidate, m_Pending[j]);
        if (blocked)
            continue;
        try {
            m_InHand.push_back(candidate);
        } catch (const std::bad_alloc &) {
            break;
        }
        m_Pending.erase(m_Pending.begin() + (std::ptrdiff_t)i);
        HashRemove(candidate, candidate->GetKey());
        *action = candidate;
        break;
    }
    if (*action)
        *timeout = m_Pending.empty() ? ActionTimeout() : 0;
    else if (nextReady)
        *timeout = (std::uint32_t)std::min<std::uint64_t>((nextReady - now) / 10000 + 1, ActionTimeout());
    else
        *timeout = ActionTimeout();
    return *action ? 1 : 0;
}

void QLX_RtfActionManager::WaitForWork(std::uint64_t generation, std::uint32_t ms)
{
    std::unique_lock<std::mutex> hold(m_Lock);
    m_Work.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_Generation != generation; });
}

void QLX_RtfActionManager::Wake()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    Changed();
}

int QLX_RtfActionManager::PostponeAction(QLX_RtfAction *action, std::uint32_t code)
{
    std::uint64_t now = QLX_GetAbsTime();
    action->SetRetry(now, m_UserConfig ? m_UserConfig->GetDefRetryDelay() : 0,
                     m_UserConfig ? m_UserConfig->GetMaxRetryDelay() : 0, code);
    std::lock_guard<std::mutex> hold(m_Lock);
    auto it = std::find(m_InHand.begin(), m_InHand.end(), action);
    if (it != m_InHand.end())
        m_InHand.erase(it);
    Changed();
    if (FindLocked(action->DestPath))
        return 0;
    try {
        m_Postponed.push_back(action);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    if (!HashAdd(action)) {
        QLX_GetReportFunction("QLX_RtfActionManager", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_RtfActionManager::PostponeAction: cannot add postponed action to the actions hash");
        m_Postponed.pop_back();
        return 0;
    }
    return 1;
}

int QLX_RtfActionManager::ReleaseAction(QLX_RtfAction *action, int success)
{
    if (!action)
        return 1;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        auto it = std::find(m_InHand.begin(), m_InHand.end(), action);
        if (it != m_InHand.end())
            m_InHand.erase(it);
        Changed();
    }
    delete action;
    if (success && m_Engine)
        m_Engine->SetConsErrors(0);
    return 1;
}

int QLX_RtfActionManager::ClearAll()
{
    for (std::vector<QLX_RtfAction *> &bucket : m_Hash)
        bucket.clear();
    for (QLX_RtfAction *a : m_Pending)
        delete a;
    m_Pending.clear();
    for (QLX_RtfAction *a : m_Postponed)
        delete a;
    m_Postponed.clear();
    return 1;
}

std::uint32_t QLX_RtfActionManager::RecordPostponed(QLX_SyncManager *engine, QLX_SyncCommand *command)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    std::uint32_t count = 0;
    for (QLX_RtfAction *a : m_Postponed) {
        engine->AddProcessError(command, "Cannot Open File", a->SourcePath.c_str(), a->LastError, 0);
        ++count;
    }
    return count;
}

int QLX_RtfActionManager::RequeueDueActions()
{
    std::uint64_t now = QLX_GetAbsTime();
    std::lock_guard<std::mutex> hold(m_Lock);
    bool moved = false;
    for (auto it = m_Postponed.begin(); it != m_Postponed.end();) {
        if ((*it)->IsDue(now)) {
            (*it)->ReadyTime = 0;
            try {
                m_Pending.push_front(*it);
            } catch (const std::bad_alloc &) {
                break;
            }
            it = m_Postponed.erase(it);
            moved = true;
        } else {
            ++it;
        }
    }
    if (moved)
        Changed();
    return 1;
}

std::uint32_t QLX_RtfActionManager::GetPendingCount()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return (std::uint32_t)(m_Pending.size() + m_InHand.size());
}

std::uint32_t QLX_RtfActionManager::GetPostponedCount()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return (std::uint32_t)m_Postponed.size();
}

std::uint32_t QLX_RtfActionManager::GetQueuedType(const char *dest)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    std::uint32_t type = QLX_RTF_NONE;
    auto consider = [&](const QLX_RtfAction *a) {
        if (a->DestPath == dest)
            type = a->Type;
    };
    for (const QLX_RtfAction *a : m_InHand)
        consider(a);
    for (const QLX_RtfAction *a : m_Postponed)
        consider(a);
    for (const QLX_RtfAction *a : m_Pending)
        consider(a);
    return type;
}

#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "common/threads/QLX_DataQueue.h"
#include "common/base/QLX_Object.h"
#include "common/base/QLX_Report.h"

// Change actions of a record. 1-5 are the notified ones; 6 is the monitor's
// resynchronisation request (after lost notifications): Path is then a
// watched directory itself, whose whole content must be compared again.
enum : std::uint32_t {
    QLX_CHANGE_ADDED = 1,
    QLX_CHANGE_REMOVED = 2,
    QLX_CHANGE_MODIFIED = 3,
    QLX_CHANGE_RENAMED_OLD = 4,
    QLX_CHANGE_RENAMED_NEW = 5,
    QLX_CHANGE_RESCAN_DIR = 6,
    QLX_CHANGE_NONE = 0xFFFFFFFF,
};

// What a file's added or modified record says about its write session (only
// for a monitor that tracks writes): still open for writing, closed, or not
// known (attributes, moves, scans).
enum : std::uint32_t {
    QLX_WRITE_UNKNOWN = 0,
    QLX_WRITE_OPEN = 1,
    QLX_WRITE_CLOSED = 2,
};

inline constexpr std::uint32_t QLX_CHANGE_QUEUE_MAXIMUM = 1000000;
inline constexpr std::uint32_t QLX_CHANGE_PATH_SIZE = 4096;

// The change queue of a real-time engine, shared by its two forms
// (QLX_RtdChangeQueue, QLX_RtfChangeQueue). Change is the record class: it
// has a public Id, a Reset() that gives the reset values, and is made with
// new. The queue owns the records it holds; a record taken out belongs to
// the taker until ReleaseChange. Every operation is safe for concurrent use;
// ids are unique per queue and the ids of one GetEmptyChanges call are
// adjacent, and AddChanges puts its records back to back.
template <typename Change>
class QLX_ChangeQueue : public QLX_Object {
public:
    // maximum: the data queue's maximum (records beyond maximum + 1 are refused).
    explicit QLX_ChangeQueue(const char *className, std::uint32_t maximum = QLX_CHANGE_QUEUE_MAXIMUM)
        : m_ClassName(className), m_Queue(maximum)
    {
        m_Valid = m_Queue.IsValid();
    }
    ~QLX_ChangeQueue() override { ClearAll(); }
    QLX_ChangeQueue(const QLX_ChangeQueue &) = delete;
    QLX_ChangeQueue &operator=(const QLX_ChangeQueue &) = delete;

    // A reset record with the next id; 0 (level 5) when it cannot be made.
    int GetEmptyChange(Change *&out) { return GetEmptyChanges(&out, 1); }
    // count reset records with adjacent ids (out[0] the lowest); all or none.
    int GetEmptyChanges(Change **out, std::uint32_t count)
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            out[i] = new (std::nothrow) Change();
            if (!out[i]) {
                QLX_GetReportFunction(m_ClassName, __LINE__)(QLX_LEVEL_ERROR, "Cannot creat etask object");
                for (std::uint32_t j = 0; j < i; ++j)
                    delete out[j];
                return 0;
            }
        }
        std::uint32_t first = m_NextId.fetch_add(count);
        for (std::uint32_t i = 0; i < count; ++i)
            out[i]->Id = first + i;
        return 1;
    }
    // Deletes a record; null is ignored. 1.
    int ReleaseChange(Change *change)
    {
        delete change;
        return 1;
    }
    // Appends the record; 0 when the queue is full (it stays with the caller).
    int AddChange(Change *change)
    {
        std::lock_guard<std::mutex> hold(m_AddLock);
        return m_Queue.Put(change);
    }
    // Appends the records back to back. *added (may be null) receives how
    // many went in; those from *added on stay with the caller. 1 when all did.
    int AddChanges(Change **changes, std::uint32_t count, std::uint32_t *added)
    {
        std::lock_guard<std::mutex> hold(m_AddLock);
        std::uint32_t i = 0;
        while (i < count && m_Queue.Put(changes[i]))
            ++i;
        if (added)
            *added = i;
        return i == count;
    }
    // Takes the oldest record, waiting up to ms; 0 on time-out.
    int GetChange(std::uint32_t ms, Change *&out) { return m_Queue.Take(out, ms); }
    // Deletes every waiting record. 1.
    int ClearAll()
    {
        Change *change = nullptr;
        while (m_Queue.Take(change, 0))
            delete change;
        return 1;
    }
    // Records waiting (a snapshot).
    std::uint32_t GetCount() { return m_Queue.GetCount(); }
    std::uint32_t GetNextId() const { return m_NextId.load(); }

    // Makes, fills (fill(record, index)) and appends count records with
    // adjacent ids, back to back. Reports as "<who>::DoProcessChange". The
    // records not added are released. Always 1 (a lost record is reported).
    template <typename Fill>
    int PostChanges(const char *who, std::uint32_t count, Fill fill)
    {
        Change *records[4] = {};
        if (count == 0 || count > 4)
            return 1;
        if (!GetEmptyChanges(records, count)) {
            QLX_GetReportFunction(who, __LINE__)(
                QLX_LEVEL_ERROR, "%s::DoProcessChange: cannot get empty change object", who);
            return 1;
        }
        for (std::uint32_t i = 0; i < count; ++i)
            fill(records[i], i);
        std::uint32_t added = 0;
        if (!AddChanges(records, count, &added)) {
            QLX_GetReportFunction(who, __LINE__)(
                QLX_LEVEL_ERROR, "%s::DoProcessChange: cannot add change to the change queue.", who);
            for (std::uint32_t i = added; i < count; ++i)
                ReleaseChange(records[i]);
        }
        return 1;
    }

private:
    const char *m_ClassName;
    QLX_DataQueue<Change *> m_Queue;
    std::atomic<std::uint32_t> m_NextId{0};
    std::mutex m_AddLock;  // keeps the records of one AddChanges together
};

/*
 * Stores reported messages as heap copies in a list whose item ids are the message ids, and hands
 * them out as records, as text lines or as config objects. A new message is copied, appended at
 * the tail under the next id and counted if it is an error; then the head is trimmed to the bound.
 * The list holds bare pointers, so each path that removes an entry must free its record too.
 * FreeAll, DropOverflow and SerializeFrom take no lock themselves and rely on their callers for
 * it.
 */
#include "common/log/QLX_DebugLog.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <new>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Heap.h"
#include "common/base/QLX_StringList.h"

namespace {

// The mutex is recursive, so a thread that already holds Lock() can still call the locking
// methods.
typedef std::lock_guard<std::recursive_mutex> Guard;
typedef QLX_ListItem<tagQLX_ERROR_DESCR *> MsgItem;

// Session ids differ between logs and between runs of the process.
std::uint32_t NewSessionId()
{
    static std::atomic<std::uint32_t> counter{0};
    auto now = std::chrono::system_clock::now().time_since_epoch();
    std::uint32_t base = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now).count());
    // The counter keeps two ids made within the same second apart: with base 1000 the first call
    // gives 8919 and the second 16838. The unsigned sum may wrap, and a result of 0 is replaced by
    // 1.
    std::uint32_t id = base + 7919u * ++counter;
    return id ? id : 1;
}

tagQLX_ERROR_DESCR *CopyRecord(const tagQLX_ERROR_DESCR *src)
{
    auto *copy = static_cast<tagQLX_ERROR_DESCR *>(QLX_HeapAlloc(sizeof(tagQLX_ERROR_DESCR)));
    if (copy) {
        std::memcpy(copy, src, sizeof *copy);
        // The source arrays may be filled to the last byte; ending them here lets the rest of the
        // log treat them as C strings.
        copy->Date[sizeof copy->Date - 1] = 0;
        copy->Time[sizeof copy->Time - 1] = 0;
        copy->Message[sizeof copy->Message - 1] = 0;
    }
    return copy;
}

} // namespace

QLX_DebugLog::QLX_DebugLog(std::uint32_t maxMessages)
    : m_MaxDebugMessage(maxMessages ? maxMessages : 1), m_SessionId(NewSessionId())
{
    m_Valid = 1;
}

QLX_DebugLog::~QLX_DebugLog()
{
    FreeAll();
}

void QLX_DebugLog::FreeAll()
{
    // Records go first, while the nodes that point to them still exist; Clear() then removes the
    // nodes.
    for (MsgItem *p = m_Messages.GetHead(); p; p = p->GetNext())
        QLX_HeapFree(p->GetItem());
    m_Messages.Clear();
}

void QLX_DebugLog::DropOverflow()
{
    // The bound is at least 1, so a count above it means there is a head. Its record has to be
    // freed before the node holding the pointer is deleted.
    while (m_Messages.Count() > m_MaxDebugMessage) {
        QLX_HeapFree(m_Messages.GetHead()->GetItem());
        m_Messages.DeleteHeadItem();
    }
}

std::uint32_t QLX_DebugLog::GetMessageCount() const
{
    Guard hold(m_Mutex);
    return m_Messages.Count();
}

std::uint32_t QLX_DebugLog::GetMaxDebugMessage() const
{
    Guard hold(m_Mutex);
    return m_MaxDebugMessage;
}

void QLX_DebugLog::SetMaxDebugMessage(std::uint32_t maxMessages)
{
    Guard hold(m_Mutex);
    m_MaxDebugMessage = maxMessages ? maxMessages : 1;
    DropOverflow();
}

std::uint32_t QLX_DebugLog::GetErrorCount() const
{
    Guard hold(m_Mutex);
    return m_ErrorCount;
}

void QLX_DebugLog::SetErrorCount(std::uint32_t count)
{
    Guard hold(m_Mutex);
    m_ErrorCount = count;
}

std::uint32_t QLX_DebugLog::GetLastMessageId() const
{
    Guard hold(m_Mutex);
    return m_LastMessageId;
}

std::uint32_t QLX_DebugLog::GetSessionId() const
{
    Guard hold(m_Mutex);
    return m_SessionId;
}

void QLX_DebugLog::SetSessionId(std::uint32_t id)
{
    Guard hold(m_Mutex);
    m_SessionId = id;
}

int QLX_DebugLog::AddMessage(const tagQLX_ERROR_DESCR *record, std::uint32_t)
{
    if (!record)
        return 0;
    // Allocating and copying happen before the lock is taken, so other threads wait only for the
    // append.
    tagQLX_ERROR_DESCR *copy = CopyRecord(record);
    if (!copy)
        return 0;
    Guard hold(m_Mutex);
    if (!m_Messages.AddItemToTail(copy, m_LastMessageId + 1)) {
        QLX_HeapFree(copy);
        return 0;
    }
    // The id is used up only once the append has worked: after last id 41 a failed append leaves
    // 41, and the next message still gets 42.
    ++m_LastMessageId;
    if (copy->Level >= QLX_LEVEL_ERROR)
        ++m_ErrorCount;
    // Trimming after the append drops from the old end, so the new message survives even with a
    // bound of 1. The error count does not go down when an error is dropped.
    DropOverflow();
    return 1;
}

int QLX_DebugLog::Clear()
{
    Guard hold(m_Mutex);
    FreeAll();
    m_ErrorCount = 0;
    std::uint32_t old = m_SessionId;
    // Repeats until the id differs from the old one, because readers notice a Clear() by that
    // change alone. m_LastMessageId is left as it is, so message ids do not start over.
    do
        m_SessionId = NewSessionId();
    while (m_SessionId == old);
    return 1;
}

int QLX_DebugLog::GetMessageByPos(std::uint32_t pos, tagQLX_ERROR_DESCR *out, std::uint32_t *id) const
{
    Guard hold(m_Mutex);
    MsgItem *p = m_Messages.GetListItemByPos(pos);
    if (!p || !out)
        return 0;
    *out = *p->GetItem();
    if (id)
        *id = p->GetId();
    return 1;
}

int QLX_DebugLog::GetMessageByPos(std::uint32_t pos, tagQLX_ERROR_DESCR **out) const
{
    Guard hold(m_Mutex);
    return m_Messages.GetItemByPos(pos, out);
}

int QLX_DebugLog::SaveTextReport(const char *path)
{
    static const char *const marks[] = {"ERR", "ERR", " D ", " I ", " W "};
    QLX_StringList lines;
    {
        Guard hold(m_Mutex);
        for (MsgItem *p = m_Messages.GetHead(); p; p = p->GetNext()) {
            const tagQLX_ERROR_DESCR *d = p->GetItem();
            // Levels 2, 3 and 4 have marks of their own; 0, 1 and anything from 5 up print as
            // "ERR". The test also keeps the index inside the table.
            const char *mark = d->Level < 5 ? marks[d->Level] : "ERR";
            if (!lines.AddStringEx("%s %s %s %s", d->Date, d->Time, mark, d->Message))
                return 0;
        }
    }
    std::uint32_t err = 0;
    // The lock is already released here, so a slow disk does not hold up threads that add
    // messages.
    if (lines.SaveToFile(path, &err))
        return 1;
    QLX_GetReportFunction("QLX_DebugLog", __LINE__)(
        QLX_LEVEL_ERROR, "Cannot save message log - %s (%" PRIu32 ")", path ? path : "", err);
    return 0;
}

int QLX_DebugLog::SerializeFrom(QLX_ConfigObj *obj, MsgItem *from, std::uint32_t count)
{
    // These values describe the whole log, not the part that follows: with a small count,
    // LastMessageId can be above the Id of the last child. A null from gives these three fields
    // and no messages, which counts as success.
    if (!obj->AddField("SessionId", m_SessionId) || !obj->AddField("LastMessageId", m_LastMessageId) ||
        !obj->AddField("ErrorCount", m_ErrorCount))
        return 0;
    for (MsgItem *p = from; p && count; p = p->GetNext(), --count) {
        const tagQLX_ERROR_DESCR *d = p->GetItem();
        QLX_ConfigObj *child = obj->AddConfigObj("Message");
        if (!child || !child->AddField("Id", p->GetId()) || !child->AddField("Level", d->Level) ||
            !child->AddField("Date", d->Date) || !child->AddField("Time", d->Time) ||
            !child->AddField("Text", d->Message))
            return 0;
    }
    return 1;
}

int QLX_DebugLog::Serialize(QLX_ConfigObj *obj, std::uint32_t first, std::uint32_t count)
{
    if (!obj)
        return 0;
    Guard hold(m_Mutex);
    return SerializeFrom(obj, m_Messages.GetListItemByPos(first), count);
}

int QLX_DebugLog::SerializeAfter(QLX_ConfigObj *obj, std::uint32_t afterId, std::uint32_t count)
{
    if (!obj)
        return 0;
    Guard hold(m_Mutex);
    MsgItem *p = m_Messages.GetHead();
    // Relies on ids rising from head to tail. With ids 5, 6 and 7 held, afterId 5 and count 1 give
    // message 6, and a next call with afterId 6 gives 7.
    while (p && p->GetId() <= afterId)
        p = p->GetNext();
    return SerializeFrom(obj, p, count);
}

int QLX_DebugLog::Deserialize(const QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // The new messages are collected here without the lock, and the log is not touched until all
    // of them have been read. The list does not free its records, so a failure on the way goes
    // through discard.
    QLX_List<tagQLX_ERROR_DESCR *> fresh;
    auto discard = [&fresh] {
        for (MsgItem *p = fresh.GetHead(); p; p = p->GetNext())
            QLX_HeapFree(p->GetItem());
        return 0;
    };
    for (const QLX_Field *f = obj->GetFieldList()->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj() || !f->GetName() || std::strcmp(f->GetName(), "Message") != 0)
            continue;
        const auto *child = static_cast<const QLX_ConfigObj *>(f);
        tagQLX_ERROR_DESCR d;
        // Zeroed first, so a child that lacks a field does not bring in stack contents.
        std::memset(&d, 0, sizeof d);
        std::uint32_t id = 0;
        child->GetField("Id", &id);
        child->GetField("Level", &d.Level);
        child->GetField("Date", d.Date, sizeof d.Date);
        child->GetField("Time", d.Time, sizeof d.Time);
        child->GetField("Text", d.Message, sizeof d.Message);
        tagQLX_ERROR_DESCR *copy = CopyRecord(&d);
        if (!copy || !fresh.AddItemToTail(copy, id)) {
            QLX_HeapFree(copy);
            return discard();
        }
    }
    Guard hold(m_Mutex);
    // From here on the old content is gone. The counters come from obj and are not recounted
    // through AddMessage, which would give the messages new ids.
    FreeAll();
    obj->GetField("SessionId", &m_SessionId);
    obj->GetField("LastMessageId", &m_LastMessageId);
    obj->GetField("ErrorCount", &m_ErrorCount);
    while (MsgItem *p = fresh.GetHead()) {
        // Record and id are taken out of the node before it is deleted.
        tagQLX_ERROR_DESCR *d = p->GetItem();
        std::uint32_t id = p->GetId();
        fresh.DeleteHeadItem();
        if (!m_Messages.AddItemToTail(d, id))
            QLX_HeapFree(d);
        else if (id > m_LastMessageId)
            m_LastMessageId = id;
    }
    // This log's own bound applies: if 1000 messages arrive at a log bounded to 500, the newest
    // 500 stay.
    DropOverflow();
    return 1;
}

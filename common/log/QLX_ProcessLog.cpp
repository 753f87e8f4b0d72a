/*
 * Collects a run's errors as heap objects in a bounded list and turns them into text lines or
 * config objects. AddError builds and fills an entry before it takes the lock, then passes it to
 * Append, which stores it and trims the oldest ones. The log owns its entries, so they are
 * destroyed wherever they leave the list. The error count is kept apart from the list length,
 * since trimming shortens the list but not the count.
 */
#include "common/log/QLX_ProcessLog.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Heap.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_StringList.h"
#include "common/base/QLX_Time.h"

namespace {
// Recursive locking is needed here: Deserialize calls Clear() while it already holds the mutex.
typedef std::lock_guard<std::recursive_mutex> Guard;
}

// Here 0 selects the default of 10000 entries, whereas SetMaxOperation takes 0 as 1.
QLX_ProcessLog::QLX_ProcessLog(std::uint32_t maxOperations)
    : m_MaxOperation(maxOperations ? maxOperations : QLX_PROCESS_LOG_DEFAULT_MAX)
{
    m_Valid = 1;
}

QLX_ProcessLog::~QLX_ProcessLog()
{
    Clear();
}

std::uint32_t QLX_ProcessLog::GetErrorCount() const
{
    Guard hold(m_Mutex);
    return m_ErrorCount;
}

std::uint32_t QLX_ProcessLog::GetMaxOperation() const
{
    Guard hold(m_Mutex);
    return m_MaxOperation;
}

void QLX_ProcessLog::SetMaxOperation(std::uint32_t maxOperations)
{
    Guard hold(m_Mutex);
    m_MaxOperation = maxOperations ? maxOperations : 1;
    DropOverflow();
}

void QLX_ProcessLog::DropOverflow()
{
    QLX_ProcessOp *op;
    // The entry is fetched before its node is deleted and destroyed after, so the list never holds
    // a pointer to a destroyed entry. Callers hold the lock.
    while (m_Operations.Count() > m_MaxOperation && m_Operations.GetHeadItem(&op)) {
        m_Operations.DeleteHeadItem();
        QLX_Destroy(op);
    }
}

// Takes over op in either case: it is stored, or destroyed when the list cannot grow. The caller
// must not free it after a 0. The bound is at least 1, so the trimming leaves the new entry in
// place.
int QLX_ProcessLog::Append(QLX_ProcessOp *op)
{
    if (!m_Operations.AddItemToTail(op)) {
        QLX_Destroy(op);
        return 0;
    }
    DropOverflow();
    return 1;
}

int QLX_ProcessLog::AddError(std::uint32_t type, const char *name, const char *format, ...)
{
    char text[2048] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        // Cuts the description to 2047 characters plus the closing 0. A null format skips this and
        // leaves the text empty.
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    QLX_ProcessOp *op = new (std::nothrow) QLX_ProcessOp;
    if (!op)
        return 0;
    char stamp[16];
    op->SetType(type);
    // One buffer serves both stamps, because SetDate copies the text before the time overwrites
    // it.
    op->SetDate(QLX_GetDateStringEx(stamp, sizeof stamp, nullptr));
    op->SetTime(QLX_GetTimeStringEx(stamp, sizeof stamp, nullptr));
    if (!op->SetName(name) || !op->SetDescription(text)) {
        QLX_Destroy(op);
        return 0;
    }
    Guard hold(m_Mutex);
    if (!Append(op))
        return 0;
    // Counted only after the append has worked, and not lowered by trimming: with a bound of 3,
    // five errors leave 3 entries and a count of 5.
    ++m_ErrorCount;
    return 1;
}

int QLX_ProcessLog::Clear()
{
    Guard hold(m_Mutex);
    // The list stores pointers, so the entries are destroyed before its nodes are cleared.
    for (QLX_ListItem<QLX_ProcessOp *> *p = m_Operations.GetHead(); p; p = p->GetNext())
        QLX_Destroy(p->GetItem());
    m_Operations.Clear();
    m_ErrorCount = 0;
    return 1;
}

int QLX_ProcessLog::ExportTextReport(QLX_StringList *lines)
{
    if (!lines)
        return 0;
    // Held for the whole walk, since the texts passed on belong to entries that another thread
    // could drop. If a line cannot be added, those before it stay in lines.
    Guard hold(m_Mutex);
    for (QLX_ListItem<QLX_ProcessOp *> *p = m_Operations.GetHead(); p; p = p->GetNext()) {
        QLX_ProcessOp *op = p->GetItem();
        if (!lines->AddStringEx("%s %s %s %s - %s", op->GetDate(), op->GetTime(), op->GetTypeDescr(),
                                op->GetName(), op->GetDescription()))
            return 0;
    }
    return 1;
}

int QLX_ProcessLog::SaveTextReport(const char *path)
{
    QLX_StringList lines;
    // The export takes and releases the lock itself, so the file is written without it.
    if (!ExportTextReport(&lines))
        return 0;
    std::uint32_t err = 0;
    if (lines.SaveToFile(path, &err))
        return 1;
    QLX_GetReportFunction("QLX_ProcessLog", __LINE__)(
        QLX_LEVEL_ERROR, "Cannot save process log - %s (%" PRIu32 ")", path ? path : "", err);
    return 0;
}

int QLX_ProcessLog::Serialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    Guard hold(m_Mutex);
    if (!obj->AddField("ErrorCount", m_ErrorCount))
        return 0;
    for (QLX_ListItem<QLX_ProcessOp *> *p = m_Operations.GetHead(); p; p = p->GetNext()) {
        QLX_ProcessOp *op = p->GetItem();
        QLX_ConfigObj *child = obj->AddConfigObj("Operation");
        if (!child || !child->AddField("Type", op->GetType()) || !child->AddField("Name", op->GetName()) ||
            !child->AddField("Description", op->GetDescription()) ||
            !child->AddField("Date", op->GetDate()) || !child->AddField("Time", op->GetTime()))
            return 0;
    }
    return 1;
}

int QLX_ProcessLog::Deserialize(const QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // Entries are built in a separate list and without the lock, so a failure while reading leaves
    // the log as it was. discard destroys what has been built so far.
    QLX_List<QLX_ProcessOp *> fresh;
    auto discard = [&fresh] {
        for (QLX_ListItem<QLX_ProcessOp *> *p = fresh.GetHead(); p; p = p->GetNext())
            QLX_Destroy(p->GetItem());
        return 0;
    };
    for (const QLX_Field *f = obj->GetFieldList()->GetHead(); f; f = f->GetNext()) {
        // The null test has to come before the std::string, which must not be built from a null
        // pointer.
        if (!f->IsConfigObj() || !f->GetName() || std::string(f->GetName()) != "Operation")
            continue;
        const auto *child = static_cast<const QLX_ConfigObj *>(f);
        char text[2048];
        std::uint32_t type = 0;
        QLX_ProcessOp *op = new (std::nothrow) QLX_ProcessOp;
        if (!op)
            return discard();
        child->GetField("Type", &type);
        op->SetType(type);
        // Name and description are allocated on the heap and can fail, so their results are
        // gathered in ok. Date and time go into fixed arrays and report nothing.
        int ok = 1;
        child->GetField("Name", text, sizeof text);
        ok &= op->SetName(text);
        child->GetField("Description", text, sizeof text);
        ok &= op->SetDescription(text);
        child->GetField("Date", text, sizeof text);
        op->SetDate(text);
        child->GetField("Time", text, sizeof text);
        op->SetTime(text);
        if (!ok || !fresh.AddItemToTail(op)) {
            QLX_Destroy(op);
            return discard();
        }
    }
    // Taken before the loop below empties fresh. The stored ErrorCount is then read over it, as it
    // may be higher: 12000 errors with 10000 entries kept.
    std::uint32_t count = fresh.Count();
    obj->GetField("ErrorCount", &count);
    Guard hold(m_Mutex);
    Clear();
    QLX_ProcessOp *op;
    while (fresh.GetHeadItem(&op)) {
        fresh.DeleteHeadItem();
        if (!m_Operations.AddItemToTail(op))
            QLX_Destroy(op);
    }
    // Trims once after the whole move, so the newest entries remain if obj holds more than this
    // log's bound.
    DropOverflow();
    // Must follow Clear(), which sets the count to 0.
    m_ErrorCount = count;
    return 1;
}

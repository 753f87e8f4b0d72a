/*
 * Keeps a command's triggers and answers whether a run is due. IsReady hands the caller's date,
 * time and absolute time to the triggers, folds their answers into one and records the run; Reset
 * re-arms them afterwards. Deserialize builds a separate list, carries the firing state over for
 * triggers whose schedule is unchanged, and passes the result to SetContent, which swaps the
 * contents in. Changes raise the status id, so a reader can notice one by comparing ids.
 */
#include "common/model/QLX_SyncTriggerList.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/base/QLX_ConfigObj.h"

QLX_SyncTriggerList::QLX_SyncTriggerList() : QLX_List<QLX_SyncTrigger *>(1)
{
    m_Valid = 1;
}

// The list's items are plain pointers, so the triggers are deleted here; a node outlives its
// trigger, which keeps GetNext usable in the loop.
QLX_SyncTriggerList::~QLX_SyncTriggerList()
{
    for (Item *p = GetHead(); p; p = p->GetNext())
        delete p->GetItem();
}

int QLX_SyncTriggerList::GetTrigger(const char *signature, QLX_SyncTrigger **trigger)
{
    if (!signature || !trigger)
        return 0;
    char sig[256];
    for (Item *p = GetHead(); p; p = p->GetNext()) {
        // Schedules are compared as text. Of two equal schedules the one nearer the head wins, and
        // *trigger is left untouched when nothing matches.
        if (p->GetItem()->BuildSignature(sig, sizeof sig) && !std::strcmp(sig, signature)) {
            *trigger = p->GetItem();
            return 1;
        }
    }
    return 0;
}

int QLX_SyncTriggerList::IsTriggerExists(const char *signature)
{
    QLX_SyncTrigger *t = nullptr;
    return GetTrigger(signature, &t);
}

int QLX_SyncTriggerList::AddTrigger(std::uint32_t type, QLX_SyncTrigger **trigger)
{
    if (type > QLX_TRIGGER_SINGLE)
        return 0;
    QLX_SyncTrigger *t = new (std::nothrow) QLX_SyncTrigger();
    if (!t)
        return 0;
    t->SetType(type);
    std::uint32_t id = 0;
    if (!AddItemToTail(t, &id)) {
        // The list did not take the trigger, so it is still this method's to delete.
        delete t;
        return 0;
    }
    // The id the list gave out is stored in the trigger too, so a lookup by id and the trigger's
    // own GetId agree.
    t->SetId(id);
    Touch();
    if (trigger)
        *trigger = t;
    return 1;
}

int QLX_SyncTriggerList::AddTriggerCopy(const QLX_SyncTrigger *trigger)
{
    if (!trigger)
        return 0;
    QLX_SyncTrigger *t = new (std::nothrow) QLX_SyncTrigger(*trigger);
    if (!t)
        return 0;
    if (!AddItemToTail(t, t->GetId())) {
        delete t;
        return 0;
    }
    // Keeps later ids unique: with a next id of 5, a copy with id 7 moves it to 8, while one with
    // id 3 leaves it at 5.
    if (t->GetId() != QLX_LIST_NO_ID && t->GetId() >= GetNextItemId())
        SetNextItemId(t->GetId() + 1);
    Touch();
    return 1;
}

int QLX_SyncTriggerList::DeleteTrigger(std::uint32_t id)
{
    QLX_SyncTrigger *t = nullptr;
    if (!DeleteItem(id, &t))
        return 0;
    delete t;
    Touch();
    return 1;
}

int QLX_SyncTriggerList::EnableAll()
{
    for (Item *p = GetHead(); p; p = p->GetNext())
        p->GetItem()->SetEnabled(1);
    Touch();
    return 1;
}

int QLX_SyncTriggerList::DisableAll()
{
    for (Item *p = GetHead(); p; p = p->GetNext())
        p->GetItem()->SetEnabled(0);
    Touch();
    return 1;
}

int QLX_SyncTriggerList::ClearAll()
{
    for (Item *p = GetHead(); p; p = p->GetNext())
        delete p->GetItem();
    Clear();
    Touch();
    return 1;
}

std::uint32_t QLX_SyncTriggerList::GetEnabledTriggerCount() const
{
    std::uint32_t n = 0;
    for (Item *p = GetHead(); p; p = p->GetNext())
        if (p->GetItem()->IsEnabled())
            ++n;
    return n;
}

int QLX_SyncTriggerList::IsReady(const tagQLX_DATE *date, const tagQLX_TIME *time, std::uint64_t absTime)
{
    int ready = 0;
    // Every trigger is asked, so each due one records its firing and does
    // not fire again for the same instant after the run.
    for (Item *p = GetHead(); p; p = p->GetNext())
        if (p->GetItem()->IsDue(date, time, absTime))
            ready = 1;
    // Triggers due together make one run: three of them answering 1 raise the count by one.
    if (ready) {
        m_LastTriggerTime = absTime;
        ++m_TriggerCount;
        Touch();
    }
    return ready;
}

void QLX_SyncTriggerList::Reset()
{
    for (Item *p = GetHead(); p; p = p->GetNext())
        p->GetItem()->Rearm();
    Touch();
}

int QLX_SyncTriggerList::BuildStatusString(char *buffer, std::uint32_t size) const
{
    if (!buffer || !size)
        return 0;
    std::uint32_t enabled = GetEnabledTriggerCount();
    // An empty list has no enabled trigger either, so it must be tested first to get its own text.
    if (!Count())
        QLX_CopyText(buffer, size, "No Triggers");
    else if (!enabled)
        QLX_CopyText(buffer, size, "Triggers Disabled");
    else
        std::snprintf(buffer, size, "Scheduled (%u)", enabled);
    return 1;
}

int QLX_SyncTriggerList::SetContent(const QLX_SyncTriggerList *other)
{
    if (!other)
        return 0;
    if (other == this)
        return 1;
    // Copying into a scratch list first means that a failure in this pass leaves the present
    // triggers in place.
    QLX_SyncTriggerList fresh;
    for (Item *p = other->GetHead(); p; p = p->GetNext())
        if (!fresh.AddTriggerCopy(p->GetItem()))
            return 0;
    ClearAll();
    for (Item *p = fresh.GetHead(); p; p = p->GetNext())
        if (!AddTriggerCopy(p->GetItem()))
            return 0;
    // Keeps ids of deleted triggers from being reused: if other's highest id is 4 but its next id
    // is 10, the copies alone would give 5, and this raises it to 10.
    SetNextItemId(other->GetNextItemId() > GetNextItemId() ? other->GetNextItemId() : GetNextItemId());
    m_LastTriggerTime = other->m_LastTriggerTime;
    m_TriggerCount = other->m_TriggerCount;
    return 1;
}

int QLX_SyncTriggerList::Serialize(QLX_ConfigObj *obj) const
{
    if (!obj)
        return 0;
    if (!obj->AddField("NextId", GetNextItemId()))
        return 0;
    for (Item *p = GetHead(); p; p = p->GetNext()) {
        QLX_ConfigObj *child = obj->AddConfigObj("Trigger");
        if (!child || !p->GetItem()->Serialize(child))
            return 0;
    }
    return 1;
}

int QLX_SyncTriggerList::Deserialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    QLX_SyncTriggerList fresh;
    // Stands when the object has no "NextId" field; it is raised below to fit the ids read.
    std::uint32_t nextId = 1;
    for (QLX_Field *f = obj->GetFieldList()->GetHead(); f; f = f->GetNext()) {
        const char *name = f->GetName() ? f->GetName() : "";
        if (!f->IsConfigObj()) {
            if (std::strcmp(name, "NextId") || !obj->GetField("NextId", &nextId))
                return 0;
            continue;
        }
        if (std::strcmp(name, "Trigger"))
            return 0;
        QLX_SyncTrigger t;
        // The id must be unused among the triggers read so far, since the lookup of the old
        // trigger and later edits go by id.
        if (!t.Deserialize(static_cast<QLX_ConfigObj *>(f)) || fresh.GetListItem(t.GetId()) ||
            t.GetId() == QLX_LIST_NO_ID)
            return 0;
        // A trigger that keeps its schedule keeps its firing state, so an
        // edit of the command does not fire the same instant again.
        QLX_SyncTrigger *old = nullptr;
        char a[256], b[256];
        if (GetItem(t.GetId(), &old) && old->BuildSignature(a, sizeof a) &&
            t.BuildSignature(b, sizeof b) && !std::strcmp(a, b)) {
            // Starts from the old trigger for its firing state and takes only the enabled flag
            // from the new one; SetEnabled re-arms it if it was disabled and is now enabled.
            QLX_SyncTrigger merged(*old);
            merged.SetEnabled(t.IsEnabled());
            if (!fresh.AddTriggerCopy(&merged))
                return 0;
        } else if (!fresh.AddTriggerCopy(&t)) {
            return 0;
        }
    }
    // A stored next id is not taken below the ids in use: "NextId" 3 with a trigger of id 7
    // becomes 8.
    if (nextId < fresh.GetNextItemId())
        nextId = fresh.GetNextItemId();
    // SetContent overwrites the run count and last run time with those of the fresh list, so they
    // are saved here and put back after it.
    std::uint32_t status = m_StatusId, count = m_TriggerCount;
    std::uint64_t last = m_LastTriggerTime;
    if (!SetContent(&fresh))
        return 0;
    SetNextItemId(nextId);
    // One load counts as one change, however many times SetContent raised the id.
    m_StatusId = status + 1;
    m_TriggerCount = count;
    m_LastTriggerTime = last;
    return 1;
}

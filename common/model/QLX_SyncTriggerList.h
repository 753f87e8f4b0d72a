#pragma once
#include <cstdint>

#include "common/base/QLX_List.h"
#include "common/model/QLX_SyncTrigger.h"

class QLX_ConfigObj;

// A command's triggers. Owns its triggers (deleted by DeleteTrigger,
// ClearAll and the destructor). Item id = trigger id; new ids are above
// every id in use, and survive serialisation.
//
// No locking of its own: the server guards it with the configuration lock.
class QLX_SyncTriggerList : public QLX_List<QLX_SyncTrigger *> {
public:
    QLX_SyncTriggerList();
    ~QLX_SyncTriggerList() override;

    QLX_VALUE_PROPERTY(LastTriggerTime, std::uint64_t, m_LastTriggerTime)
    QLX_VALUE_PROPERTY(TriggerCount, std::uint32_t, m_TriggerCount)
    // Changes with every change of the list or of its firing state.
    std::uint32_t GetStatusId() const { return m_StatusId; }

    // The trigger with that id; 1 or 0.
    int GetTrigger(std::uint32_t id, QLX_SyncTrigger **trigger) { return GetItem(id, trigger); }
    // The first trigger whose BuildSignature equals signature; 1 or 0.
    int GetTrigger(const char *signature, QLX_SyncTrigger **trigger);
    int IsTriggerExists(const char *signature);

    // Appends a new enabled trigger of that type with the next id and hands
    // it out for filling (it stays the list's). 1, or 0 for a type above 4.
    int AddTrigger(std::uint32_t type, QLX_SyncTrigger **trigger);
    // Appends a copy of trigger keeping its id (the next id moves above it).
    int AddTriggerCopy(const QLX_SyncTrigger *trigger);
    // Deletes the trigger with that id; 0 when there is none.
    int DeleteTrigger(std::uint32_t id);
    int EnableAll();
    int DisableAll();
    // Deletes every trigger; the next id starts again at 1.
    int ClearAll();
    std::uint32_t GetEnabledTriggerCount() const;

    // Non-zero when an enabled trigger is due now (QLX_SyncTrigger::IsDue);
    // every due trigger records its firing. Sets the last trigger time and
    // counts the firing.
    int IsReady(const tagQLX_DATE *date, const tagQLX_TIME *time, std::uint64_t absTime);
    // Re-arms the list after a run: the periodic triggers count again from
    // their next check. The minutes already fired stay fired.
    void Reset();

    // Overall text for status pages: "No Triggers", "Triggers Disabled" or
    // "Scheduled (N)" with the number of enabled triggers.
    int BuildStatusString(char *buffer, std::uint32_t size) const;

    // Replaces this list's triggers with copies of other's (ids kept).
    int SetContent(const QLX_SyncTriggerList *other);

    // Each trigger as a child object "Trigger" (and "NextId"); Deserialize
    // replaces the list, a trigger that keeps its id and schedule keeping its
    // firing state. 1 for success; 0 and the list unchanged for bad content
    // (an unknown child, a repeated id, a type above 4).
    int Serialize(QLX_ConfigObj *obj) const;
    int Deserialize(QLX_ConfigObj *obj);

private:
    void Touch() { ++m_StatusId; }

    std::uint64_t m_LastTriggerTime = 0;
    std::uint32_t m_TriggerCount = 0;
    std::uint32_t m_StatusId = 0;
};

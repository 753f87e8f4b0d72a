#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"
#include "common/base/QLX_TextField.h"
#include "common/base/QLX_Time.h"

class QLX_ConfigObj;
class QLX_SyncTriggerList;

// Trigger types.
enum : std::uint32_t {
    QLX_TRIGGER_PERIODIC = 0,
    QLX_TRIGGER_DAILY = 1,
    QLX_TRIGGER_WEEKLY = 2,
    QLX_TRIGGER_MONTHLY = 3,
    QLX_TRIGGER_SINGLE = 4,
};
// Time units of a periodic trigger.
enum : std::uint32_t {
    QLX_TRIGGER_MINUTES = 0,
    QLX_TRIGGER_HOURS = 1,
};

// One schedule entry of a command: periodic (every N minutes or hours),
// daily, weekly (week days 1 Sunday .. 7 Saturday), monthly (days 1..31) at
// a time of day, or once at a date and time.
//
// Due rules (IsDue): a trigger fires at most once per scheduled minute; a
// run that ends within that minute does not start again. A time of day the
// local clock skips (the clocks going forward) is due at the first minute
// after the skip; one it shows twice (going back) fires once. A periodic
// trigger counts its period from when it was armed (the first check after it
// was created, loaded or re-enabled) and from each firing, so start-up fires
// nothing at once. A value out of range (hour > 23, minute > 59, an empty or
// bad day list, a period of 0 or unknown units or type) is never due.
//
// No locking of its own: guarded by the configuration lock.
class QLX_SyncTrigger : public QLX_Object {
public:
    QLX_SyncTrigger();
    // Copies every member (the firing state included).
    QLX_SyncTrigger(const QLX_SyncTrigger &other);
    QLX_SyncTrigger &operator=(const QLX_SyncTrigger &other);
    ~QLX_SyncTrigger() override = default;

    // Copies another trigger into this one (every member); 1, 0 for null.
    int SetContent(const QLX_SyncTrigger *other);

    QLX_VALUE_PROPERTY(Id, std::uint32_t, m_Id)
    QLX_VALUE_PROPERTY(Type, std::uint32_t, m_Type)
    int IsEnabled() const { return m_Enabled; }
    // Enabling a disabled trigger re-arms it.
    void SetEnabled(int enabled);
    QLX_VALUE_PROPERTY(TimeUnits, std::uint32_t, m_TimeUnits)
    QLX_VALUE_PROPERTY(TimeValue, std::uint32_t, m_TimeValue)
    QLX_TEXT_PROPERTY(WeekDays, m_WeekDays)
    QLX_TEXT_PROPERTY(MonthDays, m_MonthDays)
    const tagQLX_DATE *GetDate() const { return &m_Date; }
    void SetDate(const tagQLX_DATE *date);
    const tagQLX_TIME *GetTime() const { return &m_Time; }
    void SetTime(const tagQLX_TIME *time);
    // From "YYYY/MM/DD" / "HH:MM" (the trigger parsers, ranges checked);
    // 0 and nothing changed when the text is refused.
    int SetDate(const char *text);
    int SetTime(const char *text);

    // 1 when the day number is in the week-day (month-day) list.
    int IsWeekDaySelected(std::uint32_t day) const;
    int IsMonthDaySelected(std::uint32_t day) const;

    // 1 when the trigger is enabled and due at this moment (see the class
    // comment); a 1 also records the firing, so the same instant never
    // answers 1 twice. date and time are local; absTime is the absolute
    // time (QLX_GetAbsTime, 100-ns ticks in UTC) of the same moment, in which
    // a period is counted, so a change of the clocks neither holds a periodic
    // run back nor brings one on.
    int IsDue(const tagQLX_DATE *date, const tagQLX_TIME *time, std::uint64_t absTime);
    // For an enabled daily, weekly, monthly or single trigger: 1 when one of
    // its minutes (for a skipped time, the minute after the skip) lies after
    // the minute of (sinceDate, sinceTime) and before that of (date, time)
    // and has not fired, with the latest such minute (looked for in the last
    // 400 days) in missedDate and missedTime; else 0.
    // A periodic trigger counts its period on and fires at the next check.
    int GetMissedTime(const tagQLX_DATE *sinceDate, const tagQLX_TIME *sinceTime, const tagQLX_DATE *date,
                      const tagQLX_TIME *time, tagQLX_DATE *missedDate, tagQLX_TIME *missedTime) const;
    // Forgets the periodic arming; the next check arms it again.
    void Rearm() { m_ArmTime = 0; }

    // Texts for listings, each into buffer (size bytes, always terminated);
    // 1 for success, 0 for a null buffer or size 0.
    // Description: "Every 15 Minutes", "Daily at 08:30",
    // "Weekly on Sunday, Monday at 08:30", "Monthly on days 1,15 at 08:30",
    // "Once on 2026/12/24 at 08:30".
    int BuildDescription(char *buffer, std::uint32_t size) const;
    // Signature: the schedule alone (type and its values, not the id or the
    // enabled flag); two triggers with the same schedule have the same text.
    int BuildSignature(char *buffer, std::uint32_t size) const;
    // "YYYY/MM/DD" and "HH:MM" of the trigger's date and time.
    int BuildDateString(char *buffer, std::uint32_t size) const;
    int BuildTimeString(char *buffer, std::uint32_t size) const;
    // The trigger's state at this moment: "Disabled", "Invalid", "Expired"
    // (a single trigger whose instant has passed), "Next: YYYY/MM/DD HH:MM"
    // (the minute the run happens: for a time the clocks go forward over,
    // the first minute after the skip) or, for a periodic trigger,
    // "Next: in N min".
    int BuildStatusString(QLX_SyncTriggerList *list, const tagQLX_DATE *date,
                          const tagQLX_TIME *time, std::uint64_t absTime, char *buffer,
                          std::uint32_t size) const;

    // Names of a week day (1 "Sunday" .. 7 "Saturday", else "INV") and of
    // the time units (0 "Minute", 1 "Hour", else "INV").
    static const char *GetWeekDay(std::uint32_t day);
    static const char *GetTimeUnitName(std::uint32_t units);

    // To and from a configuration object (schedule and id; the firing state
    // is not carried). Deserialize reads the fields present; 1 for success.
    int Serialize(QLX_ConfigObj *obj) const;
    int Deserialize(QLX_ConfigObj *obj);

    // 1 when the schedule's values are in range for its type.
    int IsScheduleValid() const;

private:
    void CopyFrom(const QLX_SyncTrigger &other);
    // A daily, weekly, monthly or single trigger runs on that day (days
    // since 1970-01-01).
    bool IsScheduledOn(std::int64_t day) const;

    std::uint32_t m_Id = 0;
    std::uint32_t m_Type = QLX_TRIGGER_PERIODIC;
    int m_Enabled = 1;
    std::uint32_t m_TimeUnits = QLX_TRIGGER_MINUTES;
    std::uint32_t m_TimeValue = 0;
    char m_WeekDays[256] = {};
    char m_MonthDays[256] = {};
    // Firing state: absolute time the periodic count started (0 = not
    // armed) and the minute (minutes since 1970-01-01) of the last firing.
    std::uint64_t m_ArmTime = 0;
    std::uint64_t m_LastFiredMinute = 0;
    tagQLX_DATE m_Date = {};
    tagQLX_TIME m_Time = {};
};

// Display name of a trigger type: 0 "Periodic", 1 "Daily", 2 "Weekly",
// 3 "Monthly", 4 "Single", any other "INV".
const char *QLX_GetSyncTriggerTypeName(std::uint32_t type);

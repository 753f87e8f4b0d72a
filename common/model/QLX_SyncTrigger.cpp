/*
 * Decides when a trigger is due, which run was missed and which comes next, and turns its schedule
 * into text and stored fields. Calendar times become minute keys, local minutes counted from 1970,
 * so the schedule, the present and the last firing compare as plain integers. Periodic triggers
 * instead measure elapsed ticks from the moment they were armed. IsDue records a firing as it
 * reports it, while GetMissedTime and BuildStatusString only read that state. A calendar trigger
 * matches a single minute, so IsDue has to be asked in every minute; GetMissedTime covers the
 * gaps.
 */
#include "common/model/QLX_SyncTrigger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_FieldVisitor.h"
#include "common/model/QLX_ParseTrigger.h"

namespace {

// One tick is 100 nanoseconds: 60 seconds of 10,000,000 ticks each.
constexpr std::uint64_t kTicksPerMinute = 600000000ull;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so that a leap day falls at the end of the year. January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. The shift by 399 makes the division round down for
    // negative years too.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March 1 gives 0. For 1970-01-01 the year is 1969, so era is 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 is 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, tagQLX_DATE *date)
{
    // The same steps backwards. Day 0 becomes 719468, giving era 4, doe 135080, yoe 369, doy 306
    // and mp 10, which is day 1 of month 1; the year is 369 + 1600 + 1 = 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    date->Year = static_cast<std::uint16_t>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
    date->Month = static_cast<std::uint16_t>(m);
    date->Day = static_cast<std::uint16_t>(d);
    // The week day is not worked out here; code that needs it must use WeekDayOf.
    date->DayOfWeek = 0;
}

bool DateValid(const tagQLX_DATE *d)
{
    // The month has to be checked before it is used as an index into the table.
    if (d->Month < 1 || d->Month > 12 || d->Day < 1)
        return false;
    static const unsigned days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return d->Day <= days[d->Month - 1];
}

// Week day 1 (Sunday) .. 7 (Saturday) of a day number since 1970.
unsigned WeekDayOf(std::int64_t days)
{
    std::int64_t w = (days + 4) % 7; // 1970-01-01 was a Thursday
    // The remainder is negative for days before 1970: day -5 gives -1, then 6, and the result is
    // 7, a Saturday.
    if (w < 0)
        w += 7;
    return static_cast<unsigned>(w) + 1;
}

std::uint64_t MinuteKey(std::int64_t days, unsigned hour, unsigned minute)
{
    // Day 1 at 02:30 gives 1440 + 150 = 1590. A negative day would wrap to a huge key, which is
    // why GetMissedTime refuses such days.
    return static_cast<std::uint64_t>(days) * 1440u + hour * 60u + minute;
}

// Walks a list "n,n,..." of decimal numbers; false for an empty list, an
// empty or non-numeric piece or a number outside lo..hi.
template <class F> bool ForEachDay(const char *list, unsigned lo, unsigned hi, F &&each)
{
    // Blanks around a number are allowed, as in "1, 15"; "1,,2" and "1," are refused. The callback
    // runs as each number is read, so it may have seen some before a later piece makes the result
    // false.
    if (!list || !list[0])
        return false;
    const char *p = list;
    while (true) {
        while (*p == ' ')
            ++p;
        if (*p < '0' || *p > '9')
            return false;
        unsigned v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<unsigned>(*p - '0');
            // Stops long before v could overflow on a long run of digits.
            if (v > 1000)
                return false;
            ++p;
        }
        while (*p == ' ')
            ++p;
        if (v < lo || v > hi)
            return false;
        each(v);
        if (!*p)
            return true;
        if (*p != ',')
            return false;
        ++p;
    }
}

// The minute the local clock reaches a time of day on that day: the time
// itself, or the first minute after it where the clocks go forward over it.
std::uint64_t LocalMinuteKey(std::int64_t day, const tagQLX_TIME *at)
{
    tagQLX_DATE d{};
    CivilFromDays(day, &d);
    tagQLX_TIME t = {at->Hour, at->Minute, 0, 0};
    std::uint64_t moved = 0;
    // An ordinary time converts and keeps its own key. A skipped time does not convert but sets
    // moved: where clocks jump from 02:00 to 03:00, 02:30 yields the key of 03:00. If there is no
    // moved time either, the nominal minute is used.
    if (QLX_LocalToAbsTime(&d, &t, &moved) || !moved)
        return MinuteKey(day, at->Hour, at->Minute);
    // The date is read back as well, since the moved minute can lie on the next day.
    QLX_AbsTimeToLocalDateTime(moved, &d, &t);
    return MinuteKey(DaysFromCivil(d.Year, d.Month, d.Day), t.Hour, t.Minute);
}

// The local date and time of a minute key.
void FromMinuteKey(std::uint64_t key, tagQLX_DATE *date, tagQLX_TIME *time)
{
    // Key 1590 gives day 1 and a rest of 150 minutes, so 1970-01-02 02:30.
    CivilFromDays(static_cast<std::int64_t>(key / 1440), date);
    *time = {static_cast<std::uint16_t>(key % 1440 / 60), static_cast<std::uint16_t>(key % 60), 0, 0};
}

bool DayInList(const char *list, unsigned lo, unsigned hi, unsigned day)
{
    bool found = false;
    // A match counts only when the whole list is well formed: "3,x" does not select day 3.
    if (!ForEachDay(list, lo, hi, [&](unsigned v) { found = found || v == day; }))
        return false;
    return found;
}

int Put(char *buffer, std::uint32_t size, const std::string &text)
{
    // The result is 0 only for a missing or zero-sized buffer. A text longer than the buffer still
    // answers 1.
    if (!buffer || !size)
        return 0;
    QLX_CopyText(buffer, size, text.c_str());
    return 1;
}

std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // Longer results are cut to 511 characters. The day lists are joined on by the callers as
    // strings, outside this limit.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string DateText(const tagQLX_DATE *d)
{
    return Format("%04u/%02u/%02u", d->Year, d->Month, d->Day);
}

std::string TimeText(const tagQLX_TIME *t)
{
    return Format("%02u:%02u", t->Hour, t->Minute);
}

} // namespace

QLX_SyncTrigger::QLX_SyncTrigger()
{
    m_Valid = 1;
}

QLX_SyncTrigger::QLX_SyncTrigger(const QLX_SyncTrigger &other) : QLX_Object()
{
    CopyFrom(other);
}

QLX_SyncTrigger &QLX_SyncTrigger::operator=(const QLX_SyncTrigger &other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// The copy constructor, assignment, SetContent and Deserialize all come through here, so a new
// field must be added or it is lost in each of them. The firing state, m_ArmTime and
// m_LastFiredMinute, is copied too.
void QLX_SyncTrigger::CopyFrom(const QLX_SyncTrigger &other)
{
    m_Valid = other.m_Valid;
    m_Id = other.m_Id;
    m_Type = other.m_Type;
    m_Enabled = other.m_Enabled;
    m_TimeUnits = other.m_TimeUnits;
    m_TimeValue = other.m_TimeValue;
    std::memcpy(m_WeekDays, other.m_WeekDays, sizeof m_WeekDays);
    std::memcpy(m_MonthDays, other.m_MonthDays, sizeof m_MonthDays);
    m_ArmTime = other.m_ArmTime;
    m_LastFiredMinute = other.m_LastFiredMinute;
    m_Date = other.m_Date;
    m_Time = other.m_Time;
}

int QLX_SyncTrigger::SetContent(const QLX_SyncTrigger *other)
{
    if (!other)
        return 0;
    if (other != this)
        CopyFrom(*other);
    return 1;
}

void QLX_SyncTrigger::SetEnabled(int enabled)
{
    // Going from disabled to enabled starts a new full period; otherwise the time spent disabled
    // would count and the trigger could fire at once. Enabling it again while it is enabled leaves
    // the running period alone.
    if (enabled && !m_Enabled)
        m_ArmTime = 0;
    m_Enabled = enabled ? 1 : 0;
}

void QLX_SyncTrigger::SetDate(const tagQLX_DATE *date)
{
    if (date)
        m_Date = *date;
}

void QLX_SyncTrigger::SetTime(const tagQLX_TIME *time)
{
    if (time)
        m_Time = *time;
}

int QLX_SyncTrigger::SetDate(const char *text)
{
    // Parsed into a local first, so a bad text leaves the stored date as it was.
    tagQLX_DATE d{};
    if (!QLX_ParseTriggerDate(text, &d))
        return 0;
    m_Date = d;
    return 1;
}

int QLX_SyncTrigger::SetTime(const char *text)
{
    tagQLX_TIME t{};
    if (!QLX_ParseTriggerTime(text, &t))
        return 0;
    m_Time = t;
    return 1;
}

int QLX_SyncTrigger::IsWeekDaySelected(std::uint32_t day) const
{
    // Day 1 is Sunday and 7 is Saturday, as in WeekDayOf.
    return DayInList(m_WeekDays, 1, 7, day) ? 1 : 0;
}

int QLX_SyncTrigger::IsMonthDaySelected(std::uint32_t day) const
{
    return DayInList(m_MonthDays, 1, 31, day) ? 1 : 0;
}

int QLX_SyncTrigger::IsScheduleValid() const
{
    // Does nothing with the numbers: below, ForEachDay is called just for its verdict on the list.
    auto any = [](unsigned) {};
    bool timeOk = m_Time.Hour <= 23 && m_Time.Minute <= 59;
    // Only the fields the type uses are checked, so a periodic trigger is valid whatever its time
    // of day or day lists hold.
    switch (m_Type) {
    case QLX_TRIGGER_PERIODIC:
        return m_TimeValue >= 1 && m_TimeValue <= 10000 && m_TimeUnits <= QLX_TRIGGER_HOURS;
    case QLX_TRIGGER_DAILY:
        return timeOk;
    case QLX_TRIGGER_WEEKLY:
        return timeOk && ForEachDay(m_WeekDays, 1, 7, any);
    case QLX_TRIGGER_MONTHLY:
        return timeOk && ForEachDay(m_MonthDays, 1, 31, any);
    case QLX_TRIGGER_SINGLE:
        return timeOk && DateValid(&m_Date);
    default:
        return 0;
    }
}

int QLX_SyncTrigger::IsDue(const tagQLX_DATE *date, const tagQLX_TIME *time, std::uint64_t absTime)
{
    if (!date || !time || !m_Enabled || !IsScheduleValid())
        return 0;
    if (m_Type == QLX_TRIGGER_PERIODIC) {
        // Widened to 64 bits before multiplying: 2 hours are already 72,000,000,000 ticks.
        std::uint64_t period =
            static_cast<std::uint64_t>(m_TimeValue) * (m_TimeUnits == QLX_TRIGGER_HOURS ? 60 : 1) *
            kTicksPerMinute;
        // Zero in m_ArmTime means "not armed", so it cannot be stored as a real time.
        if (absTime == 0)
            absTime = 1;
        // Not armed yet, or the clock went back: the period starts now.
        if (m_ArmTime == 0 || absTime < m_ArmTime) {
            m_ArmTime = absTime;
            return 0;
        }
        if (absTime - m_ArmTime < period)
            return 0;
        // The next period counts from now, not from when this one ended. With a period of 10
        // minutes, armed at minute 100 and next asked at 135, there is one run and the next is due
        // at 145.
        m_ArmTime = absTime;
        return 1;
    }
    if (!DateValid(date))
        return 0;
    std::int64_t today = DaysFromCivil(date->Year, date->Month, date->Day);
    std::uint64_t key = MinuteKey(today, time->Hour, time->Minute);
    // Stops a second run in the same minute, and also in the hour that repeats when clocks go
    // back: a 02:30 run has the same key in the second pass.
    if (key <= m_LastFiredMinute)
        return 0;
    // The plain case: this is the scheduled minute itself, on a scheduled day.
    bool due = MinuteKey(today, m_Time.Hour, m_Time.Minute) == key && IsScheduledOn(today);
    // The first minute after the clocks went forward also runs a time they
    // went over (yesterday's too, for a change around midnight).
    const tagQLX_TIME before = {static_cast<std::uint16_t>((key - 1) % 1440 / 60),
                                static_cast<std::uint16_t>((key - 1) % 60), 0, 0};
    // The previous minute not mapping to itself means the clocks have just jumped. After a jump
    // from 02:00 to 03:00, at 03:00 the minute before is 02:59, which maps to 03:00. A 02:30
    // trigger maps there too, so it fires now.
    if (!due && key && LocalMinuteKey(static_cast<std::int64_t>((key - 1) / 1440), &before) != key - 1)
        for (std::int64_t day = today; day >= today - 1 && !due; --day)
            due = MinuteKey(day, m_Time.Hour, m_Time.Minute) < key && IsScheduledOn(day) &&
                  LocalMinuteKey(day, &m_Time) == key;
    if (!due)
        return 0;
    // Recorded together with the answer, so the caller must act on a 1: asking again in this
    // minute gives 0.
    m_LastFiredMinute = key;
    return 1;
}

int QLX_SyncTrigger::GetMissedTime(const tagQLX_DATE *sinceDate, const tagQLX_TIME *sinceTime,
                                   const tagQLX_DATE *date, const tagQLX_TIME *time, tagQLX_DATE *missedDate,
                                   tagQLX_TIME *missedTime) const
{
    // Periodic triggers have no fixed times of day and so cannot miss one.
    if (!sinceDate || !sinceTime || !date || !time || !missedDate || !missedTime || !m_Enabled ||
        m_Type == QLX_TRIGGER_PERIODIC || !IsScheduleValid() || !DateValid(sinceDate) || !DateValid(date))
        return 0;
    std::int64_t fromDay = DaysFromCivil(sinceDate->Year, sinceDate->Month, sinceDate->Day);
    std::int64_t today = DaysFromCivil(date->Year, date->Month, date->Day);
    if (fromDay < 0)
        return 0;
    std::uint64_t fromKey = MinuteKey(fromDay, sinceTime->Hour, sinceTime->Minute);
    std::uint64_t nowKey = MinuteKey(today, time->Hour, time->Minute);
    // Both end minutes are left out: between 10:00 and 10:05 only 10:01 to 10:04 count. With no
    // minute in between there is nothing to look for.
    if (nowKey <= fromKey + 1)
        return 0;
    // A time the clocks went forward over is due at the minute after, so
    // missed only when that minute is.
    auto missed = [&](std::int64_t day) {
        // The nominal time is a cheap first test. The clock change can only move it later, so one
        // that is not before now cannot become a missed one.
        if (day < 0 || MinuteKey(day, m_Time.Hour, m_Time.Minute) >= nowKey)
            return false;
        std::uint64_t key = LocalMinuteKey(day, &m_Time);
        if (key <= fromKey || key >= nowKey || key <= m_LastFiredMinute)
            return false;
        // The outputs are written only when a missed run is found.
        FromMinuteKey(key, missedDate, missedTime);
        return true;
    };
    // Looked up directly, so the limit on days in the loop below does not apply to it.
    if (m_Type == QLX_TRIGGER_SINGLE)
        return missed(DaysFromCivil(m_Date.Year, m_Date.Month, m_Date.Day)) ? 1 : 0;
    // Goes back from today, so the latest missed run is the one reported. It starts a day before
    // fromDay because a time skipped around midnight may be due on the day after. The 400 days are
    // enough for a monthly list, as even day 31 comes round within two months.
    for (std::int64_t day = today; day >= fromDay - 1 && day > today - 400; --day)
        if (IsScheduledOn(day) && missed(day))
            return 1;
    return 0;
}

bool QLX_SyncTrigger::IsScheduledOn(std::int64_t day) const
{
    // Looks at the day alone; the callers check the time of day and whether the trigger is
    // enabled. A monthly day 31 is passed over in shorter months, not moved to their last day.
    tagQLX_DATE d{};
    CivilFromDays(day, &d);
    switch (m_Type) {
    case QLX_TRIGGER_DAILY:
        return true;
    case QLX_TRIGGER_WEEKLY:
        return IsWeekDaySelected(WeekDayOf(day));
    case QLX_TRIGGER_MONTHLY:
        return IsMonthDaySelected(d.Day);
    case QLX_TRIGGER_SINGLE:
        return d.Year == m_Date.Year && d.Month == m_Date.Month && d.Day == m_Date.Day;
    default:
        return false;
    }
}

int QLX_SyncTrigger::BuildDescription(char *buffer, std::uint32_t size) const
{
    std::string at = " at " + TimeText(&m_Time);
    switch (m_Type) {
    case QLX_TRIGGER_PERIODIC:
        return Put(buffer, size,
                   Format("Every %u %s%s", m_TimeValue, GetTimeUnitName(m_TimeUnits),
                          m_TimeValue == 1 ? "" : "s"));
    case QLX_TRIGGER_DAILY:
        return Put(buffer, size, "Daily" + at);
    case QLX_TRIGGER_WEEKLY: {
        // ForEachDay stops at the first bad piece, so the days before it are still shown. INV
        // appears only when not one could be read.
        std::string days;
        ForEachDay(m_WeekDays, 1, 7, [&](unsigned v) {
            if (!days.empty())
                days += ", ";
            days += GetWeekDay(v);
        });
        return Put(buffer, size, "Weekly on " + (days.empty() ? std::string("INV") : days) + at);
    }
    case QLX_TRIGGER_MONTHLY:
        return Put(buffer, size, std::string("Monthly on days ") + m_MonthDays + at);
    case QLX_TRIGGER_SINGLE:
        return Put(buffer, size, "Once on " + DateText(&m_Date) + at);
    default:
        return Put(buffer, size, "INV");
    }
}

int QLX_SyncTrigger::BuildSignature(char *buffer, std::uint32_t size) const
{
    // Holds the schedule without the id, the enabled flag or the firing state, so triggers with
    // equal schedules give equal texts, such as "W:2,4:08:30". The lists go in as written: "2,4"
    // and "4,2" differ.
    std::string t = TimeText(&m_Time);
    switch (m_Type) {
    case QLX_TRIGGER_PERIODIC:
        return Put(buffer, size, Format("P:%u:%u", m_TimeUnits, m_TimeValue));
    case QLX_TRIGGER_DAILY:
        return Put(buffer, size, "D:" + t);
    case QLX_TRIGGER_WEEKLY:
        return Put(buffer, size, std::string("W:") + m_WeekDays + ":" + t);
    case QLX_TRIGGER_MONTHLY:
        return Put(buffer, size, std::string("M:") + m_MonthDays + ":" + t);
    case QLX_TRIGGER_SINGLE:
        return Put(buffer, size, "S:" + DateText(&m_Date) + ":" + t);
    default:
        return Put(buffer, size, Format("X:%u", m_Type));
    }
}

int QLX_SyncTrigger::BuildDateString(char *buffer, std::uint32_t size) const
{
    return Put(buffer, size, DateText(&m_Date));
}

int QLX_SyncTrigger::BuildTimeString(char *buffer, std::uint32_t size) const
{
    return Put(buffer, size, TimeText(&m_Time));
}

int QLX_SyncTrigger::BuildStatusString(QLX_SyncTriggerList *, const tagQLX_DATE *date,
                                       const tagQLX_TIME *time, std::uint64_t absTime,
                                       char *buffer, std::uint32_t size) const
{
    if (!m_Enabled)
        return Put(buffer, size, "Disabled");
    if (!IsScheduleValid() || !date || !time || !DateValid(date))
        return Put(buffer, size, "Invalid");
    if (m_Type == QLX_TRIGGER_PERIODIC) {
        std::uint64_t period = static_cast<std::uint64_t>(m_TimeValue) *
                               (m_TimeUnits == QLX_TRIGGER_HOURS ? 60 : 1);
        // When not armed, or when the clock went back, the whole period is left, just as IsDue
        // would start it anew. Part minutes are dropped: 3.5 of 10 minutes passed shows 7 left.
        std::uint64_t passed = m_ArmTime && absTime >= m_ArmTime ? (absTime - m_ArmTime) / kTicksPerMinute : 0;
        std::uint64_t left = passed >= period ? 0 : period - passed;
        return Put(buffer, size, Format("Next: in %llu min", static_cast<unsigned long long>(left)));
    }
    std::int64_t today = DaysFromCivil(date->Year, date->Month, date->Day);
    std::uint64_t nowKey = MinuteKey(today, time->Hour, time->Minute);
    // The minute a day's run happens (after the skip where the clocks go
    // forward over its time, which may be the next day), when still ahead
    // or now and not fired (in the repeated hour after the clocks go back,
    // a minute ahead may have fired in the first pass).
    std::uint64_t key = 0;
    // Leaves its result in key, which next then prints, so next may be called only right after
    // pending has answered true.
    auto pending = [&](std::int64_t day) {
        key = LocalMinuteKey(day, &m_Time);
        return key >= nowKey && key > m_LastFiredMinute;
    };
    auto next = [&]() {
        tagQLX_DATE d{};
        tagQLX_TIME t{};
        FromMinuteKey(key, &d, &t);
        return Put(buffer, size, "Next: " + DateText(&d) + " " + TimeText(&t));
    };
    // A single run has expired once its minute is past or has fired. For the other types the days
    // are walked forward, so the first hit is the soonest run.
    if (m_Type == QLX_TRIGGER_SINGLE)
        return pending(DaysFromCivil(m_Date.Year, m_Date.Month, m_Date.Day)) ? next() : Put(buffer, size, "Expired");
    // From yesterday: its time may have been moved past midnight to now.
    for (std::int64_t day = today > 0 ? today - 1 : today; day < today + 366 * 4 + 1; ++day)
        if (IsScheduledOn(day) && pending(day))
            return next();
    return Put(buffer, size, "Invalid");
}

const char *QLX_SyncTrigger::GetWeekDay(std::uint32_t day)
{
    static const char *const names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    // The range check keeps 0 and values above 7 away from the table.
    return day >= 1 && day <= 7 ? names[day - 1] : "INV";
}

const char *QLX_SyncTrigger::GetTimeUnitName(std::uint32_t units)
{
    switch (units) {
    case QLX_TRIGGER_MINUTES:
        return "Minute";
    case QLX_TRIGGER_HOURS:
        return "Hour";
    default:
        return "INV";
    }
}

int QLX_SyncTrigger::Serialize(QLX_ConfigObj *obj) const
{
    if (!obj)
        return 0;
    std::uint16_t y = m_Date.Year, mo = m_Date.Month, d = m_Date.Day, h = m_Time.Hour,
                  mi = m_Time.Minute;
    // m_ArmTime is not written, so a waiting period does not outlast a reload. LastFiredMinute is,
    // so that a reload within the same minute does not run the trigger twice.
    QLX_FieldWriter w(obj, 1);
    w("Id", m_Id);
    w("Type", m_Type);
    w("Enabled", static_cast<std::int32_t>(m_Enabled));
    w("TimeUnits", m_TimeUnits);
    w("TimeValue", m_TimeValue);
    w("WeekDays", m_WeekDays);
    w("MonthDays", m_MonthDays);
    w("Year", y);
    w("Month", mo);
    w("Day", d);
    w("Hour", h);
    w("Minute", mi);
    w("LastFiredMinute", m_LastFiredMinute);
    return w.ok;
}

int QLX_SyncTrigger::Deserialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // Works on a copy and takes it over at the end, so a failed read leaves this trigger as it
    // was.
    QLX_SyncTrigger t(*this);
    std::int32_t enabled = t.m_Enabled;
    QLX_FieldReader r(obj, 0);
    r("Id", t.m_Id);
    r("Type", t.m_Type);
    r("Enabled", enabled);
    r("TimeUnits", t.m_TimeUnits);
    r("TimeValue", t.m_TimeValue);
    r("WeekDays", t.m_WeekDays);
    r("MonthDays", t.m_MonthDays);
    r("Year", t.m_Date.Year);
    r("Month", t.m_Date.Month);
    r("Day", t.m_Date.Day);
    r("Hour", t.m_Time.Hour);
    r("Minute", t.m_Time.Minute);
    r("LastFiredMinute", t.m_LastFiredMinute);
    // Of the schedule only the type is checked here. Bad times or day lists are loaded and then
    // held back by IsScheduleValid, which IsDue asks first.
    if (r.bad || t.m_Type > QLX_TRIGGER_SINGLE)
        return 0;
    t.m_Enabled = enabled ? 1 : 0;
    // A periodic trigger starts its period afresh at the first IsDue after loading.
    t.m_ArmTime = 0;
    CopyFrom(t);
    return 1;
}

const char *QLX_GetSyncTriggerTypeName(std::uint32_t type)
{
    // The names must stand in the order of the type numbers, which index them.
    static const char *const names[] = {"Periodic", "Daily", "Weekly", "Monthly", "Single"};
    return type <= QLX_TRIGGER_SINGLE ? names[type] : "INV";
}

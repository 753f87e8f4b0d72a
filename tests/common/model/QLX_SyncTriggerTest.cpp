/*
 * Runs trigger lists and single triggers on made-up moments instead of the system clock, so
 * schedules spanning days are checked at once. A test adds a trigger through Add, sets its
 * schedule on the returned pointer and steps time forward, either with Clock, which converts its
 * date and time straight to absolute time, or with RunOnLocalClock, which converts through the
 * time zone set by TestZone. The firing moments come back as text and are compared with an
 * expected list. A list remembers what has fired, so the order of checks matters and each table
 * row builds its own list.
 */
#include "common/base/QLX_ConfigObj.h"
#include "common/model/QLX_ParseTrigger.h"
#include "common/model/QLX_SyncTriggerList.h"
#include "common/base/QLX_Time.h"
#include "platform/TestZone.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A settable clock: the list is always asked with date, time and the
// absolute time of the same moment.
struct Clock {
    tagQLX_DATE date{2026, 12, 18, 0};
    // One minute before the 08:30 most tests use: with a check every 10 s, six checks fall before
    // the trigger's minute and the seventh hits 08:30:00 exactly.
    tagQLX_TIME time{8, 29, 0, 0};

    // Goes through absolute time so that minutes, days and months carry by themselves. A second is
    // 10000000 ticks; the 64-bit factor matters because a 32-bit product would overflow from 430
    // seconds on.
    void Advance(unsigned seconds)
    {
        std::uint64_t ticks = QLX_CalcAbsTime(&date, &time) + seconds * 10000000ull;
        QLX_AbsTimeToDateTime(ticks, &date, &time);
    }
    // Asking changes the list: a trigger that is due counts as fired afterwards, so a second Ask
    // in the same minute returns 0.
    int Ask(QLX_SyncTriggerList &list)
    {
        return list.IsReady(&date, &time, QLX_CalcAbsTime(&date, &time));
    }
    // Asks every 10 s for that many seconds; the moments it fired.
    std::vector<std::string> Run(QLX_SyncTriggerList &list, unsigned seconds)
    {
        std::vector<std::string> fired;
        // The check comes before the step, so the starting moment is checked and the end moment is
        // not: 40 minutes from 08:29:00 end with a check at 09:08:50. The clock stays where the
        // run ended, and the next Run goes on from there.
        for (unsigned s = 0; s < seconds; s += 10, Advance(10))
            if (Ask(list)) {
                char text[32];
                std::snprintf(text, sizeof text, "%02u/%02u %02u:%02u:%02u", date.Month, date.Day,
                              time.Hour, time.Minute, time.Second);
                fired.push_back(text);
            }
        return fired;
    }
};

// The trigger is already in the list when it is returned, so setters called on it later change the
// listed trigger. Without a time it keeps the one it was created with.
QLX_SyncTrigger *Add(QLX_SyncTriggerList &list, std::uint32_t type, const char *time = nullptr)
{
    QLX_SyncTrigger *t = nullptr;
    EXPECT_TRUE(list.AddTrigger(type, &t));
    if (time)
        t->SetTime(time);
    return t;
}

// Asks the list on the local clock `steps` times, `step` ticks apart from
// abs, until it has fired `most` times; the local moments it fired, as
// "YYYY/MM/DD HH:MM:SS".
std::vector<std::string> RunOnLocalClock(QLX_SyncTriggerList &list, std::uint64_t abs, int steps,
                                         std::uint64_t step, std::size_t most = 100)
{
    std::vector<std::string> fired;
    // Steps absolute time, not local time, so a local minute skipped by a zone change never comes
    // up and a repeated one comes up twice. With most set to 1 the loop ends right after the first
    // firing.
    for (int i = 0; i < steps && fired.size() < most; ++i, abs += step) {
        tagQLX_DATE d;
        tagQLX_TIME h;
        QLX_AbsTimeToLocalDateTime(abs, &d, &h);
        if (list.IsReady(&d, &h, abs)) {
            char text[48];
            std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", d.Year, d.Month, d.Day, h.Hour,
                          h.Minute, h.Second);
            fired.push_back(text);
        }
    }
    return fired;
}

TEST(SyncTrigger, DailyFiresOnceAtItsMinute)
{
    QLX_SyncTriggerList list;
    Add(list, QLX_TRIGGER_DAILY, "08:30");
    Clock clock;
    // Two days of checks: once a day, at the first check of 08:30, even
    // though the short run ends within that minute and checks go on.
    EXPECT_EQ(clock.Run(list, 2 * 86400),
              (std::vector<std::string>{"12/18 08:30:00", "12/19 08:30:00"}));
    list.Reset(); // a run ending does not make the minute due again
    // Puts the clock back inside the minute that fired on the 19th. The schedule matches again, so
    // only the remembered firing can keep the answer at false.
    clock.date = {2026, 12, 19, 0};
    clock.time = {8, 30, 40, 0};
    EXPECT_FALSE(clock.Ask(list));
}

TEST(SyncTrigger, PeriodicCountsFromArmingNotFromStart)
{
    QLX_SyncTriggerList list;
    QLX_SyncTrigger *t = Add(list, QLX_TRIGGER_PERIODIC);
    t->SetTimeValue(15);
    t->SetTimeUnits(QLX_TRIGGER_MINUTES);
    Clock clock;
    // The first check, at 08:29:00, arms the trigger without firing it. Fifteen minutes later
    // comes 08:44, then 08:59; the next one, 09:14, lies beyond the last check at 09:08:50.
    EXPECT_EQ(clock.Run(list, 40 * 60),
              (std::vector<std::string>{"12/18 08:44:00", "12/18 08:59:00"}));
    // Counts firings, not triggers: the list holds a single trigger that has fired twice.
    EXPECT_EQ(list.GetTriggerCount(), 2u);

    // Disabled: never; enabled again: the period starts anew.
    list.DisableAll();
    EXPECT_TRUE(clock.Run(list, 30 * 60).empty());
    list.EnableAll();
    // Enabled again at 09:39:00, the trigger is armed by that check and fires once, at 09:54:00,
    // before the last check at 09:54:50. Had the old period gone on, it would have been overdue
    // and fired at 09:39 as well, giving two.
    EXPECT_EQ(clock.Run(list, 16 * 60).size(), 1u);
}

TEST(SyncTrigger, WeeklyMonthlyAndSingle)
{
    struct Case {
        const char *what;
        std::uint32_t type;
        const char *days;
        const char *date;
        // Long enough to meet each expected day and short enough not to meet it twice: seven days
        // from Friday 08:29 end just before 08:30 on the next Friday, and fourteen days still take
        // in the 31st.
        unsigned daysToRun;
        std::vector<std::string> fired;
    } cases[] = {
        // 2026-12-18 is a Friday (6); Sunday 20th and Monday 21st.
        {"weekly", QLX_TRIGGER_WEEKLY, "1,2", nullptr, 7, {"12/20 08:30:00", "12/21 08:30:00"}},
        {"monthly", QLX_TRIGGER_MONTHLY, "19,31", nullptr, 14, {"12/19 08:30:00", "12/31 08:30:00"}},
        {"single", QLX_TRIGGER_SINGLE, nullptr, "2026/12/20", 5, {"12/20 08:30:00"}},
        {"single in the past", QLX_TRIGGER_SINGLE, nullptr, "2026/12/01", 3, {}},
        {"weekly without days", QLX_TRIGGER_WEEKLY, "", nullptr, 7, {}},
        {"weekly with day 8", QLX_TRIGGER_WEEKLY, "8", nullptr, 7, {}},
    };
    for (const Case &c : cases) {
        QLX_SyncTriggerList list;
        QLX_SyncTrigger *t = Add(list, c.type, "08:30");
        if (c.type == QLX_TRIGGER_WEEKLY)
            t->SetWeekDays(c.days);
        if (c.type == QLX_TRIGGER_MONTHLY)
            t->SetMonthDays(c.days);
        if (c.date)
            ASSERT_TRUE(t->SetDate(c.date));
        // A new clock for each row, since Run leaves its clock at the end of the run.
        Clock clock;
        EXPECT_EQ(clock.Run(list, c.daysToRun * 86400), c.fired) << c.what;
    }
}

// A time of day the clocks go forward over runs at the first minute after,
// on the day it belongs to, also when the change spans midnight: here from
// 23:30 on Sunday 2026-03-29 to 00:30 on Monday (02:30 UTC).
TEST(SyncTrigger, ATimeTheClocksGoForwardOverRunsAtTheMinuteAfter)
{
    struct Case {
        const char *what;
        std::uint32_t type;
        const char *days;
        const char *time;
        std::vector<std::string> fired;
    } cases[] = {
        {"daily before midnight", QLX_TRIGGER_DAILY, nullptr, "23:45", {"2026/03/30 00:30:00"}},
        {"daily after midnight", QLX_TRIGGER_DAILY, nullptr, "00:15", {"2026/03/30 00:30:00"}},
        {"daily at the minute after", QLX_TRIGGER_DAILY, nullptr, "00:30", {"2026/03/30 00:30:00"}},
        {"daily before the change", QLX_TRIGGER_DAILY, nullptr, "23:20", {"2026/03/29 23:20:00"}},
        {"weekly on Sunday", QLX_TRIGGER_WEEKLY, "1", "23:45", {"2026/03/30 00:30:00"}},
        {"weekly on Monday", QLX_TRIGGER_WEEKLY, "2", "23:45", {}},
        {"weekly on Monday after midnight", QLX_TRIGGER_WEEKLY, "2", "00:15", {"2026/03/30 00:30:00"}},
        {"weekly on Sunday after midnight", QLX_TRIGGER_WEEKLY, "1", "00:15", {}},
        {"monthly on the 29th", QLX_TRIGGER_MONTHLY, "29", "23:45", {"2026/03/30 00:30:00"}},
        {"single on the 29th", QLX_TRIGGER_SINGLE, nullptr, "23:45", {"2026/03/30 00:30:00"}},
    };
    // A POSIX zone rule: standard time is three hours behind UTC, and on the last Sunday of March
    // at 23:30 the clocks go one hour forward. That moment is 02:30 UTC, and the local clock then
    // reads 00:30 on Monday.
    TestZone zone("XST3XDT,M3.5.0/23:30,M10.5.0/1");
    for (const Case &c : cases) {
        QLX_SyncTriggerList list;
        QLX_SyncTrigger *t = Add(list, c.type, c.time);
        // Both day lists are filled from the same column whatever the type, because the weekly and
        // monthly rows each read only their own. Rows without days get an empty text.
        t->SetWeekDays(c.days ? c.days : "");
        t->SetMonthDays(c.days ? c.days : "");
        ASSERT_TRUE(t->SetDate("2026/03/29"));
        // Every 10 s for two hours from 23:00 on the 29th (02:00 UTC on the 30th).
        tagQLX_DATE start{2026, 3, 30, 0};
        tagQLX_TIME at{2, 0, 0, 0};
        // 720 checks of 10 s: the local clock reads 23:00:00 to 23:29:50, jumps to 00:30:00 and
        // ends at 01:59:50. Monday's own 23:45 is never reached, so the weekly Monday row stays
        // empty; the skipped 23:45 belongs to Sunday.
        EXPECT_EQ(RunOnLocalClock(list, QLX_CalcAbsTime(&start, &at), 720, 100000000), c.fired) << c.what;
    }
}

// The status text names the minute the next run happens, also on the night
// the clocks go forward over the trigger's time, and the trigger, checked
// each minute from then on, first runs at that minute. Berlin goes forward
// from 02:00 to 03:00 on Sunday 2026-03-29 and back from 03:00 to 02:00 on
// 10-25; the other zone from 23:30 on Sunday 03-29 to 00:30 on Monday.
TEST(SyncTrigger, NextRunTextNamesTheMinuteTheRunHappens)
{
    // The March rule names no hour, which in POSIX means 02:00; the October one gives 03:00,
    // counted in summer time.
    const char *berlin = "CET-1CEST,M3.5.0,M10.5.0/3";
    const char *midnight = "XST3XDT,M3.5.0/23:30,M10.5.0/1";
    struct Row {
        const char *zone;
        std::uint32_t type;
        const char *days;
        const char *time;
        // The local moment the status is asked for, which is also the first check of the run that
        // follows.
        tagQLX_DATE date;
        tagQLX_TIME now;
        const char *next;
    } rows[] = {
        {berlin, QLX_TRIGGER_DAILY, nullptr, "02:30", {2026, 3, 28, 0}, {12, 0, 0, 0}, "Next: 2026/03/29 03:00"},
        {berlin, QLX_TRIGGER_WEEKLY, "1", "02:30", {2026, 3, 28, 0}, {12, 0, 0, 0}, "Next: 2026/03/29 03:00"},
        {berlin, QLX_TRIGGER_MONTHLY, "29", "02:30", {2026, 3, 28, 0}, {12, 0, 0, 0}, "Next: 2026/03/29 03:00"},
        {berlin, QLX_TRIGGER_SINGLE, nullptr, "02:30", {2026, 3, 28, 0}, {12, 0, 0, 0}, "Next: 2026/03/29 03:00"},
        {berlin, QLX_TRIGGER_DAILY, nullptr, "02:00", {2026, 3, 29, 0}, {1, 59, 0, 0}, "Next: 2026/03/29 03:00"},
        {berlin, QLX_TRIGGER_DAILY, nullptr, "02:59", {2026, 3, 29, 0}, {3, 0, 0, 0}, "Next: 2026/03/29 03:00"},
        {berlin, QLX_TRIGGER_DAILY, nullptr, "03:00", {2026, 3, 28, 0}, {12, 0, 0, 0}, "Next: 2026/03/29 03:00"},
        {berlin, QLX_TRIGGER_WEEKLY, "2", "02:30", {2026, 3, 28, 0}, {12, 0, 0, 0}, "Next: 2026/03/30 02:30"},
        {berlin, QLX_TRIGGER_DAILY, nullptr, "02:30", {2026, 3, 27, 0}, {12, 0, 0, 0}, "Next: 2026/03/28 02:30"},
        {berlin, QLX_TRIGGER_DAILY, nullptr, "02:30", {2026, 3, 29, 0}, {12, 0, 0, 0}, "Next: 2026/03/30 02:30"},
        {berlin, QLX_TRIGGER_DAILY, nullptr, "02:30", {2026, 10, 24, 0}, {12, 0, 0, 0}, "Next: 2026/10/25 02:30"},
        {midnight, QLX_TRIGGER_DAILY, nullptr, "23:45", {2026, 3, 29, 0}, {12, 0, 0, 0}, "Next: 2026/03/30 00:30"},
        {midnight, QLX_TRIGGER_WEEKLY, "1", "23:45", {2026, 3, 29, 0}, {23, 0, 0, 0}, "Next: 2026/03/30 00:30"},
        {midnight, QLX_TRIGGER_DAILY, nullptr, "23:45", {2026, 3, 30, 0}, {0, 30, 0, 0}, "Next: 2026/03/30 00:30"},
        {midnight, QLX_TRIGGER_DAILY, nullptr, "00:15", {2026, 3, 29, 0}, {12, 0, 0, 0}, "Next: 2026/03/30 00:30"},
    };
    TestZone zone;
    for (const Row &r : rows) {
        // The zone has to be set before the conversions below, as they and the trigger's search
        // for its next run depend on it.
        zone.Set(r.zone);
        std::string row = std::string(r.time) + " from " + std::to_string(r.date.Month) + "/" +
                          std::to_string(r.date.Day) + " " + std::to_string(r.now.Hour) + ":" +
                          std::to_string(r.now.Minute) + " in " + r.zone;
        QLX_SyncTriggerList list;
        QLX_SyncTrigger *t = Add(list, r.type, r.time);
        t->SetWeekDays(r.days ? r.days : "");
        t->SetMonthDays(r.days ? r.days : "");
        ASSERT_TRUE(t->SetDate("2026/03/29"));
        std::uint64_t abs = 0;
        // The row's moment is local time, while the checks advance in absolute time, so it is
        // converted once here and both start from the same instant.
        ASSERT_TRUE(QLX_LocalToAbsTime(&r.date, &r.now, &abs)) << row;
        char text[256];
        // Asked before any check, so no firing is remembered yet and the text rests on the
        // schedule alone. That is why a trigger asked at 03:00 for a skipped 02:59 still names
        // 03:00 of the same day.
        ASSERT_TRUE(t->BuildStatusString(&list, &r.date, &r.now, abs, text, sizeof text));
        EXPECT_STREQ(text, r.next) << row;
        // A check each minute for three days: the first run.
        std::vector<std::string> ran = RunOnLocalClock(list, abs, 3 * 1440, 600000000ull, 1);
        ASSERT_EQ(ran.size(), 1u) << row;
        // The first 16 characters are the date, hour and minute: "2026/03/29 03:00:00" becomes
        // "2026/03/29 03:00", the form the status text uses.
        EXPECT_EQ("Next: " + ran[0].substr(0, 16), r.next) << row;
    }
}

// On the night the clocks go back, a trigger that ran in the first pass of
// its hour does not run in the second, and its status names the next day.
TEST(SyncTrigger, NextRunTextAfterTheRepeatedHourRanOnce)
{
    TestZone zone;
    zone.Set("CET-1CEST,M3.5.0,M10.5.0/3");
    QLX_SyncTriggerList list;
    QLX_SyncTrigger *t = Add(list, QLX_TRIGGER_DAILY, "02:30");
    ASSERT_NE(t, nullptr);
    tagQLX_DATE day{2026, 10, 25, 0};
    tagQLX_TIME one{1, 0, 0, 0};
    std::uint64_t abs = 0;
    // 01:00 comes once that night, before the repeated hour, so the conversion has a single
    // answer.
    ASSERT_TRUE(QLX_LocalToAbsTime(&day, &one, &abs));
    const std::uint64_t minute = 600000000ull;
    // From 01:00 through the first 02:40: one run, at the first 02:30.
    ASSERT_EQ(RunOnLocalClock(list, abs, 101, minute), std::vector<std::string>{"2026/10/25 02:30:00"});
    // The second 02:10, an hour of real time later.
    const std::uint64_t second = abs + 130 * minute;
    tagQLX_DATE d;
    tagQLX_TIME h;
    QLX_AbsTimeToLocalDateTime(second, &d, &h);
    // Makes sure the zone change really took place in the conversion; without it the clock would
    // read 03:10 and the checks below would prove nothing.
    ASSERT_EQ(h.Hour * 60 + h.Minute, 2 * 60 + 10);
    char text[256];
    ASSERT_TRUE(t->BuildStatusString(&list, &d, &h, second, text, sizeof text));
    // 02:30 is still ahead on the local clock at this point, so naming the 26th requires the
    // trigger to remember its run in the first pass.
    EXPECT_STREQ(text, "Next: 2026/10/26 02:30");
    // Sixty checks from the second 02:10 to 03:09 take in the second 02:30, where the trigger must
    // stay quiet.
    EXPECT_TRUE(RunOnLocalClock(list, second, 60, minute).empty());
}

// The latest minute of a trigger between two checks, neither check's minute
// included; none when the clock went back or the trigger fired already.
TEST(SyncTrigger, MissedMinuteBetweenTwoChecks)
{
    struct Case {
        const char *what;
        std::uint32_t type;
        const char *days;      // week or month days
        const char *since;     // last check "YYYY/MM/DD HH:MM"
        const char *now;       // this check
        const char *missed;    // "" for none
    } cases[] = {
        // 2026-12-18 is a Friday (6).
        {"daily, one minute unchecked", QLX_TRIGGER_DAILY, nullptr, "2026/12/18 08:29", "2026/12/18 08:31",
         "2026/12/18 08:30"},
        {"daily, checked in the next minute", QLX_TRIGGER_DAILY, nullptr, "2026/12/18 08:29", "2026/12/18 08:30", ""},
        {"daily, its minute was the last check's", QLX_TRIGGER_DAILY, nullptr, "2026/12/18 08:30",
         "2026/12/18 09:00", ""},
        {"daily, three days suspended", QLX_TRIGGER_DAILY, nullptr, "2026/12/18 09:00", "2026/12/21 08:00",
         "2026/12/20 08:30"},
        {"daily, clock went back", QLX_TRIGGER_DAILY, nullptr, "2026/12/18 09:00", "2026/12/18 08:00", ""},
        {"weekly, Sunday only", QLX_TRIGGER_WEEKLY, "1", "2026/12/18 09:00", "2026/12/24 09:00", "2026/12/20 08:30"},
        {"weekly, not that day", QLX_TRIGGER_WEEKLY, "1", "2026/12/18 08:00", "2026/12/18 09:00", ""},
        {"monthly, past midnight", QLX_TRIGGER_MONTHLY, "31", "2026/12/31 08:00", "2027/01/01 10:00",
         "2026/12/31 08:30"},
        {"single, its day", QLX_TRIGGER_SINGLE, nullptr, "2026/12/20 08:00", "2026/12/20 09:00", "2026/12/20 08:30"},
        {"single, another day", QLX_TRIGGER_SINGLE, nullptr, "2026/12/21 08:00", "2026/12/21 09:00", ""},
    };
    // The lambda returns nothing because ASSERT_EQ leaves the enclosing function with a bare
    // return. A bad text therefore ends only the lambda, not the test, and the zeroed outputs keep
    // the values defined.
    auto parse = [](const char *text, tagQLX_DATE *d, tagQLX_TIME *t) {
        *d = {};
        *t = {};
        unsigned y, mo, da, h, mi;
        ASSERT_EQ(std::sscanf(text, "%u/%u/%u %u:%u", &y, &mo, &da, &h, &mi), 5);
        *d = {(std::uint16_t)y, (std::uint16_t)mo, (std::uint16_t)da, 0};
        *t = {(std::uint16_t)h, (std::uint16_t)mi, 0, 0};
    };
    for (const Case &c : cases) {
        QLX_SyncTriggerList list;
        QLX_SyncTrigger *t = Add(list, c.type, "08:30");
        if (c.type == QLX_TRIGGER_WEEKLY)
            t->SetWeekDays(c.days);
        if (c.type == QLX_TRIGGER_MONTHLY)
            t->SetMonthDays(c.days);
        // Given to each type, but only the single rows depend on it: one looks at the 20th itself,
        // the other at the 21st and so misses nothing.
        ASSERT_TRUE(t->SetDate("2026/12/20"));
        tagQLX_DATE sd, nd, md{};
        tagQLX_TIME st, nt, mt{};
        parse(c.since, &sd, &st);
        parse(c.now, &nd, &nt);
        char got[32] = "";
        // When nothing was missed, got stays empty and matches the "" of the table. With three
        // days suspended, the 08:30 of the 19th and of the 20th both lie between the checks, and
        // the later one is reported.
        if (t->GetMissedTime(&sd, &st, &nd, &nt, &md, &mt))
            std::snprintf(got, sizeof got, "%04u/%02u/%02u %02u:%02u", md.Year, md.Month, md.Day, mt.Hour, mt.Minute);
        EXPECT_STREQ(got, c.missed) << c.what;
    }

    // Periodic, disabled and fired triggers miss nothing.
    QLX_SyncTriggerList list;
    QLX_SyncTrigger *periodic = Add(list, QLX_TRIGGER_PERIODIC);
    periodic->SetTimeValue(1);
    QLX_SyncTrigger *off = Add(list, QLX_TRIGGER_DAILY, "08:30");
    off->SetEnabled(0);
    QLX_SyncTrigger *fired = Add(list, QLX_TRIGGER_DAILY, "08:30");
    tagQLX_DATE d{2026, 12, 18, 0}, md;
    tagQLX_TIME at{8, 30, 0, 0}, since{8, 0, 0, 0}, now{9, 0, 0, 0}, mt;
    // IsDue records the firing as well as reporting it. The trigger has thus run at 08:30, inside
    // the window from 08:00 to 09:00 used next, and has nothing left to miss.
    ASSERT_TRUE(fired->IsDue(&d, &at, QLX_CalcAbsTime(&d, &at)));
    for (QLX_SyncTrigger *t : {periodic, off, fired})
        EXPECT_FALSE(t->GetMissedTime(&d, &since, &d, &now, &md, &mt)) << t->GetId();
}

TEST(SyncTrigger, OutOfRangeValuesAreNeverDue)
{
    // Passed as a structure, so the values reach the trigger without going through the text
    // parser, which would reject 25:99.
    tagQLX_TIME bad{25, 99, 0, 0};
    QLX_SyncTriggerList list;
    Add(list, QLX_TRIGGER_DAILY)->SetTime(&bad);
    QLX_SyncTrigger *p = Add(list, QLX_TRIGGER_PERIODIC);
    // A period of zero has no next moment: the trigger must not fire at every check, and its
    // status reads "Invalid" instead of naming a run.
    p->SetTimeValue(0);
    Clock clock;
    EXPECT_TRUE(clock.Run(list, 2 * 86400).empty());
    char status[256];
    ASSERT_TRUE(p->BuildStatusString(&list, &clock.date, &clock.time, 0, status, sizeof status));
    EXPECT_STREQ(status, "Invalid");
}

TEST(SyncTrigger, ParsersCheckShapeAndRange)
{
    struct Row {
        const char *text;
        int ok;
    };
    for (const Row &r : {Row{"08:30", 1}, Row{"00:00", 1}, Row{"23:59", 1}, Row{"8:30", 0}, Row{"08-30", 0},
                         Row{"24:00", 0}, Row{"25:99", 0}, Row{"12:60", 0}, Row{"", 0}, Row{"08:3a", 0}}) {
        // Recognisable starting values: after a rejected text the hour must still be 1, so a
        // caller keeps its old time when parsing fails.
        tagQLX_TIME t{1, 2, 3, 4};
        EXPECT_EQ(QLX_ParseTriggerTime(r.text, &t), r.ok) << r.text;
        if (!r.ok)
            EXPECT_EQ(t.Hour, 1) << r.text;
    }
    // Besides shape and range, the day must exist in its month. February 29 passes in 2028 and
    // 2000 but not in 2027 or 2100, as full centuries are leap years only when divisible by 400.
    for (const Row &r : {Row{"2014/05/01", 1}, Row{"2014/5/1", 0}, Row{"2014/13/01", 0}, Row{"2014/00/10", 0},
                         Row{"2014/12/32", 0}, Row{"2014-05-01", 0}, Row{"2014/05/0x", 0},
                         Row{"2027/02/30", 0}, Row{"2027/04/31", 0}, Row{"2027/02/29", 0}, Row{"2028/02/29", 1},
                         Row{"2100/02/29", 0}, Row{"2000/02/29", 1}, Row{"2027/12/31", 1}, Row{"0000/01/01", 0}}) {
        tagQLX_DATE d{};
        EXPECT_EQ(QLX_ParseTriggerDate(r.text, &d), r.ok) << r.text;
    }
    EXPECT_EQ(QLX_ParseTriggerDate(nullptr, nullptr), 0);
    tagQLX_TIME t{};
    // Hour and minute differ here, so swapped fields would show.
    ASSERT_TRUE(QLX_ParseTriggerTime("07:05", &t));
    EXPECT_EQ(t.Hour, 7);
    EXPECT_EQ(t.Minute, 5);
}

TEST(SyncTrigger, TextsSignaturesAndLookups)
{
    QLX_SyncTriggerList list;
    QLX_SyncTrigger *weekly = Add(list, QLX_TRIGGER_WEEKLY, "08:30");
    // Saturday before Sunday on purpose: the description names the days in the order given, not
    // sorted by number.
    weekly->SetWeekDays("7,1");
    QLX_SyncTrigger *periodic = Add(list, QLX_TRIGGER_PERIODIC);
    // A count of one also covers the singular, "Every 1 Hour".
    periodic->SetTimeValue(1);
    periodic->SetTimeUnits(QLX_TRIGGER_HOURS);

    char text[256];
    struct Row {
        QLX_SyncTrigger *t;
        const char *description;
    } rows[] = {{weekly, "Weekly on Saturday, Sunday at 08:30"}, {periodic, "Every 1 Hour"}};
    for (const Row &r : rows) {
        ASSERT_TRUE(r.t->BuildDescription(text, sizeof text));
        EXPECT_STREQ(text, r.description);
    }

    // Same schedule, same signature; the id and the enabled flag do not count.
    QLX_SyncTrigger twin(*weekly);
    twin.SetId(99);
    twin.SetEnabled(0);
    char a[256], b[256];
    ASSERT_TRUE(weekly->BuildSignature(a, sizeof a));
    ASSERT_TRUE(twin.BuildSignature(b, sizeof b));
    EXPECT_STREQ(a, b);
    QLX_SyncTrigger *found = nullptr;
    // A signature works as a lookup key and yields the list's own trigger, not a copy, which is
    // why the pointers can be compared.
    ASSERT_TRUE(list.GetTrigger(a, &found));
    EXPECT_EQ(found, weekly);
    EXPECT_FALSE(list.IsTriggerExists("D:09:00"));

    tagQLX_DATE friday{2026, 12, 18, 0};
    tagQLX_TIME nine{9, 0, 0, 0};
    // Friday at 09:00 is past that day's 08:30 and Friday is not among the days, so the next run
    // is Saturday the 19th.
    ASSERT_TRUE(weekly->BuildStatusString(&list, &friday, &nine, 0, text, sizeof text));
    EXPECT_STREQ(text, "Next: 2026/12/19 08:30");
    ASSERT_TRUE(list.BuildStatusString(text, sizeof text));
    EXPECT_STREQ(text, "Scheduled (2)");

    // Weekdays run from 1 for Sunday to 7 for Saturday; the values just outside give "INV" rather
    // than a null pointer.
    EXPECT_STREQ(QLX_SyncTrigger::GetWeekDay(0), "INV");
    EXPECT_STREQ(QLX_SyncTrigger::GetWeekDay(8), "INV");
    EXPECT_STREQ(QLX_SyncTrigger::GetTimeUnitName(2), "INV");
    EXPECT_STREQ(QLX_GetSyncTriggerTypeName(4), "Single");
    EXPECT_STREQ(QLX_GetSyncTriggerTypeName(5), "INV");

    EXPECT_FALSE(list.DeleteTrigger(42));
    // The id is read before the deletion, and neither weekly nor found, which point to the same
    // trigger, is used after it. The periodic trigger is the one left to be counted.
    ASSERT_TRUE(list.DeleteTrigger(weekly->GetId()));
    EXPECT_EQ(list.GetEnabledTriggerCount(), 1u);
}

TEST(SyncTrigger, FiredStateSurvivesAnEditOfTheSameSchedule)
{
    QLX_SyncTriggerList list;
    Add(list, QLX_TRIGGER_DAILY, "08:30");
    Clock clock;
    clock.time = {8, 30, 0, 0};
    ASSERT_TRUE(clock.Ask(list));
    // A client stores the command it fetched before the firing.
    QLX_SyncTriggerList fetched;
    QLX_SyncTrigger copy;
    copy.SetId(1);
    copy.SetType(QLX_TRIGGER_DAILY);
    copy.SetTime("08:30");
    ASSERT_TRUE(fetched.AddTriggerCopy(&copy));
    QLX_ConfigObj obj("Triggers");
    ASSERT_TRUE(fetched.Serialize(&obj));
    // Loading brings in a trigger that has never fired, with the same schedule as the listed one.
    // The list has to carry the remembered firing over to it.
    ASSERT_TRUE(list.Deserialize(&obj));
    // Moves on to 08:30:20, still in the minute that fired. A list that lost its state on loading
    // would fire here a second time.
    clock.Advance(20);
    EXPECT_FALSE(clock.Ask(list));
}

} // namespace

/*
 * Checks the conversion between dates and ticks, the replaceable clock, and the texts made from
 * dates, sizes and durations. Ticks are 100-nanosecond steps counted from 1601-01-01, so 10000 of
 * them make a millisecond. The clock hook and offset stay in force until they are reset, which the
 * clock test does before it ends.
 */
#include "common/base/QLX_Time.h"

#include <gtest/gtest.h>

#include "platform/PlatTime.h"

namespace {

// 2026-03-01 12:34:56.789 UTC in ticks.
constexpr std::uint64_t kNoonTicks = 1772368496789ULL * 10000 + 116444736000000000ULL;

std::uint64_t FixedClock()
{
    return kNoonTicks;
}

// Takes each row to ticks, back to a date and time, and to ticks again, so that an error in either
// direction shows. The rows include the zero point, the Unix epoch and the last millisecond of a
// leap day.
TEST(QLX_Time, AbsoluteTimeOfDatesAndBack)
{
    struct Row {
        tagQLX_DATE Date;
        tagQLX_TIME Time;
        std::uint64_t Ticks;
    } rows[] = {
        {{1601, 1, 1, 0}, {0, 0, 0, 0}, 0},
        {{1970, 1, 1, 0}, {0, 0, 0, 0}, 116444736000000000ULL},
        {{2026, 3, 1, 0}, {12, 34, 56, 789}, kNoonTicks},
        {{2024, 2, 29, 0}, {23, 59, 59, 999}, 133537247999990000ULL},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Ticks);
        EXPECT_EQ(QLX_CalcAbsTime(&r.Date, &r.Time), r.Ticks);
        tagQLX_DATE d;
        tagQLX_TIME t;
        QLX_AbsTimeToDateTime(r.Ticks, &d, &t);
        EXPECT_EQ(QLX_CalcAbsTime(&d, &t), r.Ticks);
        EXPECT_EQ(d.Day, r.Date.Day);
    }
    tagQLX_DATE early{1600, 12, 31, 0};
    tagQLX_TIME zero{0, 0, 0, 0};
    // A date before the zero point gives 0, the same value as 1601-01-01 itself.
    EXPECT_EQ(QLX_CalcAbsTime(&early, &zero), 0u);
    // Later records give larger values.
    tagQLX_DATE a{2026, 1, 31, 0}, b{2026, 2, 1, 0};
    tagQLX_TIME late{23, 59, 0, 0};
    EXPECT_LT(QLX_CalcAbsTime(&a, &late), QLX_CalcAbsTime(&b, &zero));
}

TEST(QLX_Time, TestClockSetsNowForEveryReader)
{
    PlatSetClockHook(&FixedClock);
    EXPECT_EQ(QLX_GetAbsTime(), kNoonTicks);
    // 3600 seconds of 10000000 ticks each; the offset is added to what the hook returns.
    PlatSetClockOffset(36000000000LL);  // one hour later
    EXPECT_EQ(QLX_GetAbsTime(), kNoonTicks + 36000000000ULL);
    tagQLX_DATE d;
    QLX_GetCurrentDate(&d);
    // No time zone can shift 1 March out of 2026, so this holds for a local as well as a UTC date.
    EXPECT_EQ(d.Year, 2026);
    tagQLX_DATE utc;
    tagQLX_TIME utcTime;
    QLX_AbsTimeToDateTime(QLX_GetAbsTime(), &utc, &utcTime);
    EXPECT_EQ(utc.DayOfWeek, 0);  // a Sunday
    EXPECT_EQ(utcTime.Hour, 13);
    PlatSetClockOffset(0);
    PlatSetClockHook(nullptr);
    // With the hook gone the real clock answers, and the machine's date is expected to be past
    // kNoonTicks.
    EXPECT_GT(QLX_GetAbsTime(), kNoonTicks);
}

TEST(QLX_Time, TextsOfDatesSizesAndDurations)
{
    char text[64];
    tagQLX_DATE d{2026, 3, 1, 0};
    tagQLX_TIME t{7, 5, 9, 0};
    EXPECT_STREQ(QLX_GetDateString(&d, text, sizeof text, "-"), "2026-03-01");
    EXPECT_STREQ(QLX_GetDateString(&d, text, sizeof text, nullptr), "2026/03/01");
    EXPECT_STREQ(QLX_GetTimeString(&t, text, sizeof text, ":"), "07:05:09");
    // Six bytes leave room for five characters and the terminator.
    EXPECT_STREQ(QLX_GetTimeString(&t, text, 6, ":"), "07:05");  // bounded

    // Units step by 1024; plain bytes are shown whole, larger units with two decimals. The largest
    // value is one byte short of 16 EB and rounds up to it.
    struct Size {
        std::uint64_t Bytes;
        const char *Text;
    } sizes[] = {{0, "0 Bytes"},           {1023, "1023 Bytes"},          {1024, "1.00 KB"},
                 {1536, "1.50 KB"},        {5u << 20, "5.00 MB"},         {3ULL << 40, "3.00 TB"},
                 {~0ULL, "16.00 EB"}};
    for (const auto &s : sizes)
        EXPECT_STREQ(QLX_FormatSize(s.Bytes, text, sizeof text), s.Text);

    // 61001 ms is one minute, one second and one millisecond. The day part appears from 86400000
    // ms on.
    struct Dur {
        std::uint64_t Ms;
        const char *Text;
    } durs[] = {{0, "00:00:00.000"}, {61001, "00:01:01.001"}, {86400000, "1 day, 00:00:00.000"},
                {3 * 86400000ULL + 3600000, "3 days, 01:00:00.000"}};
    for (const auto &dd : durs)
        EXPECT_STREQ(QLX_FormatTime(dd.Ms, text, sizeof text), dd.Text);
}

} // namespace

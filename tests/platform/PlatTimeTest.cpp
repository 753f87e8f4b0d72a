#include "platform/PlatTime.h"
#include "platform/TestZone.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A zone changed while the process runs is the zone of the next reading, as
// it is for the system's other programs (a server runs for months).
TEST(PlatTime, LocalTimeFollowsAChangedZone)
{
    // 2026-03-01 12:00:00 UTC.
    const std::uint64_t noon = PlatUnixNsToTicks(1772366400LL * 1000000000);
    TestZone zone;
    PlatBrokenTime t;
    zone.Set("UTC0");
    PlatTicksToLocal(noon, &t);
    EXPECT_EQ(t.Hour, 12);
    zone.Set("JST-9");
    PlatTicksToLocal(noon, &t);
    EXPECT_EQ(t.Hour, 21);
    EXPECT_EQ(t.Day, 1);
    zone.Set("EST5");
    PlatTicksToLocal(noon, &t);
    EXPECT_EQ(t.Hour, 7);
}

// A local time to its moment where the clocks change (Berlin, 2026: forward
// at 01:00 UTC on 03-29 from 02:00 to 03:00, back at 01:00 UTC on 10-25 from
// 03:00 to 02:00; Lord Howe forward half an hour at 02:00 on 10-04).
TEST(PlatTime, LocalTimeToItsMomentAcrossAChangeOfTheClocks)
{
    struct Row {
        const char *Zone;
        int Month, Day, Hour, Minute;
        int Shown;
        int UtcDay, UtcHour, UtcMinute;  // the moment, or where a skip ends
    } rows[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 3, 29, 1, 59, 1, 29, 0, 59},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 3, 29, 2, 0, 0, 29, 1, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 3, 29, 2, 30, 0, 29, 1, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 3, 29, 2, 59, 0, 29, 1, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 3, 29, 3, 0, 1, 29, 1, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 10, 25, 2, 30, 1, 25, 0, 30},  // the earlier of two
        {"CET-1CEST,M3.5.0,M10.5.0/3", 10, 25, 3, 0, 1, 25, 2, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 3, 28, 2, 30, 1, 28, 1, 30},
        {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", 10, 4, 2, 15, 0, 3, 15, 30},
        {"UTC0", 3, 29, 2, 30, 1, 29, 2, 30},
    };
    TestZone zone;
    for (const Row &r : rows) {
        zone.Set(r.Zone);
        PlatBrokenTime local;
        local.Year = 2026;
        local.Month = r.Month;
        local.Day = r.Day;
        local.Hour = r.Hour;
        local.Minute = r.Minute;
        std::string row = std::string(r.Zone) + " " + std::to_string(r.Month) + "/" + std::to_string(r.Day) + " " +
                          std::to_string(r.Hour) + ":" + std::to_string(r.Minute);
        std::uint64_t ticks = 1;
        EXPECT_EQ(PlatLocalToTicks(local, &ticks), r.Shown) << row;
        PlatBrokenTime utc;
        PlatTicksToUtc(ticks, &utc);
        EXPECT_EQ(utc.Day * 10000 + utc.Hour * 100 + utc.Minute, r.UtcDay * 10000 + r.UtcHour * 100 + r.UtcMinute)
            << row;
    }
}

} // namespace

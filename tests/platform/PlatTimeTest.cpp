#include "platform/PlatTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Sets TZ for one test and puts the old value back.
class ZoneScope {
public:
    ZoneScope()
    {
        const char *old = std::getenv("TZ");
        m_Had = old != nullptr;
        if (old)
            m_Old = old;
    }
    ~ZoneScope()
    {
        if (m_Had)
            setenv("TZ", m_Old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void Set(const char *zone) { setenv("TZ", zone, 1); }

private:
    bool m_Had = false;
    std::string m_Old;
};

// A zone changed while the process runs is the zone of the next reading, as
// it is for the system's other programs (a server runs for months).
TEST(PlatTime, LocalTimeFollowsAChangedZone)
{
    // 2026-03-01 12:00:00 UTC.
    const std::uint64_t noon = PlatUnixNsToTicks(1772366400LL * 1000000000);
    ZoneScope zone;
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

} // namespace

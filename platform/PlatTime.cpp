#include "platform/PlatTime.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

std::atomic<PlatClockFn> g_Hook{nullptr};
std::atomic<std::int64_t> g_Offset{0};

std::uint64_t RealTicks()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return PlatUnixNsToTicks(std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec);
}

void FromTm(const struct tm &tm, std::uint64_t ticks, PlatBrokenTime *out)
{
    out->Year = tm.tm_year + 1900;
    out->Month = tm.tm_mon + 1;
    out->Day = tm.tm_mday;
    out->WeekDay = tm.tm_wday;
    out->Hour = tm.tm_hour;
    out->Minute = tm.tm_min;
    out->Second = tm.tm_sec;
    out->Millisecond = static_cast<int>((ticks / 10000) % 1000);
}

// Seconds east of UTC of the local clock at t.
long LocalOffset(time_t t)
{
    struct tm tm {};
    ::localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

// Seconds since 1601 -> time_t, floor division of the tick count.
time_t TicksToTimeT(std::uint64_t ticks)
{
    return static_cast<time_t>(static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL);
}

} // namespace

std::uint64_t PlatNowTicks()
{
    PlatClockFn fn = g_Hook.load(std::memory_order_acquire);
    std::uint64_t t = fn ? fn() : RealTicks();
    return t + static_cast<std::uint64_t>(g_Offset.load(std::memory_order_acquire));
}

std::int64_t PlatNowUnixNs()
{
    return PlatTicksToUnixNs(PlatNowTicks());
}

void PlatSetClockHook(PlatClockFn fn)
{
    g_Hook.store(fn, std::memory_order_release);
}

void PlatSetClockOffset(std::int64_t ticks)
{
    g_Offset.store(ticks, std::memory_order_release);
}

std::uint64_t PlatUnixNsToTicks(std::int64_t ns)
{
    std::int64_t t = ns / 100 + static_cast<std::int64_t>(PLAT_TICKS_1601_TO_1970);
    return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

std::int64_t PlatTicksToUnixNs(std::uint64_t ticks)
{
    return (static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(PLAT_TICKS_1601_TO_1970)) * 100;
}

std::uint64_t PlatMonotonicNs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000 + std::uint64_t(ts.tv_nsec);
}

std::uint64_t PlatMonotonicMs()
{
    return PlatMonotonicNs() / 1000000;
}

void PlatSleepMs(std::uint32_t ms)
{
    struct timespec req;
    req.tv_sec = ms / 1000;
    req.tv_nsec = long(ms % 1000) * 1000000;
    while (::nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

void PlatTicksToUtc(std::uint64_t ticks, PlatBrokenTime *out)
{
    time_t t = TicksToTimeT(ticks);
    struct tm tm {};
    ::gmtime_r(&t, &tm);
    FromTm(tm, ticks, out);
}

void PlatTicksToLocal(std::uint64_t ticks, PlatBrokenTime *out)
{
    time_t t = TicksToTimeT(ticks);
    struct tm tm {};
    // localtime_r reads the zone only once per process; tzset takes up a
    // zone changed since (a new /etc/localtime or TZ), so triggers and
    // run times follow the machine's clock as its other programs show it.
    ::tzset();
    ::localtime_r(&t, &tm);
    FromTm(tm, ticks, out);
}

std::uint64_t PlatUtcToTicks(const PlatBrokenTime &b)
{
    struct tm tm {};
    tm.tm_year = b.Year - 1900;
    tm.tm_mon = b.Month - 1;
    tm.tm_mday = b.Day;
    tm.tm_hour = b.Hour;
    tm.tm_min = b.Minute;
    tm.tm_sec = b.Second;
    time_t t = ::timegm(&tm);
    std::int64_t secs1601 = static_cast<std::int64_t>(t) + 11644473600LL;
    if (secs1601 < 0)
        return 0;
    return static_cast<std::uint64_t>(secs1601) * 10000000 + std::uint64_t(b.Millisecond) * 10000;
}

int PlatLocalToTicks(const PlatBrokenTime &local, std::uint64_t *ticks)
{
    PlatBrokenTime wall = local;
    wall.Millisecond = 0;
    std::uint64_t asUtc = PlatUtcToTicks(wall);
    *ticks = 0;
    if (!asUtc)
        return 0;
    const time_t shown = TicksToTimeT(asUtc);
    const std::uint64_t ms = std::uint64_t(local.Millisecond) * 10000;
    auto toTicks = [](time_t t) {
        std::int64_t secs1601 = std::int64_t(t) + 11644473600LL;
        return secs1601 < 0 ? 0 : std::uint64_t(secs1601) * 10000000;
    };
    ::tzset();
    // The offsets a day either side: the clocks change at most once in
    // between, so the time is shown under one of them or skipped.
    const long before = LocalOffset(shown - 86400), after = LocalOffset(shown + 86400);
    for (long offset : {before, after}) {
        if (LocalOffset(shown - offset) == offset) {
            *ticks = toTicks(shown - offset) + ms;
            return 1;
        }
    }
    // Skipped: the change lies between the moment the time would have had
    // under the new offset and under the old one.
    time_t lo = shown - after, hi = shown - before;
    if (after <= before || LocalOffset(hi) != after) {
        *ticks = toTicks(hi);
        return 0;
    }
    while (hi - lo > 1) {
        time_t mid = lo + (hi - lo) / 2;
        (LocalOffset(mid) == after ? hi : lo) = mid;
    }
    *ticks = toTicks(hi);
    return 0;
}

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

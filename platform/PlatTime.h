#pragma once
#include <cstdint>

// Clocks. Safe for concurrent use.

// 100-ns ticks between 1601-01-01 and 1970-01-01 (both UTC).
constexpr std::uint64_t PLAT_TICKS_1601_TO_1970 = 116444736000000000ULL;

// Real-time clock: 100-ns ticks since 1601-01-01 UTC, after the test hook.
std::uint64_t PlatNowTicks();
// Same clock in ns since 1970 (no hook applied to the raw reading, the
// offset and function hook are applied as in PlatNowTicks).
std::int64_t PlatNowUnixNs();

// Test hooks for "now": a function that replaces the clock (null restores
// the real one) and an offset in ticks added to whatever the clock gives.
// Set them before the threads that read the clock start, or accept that a
// reader may see the old or the new value.
typedef std::uint64_t (*PlatClockFn)();
void PlatSetClockHook(PlatClockFn fn);
void PlatSetClockOffset(std::int64_t ticks);

// Conversions between ns since 1970 and ticks since 1601.
std::uint64_t PlatUnixNsToTicks(std::int64_t ns);
std::int64_t PlatTicksToUnixNs(std::uint64_t ticks);

// Monotonic clock (CLOCK_MONOTONIC), not affected by the hooks.
std::uint64_t PlatMonotonicMs();
std::uint64_t PlatMonotonicNs();

// Sleeps at least ms milliseconds (EINTR resumed).
void PlatSleepMs(std::uint32_t ms);

// A broken-down date and time.
struct PlatBrokenTime {
    int Year = 1601;  // full year
    int Month = 1;    // 1..12
    int Day = 1;      // 1..31
    int WeekDay = 0;  // 0 = Sunday
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

// Ticks -> broken-down time, in UTC or in the local time zone.
void PlatTicksToUtc(std::uint64_t ticks, PlatBrokenTime *out);
void PlatTicksToLocal(std::uint64_t ticks, PlatBrokenTime *out);
// Broken-down time taken as UTC -> ticks. Fields out of range are
// normalised (as timegm does); a date before 1601 gives 0.
std::uint64_t PlatUtcToTicks(const PlatBrokenTime &t);
// Broken-down time on the local clock -> ticks (WeekDay ignored). 1 when the
// clock shows that time, with ticks its moment (the earlier one where the
// clocks go back and show it twice); 0 when the clocks go forward over it,
// with ticks the moment they go forward (the first time shown after the
// skip), or 0 for a date before 1601.
int PlatLocalToTicks(const PlatBrokenTime &local, std::uint64_t *ticks);

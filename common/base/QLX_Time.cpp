/*
 * Converts between 100-ns tick counts, date and time records, and display texts. PlatBrokenTime is
 * the common middle form: ToRecords and FromRecords translate it to and from the public records,
 * while the platform layer does the calendar and time zone work. The functions for the current
 * time read the clock, convert to local time and then fill records or format them.
 */
#include "common/base/QLX_Time.h"

#include <cinttypes>
#include <cstdio>

#include "platform/PlatTime.h"

namespace {

// Either record may be null and is then skipped, which lets callers ask for the date or the time
// alone.
void ToRecords(const PlatBrokenTime &b, tagQLX_DATE *date, tagQLX_TIME *time)
{
    if (date) {
        date->Year = static_cast<std::uint16_t>(b.Year);
        date->Month = static_cast<std::uint16_t>(b.Month);
        date->Day = static_cast<std::uint16_t>(b.Day);
        date->DayOfWeek = static_cast<std::uint16_t>(b.WeekDay);
    }
    if (time) {
        time->Hour = static_cast<std::uint16_t>(b.Hour);
        time->Minute = static_cast<std::uint16_t>(b.Minute);
        time->Second = static_cast<std::uint16_t>(b.Second);
        time->Millisecond = static_cast<std::uint16_t>(b.Millisecond);
    }
}

// The weekday is not carried over, as the date alone determines it. Fields of a null record keep
// the initial values of PlatBrokenTime.
PlatBrokenTime FromRecords(const tagQLX_DATE *date, const tagQLX_TIME *time)
{
    PlatBrokenTime b;
    if (date) {
        b.Year = date->Year;
        b.Month = date->Month;
        b.Day = date->Day;
    }
    if (time) {
        b.Hour = time->Hour;
        b.Minute = time->Minute;
        b.Second = time->Second;
        b.Millisecond = time->Millisecond;
    }
    return b;
}

char *Empty(char *text, std::uint32_t size)
{
    if (text && size)
        text[0] = '\0';
    return text;
}

} // namespace

std::uint64_t QLX_GetAbsTime()
{
    return PlatNowTicks();
}

std::uint64_t QLX_CalcAbsTime(const tagQLX_DATE *date, const tagQLX_TIME *time)
{
    PlatBrokenTime b = FromRecords(date, time);
    // Ticks count from 1601 and are unsigned, so an earlier year has no value of its own and
    // shares 0 with the very start of the range.
    if (b.Year < 1601)
        return 0;
    return PlatUtcToTicks(b);
}

int QLX_LocalToAbsTime(const tagQLX_DATE *date, const tagQLX_TIME *time, std::uint64_t *absTime)
{
    std::uint64_t ticks = 0;
    PlatBrokenTime b = FromRecords(date, time);
    // For a year before 1601 the platform call is skipped, so both the result and *absTime are 0.
    int shown = b.Year < 1601 ? 0 : PlatLocalToTicks(b, &ticks);
    if (absTime)
        *absTime = ticks;
    return shown;
}

void QLX_AbsTimeToDateTime(std::uint64_t ticks, tagQLX_DATE *date, tagQLX_TIME *time)
{
    PlatBrokenTime b;
    PlatTicksToUtc(ticks, &b);
    ToRecords(b, date, time);
}

void QLX_AbsTimeToLocalDateTime(std::uint64_t ticks, tagQLX_DATE *date, tagQLX_TIME *time)
{
    PlatBrokenTime b;
    PlatTicksToLocal(ticks, &b);
    ToRecords(b, date, time);
}

void QLX_UnixNsToDateTime(std::int64_t ns, tagQLX_DATE_TIME *out)
{
    QLX_AbsTimeToDateTime(PlatUnixNsToTicks(ns), &out->Date, &out->Time);
}

void QLX_GetCurrentDate(tagQLX_DATE *date)
{
    PlatBrokenTime b;
    PlatTicksToLocal(PlatNowTicks(), &b);
    ToRecords(b, date, nullptr);
}

void QLX_GetCurrentTime(tagQLX_TIME *time)
{
    PlatBrokenTime b;
    PlatTicksToLocal(PlatNowTicks(), &b);
    ToRecords(b, nullptr, time);
}

std::uint64_t QLX_GetCurrentDateTime(tagQLX_DATE *date, tagQLX_TIME *time)
{
    // Date, time and the returned ticks come from this single reading, so they describe the same
    // moment even when midnight passes during the call.
    std::uint64_t now = PlatNowTicks();
    QLX_AbsTimeToLocalDateTime(now, date, time);
    return now;
}

char *QLX_GetDateString(const tagQLX_DATE *date, char *text, std::uint32_t size, const char *sep)
{
    if (!text || !size)
        return text;
    if (!date)
        return Empty(text, size);
    if (!sep)
        sep = "/";
    // Zero padding gives fixed widths, so 7 March 2026 becomes "2026/03/07" with the default
    // separator, and such texts sort in date order.
    std::snprintf(text, size, "%04u%s%02u%s%02u", unsigned(date->Year), sep, unsigned(date->Month), sep,
                  unsigned(date->Day));
    return text;
}

char *QLX_GetTimeString(const tagQLX_TIME *time, char *text, std::uint32_t size, const char *sep)
{
    if (!text || !size)
        return text;
    if (!time)
        return Empty(text, size);
    if (!sep)
        sep = ":";
    std::snprintf(text, size, "%02u%s%02u%s%02u", unsigned(time->Hour), sep, unsigned(time->Minute), sep,
                  unsigned(time->Second));
    return text;
}

char *QLX_GetDateStringEx(char *text, std::uint32_t size, const char *sep)
{
    tagQLX_DATE d;
    QLX_GetCurrentDate(&d);
    return QLX_GetDateString(&d, text, size, sep);
}

char *QLX_GetTimeStringEx(char *text, std::uint32_t size, const char *sep)
{
    tagQLX_TIME t;
    QLX_GetCurrentTime(&t);
    return QLX_GetTimeString(&t, text, size, sep);
}

char *QLX_GetDateTimeStringEx(char *text, std::uint32_t size, const char *dateSep, const char *timeSep)
{
    if (!text || !size)
        return text;
    // One clock reading serves both halves; separate readings around midnight could join the old
    // date to the new time.
    PlatBrokenTime b;
    PlatTicksToLocal(PlatNowTicks(), &b);
    tagQLX_DATE d;
    tagQLX_TIME t;
    ToRecords(b, &d, &t);
    // With the default separators the parts take 10 and 8 characters; the remaining room is for
    // longer separators, and snprintf cuts whatever exceeds it.
    char ds[64], ts[64];
    QLX_GetDateString(&d, ds, sizeof ds, dateSep);
    QLX_GetTimeString(&t, ts, sizeof ts, timeSep);
    std::snprintf(text, size, "%s %s", ds, ts);
    return text;
}

char *QLX_FormatSize(std::uint64_t bytes, char *text, std::uint32_t size)
{
    if (!text || !size)
        return text;
    static const char *kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1024) {
        std::snprintf(text, size, "%" PRIu64 " Bytes", bytes);
        return text;
    }
    // The first division happens before the loop, so unit 0 is already KB. 1536 bytes give 1.50
    // KB; 1048576 bytes give 1024.0, are divided once more and become 1.00 MB.
    double v = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // Five further steps reach EB, the last entry of the table; the largest 64-bit value ends
    // there as 16.00 EB.
    while (v >= 1024.0 && unit < 5) {
        v /= 1024.0;
        ++unit;
    }
    std::snprintf(text, size, "%.2f %s", v, kUnits[unit]);
    return text;
}

char *QLX_FormatTime(std::uint64_t ms, char *text, std::uint32_t size)
{
    if (!text || !size)
        return text;
    // 90061001 ms is 1 day with 3661001 ms left, which gives "1 day, 01:01:01.001". Hours need no
    // remainder step because rest is always shorter than a day.
    std::uint64_t days = ms / 86400000;
    std::uint64_t rest = ms % 86400000;
    unsigned h = unsigned(rest / 3600000), m = unsigned(rest / 60000 % 60), s = unsigned(rest / 1000 % 60),
             f = unsigned(rest % 1000);
    // Below one day the day part is left out entirely, so the text starts with the hours.
    if (days)
        std::snprintf(text, size, "%" PRIu64 " day%s, %02u:%02u:%02u.%03u", days, days == 1 ? "" : "s", h, m, s, f);
    else
        std::snprintf(text, size, "%02u:%02u:%02u.%03u", h, m, s, f);
    return text;
}

void QLX_Sleep(std::uint32_t ms)
{
    PlatSleepMs(ms);
}

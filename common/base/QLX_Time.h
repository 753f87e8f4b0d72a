#pragma once
#include <cstdint>

// Dates, times and their texts. All functions are safe for concurrent use.

struct tagQLX_DATE {
    std::uint16_t Year;      // full year, e.g. 2026
    std::uint16_t Month;     // 1..12
    std::uint16_t Day;       // 1..31
    std::uint16_t DayOfWeek; // 0 = Sunday; 0 where a caller leaves it unset
};

struct tagQLX_TIME {
    std::uint16_t Hour;        // 0..23
    std::uint16_t Minute;      // 0..59
    std::uint16_t Second;      // 0..59
    std::uint16_t Millisecond; // 0..999
};

struct tagQLX_DATE_TIME {
    tagQLX_DATE Date;
    tagQLX_TIME Time;
};

// The three times of a file: creation (status change on Linux),
// modification, last access. All in UTC.
struct tagQLX_FILE_DATE {
    tagQLX_DATE_TIME Creation;
    tagQLX_DATE_TIME Modification;
    tagQLX_DATE_TIME Access;
};

// Now as 100-ns ticks since 1601-01-01 UTC (the test clock hook applies).
std::uint64_t QLX_GetAbsTime();

// The date and time taken as given (no time zone applied) -> 100-ns ticks
// since 1601-01-01. DayOfWeek is ignored. Two records compare the same way
// as their results. A date before 1601 gives 0.
std::uint64_t QLX_CalcAbsTime(const tagQLX_DATE *date, const tagQLX_TIME *time);

// Ticks -> broken-down UTC date and time (DayOfWeek filled).
void QLX_AbsTimeToDateTime(std::uint64_t ticks, tagQLX_DATE *date, tagQLX_TIME *time);
// Ticks -> local date and time (DayOfWeek filled).
void QLX_AbsTimeToLocalDateTime(std::uint64_t ticks, tagQLX_DATE *date, tagQLX_TIME *time);
// A local date and time (DayOfWeek ignored) -> ticks: 1 when the local clock
// shows it (the earlier moment where the clocks go back and show it twice);
// 0 when the clocks go forward over it, with *absTime the moment they do
// (0 for a date before 1601).
int QLX_LocalToAbsTime(const tagQLX_DATE *date, const tagQLX_TIME *time, std::uint64_t *absTime);
// File time in ns since 1970 -> UTC date-time record.
void QLX_UnixNsToDateTime(std::int64_t ns, tagQLX_DATE_TIME *out);

// Current local date and time (the test clock hook applies).
void QLX_GetCurrentDate(tagQLX_DATE *date);
void QLX_GetCurrentTime(tagQLX_TIME *time);
// Both from one reading of the clock; returns that reading as
// QLX_GetAbsTime does. Unlike local time, it runs on evenly when the clocks
// change for daylight saving.
std::uint64_t QLX_GetCurrentDateTime(tagQLX_DATE *date, tagQLX_TIME *time);

// Texts. Each writes at most size-1 characters and a terminator into text
// and returns text. Date: "YYYY<sep>MM<sep>DD"; time: "HH<sep>MM<sep>SS";
// date-time: date, one space, time. A null separator means "/" for dates,
// ":" for times. The Ex forms use the current local date and time.
char *QLX_GetDateString(const tagQLX_DATE *date, char *text, std::uint32_t size, const char *sep);
char *QLX_GetTimeString(const tagQLX_TIME *time, char *text, std::uint32_t size, const char *sep);
char *QLX_GetDateStringEx(char *text, std::uint32_t size, const char *sep);
char *QLX_GetTimeStringEx(char *text, std::uint32_t size, const char *sep);
char *QLX_GetDateTimeStringEx(char *text, std::uint32_t size, const char *dateSep, const char *timeSep);

// Readable size: "512 Bytes", "1.50 KB", "2.00 MB", "3.25 GB", "1.00 TB"
// (1 KB = 1024 bytes). Returns text.
char *QLX_FormatSize(std::uint64_t bytes, char *text, std::uint32_t size);
// Readable duration of ms milliseconds: "HH:MM:SS.mmm", with "N days, " (or "1 day, ")
// in front from one day on. Returns text.
char *QLX_FormatTime(std::uint64_t ms, char *text, std::uint32_t size);

// Sleeps ms milliseconds.
void QLX_Sleep(std::uint32_t ms);

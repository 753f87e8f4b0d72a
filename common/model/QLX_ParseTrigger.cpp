/*
 * Turns fixed-width date and time texts into the numeric trigger structures. Both parsers take the
 * same path: Shape proves the length, separators and digits, Digits reads the fixed columns, and
 * the ranges are checked. The output is written only after all of that, which is why a refused
 * text leaves the caller's value alone. No state is kept between calls.
 */
#include "common/model/QLX_ParseTrigger.h"

#include <cstring>

namespace {

// Digits at text[from..from+count) as a number; the caller has checked them.
unsigned Digits(const char *text, int from, int count)
{
    unsigned v = 0;
    for (int i = from; i < from + count; ++i)
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
    return v;
}

// seps lists the positions that must hold sep; all others must be digits. With length 10 and seps
// {4, 7}, "2024/02/29" passes and "2024-02-29" fails at position 4.
bool Shape(const char *text, std::size_t length, const int *seps, int sepCount, char sep)
{
    if (!text || std::strlen(text) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        bool isSep = false;
        for (int s = 0; s < sepCount; ++s)
            isSep = isSep || static_cast<int>(i) == seps[s];
        if (isSep ? text[i] != sep : (text[i] < '0' || text[i] > '9'))
            return false;
    }
    return true;
}

// Days of a month of the Gregorian calendar.
unsigned DaysInMonth(unsigned year, unsigned month)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // month indexes the table, so it must already be 1..12; QLX_ParseTriggerDate tests that
    // earlier in the same condition. February gives 28 for 1900 and 29 for 2000.
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

int QLX_ParseTriggerDate(const char *text, tagQLX_DATE *date)
{
    static const int seps[] = {4, 7};
    if (!date || !Shape(text, 10, seps, 2, '/'))
        return 0;
    unsigned year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    // A day the calendar does not have would never fire.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return 0;
    date->Year = static_cast<std::uint16_t>(year);
    date->Month = static_cast<std::uint16_t>(month);
    date->Day = static_cast<std::uint16_t>(day);
    date->DayOfWeek = 0;
    return 1;
}

int QLX_ParseTriggerTime(const char *text, tagQLX_TIME *time)
{
    static const int seps[] = {2};
    if (!time || !Shape(text, 5, seps, 1, ':'))
        return 0;
    unsigned hour = Digits(text, 0, 2), minute = Digits(text, 3, 2);
    if (hour > 23 || minute > 59)
        return 0;
    time->Hour = static_cast<std::uint16_t>(hour);
    time->Minute = static_cast<std::uint16_t>(minute);
    time->Second = 0;
    time->Millisecond = 0;
    return 1;
}

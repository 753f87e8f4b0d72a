#pragma once

#include "common/base/QLX_Time.h"

// "YYYY/MM/DD": exactly 10 characters, '/' at positions 4 and 7, digits
// elsewhere, a day the Gregorian calendar has (year 1 on, month 1..12, the
// month's days, 29 February in leap years only). The one date parser of the
// utility, the web pages and the desktop client. Fills the date (fourth word 0) and
// returns 1; returns 0 and leaves the date alone for any other text
// (null and empty included). Callers print their own "invalid" message.
int QLX_ParseTriggerDate(const char *text, tagQLX_DATE *date);

// "HH:MM": exactly 5 characters, ':' at position 2, digits elsewhere, hour
// 0..23 and minute 0..59. Fills the time (other words 0) and returns 1;
// returns 0 and leaves the time alone otherwise ("25:99" and "8:30" refused).
int QLX_ParseTriggerTime(const char *text, tagQLX_TIME *time);

/*
 * Tests a file's access, creation or modification time against an age, a calendar day, or the
 * current day, week, month or year. Prepare parses the rule's values into m_Low and m_High. Match
 * brings the file's time to the same measure and hands it to Compare, or to SameSpan for the
 * operators that take no value. The measure depends on rule type and operator, so a change of
 * units in Prepare needs the same change in Match.
 */
#include "common/rules/QLX_SearchRuleDate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/files/QLX_FileTask.h"
#include "common/base/QLX_Time.h"

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsPerDay = 86400;
// Indexed by m_Units, in the same order as kUnitNames.
const std::int64_t kUnitSeconds[] = {60, 3600, 86400, 7 * 86400};
const char *const kUnitNames[] = {"Minutes", "Hours", "Days", "Weeks"};

bool ParseCount(const char *text, std::int64_t *out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    // The upper limit keeps the later multiplication in range: 100000000 weeks are 60480000000000
    // seconds, well inside 64 bits. A nonzero *end rejects trailing text such as "5x".
    if (errno || !end || *end || v < 0 || v > 100000000LL)
        return false;
    *out = v;
    return true;
}

// "YYYY-MM-DD" or "YYYY/MM/DD" -> days since 1601-01-01.
bool ParseDay(const char *text, std::int64_t *out)
{
    unsigned y = 0, m = 0, d = 0;
    char s1 = 0, s2 = 0, extra = 0;
    // Exactly five conversions mean that nothing follows the day; "2024-01-05x" gives six and is
    // refused.
    if (!text || std::sscanf(text, "%4u%c%2u%c%2u%c", &y, &s1, &m, &s2, &d, &extra) != 5)
        return false;
    if (s1 != s2 || (s1 != '-' && s1 != '/') || y < 1601 || m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    tagQLX_DATE date{static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m),
                     static_cast<std::uint16_t>(d), 0};
    // Noon keeps the moment half a day away from either midnight. The division below drops that
    // half, so 1601-01-02 gives day 1.
    tagQLX_TIME noon{12, 0, 0, 0};
    std::uint64_t ticks = QLX_CalcAbsTime(&date, &noon);
    // A day that does not exist (April 31) comes back as another day.
    tagQLX_DATE back{};
    tagQLX_TIME t{};
    QLX_AbsTimeToDateTime(ticks, &back, &t);
    if (back.Day != d)
        return false;
    *out = static_cast<std::int64_t>(ticks / kTicksPerSecond) / kSecondsPerDay;
    return true;
}

// The default case serves both modification types. The dates are dereferenced without a null test,
// so the task must have them by now; GetNeededInfo names them as needed.
const tagQLX_DATE_TIME &TimeOf(QLX_FileTask *task, std::uint32_t type)
{
    const tagQLX_FILE_DATE &fd = *task->GetFileDate();
    switch (type) {
    case QLX_RULE_ACCESS_TIME:
    case QLX_RULE_ACCESS_DATE:
        return fd.Access;
    case QLX_RULE_CREATION_TIME:
    case QLX_RULE_CREATION_DATE:
        return fd.Creation;
    default:
        return fd.Modification;
    }
}

// True when the two moments fall into the same day, week, month or year.
bool SameSpan(std::uint32_t op, std::uint64_t a, std::uint64_t b)
{
    std::int64_t dayA = static_cast<std::int64_t>(a / kTicksPerSecond) / kSecondsPerDay;
    std::int64_t dayB = static_cast<std::int64_t>(b / kTicksPerSecond) / kSecondsPerDay;
    if (op == QLX_RULE_OP_TODAY)
        return dayA == dayB;
    // Day 6, Sunday 1601-01-07, gives week 0 and day 7 gives week 1.
    if (op == QLX_RULE_OP_WEEK) // 1601-01-01 was a Monday
        return dayA / 7 == dayB / 7;
    tagQLX_DATE da{}, db{};
    tagQLX_TIME ta{}, tb{};
    QLX_AbsTimeToDateTime(a, &da, &ta);
    QLX_AbsTimeToDateTime(b, &db, &tb);
    // MONTH needs the year as well, or March of two different years would count as the same month.
    if (da.Year != db.Year)
        return false;
    return op == QLX_RULE_OP_YEAR || da.Month == db.Month;
}

bool Compare(std::uint32_t op, std::int64_t v, std::int64_t low, std::int64_t high)
{
    switch (op) {
    case QLX_RULE_OP_EQ: return v == low;
    case QLX_RULE_OP_NE: return v != low;
    case QLX_RULE_OP_LT: return v < low;
    case QLX_RULE_OP_GT: return v > low;
    case QLX_RULE_OP_LE: return v <= low;
    case QLX_RULE_OP_GE: return v >= low;
    case QLX_RULE_OP_IN: return v >= low && v <= high;
    case QLX_RULE_OP_NI: return v < low || v > high;
    default: return false;
    }
}

} // namespace

QLX_SearchRuleDate::QLX_SearchRuleDate(std::uint32_t type) : QLX_SearchRuleValue(type)
{
    // Prepare accepts TODAY without reading a value, so a new rule needs none.
    m_Operator = QLX_RULE_OP_TODAY;
    Reprepare();
}

const char *QLX_SearchRuleDate::GetUnitName(std::uint32_t units)
{
    return units < sizeof kUnitNames / sizeof kUnitNames[0] ? kUnitNames[units] : nullptr;
}

int QLX_SearchRuleDate::IsOperatorAllowed(std::uint32_t op) const
{
    // Relies on the numeric order of the operator constants: the operators that take a value lie
    // at or below NE, and TODAY to YEAR form one run.
    return op <= QLX_RULE_OP_NE || (op >= QLX_RULE_OP_TODAY && op <= QLX_RULE_OP_YEAR);
}

int QLX_SearchRuleDate::Prepare()
{
    if (m_Operator >= QLX_RULE_OP_TODAY && m_Operator <= QLX_RULE_OP_YEAR)
        return 1;
    bool range = m_Operator == QLX_RULE_OP_IN || m_Operator == QLX_RULE_OP_NI;
    if (IsAgeRule()) {
        if (m_Units > 3) {
            std::snprintf(m_Problem, sizeof m_Problem, "Invalid time units - %u", m_Units);
            return 0;
        }
        m_Unit = kUnitSeconds[m_Units];
        std::int64_t low = 0, high = 0;
        if (!ParseCount(GetValue(), &low)) {
            std::snprintf(m_Problem, sizeof m_Problem, "Invalid time value - '%s'", GetValue());
            return 0;
        }
        if (range && !ParseCount(GetValue2(), &high)) {
            std::snprintf(m_Problem, sizeof m_Problem, "Invalid time value - '%s'", GetValue2());
            return 0;
        }
        // EQ and NE compare whole units; the others compare seconds.
        m_Low = m_Operator == QLX_RULE_OP_EQ || m_Operator == QLX_RULE_OP_NE ? low : low * m_Unit;
        // LT with 2 hours gives m_Low 7200, while EQ with 2 hours leaves it at 2 for the
        // whole-unit comparison. Without a range both ends are equal, so the order check below
        // passes.
        m_High = range ? high * m_Unit : m_Low;
    } else {
        if (!ParseDay(GetValue(), &m_Low)) {
            std::snprintf(m_Problem, sizeof m_Problem, "Invalid date - '%s' (use YYYY-MM-DD)", GetValue());
            return 0;
        }
        m_High = m_Low;
        if (range && !ParseDay(GetValue2(), &m_High)) {
            std::snprintf(m_Problem, sizeof m_Problem, "Invalid date - '%s' (use YYYY-MM-DD)", GetValue2());
            return 0;
        }
    }
    // Equal ends are allowed: IN from 2024-01-05 to 2024-01-05 selects that single day.
    if (m_High < m_Low) {
        std::snprintf(m_Problem, sizeof m_Problem, "The range ends before it starts");
        return 0;
    }
    return 1;
}

void QLX_SearchRuleDate::DescribeValues(char *buf, std::uint32_t size) const
{
    // Prepare may have refused the units, so m_Units is tested again before it indexes the table.
    const char *unit = IsAgeRule() && m_Units <= 3 ? kUnitNames[m_Units] : "";
    const char *sep = *unit ? " " : "";
    if (m_Operator == QLX_RULE_OP_IN || m_Operator == QLX_RULE_OP_NI)
        std::snprintf(buf, size, "%s and %s%s%s", GetValue(), GetValue2(), sep, unit);
    else
        std::snprintf(buf, size, "%s%s%s", GetValue(), sep, unit);
}

std::uint32_t QLX_SearchRuleDate::GetNeededInfo() const
{
    return QLX_RULE_INFO_DATES;
}

int QLX_SearchRuleDate::Match(QLX_FileTask *task, QLX_Event *, tagQLX_SEARCH_RESULT *result)
{
    const tagQLX_DATE_TIME &when = TimeOf(task, m_RuleType);
    std::uint64_t fileTicks = QLX_CalcAbsTime(&when.Date, &when.Time);
    // The clock is read anew for each file, so ages and TODAY move on while a long search runs.
    std::uint64_t now = QLX_GetAbsTime();
    bool hit;
    if (m_Operator >= QLX_RULE_OP_TODAY && m_Operator <= QLX_RULE_OP_YEAR) {
        hit = SameSpan(m_Operator, fileTicks, now);
    } else if (IsAgeRule()) {
        // Both times are made signed before the subtraction; unsigned, a file time later than now
        // would wrap around to an enormous age.
        std::int64_t age = (static_cast<std::int64_t>(now) - static_cast<std::int64_t>(fileTicks)) /
                           kTicksPerSecond;
        if (age < 0)
            age = 0; // a time in the future is as new as can be
        // With EQ and 2 hours, an age of 7500 seconds becomes 7500 / 3600 = 2 and matches. LT with
        // 2 hours compares 7500 with 7200 and does not.
        if (m_Operator == QLX_RULE_OP_EQ || m_Operator == QLX_RULE_OP_NE)
            age /= m_Unit;
        hit = Compare(m_Operator, age, m_Low, m_High);
    } else {
        // Counted in whole days as in ParseDay, so the time of day plays no part and IN includes
        // its last day up to midnight.
        std::int64_t day = static_cast<std::int64_t>(fileTicks / kTicksPerSecond) / kSecondsPerDay;
        hit = Compare(m_Operator, day, m_Low, m_High);
    }
    result->Matched = hit ? 1 : 0;
    return 1;
}

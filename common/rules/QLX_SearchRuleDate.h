#pragma once
#include <cstdint>

#include "common/rules/QLX_SearchRuleValue.h"

// The times of a file: types 8, 9, 10 test the age of the last access,
// creation or modification; types 15, 16, 17 the calendar day (UTC) of the
// same three times.
//
// Age (8 to 10): a whole number of units (0 minutes, 1 hours, 2 days,
// 3 weeks) measured back from the moment of evaluation; LT "less than 2
// hours" selects files changed within the last two hours; EQ means the same
// whole number of units. Operators EQ, NE, LT, GT, LE, GE, IN, NI.
// Date (15 to 17): dates written "YYYY-MM-DD" (or "YYYY/MM/DD"); IN and NI
// take both days as part of the range. Operators as for age.
// Both kinds also offer TODAY, WEEK (weeks start on Monday), MONTH and YEAR,
// which take no value.
class QLX_SearchRuleDate : public QLX_SearchRuleValue {
public:
    explicit QLX_SearchRuleDate(std::uint32_t type = QLX_RULE_MOD_DATE);

    int IsOperatorAllowed(std::uint32_t op) const override;
    // Name of an age unit (0 "Minutes", 1 "Hours", 2 "Days", 3 "Weeks");
    // null past the last.
    static const char *GetUnitName(std::uint32_t units);

protected:
    int Match(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) override;
    std::uint32_t GetNeededInfo() const override;
    int Prepare() override;
    void DescribeValues(char *buf, std::uint32_t size) const override;

private:
    int IsAgeRule() const { return m_RuleType <= QLX_RULE_MOD_TIME; }

    std::int64_t m_Low = 0;  // age rules: seconds; date rules: days since 1601
    std::int64_t m_High = 0;
    std::int64_t m_Unit = 60; // age rules: seconds per unit
};

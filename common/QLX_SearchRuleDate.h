#pragma once
#include <cstdint>

#include "common/QLX_SearchRuleValue.h"

// Types 15, 16, 17: the calendar day (UTC) of the file's last access,
// creation or modification against dates written "YYYY-MM-DD" (also
// "YYYY/MM/DD"). Operators EQ, NE, LT, GT, LE, GE, IN, NI (value to value2,
// both days included) and TODAY, WEEK, MONTH, YEAR (no value; weeks start on
// Monday).
class QLX_SearchRuleDate : public QLX_SearchRuleValue {
public:
    explicit QLX_SearchRuleDate(std::uint32_t type = QLX_RULE_MOD_DATE);

    int DoProcess(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) override;
    int GetFileInfoFlags(std::uint32_t *flags) override;
    int IsOperatorAllowed(std::uint32_t op) const override;

protected:
    int Prepare() override;

private:
    std::int64_t m_Low = 0;  // days since 1970-01-01
    std::int64_t m_High = 0;
};

#pragma once
#include <cstdint>

#include "common/QLX_SearchRuleValue.h"

// Types 8, 9, 10: the age of the file's last access, creation or
// modification time, measured from the moment of evaluation, against a
// whole number of units (0 minutes, 1 hours, 2 days, 3 weeks). LT "less
// than 2 hours" selects files changed within the last two hours. Operators
// EQ (same whole number of units), NE, LT, GT, LE, GE, IN, NI, and the
// calendar operators TODAY, WEEK, MONTH and YEAR (no value; UTC, weeks
// start on Monday).
class QLX_SearchRuleTime : public QLX_SearchRuleValue {
public:
    explicit QLX_SearchRuleTime(std::uint32_t type = QLX_RULE_MOD_TIME);

    int DoProcess(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) override;
    int GetFileInfoFlags(std::uint32_t *flags) override;
    int IsOperatorAllowed(std::uint32_t op) const override;

protected:
    int Prepare() override;
    void DescribeValues(char *buf, std::uint32_t size) const override;

private:
    std::int64_t m_Low = 0;  // seconds
    std::int64_t m_High = 0; // seconds
    std::int64_t m_Unit = 60;
};

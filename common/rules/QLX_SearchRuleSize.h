#pragma once
#include <cstdint>

#include "common/rules/QLX_SearchRuleValue.h"

// Type 7: the file size against a whole number of units (0 bytes, 1 KB,
// 2 MB, 3 GB; 1 KB = 1024 bytes). Operators EQ, NE, LT, GT, LE, GE, IN and
// NI (value to value2, both ends included).
class QLX_SearchRuleSize : public QLX_SearchRuleValue {
public:
    QLX_SearchRuleSize();

    int IsOperatorAllowed(std::uint32_t op) const override;
    // Name of a size unit (0 "Bytes", 1 "KB", 2 "MB", 3 "GB"); null past
    // the last.
    static const char *GetUnitName(std::uint32_t units);

    // Limits in bytes after preparation.
    std::uint64_t GetLowBytes() const { return m_Low; }
    std::uint64_t GetHighBytes() const { return m_High; }

protected:
    int Match(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) override;
    std::uint32_t GetNeededInfo() const override;
    int Prepare() override;
    void DescribeValues(char *buf, std::uint32_t size) const override;

private:
    std::uint64_t m_Low = 0;
    std::uint64_t m_High = 0;
};

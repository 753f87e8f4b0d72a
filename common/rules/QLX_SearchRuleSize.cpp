/*
 * Compares a file's size with one limit or a range given as text plus a unit. Prepare turns the
 * texts into byte counts once, whenever a value or the operator changes, and Match then works on
 * whole bytes only. The base class stores the texts and skips Match while they do not prepare.
 */
#include "common/rules/QLX_SearchRuleSize.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/files/QLX_FileTask.h"

namespace {

const char *const kUnitNames[] = {"Bytes", "KB", "MB", "GB"};

// Whole or decimal number of units -> bytes; false for bad text or overflow.
bool ParseBytes(const char *text, std::uint32_t units, std::uint64_t *out)
{
    if (!text || !*text)
        return false;
    // strtod reports a range error only through errno and does not reset it, so an older error
    // would otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(text, &end);
    // Trailing blanks are allowed, but any other rest is refused: "10 " is read and "10KB" is not.
    while (end && *end == ' ')
        end++;
    // "nan" reads as a number too; it compares false with everything and
    // has no byte count.
    if (errno || !end || *end || !(v >= 0))
        return false;
    // Each unit step is a factor of 1024, so 1.5 with unit 1 gives 1536; a fraction of a byte is
    // dropped by the cast below. units must be at most 3, which Prepare checks beforehand, as a
    // shift by 64 or more is undefined.
    double bytes = v * static_cast<double>(1ULL << (10 * units));
    // As a double this constant is 2^64, so whatever passes fits the cast. Infinity, which strtod
    // also reads, is stopped here.
    if (bytes >= 18446744073709551615.0)
        return false;
    *out = static_cast<std::uint64_t>(bytes);
    return true;
}

} // namespace

QLX_SearchRuleSize::QLX_SearchRuleSize() : QLX_SearchRuleValue(QLX_RULE_FILE_SIZE)
{
    Reprepare();
}

const char *QLX_SearchRuleSize::GetUnitName(std::uint32_t units)
{
    return units < sizeof kUnitNames / sizeof kUnitNames[0] ? kUnitNames[units] : nullptr;
}

int QLX_SearchRuleSize::IsOperatorAllowed(std::uint32_t op) const
{
    // Relies on the order of the operator constants: one numbered below QLX_RULE_OP_NE is accepted
    // without further notice.
    return op <= QLX_RULE_OP_NE;
}

int QLX_SearchRuleSize::Prepare()
{
    if (m_Units > 3) {
        std::snprintf(m_Problem, sizeof m_Problem, "Invalid size units - %u", m_Units);
        return 0;
    }
    if (!ParseBytes(GetValue(), m_Units, &m_Low)) {
        std::snprintf(m_Problem, sizeof m_Problem, "Invalid file size - '%s'", GetValue());
        return 0;
    }
    // With a single limit both ends are the same; only IN and NI read the second value. A range
    // from 1 to 1 is valid, one from 2 to 1 is not.
    m_High = m_Low;
    if (m_Operator == QLX_RULE_OP_IN || m_Operator == QLX_RULE_OP_NI) {
        if (!ParseBytes(GetValue2(), m_Units, &m_High)) {
            std::snprintf(m_Problem, sizeof m_Problem, "Invalid file size - '%s'", GetValue2());
            return 0;
        }
        if (m_High < m_Low) {
            std::snprintf(m_Problem, sizeof m_Problem, "The size range ends before it starts");
            return 0;
        }
    }
    return 1;
}

void QLX_SearchRuleSize::DescribeValues(char *buf, std::uint32_t size) const
{
    // A rule with a bad unit can still be described, so the index is checked here again.
    const char *unit = m_Units <= 3 ? kUnitNames[m_Units] : "";
    if (m_Operator == QLX_RULE_OP_IN || m_Operator == QLX_RULE_OP_NI)
        std::snprintf(buf, size, "%s and %s %s", GetValue(), GetValue2(), unit);
    else
        std::snprintf(buf, size, "%s %s", GetValue(), unit);
}

std::uint32_t QLX_SearchRuleSize::GetNeededInfo() const
{
    return QLX_RULE_INFO_SIZE;
}

int QLX_SearchRuleSize::Match(QLX_FileTask *task, QLX_Event *, tagQLX_SEARCH_RESULT *result)
{
    std::uint64_t s = task->GetSize();
    int hit = 0;
    switch (m_Operator) {
    case QLX_RULE_OP_EQ: hit = s == m_Low; break;
    case QLX_RULE_OP_NE: hit = s != m_Low; break;
    case QLX_RULE_OP_LT: hit = s < m_Low; break;
    case QLX_RULE_OP_GT: hit = s > m_Low; break;
    case QLX_RULE_OP_LE: hit = s <= m_Low; break;
    case QLX_RULE_OP_GE: hit = s >= m_Low; break;
    // Both ends belong to the range: 1 to 2 KB takes 1024 and 2048, and NI is the exact opposite.
    case QLX_RULE_OP_IN: hit = s >= m_Low && s <= m_High; break;
    case QLX_RULE_OP_NI: hit = s < m_Low || s > m_High; break;
    default: hit = 0; break;
    }
    result->Matched = m_Prepared && hit ? 1 : 0;
    return 1;
}

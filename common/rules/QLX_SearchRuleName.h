#pragma once
#include <cstdint>
#include "common/rules/QLX_SearchPattern.h"
#include "common/rules/QLX_SearchRuleValue.h"

// Compares a name of the file with a pattern: the file name (types 1 and 5,
// 5 without its extension), the directory path (2), the full path (3), the
// last directory component (4), and the owning group (19), the target of a
// symbolic link (20) and the owning user (21).
// Operators: EQ, NE, BW, NB, CS, NC, EW, NS (case-insensitive: the pattern
// is stored in capitals and the name compared in capitals), Wildcard
// (fnmatch, also in capitals) and RegEx (POSIX extended, case-sensitive,
// compiled once when set).
class QLX_SearchRuleName : public QLX_SearchRuleValue {
public:
    explicit QLX_SearchRuleName(std::uint32_t type = QLX_RULE_FILE_NAME);
    ~QLX_SearchRuleName() override;

    int IsOperatorAllowed(std::uint32_t op) const override;

    // The stored pattern: capitals unless the operator is RegEx; "" when
    // none.
    const char *GetNamePattern() const { return GetValue(); }
    // Replaces the pattern: null or "" leaves none (1). Otherwise stores a
    // copy, in capitals (a to z) unless the operator is RegEx. 0 when the
    // copy cannot be allocated ("Cannot alloc %ld bytes of memory").
    int SetNamePattern(const char *pattern);

protected:
    int Match(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) override;
    std::uint32_t GetNeededInfo() const override;
    int Prepare() override;

private:
    QLX_SearchPattern m_Pattern;
};

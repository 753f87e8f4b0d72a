#pragma once
#include <cstdint>

#include "common/rules/QLX_SearchRuleValue.h"

// Types 12 and 13: what the file holds.
// Binary pattern (12): the value is hexadecimal bytes ("FF D8 FF" or
// "FFD8FF"), value2 the byte position; EQ/NE test the bytes at that
// position, CS/NC anywhere in the file.
// Text string (13): CS/NC test whether the text occurs in the file,
// letters a to z compared in capitals; EQ is CS and NE is NC.
// The file is read in blocks; the stop event is checked between blocks.
class QLX_SearchRuleContent : public QLX_SearchRuleValue {
public:
    explicit QLX_SearchRuleContent(std::uint32_t type = QLX_RULE_TEXT);
    ~QLX_SearchRuleContent() override;

    int IsOperatorAllowed(std::uint32_t op) const override;

protected:
    int Match(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) override;
    std::uint32_t GetNeededInfo() const override;
    int Prepare() override;

private:
    unsigned char *m_pPattern = nullptr;
    std::uint32_t m_PatternLen = 0;
    std::uint64_t m_Position = 0;
};

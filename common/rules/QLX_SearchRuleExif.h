#pragma once
#include <cstdint>

#include "common/rules/QLX_SearchPattern.h"
#include "common/rules/QLX_SearchRuleValue.h"

// Type 18: a tag of the JPEG EXIF block. The value is the tag's name as
// libexif names it ("Model", "Make", "DateTimeOriginal"), value2 the text to
// compare the tag's text with, using the text operators of the name rule
// (case-insensitive; RegEx and Wildcard too). A file without EXIF data or
// without the tag matches only the negated operators.
class QLX_SearchRuleExif : public QLX_SearchRuleValue {
public:
    QLX_SearchRuleExif();

    int IsOperatorAllowed(std::uint32_t op) const override;

    // Tag names offered to pickers, by index; null past the last.
    static const char *GetTagName(std::uint32_t index);

protected:
    int Match(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) override;
    std::uint32_t GetNeededInfo() const override;
    int Prepare() override;
    void DescribeValues(char *buf, std::uint32_t size) const override;

private:
    QLX_SearchPattern m_Pattern; // value2 for the operator
};

#pragma once
#include <cstdint>

#include "common/rules/QLX_SearchRuleValue.h"

// Type 14: the file's category, decided by its extension from a built-in
// table ("Documents", "Images", "Audio", "Video", "Archives", "Source Code",
// "Executables"). EQ / NE; category names compare case-insensitively.
class QLX_SearchRuleCategory : public QLX_SearchRuleValue {
public:
    QLX_SearchRuleCategory();

    int IsOperatorAllowed(std::uint32_t op) const override;

    // Categories offered to pickers, by index; null past the last.
    static const char *GetCategoryName(std::uint32_t index);
    // Category of an extension (without dot, any case); "" when none.
    static const char *GetExtCategory(const char *ext);

protected:
    int Match(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) override;
    std::uint32_t GetNeededInfo() const override;
    int Prepare() override;

private:
    std::uint32_t m_Category = 0;
};

#pragma once
#include <cstdint>

#include "common/rules/QLX_SearchRuleValue.h"

// Type 11: file attributes, given as letters: R read-only (no owner write
// bit), H hidden (name starts with '.'), L symbolic link, X executable by
// its owner. EQ: the file has all of them; NE: it lacks at least one; CS:
// it has any of them; NC: it has none of them.
class QLX_SearchRuleAttr : public QLX_SearchRuleValue {
public:
    // Attribute bits of a file as this rule reads them.
    enum : std::uint32_t {
        ATTR_READONLY = 0x1,
        ATTR_HIDDEN = 0x2,
        ATTR_LINK = 0x4,
        ATTR_EXEC = 0x8,
    };

    QLX_SearchRuleAttr();

    int IsOperatorAllowed(std::uint32_t op) const override;
    // The attributes offered to pickers, by index: the letter the value
    // uses and its name (0 'R' "Read-Only", 1 'H' "Hidden", 2 'L'
    // "Symbolic Link", 3 'X' "Executable"); 0 and null past the last.
    static char GetAttrLetter(std::uint32_t index);
    static const char *GetAttrName(std::uint32_t index);

    std::uint32_t GetAttrMask() const { return m_Mask; }

protected:
    int Match(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) override;
    std::uint32_t GetNeededInfo() const override;
    int Prepare() override;

private:
    std::uint32_t m_Mask = 0;
};

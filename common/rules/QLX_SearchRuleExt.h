#pragma once
#include <cstdint>

#include "common/rules/QLX_SearchRuleValue.h"

// Type 6: the file's extension is (EQ) or is not (NE) one of up to 8
// extensions, compared in capitals. The list is a text of extensions
// separated by blanks, commas or semicolons; a leading "*." or "." of an
// extension is ignored ("*.jpg, .png gif").
class QLX_SearchRuleExt : public QLX_SearchRuleValue {
public:
    enum { MAX_TOKENS = 8 };

    QLX_SearchRuleExt();
    ~QLX_SearchRuleExt() override;

    int IsOperatorAllowed(std::uint32_t op) const override;

    // Stores a copy of text in capitals (a to z) and splits it. 0 when the
    // copy cannot be allocated ("QLX_SearchRuleExt::SetExtData: Unable to
    // alloc %ld bytes of memory").
    int SetExtData(const char *text);
    // The extension list as given (capitals), whole.
    const char *GetExtData() const { return GetValue(); }
    // Splits the stored list into at most 8 tokens (more are ignored); 1.
    int SplitExtData();
    std::uint32_t GetTokenCount() const { return m_TokenCount; }
    // Token i (capitals, without dots), or "" beyond the count.
    const char *GetToken(std::uint32_t i) const;

protected:
    int Match(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result) override;
    std::uint32_t GetNeededInfo() const override;
    int Prepare() override;

private:
    // Split copy of the list; the tokens point into it, so the list as
    // given stays whole for Serialize.
    char *m_pSplit = nullptr;
    const char *m_Tokens[MAX_TOKENS] = {};
    std::uint32_t m_TokenCount = 0;
};

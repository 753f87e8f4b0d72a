/*
 * Tests a file's extension against a short list. Prepare puts the stored list in capitals, and
 * SplitExtData cuts a private copy of it into tokens that Match compares with the file's
 * extension, also in capitals. The tokens point into that copy and last only until the next split.
 */
#include "common/rules/QLX_SearchRuleExt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/files/QLX_FileTask.h"
#include "common/base/QLX_Report.h"
#include "common/rules/QLX_SearchPattern.h"

namespace {

bool IsSeparator(char c)
{
    return c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

QLX_SearchRuleExt::QLX_SearchRuleExt() : QLX_SearchRuleValue(QLX_RULE_EXTENSIONS)
{
    Reprepare();
}

QLX_SearchRuleExt::~QLX_SearchRuleExt()
{
    std::free(m_pSplit);
}

int QLX_SearchRuleExt::IsOperatorAllowed(std::uint32_t op) const
{
    return op == QLX_RULE_OP_EQ || op == QLX_RULE_OP_NE;
}

int QLX_SearchRuleExt::SetExtData(const char *text)
{
    const char *src = text ? text : "";
    // Copied before the old value is freed, so a failed allocation keeps the old list and text may
    // even be the pointer GetExtData returned.
    char *copy = strdup(src);
    if (!copy) {
        QLX_GetReportFunction("QLX_SearchRuleExt", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_SearchRuleExt::SetExtData: Unable to alloc %ld bytes of memory",
            static_cast<long>(std::strlen(src) + 1));
        return 0;
    }
    std::free(m_pValue);
    m_pValue = copy;
    Reprepare();
    return 1;
}

int QLX_SearchRuleExt::SplitExtData()
{
    for (auto &t : m_Tokens)
        t = nullptr;
    m_TokenCount = 0;
    std::free(m_pSplit);
    m_pSplit = strdup(GetValue());
    if (!m_pSplit)
        return 0;
    char *p = m_pSplit;
    while (*p) {
        // Zeroing the separators also ends the token recorded in the round before. "*.JPG, .PNG
        // GIF" becomes JPG, PNG and GIF.
        while (*p && IsSeparator(*p))
            *p++ = 0;
        if (!*p)
            break;
        char *start = p;
        while (*p && !IsSeparator(*p))
            p++;
        // "*.jpg" and ".jpg" name the extension "JPG".
        if (start[0] == '*' && start[1] == '.')
            start += 2;
        else if (start[0] == '.')
            start += 1;
        // A bare "." or "*." leaves nothing after the prefix and is dropped, so no token is empty.
        if (start < p && m_TokenCount < MAX_TOKENS)
            m_Tokens[m_TokenCount++] = start;
    }
    return 1;
}

const char *QLX_SearchRuleExt::GetToken(std::uint32_t i) const
{
    return i < m_TokenCount ? m_Tokens[i] : "";
}

int QLX_SearchRuleExt::Prepare()
{
    // Must come before the split, because the tokens are cut from a copy and Match compares them
    // exactly.
    if (m_pValue)
        QLX_SearchPattern::ToUpper(m_pValue);
    if (!SplitExtData()) {
        std::snprintf(m_Problem, sizeof m_Problem, "Cannot alloc memory for the extensions");
        return 0;
    }
    if (!m_TokenCount) {
        std::snprintf(m_Problem, sizeof m_Problem, "No extensions given");
        return 0;
    }
    return 1;
}

std::uint32_t QLX_SearchRuleExt::GetNeededInfo() const
{
    return QLX_RULE_INFO_NAME;
}

int QLX_SearchRuleExt::Match(QLX_FileTask *task, QLX_Event *, tagQLX_SEARCH_RESULT *result)
{
    const char *ext = task->GetFileExt();
    if (*ext == '.')
        ext++;
    char upper[64];
    std::snprintf(upper, sizeof upper, "%s", ext);
    QLX_SearchPattern::ToUpper(upper);
    int found = 0;
    for (std::uint32_t i = 0; i < m_TokenCount && !found; i++)
        found = std::strcmp(m_Tokens[i], upper) == 0;
    // A rule that is not prepared matches nothing; without m_Prepared, NE with an empty list would
    // select every file.
    result->Matched = m_Prepared && (m_Operator == QLX_RULE_OP_NE ? !found : found) ? 1 : 0;
    return 1;
}

/*
 * Selects files by attribute letters. Prepare turns the rule's value text into the bit set m_Mask,
 * and Match builds the same kind of bit set from the file and compares the two under the rule's
 * operator.
 */
#include "common/rules/QLX_SearchRuleAttr.h"

#include <cstdio>

#include "common/files/QLX_FileTask.h"
#include "platform/PlatOwner.h"

QLX_SearchRuleAttr::QLX_SearchRuleAttr() : QLX_SearchRuleValue(QLX_RULE_ATTRIBUTES)
{
    Reprepare();
}

namespace {

struct AttrName {
    char Letter;
    const char *Name;
};
// Serves only the two lookups below; Prepare has its own switch, so a new letter has to be added
// in both places.
const AttrName kAttrNames[] = {
    {'R', "Read-Only"}, {'H', "Hidden"}, {'L', "Symbolic Link"}, {'X', "Executable"}};
constexpr std::uint32_t kAttrCount = sizeof kAttrNames / sizeof kAttrNames[0];

} // namespace

char QLX_SearchRuleAttr::GetAttrLetter(std::uint32_t index)
{
    return index < kAttrCount ? kAttrNames[index].Letter : 0;
}

const char *QLX_SearchRuleAttr::GetAttrName(std::uint32_t index)
{
    return index < kAttrCount ? kAttrNames[index].Name : nullptr;
}

int QLX_SearchRuleAttr::IsOperatorAllowed(std::uint32_t op) const
{
    // Match has a case for exactly these four; another operator allowed here would select nothing
    // until it gets one there.
    return op == QLX_RULE_OP_EQ || op == QLX_RULE_OP_NE || op == QLX_RULE_OP_CS || op == QLX_RULE_OP_NC;
}

int QLX_SearchRuleAttr::Prepare()
{
    // Starts from zero so that letters of an earlier value do not linger. "rH, x" sets the
    // read-only, hidden and executable bits; repeated letters change nothing.
    m_Mask = 0;
    for (const char *p = GetValue(); *p; p++) {
        switch (*p) {
        case 'R': case 'r': m_Mask |= ATTR_READONLY; break;
        case 'H': case 'h': m_Mask |= ATTR_HIDDEN; break;
        case 'L': case 'l': m_Mask |= ATTR_LINK; break;
        case 'X': case 'x': m_Mask |= ATTR_EXEC; break;
        case ' ': case ',': break;
        default:
            std::snprintf(m_Problem, sizeof m_Problem, "Unknown file attribute '%c' (use R, H, L, X)", *p);
            return 0;
        }
    }
    if (!m_Mask) {
        std::snprintf(m_Problem, sizeof m_Problem, "No file attributes given");
        return 0;
    }
    return 1;
}

std::uint32_t QLX_SearchRuleAttr::GetNeededInfo() const
{
    // The name is needed for the leading-dot test, the owner flag for LookUpFile.
    return QLX_RULE_INFO_NAME | QLX_RULE_INFO_ATTR | QLX_RULE_INFO_OWNER;
}

int QLX_SearchRuleAttr::Match(QLX_FileTask *task, QLX_Event *, tagQLX_SEARCH_RESULT *result)
{
    PlatOwnerInfo info;
    // A failed lookup ends the test here, so such a file is not selected by NE or NC for seeming
    // to lack the attributes.
    if (!LookUpFile(task, &info, result))
        return 0;
    std::uint32_t have = 0;
    // Only the owner's permission bits count: mode 0444 is read-only, 0755 is executable.
    if (!(info.Mode & 0200))
        have |= ATTR_READONLY;
    if (task->GetFileName()[0] == '.')
        have |= ATTR_HIDDEN;
    if (info.IsLink || task->IsLinkFile())
        have |= ATTR_LINK;
    if (info.Mode & 0100)
        have |= ATTR_EXEC;
    bool hit;
    switch (m_Operator) {
    // EQ asks for all the wanted attributes and allows others, CS for at least one. With "RH" and
    // a file that is only read-only, EQ fails, NE and CS hold, and NC fails.
    case QLX_RULE_OP_EQ: hit = (have & m_Mask) == m_Mask; break;
    case QLX_RULE_OP_NE: hit = (have & m_Mask) != m_Mask; break;
    case QLX_RULE_OP_CS: hit = (have & m_Mask) != 0; break;
    case QLX_RULE_OP_NC: hit = (have & m_Mask) == 0; break;
    default: hit = false; break;
    }
    result->Matched = hit ? 1 : 0;
    return 1;
}

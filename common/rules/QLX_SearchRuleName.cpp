/*
 * Picks one text of a file, such as its name, a directory part, its owner or its link target, and
 * compares it with a stored pattern. The rule type chosen at construction decides which text that
 * is. Prepare brings the pattern into the form the operator needs whenever pattern or operator
 * changes, and Match then only extracts the text and hands it to the prepared pattern.
 */
#include "common/rules/QLX_SearchRuleName.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/files/QLX_FileTask.h"
#include "common/base/QLX_Report.h"
#include "platform/PlatOwner.h"

QLX_SearchRuleName::QLX_SearchRuleName(std::uint32_t type) : QLX_SearchRuleValue(type)
{
    m_Operator = QLX_RULE_OP_EQ;
    // Has to run here, since a virtual call in the base constructor would not reach this class's
    // Prepare. With no pattern yet, types other than the link target start out unprepared.
    Reprepare();
}

QLX_SearchRuleName::~QLX_SearchRuleName() {}

int QLX_SearchRuleName::IsOperatorAllowed(std::uint32_t op) const
{
    return QLX_SearchPattern::IsTextOperator(op);
}

int QLX_SearchRuleName::SetNamePattern(const char *pattern)
{
    // The old text is freed before the new one is copied, so pattern must not be the pointer
    // GetNamePattern returned. The result reports only the allocation; whether the pattern is
    // usable shows in IsValid.
    std::free(m_pValue);
    m_pValue = nullptr;
    if (pattern && *pattern) {
        m_pValue = strdup(pattern);
        if (!m_pValue) {
            QLX_GetReportFunction("QLX_SearchRuleName", __LINE__)(
                QLX_LEVEL_ERROR, "Cannot alloc %ld bytes of memory", static_cast<long>(std::strlen(pattern) + 1));
            Reprepare();
            return 0;
        }
    }
    Reprepare();
    return 1;
}

int QLX_SearchRuleName::Prepare()
{
    // Every operator but RegEx compares in capitals, so the pattern is kept
    // in capitals as well.
    if (m_pValue && m_Operator != QLX_RULE_OP_REGEX)
        QLX_SearchPattern::ToUpper(m_pValue);
    if (!m_Pattern.Prepare(m_Operator, GetValue(), m_Problem, sizeof m_Problem))
        return 0;
    // Only a link target may be compared with an empty pattern.
    if (!*GetValue() && m_RuleType != QLX_RULE_LINK_TARGET) {
        std::snprintf(m_Problem, sizeof m_Problem, "The %s pattern is empty", GetRuleTypeDescr(m_RuleType));
        return 0;
    }
    return 1;
}

std::uint32_t QLX_SearchRuleName::GetNeededInfo() const
{
    if (m_RuleType == QLX_RULE_GROUP_NAME || m_RuleType == QLX_RULE_LINK_TARGET ||
        m_RuleType == QLX_RULE_USER_NAME)
        return QLX_RULE_INFO_NAME | QLX_RULE_INFO_OWNER;
    return QLX_RULE_INFO_NAME;
}

int QLX_SearchRuleName::Match(QLX_FileTask *task, QLX_Event *, tagQLX_SEARCH_RESULT *result)
{
    // part and owner are declared outside the switch because subject may point into them until the
    // final comparison.
    std::string part;
    const char *subject = "";
    PlatOwnerInfo owner;
    switch (m_RuleType) {
    case QLX_RULE_FILE_NAME:
        subject = task->GetFileName();
        break;
    case QLX_RULE_FILE_PATH:
        subject = task->GetDirName();
        break;
    case QLX_RULE_FULL_NAME:
        subject = task->GetFullName();
        break;
    case QLX_RULE_DIR_NAME: {
        part = task->GetDirName();
        // Trailing slashes go first, or the last component would come out empty: "/a/b/" becomes
        // "/a/b" and then "b". The root "/" is kept as it is.
        while (part.size() > 1 && part.back() == '/')
            part.pop_back();
        std::size_t slash = part.rfind('/');
        if (slash != std::string::npos && part.size() > 1)
            part.erase(0, slash + 1);
        subject = part.c_str();
        break;
    }
    case QLX_RULE_BASE_NAME: {
        part = task->GetFileName();
        std::size_t dot = part.rfind('.');
        // Only the last extension is cut, so "a.tar.gz" gives "a.tar". A dot in first place is no
        // extension, and ".profile" stays whole.
        if (dot != std::string::npos && dot > 0)
            part.erase(dot);
        subject = part.c_str();
        break;
    }
    case QLX_RULE_GROUP_NAME:
    case QLX_RULE_LINK_TARGET:
    case QLX_RULE_USER_NAME: {
        // A user name already held by the task saves the lookup.
        if (m_RuleType == QLX_RULE_USER_NAME && task->GetUserName()[0]) {
            subject = task->GetUserName();
            break;
        }
        if (!LookUpFile(task, &owner, result, m_RuleType != QLX_RULE_LINK_TARGET))
            return 0;
        subject = m_RuleType == QLX_RULE_GROUP_NAME  ? owner.Group
                  : m_RuleType == QLX_RULE_USER_NAME ? owner.User
                                                     : owner.LinkTarget;
        break;
    }
    default:
        return 0;
    }
    result->Matched = m_Prepared && m_Pattern.Match(subject) ? 1 : 0;
    return 1;
}

/*
 * Holds what the kinds of rules share: the name tables for operators and rule types, the id text
 * that locates a rule in its tree, and default versions of the virtual methods. The defaults for
 * reading and writing a rule return 0, so a kind that does not override them reports failure. Ids
 * are built by walking the parent pointers upwards, so a rule's id text changes when it or a list
 * above it gets another id or parent.
 */
#include "common/rules/QLX_SearchRule.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/rules/QLX_SearchRuleList.h"

namespace {

struct OpNames {
    const char *Display;
    const char *Code;
};

// Indexed by the QLX_RULE_OP_* value, so the order has to follow that enum. The blank entry at 18
// stands for QLX_RULE_OP_NONE and keeps RegEx at 19 and Wildcard at 20.
const OpNames kOps[] = {
    {"Equals", "EQ"},
    {"Less Than", "LT"},
    {"Greater Than", "GT"},
    {"Less or Equal", "LE"},
    {"Greater or Equal", "GE"},
    {"In Range", "IN"},
    {"Not In Range", "NI"},
    {"Not Equal", "NE"},
    {"Begins With", "BW"},
    {"Not Begin With", "NB"},
    {"Contains", "CS"},
    {"Not Contain", "NC"},
    {"Ends With", "EW"},
    {"Not End With", "NS"},
    {"Today", "TODAY"},
    {"During This Week", "WEEK"},
    {"During This Month", "MONTH"},
    {"During This Year", "YEAR"},
    {"", ""},
    {"RegEx", "REGEX"},
    {"Wildcard", "WILDCARD"},
};
constexpr std::uint32_t kOpCount = sizeof kOps / sizeof kOps[0];

// Indexed by rule type. Raising QLX_RULE_TYPE_COUNT without adding a name here still compiles but
// leaves a null pointer in the table.
const char *const kTypeNames[QLX_RULE_TYPE_COUNT] = {
    "Nested Rules",     "File Name",        "File Path",         "Full File Name",
    "Directory Name",   "File Name",        "Extensions",        "File Size",
    "Last Access Time", "Creation Time",    "Modification Time", "File Attributes",
    "Binary Pattern",   "Text String",      "File Category",     "Last Access Date",
    "Creation Date",    "Modification Date", "Tag Value",        "Group Name",
    "Link Target",      "User Name",
};

} // namespace

QLX_SearchRule::QLX_SearchRule(std::uint32_t type) : m_RuleType(type)
{
    m_Valid = 1;
}

QLX_SearchRule::~QLX_SearchRule() {}

void QLX_SearchRule::SetRuleName(const char *name)
{
    std::snprintf(m_RuleName, sizeof m_RuleName, "%s", name ? name : "");
}

int QLX_SearchRule::BuildDescription(QLX_OrvConfigUser *, char *buf, std::uint32_t size)
{
    if (!buf || !size)
        return 0;
    int n = std::snprintf(buf, size, "%s", GetRuleTypeDescr(m_RuleType));
    // snprintf returns the length the full text needs, so a value of size or more means the text
    // was cut.
    return n >= 0 && static_cast<std::uint32_t>(n) < size;
}

int QLX_SearchRule::BuildRuleDescriptor(char *buf, std::uint32_t size)
{
    if (!buf || !size)
        return 0;
    int n = std::snprintf(buf, size, "%u", m_RuleType);
    return n >= 0 && static_cast<std::uint32_t>(n) < size;
}

int QLX_SearchRule::BuildFullId(char *buf, std::uint32_t size, std::uint32_t *depth)
{
    if (!buf || !size)
        return 0;
    buf[0] = 0;
    // Ids from this rule up to the top, then written top first.
    std::uint32_t ids[QLX_SearchRuleList::MAX_DEPTH * 4];
    std::uint32_t count = 0;
    // The top list has no parent and adds no id of its own; it is the "R". For rule 0 in list 2
    // under the top, ids becomes {0, 2}, and the backward loop below writes "R.2.0".
    for (QLX_SearchRule *r = this; r->GetParent(); r = r->GetParent()) {
        // Fails on a chain deeper than the array; buf is already empty by then.
        if (count == sizeof ids / sizeof ids[0])
            return 0;
        ids[count++] = r->GetRuleId();
    }
    std::uint32_t used = 0;
    int n = std::snprintf(buf, size, "R");
    if (n < 0 || static_cast<std::uint32_t>(n) >= size)
        return buf[0] = 0, 0;
    used = static_cast<std::uint32_t>(n);
    for (std::uint32_t i = count; i-- > 0;) {
        n = std::snprintf(buf + used, size - used, ".%u", ids[i]);
        if (n < 0 || static_cast<std::uint32_t>(n) >= size - used)
            return buf[0] = 0, 0;
        used += static_cast<std::uint32_t>(n);
    }
    if (depth)
        *depth = count;
    return 1;
}

int QLX_SearchRule::GetRuleById(const char *id, std::uint32_t, QLX_SearchRule **rule)
{
    char own[256];
    // Compares only this rule's own id, since a plain rule has nothing below it. An id text of 256
    // characters or more does not fit own and so is not found.
    if (!id || !rule || !BuildFullId(own, sizeof own, nullptr) || std::strcmp(own, id) != 0)
        return 0;
    *rule = this;
    return 1;
}

int QLX_SearchRule::Init(QLX_OrvConfig *, QLX_OrvConfigUser *, QLX_ConfigObj *obj)
{
    // Deserialize is virtual, so a kind that overrides it gets this Init as well.
    return Deserialize(obj);
}

int QLX_SearchRule::Init(const char *)
{
    return 0;
}

int QLX_SearchRule::Serialize(QLX_ConfigObj *)
{
    return 0;
}

int QLX_SearchRule::Deserialize(QLX_ConfigObj *)
{
    return 0;
}

int QLX_SearchRule::ImportXml(const pugi::xml_node &)
{
    return 0;
}

int QLX_SearchRule::ExportXml(std::uint32_t, pugi::xml_node &)
{
    return 0;
}

// QLX_SearchPattern::Match computes the positive test and inverts it for the operators listed
// here, so a new negated text operator has to be added to this list too.
int QLX_SearchRule::IsNotOperator(std::uint32_t op)
{
    return op == QLX_RULE_OP_NI || op == QLX_RULE_OP_NE || op == QLX_RULE_OP_NB ||
           op == QLX_RULE_OP_NC || op == QLX_RULE_OP_NS;
}

const char *QLX_SearchRule::GetOpDescriptor(std::uint32_t op)
{
    return op < kOpCount ? kOps[op].Display : "";
}

const char *QLX_SearchRule::GetOpDescriptorEx(std::uint32_t op)
{
    return op < kOpCount ? kOps[op].Code : "";
}

std::uint32_t QLX_SearchRule::GetOpByDescriptorEx(const char *code)
{
    // An empty code has to be refused first, or it would match the blank entry and return 18.
    if (!code || !*code)
        return 0xFFFFFFFF;
    for (std::uint32_t op = 0; op < kOpCount; op++)
        if (strcasecmp(kOps[op].Code, code) == 0)
            return op;
    return 0xFFFFFFFF;
}

const char *QLX_SearchRule::GetRuleTypeDescr(std::uint32_t type)
{
    return type < QLX_RULE_TYPE_COUNT ? kTypeNames[type] : "Rule Value";
}

const char *QLX_SearchRule::GetRuleTypeMenuName(std::uint32_t type)
{
    if (type == QLX_RULE_BASE_NAME)
        return "File Name Without Extension";
    return type < QLX_RULE_TYPE_COUNT ? kTypeNames[type] : "";
}

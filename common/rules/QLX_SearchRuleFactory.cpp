/*
 * Makes search rules from a numeric rule type or a kind name. One static table pairs each name
 * with its type, and a single switch turns the type into an object, so both routes end in the same
 * construction code. A factory object puts pointers to the table entries into its list and answers
 * from that list, while the static methods use the table or the switch directly and need no
 * object. If filling the list fails, the constructor stops early and leaves the valid flag unset.
 */
#include "common/rules/QLX_SearchRuleFactory.h"

#include <new>
#include <strings.h>

#include "common/rules/QLX_SearchRuleAttr.h"
#include "common/rules/QLX_SearchRuleCategory.h"
#include "common/rules/QLX_SearchRuleContent.h"
#include "common/rules/QLX_SearchRuleDate.h"
#include "common/rules/QLX_SearchRuleExif.h"
#include "common/rules/QLX_SearchRuleExt.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/rules/QLX_SearchRuleName.h"
#include "common/rules/QLX_SearchRuleSize.h"
#include "common/rules/QLX_SearchRuleValue.h"

namespace {

// Types that share a class hand it their type, as QLX_SearchRuleName needs it to pick the text it
// compares. Null means either an unknown type or no memory, and callers cannot tell the two apart.
QLX_SearchRule *Make(std::uint32_t type)
{
    switch (type) {
    case QLX_RULE_NESTED:
        return new (std::nothrow) QLX_SearchRuleList();
    case QLX_RULE_FILE_NAME:
    case QLX_RULE_FILE_PATH:
    case QLX_RULE_FULL_NAME:
    case QLX_RULE_DIR_NAME:
    case QLX_RULE_BASE_NAME:
    case QLX_RULE_GROUP_NAME:
    case QLX_RULE_LINK_TARGET:
    case QLX_RULE_USER_NAME:
        return new (std::nothrow) QLX_SearchRuleName(type);
    case QLX_RULE_EXTENSIONS:
        return new (std::nothrow) QLX_SearchRuleExt();
    case QLX_RULE_FILE_SIZE:
        return new (std::nothrow) QLX_SearchRuleSize();
    case QLX_RULE_ACCESS_TIME:
    case QLX_RULE_CREATION_TIME:
    case QLX_RULE_MOD_TIME:
    case QLX_RULE_ACCESS_DATE:
    case QLX_RULE_CREATION_DATE:
    case QLX_RULE_MOD_DATE:
        return new (std::nothrow) QLX_SearchRuleDate(type);
    case QLX_RULE_ATTRIBUTES:
        return new (std::nothrow) QLX_SearchRuleAttr();
    case QLX_RULE_BINARY:
    case QLX_RULE_TEXT:
        return new (std::nothrow) QLX_SearchRuleContent(type);
    case QLX_RULE_CATEGORY:
        return new (std::nothrow) QLX_SearchRuleCategory();
    case QLX_RULE_EXIF_TAG:
        return new (std::nothrow) QLX_SearchRuleExif();
    default:
        return nullptr;
    }
}

// The order must follow the numeric rule types, because GetKindName uses the type as an index:
// type 6 has to be the seventh entry, EXTENSION. A new type needs an entry here and a case in
// Make.
tagQLX_SEARCH_RULE_FACTORY kKinds[QLX_RULE_TYPE_COUNT] = {
    {"LIST", QLX_RULE_NESTED, Make},
    {"NAME", QLX_RULE_FILE_NAME, Make},
    {"PATH", QLX_RULE_FILE_PATH, Make},
    {"FULLNAME", QLX_RULE_FULL_NAME, Make},
    {"DIRNAME", QLX_RULE_DIR_NAME, Make},
    {"BASENAME", QLX_RULE_BASE_NAME, Make},
    {"EXTENSION", QLX_RULE_EXTENSIONS, Make},
    {"SIZE", QLX_RULE_FILE_SIZE, Make},
    {"ACCESSTIME", QLX_RULE_ACCESS_TIME, Make},
    {"CREATIONTIME", QLX_RULE_CREATION_TIME, Make},
    {"MODTIME", QLX_RULE_MOD_TIME, Make},
    {"ATTRIBUTES", QLX_RULE_ATTRIBUTES, Make},
    {"BINARY", QLX_RULE_BINARY, Make},
    {"TEXT", QLX_RULE_TEXT, Make},
    {"CATEGORY", QLX_RULE_CATEGORY, Make},
    {"ACCESSDATE", QLX_RULE_ACCESS_DATE, Make},
    {"CREATIONDATE", QLX_RULE_CREATION_DATE, Make},
    {"MODDATE", QLX_RULE_MOD_DATE, Make},
    {"EXIF", QLX_RULE_EXIF_TAG, Make},
    {"GROUP", QLX_RULE_GROUP_NAME, Make},
    {"LINK", QLX_RULE_LINK_TARGET, Make},
    {"USER", QLX_RULE_USER_NAME, Make},
};

} // namespace

QLX_SearchRuleFactory::QLX_SearchRuleFactory(std::uint32_t)
{
    // Each entry is stored under its rule type as item id, which is what lets CreateRule find it
    // by type. The list holds pointers to the static entries, not copies.
    for (auto &kind : kKinds)
        if (!m_RuleList.AddItemToTail(&kind, kind.Name, kind.RuleType))
            return;
    m_Valid = 1;
}

QLX_SearchRuleFactory::~QLX_SearchRuleFactory() {}

QLX_SearchRule *QLX_SearchRuleFactory::CreateRule(const char *kind)
{
    if (!kind)
        return nullptr;
    for (auto *item = m_RuleList.GetHead(); item; item = item->GetNext())
        if (strcasecmp(item->GetItem()->Name, kind) == 0)
            return item->GetItem()->Create(item->GetItem()->RuleType);
    return nullptr;
}

QLX_SearchRule *QLX_SearchRuleFactory::CreateRule(std::uint32_t type)
{
    tagQLX_SEARCH_RULE_FACTORY *kind = nullptr;
    return m_RuleList.GetItem(type, &kind) ? kind->Create(type) : nullptr;
}

const char *QLX_SearchRuleFactory::GetKindName(std::uint32_t type)
{
    return type < QLX_RULE_TYPE_COUNT ? kKinds[type].Name : nullptr;
}

QLX_SearchRule *QLX_SearchRuleFactory::CreateRuleOfType(std::uint32_t type)
{
    return Make(type);
}

int QLX_SearchRuleFactory::IsOperatorOfType(std::uint32_t type, std::uint32_t op)
{
    if (type == QLX_RULE_NESTED)
        return 0;
    // Asks a throwaway rule, so the answer comes from the same IsOperatorAllowed that the rule's
    // own IsValid uses. For an unknown type or when memory runs out rule is null; the cast then
    // gives null too, delete does nothing and the answer stays 0.
    QLX_SearchRule *rule = Make(type);
    int allowed = 0;
    if (auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule))
        allowed = value->IsOperatorAllowed(op);
    delete rule;
    return allowed;
}

QLX_SearchRule *QLX_SearchRuleFactory::CreateRuleOfKind(const char *kind)
{
    if (!kind)
        return nullptr;
    for (const auto &k : kKinds)
        if (strcasecmp(k.Name, kind) == 0)
            return Make(k.RuleType);
    return nullptr;
}

/*
 * Holds a list of rules, combines their answers with OR or AND and moves whole rule trees to and
 * from config objects and XML. New rules, whether added by a caller or read from storage, pass
 * through Adopt, which settles their id, position, owner and parent. Lists can contain lists, so
 * evaluation, validation, lookup and storage recurse through the virtual methods of the rules,
 * while the two readers carry a depth to bound that recursion. Both readers drop the present rules
 * first and end with no rules when they refuse their input.
 */
#include "common/rules/QLX_SearchRuleList.h"

#include <cstdio>
#include <cstring>
#include <pugixml.hpp>

#include "common/base/QLX_ConfigObj.h"
#include "common/rules/QLX_SearchRuleFactory.h"

namespace {

// Bounds what a stored or imported list may hold.
constexpr std::uint32_t kMaxRules = 4096;

QLX_SearchRule *MakeRule(QLX_SearchRuleFactory *factory, std::uint32_t type)
{
    return factory ? factory->CreateRule(type) : QLX_SearchRuleFactory::CreateRuleOfType(type);
}

} // namespace

QLX_SearchRuleList::QLX_SearchRuleList() : QLX_SearchRule(QLX_RULE_NESTED), m_RuleList(0)
{
    m_Valid = 1;
}

QLX_SearchRuleList::~QLX_SearchRuleList()
{
    ClearRules();
}

// The items hold plain pointers, so each rule has to be destroyed before the items that lead to it
// are cleared.
void QLX_SearchRuleList::ClearRules()
{
    for (auto *item = m_RuleList.GetHead(); item; item = item->GetNext())
        QLX_Destroy(item->GetItem());
    m_RuleList.Clear();
}

const char *QLX_SearchRuleList::GetRuleLogicDescr() const
{
    return m_RuleLogic == 0 ? "OR" : "AND";
}

int QLX_SearchRuleList::GetRule(std::uint32_t id, QLX_SearchRule **rule)
{
    return rule ? m_RuleList.GetItem(id, rule) : 0;
}

// Takes ownership whatever the outcome: a refused rule is destroyed here, so a caller must not
// touch it after a 0. The value 0xFFFFFFFF means the end for position and a new id for id. A
// position equal to the count is accepted and also means the end; anything beyond it is refused.
int QLX_SearchRuleList::Adopt(QLX_SearchRule *rule, std::uint32_t position, std::uint32_t id)
{
    if (!rule)
        return 0;
    if (!rule->IsValid() || (position != 0xFFFFFFFF && position > m_RuleList.Count())) {
        QLX_Destroy(rule);
        return 0;
    }
    if (id == 0xFFFFFFFF) {
        id = m_RuleList.GetNextItemId();
        // The counter has to stay above the ids in use. With a next id of 3, a rule arriving with
        // id 7 moves it to 8, while one arriving with id 2 leaves it at 3.
        m_RuleList.SetNextItemId(id + 1);
    } else if (id >= m_RuleList.GetNextItemId()) {
        // Keeps new ids clear of the ids taken over from storage.
        m_RuleList.SetNextItemId(id + 1);
    }
    int ok = position == 0xFFFFFFFF ? m_RuleList.AddItemToTail(rule, id)
                                    : m_RuleList.AddItemByPos(rule, position, id);
    if (!ok) {
        QLX_Destroy(rule);
        return 0;
    }
    rule->SetRuleId(id);
    rule->SetParent(this);
    return 1;
}

int QLX_SearchRuleList::AppendRule(QLX_SearchRule *rule)
{
    return Adopt(rule, 0xFFFFFFFF, 0xFFFFFFFF);
}

int QLX_SearchRuleList::AddRule(QLX_SearchRuleFactory *factory, const char *kind, QLX_SearchRule **rule)
{
    if (!kind || !rule)
        return 0;
    QLX_SearchRule *made =
        factory ? factory->CreateRule(kind) : QLX_SearchRuleFactory::CreateRuleOfKind(kind);
    // A failed creation needs no test of its own, since Adopt answers 0 for null. The caller's
    // *rule is written only on success.
    if (!Adopt(made, 0xFFFFFFFF, 0xFFFFFFFF))
        return 0;
    *rule = made;
    return 1;
}

int QLX_SearchRuleList::AddRule(QLX_SearchRuleFactory *factory, std::uint32_t type, QLX_SearchRule **rule,
                                std::uint32_t position, std::uint32_t id)
{
    if (!rule)
        return 0;
    QLX_SearchRule *made = MakeRule(factory, type);
    if (!Adopt(made, position, id))
        return 0;
    *rule = made;
    return 1;
}

int QLX_SearchRuleList::DeleteRule(std::uint32_t id)
{
    QLX_ListItem<QLX_SearchRule *> *item = m_RuleList.GetListItem(id);
    if (!item)
        return 0;
    // The rule pointer is fetched before its list item goes, as it could not be read from the item
    // afterwards.
    QLX_SearchRule *rule = item->GetItem();
    m_RuleList.DeleteListItem(item);
    QLX_Destroy(rule);
    return 1;
}

int QLX_SearchRuleList::GetRuleById(const char *id, std::uint32_t flags, QLX_SearchRule **rule)
{
    if (QLX_SearchRule::GetRuleById(id, flags, rule))
        return 1;
    // Searches depth first: this list itself, then each rule in order, where a nested list runs
    // this same method on its own rules.
    for (auto *item = m_RuleList.GetHead(); item; item = item->GetNext())
        if (item->GetItem()->GetRuleById(id, flags, rule))
            return 1;
    return 0;
}

int QLX_SearchRuleList::BuildDescription(QLX_OrvConfigUser *, char *buf, std::uint32_t size)
{
    if (!buf || !size)
        return 0;
    // One rule under AND gives "Nested Rules (AND, 1 rule)". A text that does not fit is cut and
    // reported as 0.
    int n = std::snprintf(buf, size, "Nested Rules (%s, %u rule%s)", GetRuleLogicDescr(), GetRuleCount(),
                          GetRuleCount() == 1 ? "" : "s");
    return n >= 0 && static_cast<std::uint32_t>(n) < size;
}

int QLX_SearchRuleList::Init(QLX_OrvConfig *, QLX_OrvConfigUser *, QLX_ConfigObj *obj)
{
    return Deserialize(obj);
}

int QLX_SearchRuleList::Serialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    if (!obj->AddField("Name", m_RuleName) || !obj->AddField("Id", m_RuleId) ||
        !obj->AddField("Type", m_RuleType) || !obj->AddField("Logic", m_RuleLogic) ||
        !obj->AddField("MatchRequired", static_cast<std::int32_t>(m_MatchRequired)) ||
        !obj->AddField("RuleCount", m_RuleList.Count()))
        return 0;
    // Numbers the children by position, not by rule id, because DeserializeAt looks for Rule0 up
    // to RuleCount - 1. A failure part way leaves the fields already added in obj.
    std::uint32_t n = 0;
    for (auto *item = m_RuleList.GetHead(); item; item = item->GetNext(), n++) {
        char name[32];
        std::snprintf(name, sizeof name, "Rule%u", n);
        QLX_ConfigObj *child = obj->AddConfigObj(name);
        if (!child || !item->GetItem()->Serialize(child))
            return 0;
    }
    return 1;
}

int QLX_SearchRuleList::Deserialize(QLX_ConfigObj *obj)
{
    return DeserializeAt(obj, 0);
}

int QLX_SearchRuleList::DeserializeAt(QLX_ConfigObj *obj, std::uint32_t depth)
{
    ClearRules();
    // The outermost list has depth 0, so depths 0 to 16 are read and a list at depth 17 makes the
    // whole read fail.
    if (!obj || depth > MAX_DEPTH)
        return 0;
    std::uint32_t type = QLX_RULE_NESTED, count = 0;
    // A missing type is taken as a list, but a missing RuleCount is refused.
    obj->GetField("Type", &type);
    if (type != QLX_RULE_NESTED || !obj->GetField("RuleCount", &count) || count > kMaxRules)
        return 0;
    char name[64];
    if (obj->GetField("Name", name, sizeof name))
        SetRuleName(name);
    obj->GetField("Id", &m_RuleId);
    // These defaults, AND with a match required, apply when the fields are absent. Name, id and
    // logic are replaced before the children are read, so a child that is refused later empties
    // the rules but does not bring the former settings back.
    std::uint32_t logic = 1;
    std::int32_t required = 1;
    obj->GetField("Logic", &logic);
    obj->GetField("MatchRequired", &required);
    m_RuleLogic = logic;
    m_MatchRequired = required;
    for (std::uint32_t i = 0; i < count; i++) {
        char childName[32];
        std::snprintf(childName, sizeof childName, "Rule%u", i);
        QLX_ConfigObj *child = nullptr;
        // An id that is not stored stays 0xFFFFFFFF, which makes Adopt give out a new one.
        std::uint32_t childType = 0xFFFFFFFF, id = 0xFFFFFFFF;
        if (!obj->GetField(childName, &child) || !child->GetField("Type", &childType))
            return ClearRules(), 0;
        child->GetField("Id", &id);
        QLX_SearchRule *rule = MakeRule(nullptr, childType);
        if (!rule)
            return ClearRules(), 0;
        // Nested lists are called through DeserializeAt, because the virtual Deserialize would
        // start again at depth 0 and the limit would never be reached. The cast holds because this
        // type is built as a QLX_SearchRuleList.
        int ok = childType == QLX_RULE_NESTED
                     ? static_cast<QLX_SearchRuleList *>(rule)->DeserializeAt(child, depth + 1)
                     : rule->Deserialize(child);
        if (!ok || !Adopt(rule, 0xFFFFFFFF, id)) {
            // Only a rule that failed to load is still owned here. When Adopt refuses, it has
            // already destroyed the rule, and a second destroy would hit freed memory.
            if (!ok)
                QLX_Destroy(rule);
            return ClearRules(), 0;
        }
    }
    return 1;
}

int QLX_SearchRuleList::ExportXml(std::uint32_t level, pugi::xml_node &parent)
{
    pugi::xml_node list = parent.append_child("Rules");
    if (!list)
        return 0;
    list.append_attribute("type") = m_RuleType;
    list.append_attribute("id") = m_RuleId;
    list.append_attribute("name") = m_RuleName;
    list.append_attribute("logic") = m_RuleLogic;
    list.append_attribute("matchRequired") = m_MatchRequired;
    // The level is only counted up on the way down; the elements nest through the parent node
    // passed along.
    for (auto *item = m_RuleList.GetHead(); item; item = item->GetNext())
        if (!item->GetItem()->ExportXml(level + 1, list))
            return 0;
    return 1;
}

int QLX_SearchRuleList::ImportXml(const pugi::xml_node &element)
{
    return ImportXmlAt(element, nullptr, 0);
}

int QLX_SearchRuleList::ImportXml(const pugi::xml_node &element, QLX_SearchRuleFactory *factory)
{
    return ImportXmlAt(element, factory, 0);
}

int QLX_SearchRuleList::ImportXmlAt(const pugi::xml_node &element, QLX_SearchRuleFactory *factory,
                                    std::uint32_t depth)
{
    ClearRules();
    if (!element || depth > MAX_DEPTH || std::strcmp(element.name(), "Rules") != 0)
        return 0;
    SetRuleName(element.attribute("name").as_string());
    // Without an id attribute the list keeps the id it has; missing logic and matchRequired fall
    // back to 1, as in DeserializeAt.
    m_RuleId = element.attribute("id").as_uint(m_RuleId);
    m_RuleLogic = element.attribute("logic").as_uint(1);
    m_MatchRequired = element.attribute("matchRequired").as_int(1);
    std::uint32_t count = 0;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        // Text and comments between the elements are skipped and do not count towards the limit,
        // which applies to each list separately.
        if (child.type() != pugi::node_element)
            continue;
        if (++count > kMaxRules)
            return ClearRules(), 0;
        bool nested = std::strcmp(child.name(), "Rules") == 0;
        if (!nested && std::strcmp(child.name(), "Rule") != 0)
            return ClearRules(), 0;
        // A Rule element without a type gets 0xFFFFFFFF, for which no rule can be made, so the
        // import is refused below.
        std::uint32_t type = nested ? QLX_RULE_NESTED : child.attribute("type").as_uint(0xFFFFFFFF);
        // A list must come as a Rules element. Let through as a Rule, it would be read by the
        // one-argument ImportXml, which starts again at depth 0 and without the factory.
        if (!nested && type == QLX_RULE_NESTED)
            return ClearRules(), 0;
        QLX_SearchRule *rule = MakeRule(factory, type);
        if (!rule)
            return ClearRules(), 0;
        int ok = nested ? static_cast<QLX_SearchRuleList *>(rule)->ImportXmlAt(child, factory, depth + 1)
                        : rule->ImportXml(child);
        std::uint32_t id = child.attribute("id").as_uint(0xFFFFFFFF);
        if (!ok) {
            QLX_Destroy(rule);
            return ClearRules(), 0;
        }
        if (!Adopt(rule, 0xFFFFFFFF, id))
            return ClearRules(), 0;
    }
    return 1;
}

// Returns 1 when the list could be evaluated, whether or not the file matched; the answer itself
// is in result. A stop is also a 1, with Stopped set and Matched left 0.
int QLX_SearchRuleList::DoProcess(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result)
{
    if (!task || !result)
        return 0;
    *result = {};
    bool matched = true; // an empty list selects every file
    if (m_RuleList.Count()) {
        bool any = m_RuleLogic == 0;
        // OR starts from no match and looks for a first hit, AND starts from a match and looks for
        // a first miss; either find ends the loop. For answers 0, 1, 1 OR stops at the second rule
        // with a match, and AND stops at the first without one.
        matched = !any;
        for (auto *item = m_RuleList.GetHead(); item; item = item->GetNext()) {
            tagQLX_SEARCH_RESULT one{};
            // A rule that cannot read the file does not match it.
            if (!item->GetItem()->DoProcess(task, stop, &one))
                one.Matched = 0;
            // A stop leaves before the inversion below; otherwise a half-finished test could turn
            // into a selected file.
            if (one.Stopped) {
                result->Stopped = 1;
                return 1;
            }
            if (any && one.Matched) {
                matched = true;
                break;
            }
            if (!any && !one.Matched) {
                matched = false;
                break;
            }
        }
        // Sits inside the count test, so an empty list selects every file even when no match is
        // required.
        if (!m_MatchRequired)
            matched = !matched;
    }
    result->Matched = matched ? 1 : 0;
    return 1;
}

int QLX_SearchRuleList::Evaluate(QLX_FileTask *task, QLX_Event *stop)
{
    tagQLX_SEARCH_RESULT result{};
    if (!DoProcess(task, stop, &result) || result.Stopped)
        return 0;
    return result.Matched ? 1 : 0;
}

int QLX_SearchRuleList::GetFileInfoFlags(std::uint32_t *flags)
{
    if (!flags)
        return 0;
    // Rules add their bits to *flags and leave the others alone, so the caller has to start from a
    // set value such as 0.
    for (auto *item = m_RuleList.GetHead(); item; item = item->GetNext())
        item->GetItem()->GetFileInfoFlags(flags);
    return 1;
}

int QLX_SearchRuleList::IsValid(char *buf, std::uint32_t size)
{
    for (auto *item = m_RuleList.GetHead(); item; item = item->GetNext()) {
        char why[256];
        why[0] = 0;
        // A nested list puts its own prefix in front of the reason, so a fault deep down reads as
        // one "Rule ...:" part per level. An empty list passes.
        if (!item->GetItem()->IsValid(why, sizeof why)) {
            char id[256];
            if (!item->GetItem()->BuildFullId(id, sizeof id, nullptr))
                id[0] = 0;
            std::snprintf(buf, size, "Rule %s: %s", id, why);
            return 0;
        }
    }
    if (buf && size)
        buf[0] = 0;
    return 1;
}

int QLX_SearchRuleList::CopyFrom(const QLX_SearchRuleList &other)
{
    // Goes through a config object, so each rule class copies itself without a copy method, and
    // the depth and count limits of Deserialize apply to a copy too. The cast is needed only
    // because Serialize is not const. The source is read completely before this list is cleared.
    QLX_ConfigObj copy("Rules");
    if (!copy.IsValid() || !const_cast<QLX_SearchRuleList &>(other).Serialize(&copy))
        return ClearRules(), 0;
    return Deserialize(&copy);
}

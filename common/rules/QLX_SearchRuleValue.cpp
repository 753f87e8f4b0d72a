/*
 * Carries what rules with an operator, up to two text values and a unit have in common: storing,
 * checking, describing, loading and saving them. Derived classes supply Prepare, which turns the
 * texts into a form ready for comparing, and Match, which tests a file. Each setter and loader
 * ends in Reprepare, whose outcome is kept in m_Prepared and m_Problem; IsValid reports it and
 * DoProcess consults it before calling Match. Rules are loaded even when their values do not
 * prepare, so that they can be shown and corrected.
 */
#include "common/rules/QLX_SearchRuleValue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <strings.h>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/files/QLX_FileTask.h"
#include "common/rules/QLX_SearchRuleFactory.h"
#include "platform/PlatOwner.h"

namespace {

// Descriptor texts are quoted with \" and \\ escaped.
void AppendQuoted(std::string &out, const char *text)
{
    // ReadWord undoes this: the text a"b is written as "a\"b".
    out += '"';
    for (const char *p = text; *p; p++) {
        if (*p == '"' || *p == '\\')
            out += '\\';
        out += *p;
    }
    out += '"';
}

// Reads one blank-separated word or quoted text from *p.
bool ReadWord(const char *&p, std::string &out)
{
    // Moves p past what was read, so that calls in a row deliver the words in order. False means
    // that nothing was left or that a closing quote is missing.
    out.clear();
    while (*p == ' ')
        p++;
    if (!*p)
        return false;
    if (*p != '"') {
        while (*p && *p != ' ')
            out += *p++;
        return true;
    }
    for (p++; *p && *p != '"'; p++) {
        // The character after a backslash is taken literally, so an escaped quote does not end the
        // text.
        if (*p == '\\' && p[1])
            p++;
        out += *p;
    }
    if (*p != '"')
        return false;
    p++;
    return true;
}

int Fits(int n, std::uint32_t size)
{
    // snprintf returns the length without the closing zero, so n equal to size already means a cut
    // text: 8 characters need a size of 9.
    return n >= 0 && static_cast<std::uint32_t>(n) < size;
}

} // namespace

// Does not prepare anything, because Prepare of the derived class cannot be reached from here;
// derived constructors call Reprepare themselves.
QLX_SearchRuleValue::QLX_SearchRuleValue(std::uint32_t type) : QLX_SearchRule(type) {}

QLX_SearchRuleValue::~QLX_SearchRuleValue()
{
    std::free(m_pValue);
    std::free(m_pValue2);
}

int QLX_SearchRuleValue::SetText(char **slot, const char *text)
{
    // Copies before freeing, so a failed allocation keeps the old text and text may even be the
    // string now in the slot. Null is stored as an empty string.
    char *copy = strdup(text ? text : "");
    if (!copy)
        return 0;
    std::free(*slot);
    *slot = copy;
    return 1;
}

int QLX_SearchRuleValue::Reprepare()
{
    // The old problem text goes first, so whatever stands there afterwards comes from this
    // Prepare; one that fails without a text gets a general one.
    m_Problem[0] = 0;
    m_Prepared = Prepare();
    if (!m_Prepared && !m_Problem[0])
        std::snprintf(m_Problem, sizeof m_Problem, "The rule value is invalid");
    return m_Prepared;
}

int QLX_SearchRuleValue::StoreValues(const char *value, const char *value2, std::uint32_t units)
{
    if (!SetText(&m_pValue, value) || !SetText(&m_pValue2, value2)) {
        // The first value may already be replaced when the second fails, so the earlier
        // preparation no longer fits the texts and must not be used.
        m_Prepared = 0;
        std::snprintf(m_Problem, sizeof m_Problem, "Cannot alloc memory for the rule value");
        return 0;
    }
    m_Units = units;
    return 1;
}

int QLX_SearchRuleValue::SetValues(const char *value, const char *value2, std::uint32_t units)
{
    // Returns 0 also for values that do not prepare, although they are stored by then. LoadValues
    // differs just in this: it fails only when memory runs out.
    return StoreValues(value, value2, units) && Reprepare();
}

int QLX_SearchRuleValue::LoadValues(const char *value, const char *value2, std::uint32_t units)
{
    if (!StoreValues(value, value2, units))
        return 0;
    Reprepare();
    return 1;
}

int QLX_SearchRuleValue::SetOperator(std::uint32_t op)
{
    m_Operator = op;
    // What counts as valid depends on the operator: a size rule with only a first value prepares
    // under EQ but not under IN. The operator is kept even when this returns 0, and whether the
    // rule type allows it is left to IsValid.
    return Reprepare();
}

int QLX_SearchRuleValue::IsValid(char *buf, std::uint32_t size)
{
    // Checked apart from m_Prepared, since a value can prepare well under an operator this rule
    // type does not offer.
    if (!IsOperatorAllowed(m_Operator)) {
        std::snprintf(buf, size, "%s rules cannot use the operator '%s'",
                      GetRuleTypeDescr(m_RuleType), GetOpDescriptorEx(m_Operator));
        return 0;
    }
    if (!m_Prepared) {
        std::snprintf(buf, size, "%s", m_Problem);
        return 0;
    }
    if (buf && size)
        buf[0] = 0;
    return 1;
}

const char *QLX_SearchRuleValue::GetSubjectDescr() const
{
    return GetRuleTypeDescr(m_RuleType);
}

void QLX_SearchRuleValue::DescribeValues(char *buf, std::uint32_t size) const
{
    if (m_Operator == QLX_RULE_OP_IN || m_Operator == QLX_RULE_OP_NI)
        std::snprintf(buf, size, "'%s' and '%s'", GetValue(), GetValue2());
    else
        std::snprintf(buf, size, "'%s'", GetValue());
}

int QLX_SearchRuleValue::BuildDescription(QLX_OrvConfigUser *, char *buf, std::uint32_t size)
{
    if (!buf || !size)
        return 0;
    // The operators from TODAY to YEAR say everything themselves, so no value is shown. The test
    // relies on their constants being consecutive.
    if (m_Operator >= QLX_RULE_OP_TODAY && m_Operator <= QLX_RULE_OP_YEAR)
        return Fits(std::snprintf(buf, size, "%s %s", GetSubjectDescr(), GetOpDescriptor(m_Operator)), size);
    char values[1024];
    DescribeValues(values, sizeof values);
    return Fits(std::snprintf(buf, size, "%s %s %s", GetSubjectDescr(), GetOpDescriptor(m_Operator), values),
                size);
}

int QLX_SearchRuleValue::BuildRuleDescriptor(char *buf, std::uint32_t size)
{
    if (!buf || !size)
        return 0;
    // Writes kind, operator, two quoted values and the units, separated by blanks. An empty value
    // still appears as a pair of quotes, which keeps the units in fifth place for Init.
    const char *kind = QLX_SearchRuleFactory::GetKindName(m_RuleType);
    std::string out = kind ? kind : "NAME";
    out += ' ';
    out += GetOpDescriptorEx(m_Operator);
    out += ' ';
    AppendQuoted(out, GetValue());
    out += ' ';
    AppendQuoted(out, GetValue2());
    out += ' ';
    out += std::to_string(m_Units);
    return Fits(std::snprintf(buf, size, "%s", out.c_str()), size);
}

int QLX_SearchRuleValue::Init(QLX_OrvConfig *, QLX_OrvConfigUser *, QLX_ConfigObj *obj)
{
    return Deserialize(obj);
}

int QLX_SearchRuleValue::Init(const char *descriptor)
{
    if (!descriptor)
        return 0;
    const char *p = descriptor;
    std::string kind, op, value, value2, units;
    // Kind and operator must be present, and the kind must be that of this rule, as an object
    // cannot change its type. These checks come before any member is changed.
    if (!ReadWord(p, kind) || !ReadWord(p, op))
        return 0;
    const char *own = QLX_SearchRuleFactory::GetKindName(m_RuleType);
    std::uint32_t opValue = GetOpByDescriptorEx(op.c_str());
    if (!own || strcasecmp(own, kind.c_str()) != 0 || opValue == 0xFFFFFFFF)
        return 0;
    // The rest may be absent: missing values stay empty and missing units become 0.
    ReadWord(p, value);
    ReadWord(p, value2);
    std::uint32_t unitValue = 0;
    if (ReadWord(p, units))
        unitValue = static_cast<std::uint32_t>(std::strtoul(units.c_str(), nullptr, 10));
    // Set before the values are loaded, because Prepare, called from there, reads the operator.
    m_Operator = opValue;
    return LoadValues(value.c_str(), value2.c_str(), unitValue);
}

int QLX_SearchRuleValue::Serialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    return obj->AddField("Name", m_RuleName) && obj->AddField("Id", m_RuleId) &&
           obj->AddField("Type", m_RuleType) && obj->AddField("Operator", m_Operator) &&
           obj->AddField("Value", GetValue()) && obj->AddField("Value2", GetValue2()) &&
           obj->AddField("Units", m_Units);
}

int QLX_SearchRuleValue::Deserialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    std::uint32_t type = 0xFFFFFFFF, op = 0, units = 0, id = m_RuleId;
    // Type and Operator are required; a refusal here leaves the rule as it was. A missing id keeps
    // the present one, and missing units become 0.
    if (!obj->GetField("Type", &type) || type != m_RuleType || !obj->GetField("Operator", &op))
        return 0;
    obj->GetField("Id", &id);
    obj->GetField("Units", &units);
    char name[64];
    if (obj->GetField("Name", name, sizeof name))
        SetRuleName(name);
    // The values are taken from their fields directly and not through a fixed buffer like the
    // name, so their length is not limited here.
    QLX_Field *value = nullptr, *value2 = nullptr;
    obj->GetFieldByName("Value", &value);
    obj->GetFieldByName("Value2", &value2);
    m_RuleId = id;
    m_Operator = op;
    // Values that do not prepare stay as stored; IsValid names the fault.
    return LoadValues(value ? value->GetValue() : "", value2 ? value2->GetValue() : "", units);
}

int QLX_SearchRuleValue::ExportXml(std::uint32_t, pugi::xml_node &parent)
{
    pugi::xml_node rule = parent.append_child("Rule");
    if (!rule)
        return 0;
    // Type and operator are what ImportXml goes by; it does not read the kind, which serves
    // whoever looks at the file.
    const char *kind = QLX_SearchRuleFactory::GetKindName(m_RuleType);
    rule.append_attribute("type") = m_RuleType;
    rule.append_attribute("kind") = kind ? kind : "";
    rule.append_attribute("id") = m_RuleId;
    rule.append_attribute("name") = m_RuleName;
    rule.append_attribute("operator") = GetOpDescriptorEx(m_Operator);
    rule.append_attribute("value") = GetValue();
    rule.append_attribute("value2") = GetValue2();
    rule.append_attribute("units") = m_Units;
    return 1;
}

int QLX_SearchRuleValue::ImportXml(const pugi::xml_node &element)
{
    // A missing type attribute reads as 0xFFFFFFFF and is refused like a wrong one.
    if (!element || element.attribute("type").as_uint(0xFFFFFFFF) != m_RuleType)
        return 0;
    std::uint32_t op = GetOpByDescriptorEx(element.attribute("operator").as_string());
    if (op == 0xFFFFFFFF)
        return 0;
    m_RuleId = element.attribute("id").as_uint(m_RuleId);
    SetRuleName(element.attribute("name").as_string());
    // As in Init, the operator has to be in place before LoadValues prepares the values.
    m_Operator = op;
    return LoadValues(element.attribute("value").as_string(), element.attribute("value2").as_string(),
                      element.attribute("units").as_uint(0));
}

int QLX_SearchRuleValue::DoProcess(QLX_FileTask *task, QLX_Event *stop, tagQLX_SEARCH_RESULT *result)
{
    if (!task || !result)
        return 0;
    *result = {};
    // An unprepared rule answers 1 with Matched 0, so it counts as a rule that did not match and
    // not as a file that could not be read. In an AND list it therefore keeps the list from
    // matching.
    return m_Prepared ? Match(task, stop, result) : 1;
}

int QLX_SearchRuleValue::GetFileInfoFlags(std::uint32_t *flags)
{
    if (!flags)
        return 0;
    *flags |= GetNeededInfo();
    return 1;
}

int QLX_SearchRuleValue::LookUpFile(QLX_FileTask *task, PlatOwnerInfo *info, tagQLX_SEARCH_RESULT *result,
                                    int withNames)
{
    // The error code goes straight into the rule's result, so a Match that returns 0 after this
    // call needs to add nothing. withNames is 0 when only the link target is wanted.
    return PlatGetOwnerInfo(task->GetFullName(), info, withNames, &result->ErrorCode);
}

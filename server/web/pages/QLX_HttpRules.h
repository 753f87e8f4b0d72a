#pragma once
#include <cstdint>
#include <string>

#include "common/base/QLX_Object.h"

class QLX_ConfigObj;
class QLX_OrvConfigUser;
class QLX_HttpServer;
class QLX_SearchRule;
class QLX_SearchRuleList;

// The HTML of the file-matching rule pages: the rule table of a list, the
// editing rows of one rule, the three value pickers and the plug-in category
// answer (empty: this platform has no plug-ins), and reading a posted rule
// form back into a rule.
//
// Every text about rule kinds comes from the rule classes' own tables
// (QLX_SearchRule type and operator names, the kinds' operators, units,
// attributes, categories and EXIF tags), so every interface names them
// alike. Texts from the rules or the user are HTML-escaped; the rule page
// script gets the kind table as JSON inside a script element, which it reads
// as text.
//
// Made for one request and dropped after it; it keeps no state of its own
// and only reads the rules it is given (SetRule* change the rule).
class QLX_HttpRules : public QLX_Object {
public:
    // Neither pointer is owned; either may be null.
    QLX_HttpRules(QLX_OrvConfigUser *user, QLX_HttpServer *server);
    ~QLX_HttpRules() override;

    // ---- description tables, by rule type t and operator o ----
    // Label of the value row ("File Name", "Nested Rules", ...; "Rule Value"
    // for an unknown type).
    static const char *GetRuleValueDescription(std::uint32_t t);
    // Icon file of the type in the resource directory ("name_16px.png").
    static const char *GetRuleIcon(std::uint32_t t);
    // "Position" for the binary pattern, else "To".
    static const char *GetSecondValueDescription(std::uint32_t t);
    static const char *GetRuleUnitsDescription(std::uint32_t t);
    // Inline styles of the rows and entries ("display: none;", ...).
    static const char *GetUnitsRowStyle(std::uint32_t t, std::uint32_t o);
    static const char *GetValueRowStyle(std::uint32_t t, std::uint32_t o);
    static const char *GetValueEntryStyle(std::uint32_t t);
    static const char *GetSelectValueStyle(std::uint32_t t);
    static const char *GetSecondValueStyle(std::uint32_t t, std::uint32_t o);
    // "submit_mode" text of the type's picker ("SELECT-ATTRIBUTES", ...);
    // "" when the type has none.
    static const char *GetPickerMode(std::uint32_t t);
    // Unit names of a type (size or age units), by index; null past the
    // last or for a type without units.
    static const char *GetUnitName(std::uint32_t t, std::uint32_t units);

    // ---- HTML builders (appended to out; 1, or 0 when out of memory) ----
    // The rule table of list: one row per rule with icon, description and
    // the edit and delete links (sid, command id, the list as parent).
    int BuildRuleList(std::string &out, QLX_SearchRuleList *list, const char *sid, std::uint32_t cid);
    // The editing rows of rule (the rows of the rule form's table): type,
    // operator, value with its picker button, second value, units; then the
    // kind table for the page script.
    int BuildRule(std::string &out, QLX_SearchRule *rule);
    // The picker forms, posting to their own page with sid, cid and rid.
    int BuildAttributesPicker(std::string &out, QLX_SearchRule *rule, const char *sid, std::uint32_t cid);
    int BuildCategoryPicker(std::string &out, QLX_SearchRule *rule, const char *sid, std::uint32_t cid);
    int BuildExifTagPicker(std::string &out, QLX_SearchRule *rule, const char *sid, std::uint32_t cid);
    // The plug-in categories answer (XML, no categories here).
    static int BuildCategoriesAnswer(std::string &out);

    // ---- reading the forms back ----
    // Sets a value rule's operator (values prepared again); 0 for a rule
    // list or null.
    static int SetRuleOperator(QLX_SearchRule *rule, std::uint32_t op);
    // Takes "rule_value", "rule_value2" and "rule_units" from the POST
    // object; an EXIF rule takes its tag from "rule_tag" and the text it
    // compares from "rule_value" (its row is labelled "Tag Value"). A field
    // that is absent keeps the rule's value. 0 (rule unchanged) when a value is longer than 4095
    // bytes or the units are not a number; values that do not make a usable
    // rule are kept, and the rule's IsValid says why. A rule list has no
    // values (1).
    static int SetRuleValue(QLX_SearchRule *rule, QLX_ConfigObj *post);
    // The pickers' POSTs: the attribute letters checked ("attributes", one
    // field or a group), the category ("category") or the tag ("exif_tag")
    // become the rule's value. 0 (rule unchanged) for a rule of another
    // kind or a choice that is not offered.
    static int ApplyAttributesPicker(QLX_SearchRule *rule, QLX_ConfigObj *post);
    static int ApplyCategoryPicker(QLX_SearchRule *rule, QLX_ConfigObj *post);
    static int ApplyExifTagPicker(QLX_SearchRule *rule, QLX_ConfigObj *post);

private:
    QLX_OrvConfigUser *m_User;
    QLX_HttpServer *m_Server;
};

/*
 * Writes the HTML for listing and editing search rules, and puts posted form fields back into a
 * rule. BuildRule draws the editor rows, asking the style functions which to show, and embeds the
 * same answers for each listed type as JSON for the page script. The picker builders write a form
 * that carries the rule's id in its address; the Apply functions check what such a form posts
 * against the rule's type and the known names or letters before storing it. The builders append to
 * the caller's string and turn running out of memory into 0.
 */
#include "server/web/pages/QLX_HttpRules.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "common/base/QLX_ConfigObj.h"
#include "common/rules/QLX_SearchRule.h"
#include "common/rules/QLX_SearchRuleAttr.h"
#include "common/rules/QLX_SearchRuleCategory.h"
#include "common/rules/QLX_SearchRuleDate.h"
#include "common/rules/QLX_SearchRuleExif.h"
#include "common/rules/QLX_SearchRuleFactory.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/rules/QLX_SearchRuleSize.h"
#include "common/rules/QLX_SearchRuleValue.h"
#include "server/web/http/QLX_WebEscape.h"

namespace {

// Order of the types in the type list: names, contents, sizes and times
// together; the nested list last.
const std::uint32_t kTypeOrder[] = {
    QLX_RULE_FILE_NAME,    QLX_RULE_BASE_NAME,    QLX_RULE_FULL_NAME,     QLX_RULE_FILE_PATH,
    QLX_RULE_DIR_NAME,     QLX_RULE_EXTENSIONS,   QLX_RULE_FILE_SIZE,     QLX_RULE_MOD_TIME,
    QLX_RULE_ACCESS_TIME,  QLX_RULE_CREATION_TIME, QLX_RULE_MOD_DATE,     QLX_RULE_ACCESS_DATE,
    QLX_RULE_CREATION_DATE, QLX_RULE_ATTRIBUTES,  QLX_RULE_TEXT,          QLX_RULE_BINARY,
    QLX_RULE_CATEGORY,     QLX_RULE_EXIF_TAG,     QLX_RULE_USER_NAME,     QLX_RULE_GROUP_NAME,
    QLX_RULE_LINK_TARGET,  QLX_RULE_NESTED,
};
// The operator loops in BuildRule stop here, so an operator numbered 21 or more is neither offered
// nor described until this is raised.
constexpr std::uint32_t kOpLimit = 21; // operators 0..20
// Counted in bytes, not characters: SetRuleValue takes a text of 4095 bytes and refuses one of
// 4096.
constexpr std::size_t kMaxValue = 4095;

// A range test on the type numbers: whatever is numbered between these two gets time units and the
// age row styles, so a new type must not be placed among them by accident.
bool IsAgeType(std::uint32_t t)
{
    return t >= QLX_RULE_ACCESS_TIME && t <= QLX_RULE_MOD_TIME;
}

// Depends on the numbering in the same way as IsAgeType. Date types share the range and relative
// operators with the ages but have no units.
bool IsDateType(std::uint32_t t)
{
    return t >= QLX_RULE_ACCESS_DATE && t <= QLX_RULE_MOD_DATE;
}

// Also a range test, from TODAY to YEAR. These operators carry their own period, so the style
// functions hide the value row for them.
bool IsRelativeOp(std::uint32_t o)
{
    return o >= QLX_RULE_OP_TODAY && o <= QLX_RULE_OP_YEAR;
}

bool IsRangeOp(std::uint32_t o)
{
    return o == QLX_RULE_OP_IN || o == QLX_RULE_OP_NI;
}

void Add(std::string &out, const char *text)
{
    out += text;
}

__attribute__((format(printf, 2, 3))) void AddF(std::string &out, const char *format, ...)
{
    char small[1024];
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so the copy for a possible second pass has to be taken
    // before it.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // n does not count the closing null: 1023 bytes fit in small, 1024 do not and are formatted
    // again. A formatting error gives a negative n and adds nothing.
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
    } else if (n > 0) {
        // One byte more for the null that vsnprintf writes; the resize below cuts it off again.
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        big.resize(static_cast<std::size_t>(n));
        out += big;
    }
    va_end(again);
}

// A JSON string whose '<', '>' and '&' are escaped too, so that it can
// stand inside a script element.
void AddJsonString(std::string &out, const char *text)
{
    out += '"';
    // Read as unsigned, since with a signed char the bytes of UTF-8 text would test below 0x20 and
    // be escaped as control characters. Null gives an empty JSON string.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; p++) {
        switch (*p) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
            if (*p < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", *p);
                out += esc;
            } else {
                out += static_cast<char>(*p);
            }
        }
    }
    out += '"';
}

// A null rule, or one that is not a value rule, makes the cast null and yields QLX_RULE_OP_NONE,
// so callers need no test of their own.
std::uint32_t OperatorOf(QLX_SearchRule *rule)
{
    auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);
    return value ? value->GetOperator() : QLX_RULE_OP_NONE;
}

// The id text of the rule's parent list ("" at the top).
std::string ParentId(QLX_SearchRule *rule)
{
    char id[256] = "";
    if (rule && rule->GetParent())
        rule->GetParent()->BuildFullId(id, sizeof id, nullptr);
    return id;
}

// This id is what the page links and picker forms send as rid. A null rule gives "".
std::string FullId(QLX_SearchRule *rule)
{
    char id[256] = "";
    if (rule)
        rule->BuildFullId(id, sizeof id, nullptr);
    return id;
}

// Values of a posted field: one text, or the child texts of a group.
template <class F> void EachPosted(QLX_ConfigObj *post, const char *name, F f)
{
    // When the field is missing f is not called at all. Browsers send nothing for unchecked boxes,
    // so that is how ApplyAttributesPicker sees a form with every box cleared.
    QLX_Field *field = nullptr;
    if (!post || !post->GetFieldByName(name, &field) || !field)
        return;
    if (!field->IsConfigObj()) {
        f(field->GetValue() ? field->GetValue() : "");
        return;
    }
    for (std::uint32_t i = 0; i < field->GetFieldCount(); i++) {
        QLX_Field *child = nullptr;
        if (field->GetFieldByIndex(i, &child) && child)
            f(child->GetValue() ? child->GetValue() : "");
    }
}

// The text of a plain posted field; null when absent (or a group).
const char *PostedText(QLX_ConfigObj *post, const char *name)
{
    // Null and "" mean different things to SetRuleValue: null keeps the stored value, while ""
    // replaces it with an empty one.
    QLX_Field *field = nullptr;
    if (!post || !post->GetFieldByName(name, &field) || !field || field->IsConfigObj())
        return nullptr;
    return field->GetValue() ? field->GetValue() : "";
}

// Opens a form that AddPickerButtons must close; the builder writes its own inputs between the two
// calls. Session, command and rule ids travel in the action's query string, so the posted body
// holds just the choice and needs no hidden fields.
void AddPickerForm(std::string &out, const char *page, QLX_SearchRule *rule, const char *sid, std::uint32_t cid)
{
    std::string rid = QLX_EscHtml(FullId(rule).c_str());
    AddF(out, "<form method='POST' action='%s?sid=%s&cid=%lu&rid=%s'>", page,
         QLX_EscHtml(sid).c_str(), static_cast<unsigned long>(cid), rid.c_str());
}

// Cancel goes back to the rule editor by a plain page change, so nothing is posted and the rule
// stays as it was. This also writes the closing form tag and therefore comes last.
void AddPickerButtons(std::string &out, QLX_SearchRule *rule, const char *sid, std::uint32_t cid)
{
    AddF(out,
         "<div class='toolbar'><input type=submit value='Select'>"
         "<input type='button' value='Cancel' onClick=\"window.location = "
         "'edit_command_rule?sid=%s&cid=%lu&pid=%s&rid=%s';\"></div></form>",
         QLX_EscHtml(sid).c_str(), static_cast<unsigned long>(cid),
         QLX_EscHtml(ParentId(rule).c_str()).c_str(), QLX_EscHtml(FullId(rule).c_str()).c_str());
}

} // namespace

// m_User is handed to BuildDescription whenever a rule is described, so the user object must still
// exist when BuildRuleList or BuildRule runs.
QLX_HttpRules::QLX_HttpRules(QLX_OrvConfigUser *user, QLX_HttpServer *server) : m_User(user), m_Server(server)
{
    m_Valid = 1;
}

QLX_HttpRules::~QLX_HttpRules() {}

const char *QLX_HttpRules::GetRuleValueDescription(std::uint32_t t)
{
    return QLX_SearchRule::GetRuleTypeDescr(t);
}

// Gives a file name that BuildRuleList places under resources/. A type without a case here gets
// the question icon rather than null.
const char *QLX_HttpRules::GetRuleIcon(std::uint32_t t)
{
    switch (t) {
    case QLX_RULE_NESTED: return "profiles_16px.png";
    case QLX_RULE_FILE_NAME:
    case QLX_RULE_FILE_PATH:
    case QLX_RULE_FULL_NAME:
    case QLX_RULE_DIR_NAME:
    case QLX_RULE_BASE_NAME:
    case QLX_RULE_LINK_TARGET: return "name_16px.png";
    case QLX_RULE_EXTENSIONS: return "extension_16px.png";
    case QLX_RULE_FILE_SIZE: return "size_16px.png";
    case QLX_RULE_ACCESS_TIME:
    case QLX_RULE_CREATION_TIME:
    case QLX_RULE_MOD_TIME: return "time_16px.png";
    case QLX_RULE_ATTRIBUTES: return "attr_16px.png";
    case QLX_RULE_BINARY: return "bin_16px.png";
    case QLX_RULE_TEXT: return "text_16px.png";
    case QLX_RULE_CATEGORY: return "plugin_16px.png";
    case QLX_RULE_ACCESS_DATE:
    case QLX_RULE_CREATION_DATE:
    case QLX_RULE_MOD_DATE: return "date_16px.png";
    case QLX_RULE_EXIF_TAG: return "image_16px.png";
    case QLX_RULE_GROUP_NAME:
    case QLX_RULE_USER_NAME: return "user_16px.png";
    default: return "ask_16px.png";
    }
}

// "To" is the upper end of a range and is seen just with the range operators; a binary rule's
// second value is a position and its row is shown whatever the operator.
const char *QLX_HttpRules::GetSecondValueDescription(std::uint32_t t)
{
    return t == QLX_RULE_BINARY ? "Position" : "To";
}

// The plain "Units" belongs to types whose units row stays hidden, but it is still written to the
// page and to the kind table.
const char *QLX_HttpRules::GetRuleUnitsDescription(std::uint32_t t)
{
    if (t == QLX_RULE_FILE_SIZE)
        return "Size Units";
    if (IsAgeType(t))
        return "Time Units";
    return "Units";
}

// A size has units with every operator. An age has them unless the operator is relative: with
// QLX_RULE_OP_TODAY there is no number left to give a unit to.
const char *QLX_HttpRules::GetUnitsRowStyle(std::uint32_t t, std::uint32_t o)
{
    if (t == QLX_RULE_FILE_SIZE || (IsAgeType(t) && !IsRelativeOp(o)))
        return "display: table-row;";
    return "display: none;";
}

const char *QLX_HttpRules::GetValueRowStyle(std::uint32_t t, std::uint32_t o)
{
    // The date kinds take no value with the relative operators either.
    if ((IsAgeType(t) || IsDateType(t)) && IsRelativeOp(o))
        return "display: none;";
    return "display: table-row;";
}

// The narrower entry leaves room for the "..." button beside it. EXIF is excepted because its
// picker button stands in the tag row, so its value entry keeps the full width.
const char *QLX_HttpRules::GetValueEntryStyle(std::uint32_t t)
{
    return *GetPickerMode(t) && t != QLX_RULE_EXIF_TAG ? "width: 208px;" : "width: 275px;";
}

// Must use the same condition as GetValueEntryStyle, or the button would appear beside a
// full-width entry or leave a gap next to a narrow one.
const char *QLX_HttpRules::GetSelectValueStyle(std::uint32_t t)
{
    return *GetPickerMode(t) && t != QLX_RULE_EXIF_TAG ? "display: inline;" : "display: none;";
}

// For example, a file size with QLX_RULE_OP_IN shows the row for its upper bound, and the same
// size with an operator outside IN and NI hides it.
const char *QLX_HttpRules::GetSecondValueStyle(std::uint32_t t, std::uint32_t o)
{
    if (t == QLX_RULE_BINARY)
        return "display: table-row;";
    if ((t == QLX_RULE_FILE_SIZE || IsAgeType(t) || IsDateType(t)) && IsRangeOp(o))
        return "display: table-row;";
    return "display: none;";
}

// "" means the type has no picker. It must not become null, because the style functions read its
// first character without a test.
const char *QLX_HttpRules::GetPickerMode(std::uint32_t t)
{
    switch (t) {
    case QLX_RULE_NESTED: return "SELECT-NESTED-RULES";
    case QLX_RULE_ATTRIBUTES: return "SELECT-ATTRIBUTES";
    case QLX_RULE_CATEGORY: return "SELECT-CATEGORY";
    case QLX_RULE_EXIF_TAG: return "SELECT-EXIF";
    default: return "";
    }
}

// BuildRule counts units up from 0 until this returns null, so the size and date tables must end
// that way. A type without units gives null at once, which leaves its select and its unitNames
// list empty.
const char *QLX_HttpRules::GetUnitName(std::uint32_t t, std::uint32_t units)
{
    if (t == QLX_RULE_FILE_SIZE)
        return QLX_SearchRuleSize::GetUnitName(units);
    if (IsAgeType(t))
        return QLX_SearchRuleDate::GetUnitName(units);
    return nullptr;
}

// Gives 0 for a null list or when memory runs out. In the second case the rows already appended
// stay in out, so the caller must not treat it as a finished table.
int QLX_HttpRules::BuildRuleList(std::string &out, QLX_SearchRuleList *list, const char *sid, std::uint32_t cid)
{
    if (!list)
        return 0;
    try {
        std::string esid = QLX_EscHtml(sid);
        // The list being shown is the parent of each row, so its id serves as the pid in all the
        // edit links.
        std::string pid = QLX_EscHtml(FullId(list).c_str());
        Add(out, "<table border=0 padding=0 cellpadding=0 cellspacing=0 class='rules' id='rules_table'>"
                 "<tr><th width=28 style='padding-right: 0px;'></th><th width=412>Description</th>"
                 "<th width=80>Tools</th></tr>");
        std::uint32_t count = list->GetRuleCount(), row = 0;
        for (auto *item = list->GetRuleList()->GetHead(); item; item = item->GetNext(), row++) {
            QLX_SearchRule *rule = item->GetItem();
            // The class marks the row's place in the table: three rules give fr, nr, lr, and a
            // single rule gives flr because it is first and last at once. This needs count to
            // agree with the items in the list.
            const char *cls = count == 1 ? "flr" : row == 0 ? "fr" : row + 1 == count ? "lr" : "nr";
            char descr[1024] = "";
            rule->BuildDescription(m_User, descr, sizeof descr);
            std::string rid = QLX_EscHtml(FullId(rule).c_str());
            AddF(out,
                 "<tr class='%s' rid='%s'><td style='padding-right: 0px;'><center><img align=top "
                 "src='resources/%s'></center></td><td>%s</td><td>",
                 cls, rid.c_str(), GetRuleIcon(rule->GetRuleType()), QLX_EscHtml(descr).c_str());
            AddF(out,
                 "<a href='edit_command_rule?sid=%s&cid=%lu&pid=%s&rid=%s' title='Edit'><img align=top "
                 "src='resources/options_16px.png'></a> "
                 "<a href='delete_command_rule?sid=%s&cid=%lu&rid=%s' title='Delete'><img align=top "
                 "src='resources/delete_16px.png'></a></td></tr>",
                 esid.c_str(), static_cast<unsigned long>(cid), pid.c_str(), rid.c_str(), esid.c_str(),
                 static_cast<unsigned long>(cid), rid.c_str());
        }
        Add(out, "</table>");
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// Appends table rows only; the caller supplies the table and form around them. Rows that do not
// apply are written hidden rather than left out, so that the elements are there when the user
// picks another type.
int QLX_HttpRules::BuildRule(std::string &out, QLX_SearchRule *rule)
{
    if (!rule)
        return 0;
    try {
        std::uint32_t t = rule->GetRuleType(), o = OperatorOf(rule);
        auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);

        Add(out, "<tr><td style='padding-top: 10px;' width='120'>Rule Type:</td><td style='padding-top: 10px;'>"
                 "<select class='rule_select' name='rule_type' id='rule_type' onChange=\"ruleTypeChanged();\">");
        // A rule whose type is missing from kTypeOrder would have no selected option, and a
        // browser would then show the first type instead. A new type has to be added to that
        // table.
        for (std::uint32_t type : kTypeOrder)
            AddF(out, "<option value='%lu'%s>%s</option>", static_cast<unsigned long>(type),
                 type == t ? " selected" : "", QLX_EscHtml(QLX_SearchRule::GetRuleTypeMenuName(type)).c_str());
        Add(out, "</select></td></tr>");

        AddF(out,
             "<tr id='operator_row' style='%s'><td>Operator:</td><td><select class='rule_select' "
             "name='rule_operator' id='rule_operator' onChange=\"ruleOperatorChanged();\">",
             value ? "display: table-row;" : "display: none;");
        // With no value object the loop does not run, leaving an empty select in a hidden row.
        // Otherwise just the operators the factory allows for this type are offered.
        for (std::uint32_t op = 0; value && op < kOpLimit; op++)
            if (QLX_SearchRuleFactory::IsOperatorOfType(t, op))
                AddF(out, "<option value='%lu'%s>%s</option>", static_cast<unsigned long>(op),
                     op == o ? " selected" : "", QLX_EscHtml(QLX_SearchRule::GetOpDescriptor(op)).c_str());
        Add(out, "</select></td></tr>");

        // An EXIF rule names its tag in a row of its own; its value row is
        // the text the tag is compared with.
        bool exif = t == QLX_RULE_EXIF_TAG;
        // An EXIF rule stores the tag as its first value and the compared text as its second. The
        // value is read here without a null test, so a rule of the EXIF type has to be a
        // QLX_SearchRuleValue.
        AddF(out,
             "<tr id='tag_row' style='%s'><td>EXIF Tag:</td><td><input type='text' class='rule_entry' "
             "name='rule_tag' id='rule_tag' style='width: 208px;' value='%s'><input type='button' "
             "class='rule_pick' value='...' onClick=\"selectValue('SELECT-EXIF');\"></td></tr>",
             exif ? "display: table-row;" : "display: none;", exif ? QLX_EscHtml(value->GetValue()).c_str() : "");

        std::string shown;
        // A rule without values of its own, such as a nested list, shows its description in the
        // value entry. The entry is made read-only below, and SetRuleValue ignores what it posts.
        if (!value) {
            char descr[1024] = "";
            rule->BuildDescription(m_User, descr, sizeof descr);
            shown = descr;
        } else {
            shown = exif ? value->GetValue2() : value->GetValue();
        }
        AddF(out,
             "<tr id='value_row' style='%s'><td id='value_label'>%s:</td><td><input type='text' "
             "class='rule_entry' name='rule_value' id='rule_value' style='%s' value='%s'%s>"
             "<input type='button' class='rule_pick' id='select_value' style='%s' value='...' "
             "onClick=\"selectValue('');\"></td></tr>",
             GetValueRowStyle(t, o), QLX_EscHtml(GetRuleValueDescription(t)).c_str(), GetValueEntryStyle(t),
             QLX_EscHtml(shown.c_str()).c_str(), value ? "" : " readonly='readonly'", GetSelectValueStyle(t));

        // Left empty for EXIF, whose second value already stands in rule_value; SetRuleValue does
        // not read rule_value2 for that type.
        AddF(out,
             "<tr id='value2_row' style='%s'><td id='value2_label'>%s:</td><td><input type='text' "
             "class='rule_entry' name='rule_value2' id='rule_value2' style='width: 275px;' value='%s'>"
             "</td></tr>",
             GetSecondValueStyle(t, o), GetSecondValueDescription(t),
             value && !exif ? QLX_EscHtml(value->GetValue2()).c_str() : "");

        AddF(out,
             "<tr id='units_row' style='%s'><td id='units_label'>%s:</td><td><select class='rule_select' "
             "name='rule_units' id='rule_units'>",
             GetUnitsRowStyle(t, o), GetRuleUnitsDescription(t));
        const char *unit = nullptr;
        for (std::uint32_t u = 0; (unit = GetUnitName(t, u)) != nullptr; u++)
            AddF(out, "<option value='%lu'%s>%s</option>", static_cast<unsigned long>(u),
                 value && value->GetUnits() == u ? " selected" : "", QLX_EscHtml(unit).c_str());
        Add(out, "</select></td></tr>");

        // The kind table for the page script: what each type offers and how
        // its rows look for each of its operators.
        Add(out, "<tr style='display: none;'><td colspan=2><script type='application/json' id='rule_kinds'>{");
        // Operator texts are listed once here, and the types below refer to them by number. The
        // numbers are quoted because JSON allows only strings as keys.
        Add(out, "\"ops\":{");
        for (std::uint32_t op = 0; op < kOpLimit; op++) {
            AddF(out, "%s\"%lu\":", op ? "," : "", static_cast<unsigned long>(op));
            AddJsonString(out, QLX_SearchRule::GetOpDescriptor(op));
        }
        Add(out, "},\"types\":{");
        // JSON takes no comma before the first entry, hence this flag.
        bool first = true;
        for (std::uint32_t type : kTypeOrder) {
            AddF(out, "%s\"%lu\":{\"value\":", first ? "" : ",", static_cast<unsigned long>(type));
            first = false;
            AddJsonString(out, GetRuleValueDescription(type));
            Add(out, ",\"value2\":");
            AddJsonString(out, GetSecondValueDescription(type));
            Add(out, ",\"units\":");
            AddJsonString(out, GetRuleUnitsDescription(type));
            // These three strings go in without escaping, as they are fixed texts from this class
            // with no quote, backslash or angle bracket. A new one that had any of these would
            // need AddJsonString.
            AddF(out, ",\"entry\":\"%s\",\"select\":\"%s\",\"picker\":\"%s\",\"unitNames\":[",
                 GetValueEntryStyle(type), GetSelectValueStyle(type), GetPickerMode(type));
            for (std::uint32_t u = 0; (unit = GetUnitName(type, u)) != nullptr; u++) {
                if (u)
                    Add(out, ",");
                AddJsonString(out, unit);
            }
            Add(out, "],\"rows\":{");
            bool firstOp = true;
            // A rule list has no operator; its rows are those of "none".
            for (std::uint32_t op = 0; op < kOpLimit || (type == QLX_RULE_NESTED && op == QLX_RULE_OP_NONE);
                 op++) {
                // A nested list skips each number but QLX_RULE_OP_NONE, and the second half of the
                // loop condition lets the loop reach that number if it equals kOpLimit. Other
                // types keep the operators the factory accepts.
                if (type == QLX_RULE_NESTED ? op != QLX_RULE_OP_NONE : !QLX_SearchRuleFactory::IsOperatorOfType(type, op))
                    continue;
                // The order is fixed: value row, second value row, units row. A file size with a
                // non-range operator gives table-row, none, table-row. The comma depends on
                // firstOp, not on op, since a type's first operator need not be 0.
                AddF(out, "%s\"%lu\":[\"%s\",\"%s\",\"%s\"]", firstOp ? "" : ",", static_cast<unsigned long>(op),
                     GetValueRowStyle(type, op), GetSecondValueStyle(type, op), GetUnitsRowStyle(type, op));
                firstOp = false;
            }
            Add(out, "}}");
        }
        Add(out, "}}</script></td></tr>");
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// Each value rule gets the form, whatever its type; the type is tested when the choice comes back,
// in ApplyAttributesPicker. Gives 0 for a rule without a value, before anything is appended.
int QLX_HttpRules::BuildAttributesPicker(std::string &out, QLX_SearchRule *rule, const char *sid, std::uint32_t cid)
{
    auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);
    if (!value)
        return 0;
    try {
        AddPickerForm(out, "rule_select_attributes", rule, sid, cid);
        Add(out, "<table border=0 padding=0 cellpadding=0 cellspacing=0 class='command' id='attributes_table'>");
        const char *current = value->GetValue();
        for (std::uint32_t i = 0; QLX_SearchRuleAttr::GetAttrName(i); i++) {
            char letter = QLX_SearchRuleAttr::GetAttrLetter(i);
            // Stored letters count in either case. The sum turns a capital into its small letter:
            // for 'D' it is 68 - 65 + 97 = 100, which is 'd'.
            bool on = std::strchr(current, letter) || std::strchr(current, letter - 'A' + 'a');
            AddF(out,
                 "<tr><td %s><input type='checkbox' class='cenable' name='attributes' value='%c'%s>%s (%c)</td></tr>",
                 i == 0 ? "style='padding-top: 10px;'" : "", letter, on ? " checked" : "",
                 QLX_EscHtml(QLX_SearchRuleAttr::GetAttrName(i)).c_str(), letter);
        }
        Add(out, "</table>");
        AddPickerButtons(out, rule, sid, cid);
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int QLX_HttpRules::BuildCategoryPicker(std::string &out, QLX_SearchRule *rule, const char *sid, std::uint32_t cid)
{
    auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);
    if (!value)
        return 0;
    try {
        AddPickerForm(out, "rule_select_category", rule, sid, cid);
        Add(out, "<table border=0 padding=0 cellpadding=0 cellspacing=0 class='command'><tr><td "
                 "style='padding-top: 10px;'>File Category:</td><td style='padding-top: 10px;'>"
                 "<select class='rule_select' name='category' id='category'>");
        // The stored name is matched without regard to case, so a differently written one is still
        // preselected. The option posts the table's own spelling, which ApplyCategoryPicker then
        // compares exactly.
        for (std::uint32_t i = 0; const char *name = QLX_SearchRuleCategory::GetCategoryName(i); i++)
            AddF(out, "<option value='%s'%s>%s</option>", QLX_EscHtml(name).c_str(),
                 strcasecmp(name, value->GetValue()) == 0 ? " selected" : "", QLX_EscHtml(name).c_str());
        Add(out, "</select></td></tr></table>");
        AddPickerButtons(out, rule, sid, cid);
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int QLX_HttpRules::BuildExifTagPicker(std::string &out, QLX_SearchRule *rule, const char *sid, std::uint32_t cid)
{
    auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);
    if (!value)
        return 0;
    try {
        AddPickerForm(out, "rule_select_exif_tag", rule, sid, cid);
        Add(out, "<table border=0 padding=0 cellpadding=0 cellspacing=0 class='command'><tr><td "
                 "style='padding-top: 10px;'>EXIF Tag:</td><td style='padding-top: 10px;'>"
                 "<select class='rule_select' name='exif_tag' id='exif_tag'>");
        // Unlike the category list this match is exact. A stored tag that is not in the table
        // leaves no option selected, so a browser shows the first tag and Select would store that
        // one.
        for (std::uint32_t i = 0; const char *name = QLX_SearchRuleExif::GetTagName(i); i++)
            AddF(out, "<option value='%s'%s>%s</option>", QLX_EscHtml(name).c_str(),
                 std::strcmp(name, value->GetValue()) == 0 ? " selected" : "", QLX_EscHtml(name).c_str());
        Add(out, "</select></td></tr></table>");
        AddPickerButtons(out, rule, sid, cid);
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int QLX_HttpRules::BuildCategoriesAnswer(std::string &out)
{
    try {
        Add(out, "<?xml version='1.0' encoding='UTF-8'?>\n<categories count='0'></categories>\n");
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// 0 means the rule holds no operator, as with a nested list, and nothing was changed.
int QLX_HttpRules::SetRuleOperator(QLX_SearchRule *rule, std::uint32_t op)
{
    auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);
    if (!value)
        return 0;
    value->SetOperator(op);
    return 1;
}

// Reads and checks all the fields first and stores them with a single SetValues call, so a post
// refused with 0 leaves the rule untouched.
int QLX_HttpRules::SetRuleValue(QLX_SearchRule *rule, QLX_ConfigObj *post)
{
    if (!rule)
        return 0;
    auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);
    // A rule without values has nothing to store, which counts as success: its value entry was
    // read-only.
    if (!value)
        return 1;
    bool exif = rule->GetRuleType() == QLX_RULE_EXIF_TAG;
    // Mirrors the field layout of BuildRule: for EXIF the tag comes from rule_tag and the compared
    // text from rule_value. Changing one side alone would swap or lose values.
    const char *first = PostedText(post, exif ? "rule_tag" : "rule_value");
    const char *second = PostedText(post, exif ? "rule_value" : "rule_value2");
    const char *unitsText = PostedText(post, "rule_units");
    if ((first && std::strlen(first) > kMaxValue) || (second && std::strlen(second) > kMaxValue))
        return 0;
    std::uint32_t units = value->GetUnits();
    // A missing or empty units field, as posted by a type whose select has no options, keeps the
    // units the rule already has.
    if (unitsText && *unitsText) {
        char *end = nullptr;
        unsigned long v = std::strtoul(unitsText, &end, 10);
        // strtoul alone would accept leading spaces and signs, and would turn "-1" into a huge
        // number, so the first character must be a digit. *end refuses trailing text such as
        // "12x", and the last test refuses what does not fit 32 bits.
        if (*unitsText < '0' || *unitsText > '9' || *end || v > 0xFFFFFFFFul)
            return 0;
        units = static_cast<std::uint32_t>(v);
    }
    // A field missing from the post keeps its stored text, while one posted empty clears it.
    std::string a = first ? first : value->GetValue(), b = second ? second : value->GetValue2();
    // A value that does not prepare is kept; IsValid names the fault.
    value->SetValues(a.c_str(), b.c_str(), units);
    return 1;
}

int QLX_HttpRules::ApplyAttributesPicker(QLX_SearchRule *rule, QLX_ConfigObj *post)
{
    auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);
    // The cast of a null rule is null, so testing value first also guards the call on rule.
    if (!value || rule->GetRuleType() != QLX_RULE_ATTRIBUTES)
        return 0;
    std::string letters;
    bool bad = false;
    EachPosted(post, "attributes", [&](const char *text) {
        bool known = false;
        // The posted text must be exactly one known letter in the table's own case; "" and
        // two-letter texts do not match.
        for (std::uint32_t i = 0; QLX_SearchRuleAttr::GetAttrName(i); i++)
            known = known || (text[0] == QLX_SearchRuleAttr::GetAttrLetter(i) && !text[1]);
        if (!known)
            bad = true;
        else if (letters.find(text[0]) == std::string::npos)
            letters += text[0];
    });
    // One unknown text refuses the whole choice, so the rule is never left with part of it. With
    // no box checked letters is empty, and the attributes are cleared.
    if (bad)
        return 0;
    // The second value and the units are passed back as they are, because SetValues takes all
    // three together.
    value->SetValues(letters.c_str(), value->GetValue2(), value->GetUnits());
    return 1;
}

int QLX_HttpRules::ApplyCategoryPicker(QLX_SearchRule *rule, QLX_ConfigObj *post)
{
    auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);
    const char *chosen = PostedText(post, "category");
    if (!value || rule->GetRuleType() != QLX_RULE_CATEGORY || !chosen)
        return 0;
    // Only a name from the table is stored, so a posted text that matches none ends in 0 with the
    // rule unchanged.
    for (std::uint32_t i = 0; const char *name = QLX_SearchRuleCategory::GetCategoryName(i); i++)
        if (std::strcmp(name, chosen) == 0) {
            value->SetValues(name, value->GetValue2(), value->GetUnits());
            return 1;
        }
    return 0;
}

int QLX_HttpRules::ApplyExifTagPicker(QLX_SearchRule *rule, QLX_ConfigObj *post)
{
    auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);
    const char *chosen = PostedText(post, "exif_tag");
    if (!value || rule->GetRuleType() != QLX_RULE_EXIF_TAG || !chosen)
        return 0;
    for (std::uint32_t i = 0; const char *name = QLX_SearchRuleExif::GetTagName(i); i++)
        if (std::strcmp(name, chosen) == 0) {
            // The tag is the first value of an EXIF rule; the text it is compared with is the
            // second and survives a change of tag.
            value->SetValues(name, value->GetValue2(), value->GetUnits());
            return 1;
        }
    return 0;
}

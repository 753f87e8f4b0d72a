/*
 * Checks the web form code for search rules without a running server: rules are made in a local
 * list, passed to QLX_HttpRules, and the HTML or the changed rule is examined. The first tests go
 * outward, from a rule's type and operator to row styles, offered operators and escaped markup.
 * The later ones go inward, from a posted QLX_ConfigObj through the setters and pickers back to
 * the rule's getters. Each test builds its own list, so no state passes from one to the next.
 */
#include "server/web/pages/QLX_HttpRules.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/rules/QLX_SearchRuleFactory.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/rules/QLX_SearchRuleValue.h"

namespace {

// Uses EXPECT because a function that returns a value cannot use ASSERT. If the add fails, rule
// stays null and the cast passes the null on; it also gives null for a rule of another class. The
// tests use the pointer only while the list lives and never delete it.
QLX_SearchRuleValue *AddValueRule(QLX_SearchRuleList &list, std::uint32_t type)
{
    QLX_SearchRule *rule = nullptr;
    EXPECT_TRUE(list.AddRule(nullptr, type, &rule, 0xFFFFFFFF, 0xFFFFFFFF));
    return dynamic_cast<QLX_SearchRuleValue *>(rule);
}

// Returns what lies between the first occurrence of from and the next occurrence of to. With
// "<b>x</b>", "<b>" and "</b>" it gives "x". A missing marker gives an empty string, the same as
// markers with nothing between them, so callers that need the text must check for empty.
std::string Between(const std::string &text, const std::string &from, const std::string &to)
{
    auto a = text.find(from);
    if (a == std::string::npos)
        return "";
    // Steps over the marker itself, so it is not part of the result and the search for the end
    // starts behind it.
    a += from.size();
    auto b = text.find(to, a);
    return b == std::string::npos ? "" : text.substr(a, b - a);
}

} // namespace

// The rows a type shows for an operator, as the rule form and its script
// use them.
TEST(HttpRules, RowStylesFollowTypeAndOperator)
{
    const char *on = "display: table-row;", *off = "display: none;";
    // Expected display style of the value, second value and units rows. A file size with LT needs
    // one number and a unit, so on, off, on; with IN it needs two numbers, so all three are on.
    struct Case {
        std::uint32_t Type, Op;
        const char *Value, *Second, *Units;
    } cases[] = {
        {QLX_RULE_FILE_NAME, QLX_RULE_OP_EQ, on, off, off},
        {QLX_RULE_FILE_SIZE, QLX_RULE_OP_LT, on, off, on},
        {QLX_RULE_FILE_SIZE, QLX_RULE_OP_IN, on, on, on},
        {QLX_RULE_MOD_TIME, QLX_RULE_OP_NI, on, on, on},
        {QLX_RULE_MOD_TIME, QLX_RULE_OP_TODAY, off, off, off},
        {QLX_RULE_MOD_DATE, QLX_RULE_OP_IN, on, on, off},
        {QLX_RULE_MOD_DATE, QLX_RULE_OP_WEEK, off, off, off},
        {QLX_RULE_BINARY, QLX_RULE_OP_EQ, on, on, off},
        {QLX_RULE_NESTED, QLX_RULE_OP_NONE, on, off, off},
    };
    for (const auto &c : cases) {
        // All cases fail at the same source lines, so the trace adds type and operator to tell
        // them apart.
        SCOPED_TRACE(std::to_string(c.Type) + "/" + std::to_string(c.Op));
        EXPECT_STREQ(QLX_HttpRules::GetValueRowStyle(c.Type, c.Op), c.Value);
        EXPECT_STREQ(QLX_HttpRules::GetSecondValueStyle(c.Type, c.Op), c.Second);
        EXPECT_STREQ(QLX_HttpRules::GetUnitsRowStyle(c.Type, c.Op), c.Units);
    }
    EXPECT_STREQ(QLX_HttpRules::GetSelectValueStyle(QLX_RULE_ATTRIBUTES), "display: inline;");
    EXPECT_STREQ(QLX_HttpRules::GetValueEntryStyle(QLX_RULE_CATEGORY), "width: 208px;");
    EXPECT_STREQ(QLX_HttpRules::GetSelectValueStyle(QLX_RULE_TEXT), "display: none;");
    // An unlisted type number must still give a caption and an icon, not null.
    EXPECT_STREQ(QLX_HttpRules::GetRuleValueDescription(99), "Rule Value");
    EXPECT_STREQ(QLX_HttpRules::GetRuleIcon(99), "ask_16px.png");
}

// The operators offered for each type are exactly those the rule accepts,
// so a form saved with any offered operator is never refused for it.
TEST(HttpRules, FormOffersExactlyTheOperatorsTheRuleAccepts)
{
    QLX_HttpRules rules(nullptr, nullptr);
    // Running up to the count brings a new type under this test without a change here.
    for (std::uint32_t type = 1; type < QLX_RULE_TYPE_COUNT; type++) {
        SCOPED_TRACE(type);
        QLX_SearchRuleList list;
        QLX_SearchRuleValue *rule = AddValueRule(list, type);
        // ASSERT ends the test here, before a null rule is dereferenced below.
        ASSERT_NE(rule, nullptr);
        std::string html;
        ASSERT_TRUE(rules.BuildRule(html, rule));
        // Cut down to the operator list, so options of other selects in the form are not counted.
        std::string select = Between(html, "name='rule_operator'", "</select>");
        std::regex option("<option value='([0-9]+)'");
        int offered = 0;
        for (auto it = std::sregex_iterator(select.begin(), select.end(), option); it != std::sregex_iterator();
             ++it, offered++) {
            std::uint32_t op = static_cast<std::uint32_t>(std::stoul((*it)[1]));
            EXPECT_TRUE(rule->IsOperatorAllowed(op)) << op;
        }
        // The loop above finds offered operators the rule refuses; the count finds accepted ones
        // the form leaves out. If 1 and 2 are offered but 1, 2 and 3 accepted, the loop passes and
        // 2 against 3 fails. An operator numbered above 20 needs a higher bound here.
        int allowed = 0;
        for (std::uint32_t op = 0; op <= 20; op++)
            allowed += rule->IsOperatorAllowed(op) ? 1 : 0;
        EXPECT_EQ(offered, allowed);
    }
}

// Texts from rules reach the page escaped, in the rows and in the script's
// JSON alike.
TEST(HttpRules, RuleTextsAreEscaped)
{
    QLX_HttpRules rules(nullptr, nullptr);
    QLX_SearchRuleList list;
    QLX_SearchRuleValue *rule = AddValueRule(list, QLX_RULE_TEXT);
    // The quote would end a single-quoted attribute, the > would close its tag, and the script
    // element would then run.
    ASSERT_TRUE(rule->SetValues("a'><script>x</script>", "", 0));
    std::string row, table;
    ASSERT_TRUE(rules.BuildRule(row, rule));
    ASSERT_TRUE(rules.BuildRuleList(table, &list, "s'id", 7));
    for (const std::string *html : {&row, &table}) {
        EXPECT_EQ(html->find("<script>x"), std::string::npos);
        EXPECT_EQ(html->find("s'id"), std::string::npos);
    }
    EXPECT_NE(row.find("value='a&#39;&gt;&lt;script&gt;x&lt;/script&gt;'"), std::string::npos);
    std::string json = Between(row, "id='rule_kinds'>", "</script>");
    // Without this check an empty string would pass the next one, as it holds no '<' either.
    ASSERT_FALSE(json.empty());
    // A browser ends a script element at the first "</script>", even inside a JSON string, so no
    // '<' may appear raw.
    EXPECT_EQ(json.find('<'), std::string::npos);
    EXPECT_NE(table.find("edit_command_rule?sid=s&#39;id&cid=7&pid=R&rid=R.0"), std::string::npos);
}

// Follows form fields into the rule and shows which posts are refused outright and which are
// stored for IsValid to judge.
TEST(HttpRules, PostedValuesReachTheRule)
{
    QLX_SearchRuleList list;
    QLX_SearchRuleValue *size = AddValueRule(list, QLX_RULE_FILE_SIZE);
    QLX_ConfigObj post("PostData");
    post.AddField("rule_value", "10");
    post.AddField("rule_value2", "20");
    post.AddField("rule_units", "1");
    // IN uses both values, so the posted rule means 10 to 20 in unit 1.
    ASSERT_TRUE(QLX_HttpRules::SetRuleOperator(size, QLX_RULE_OP_IN));
    ASSERT_TRUE(QLX_HttpRules::SetRuleValue(size, &post));
    char why[256];
    EXPECT_TRUE(size->IsValid(why, sizeof why)) << why;
    EXPECT_STREQ(size->GetValue2(), "20");
    EXPECT_EQ(size->GetUnits(), 1u);

    // An EXIF rule: its tag row is the first value, its value row the text.
    QLX_SearchRuleValue *exif = AddValueRule(list, QLX_RULE_EXIF_TAG);
    QLX_ConfigObj exifPost("PostData");
    exifPost.AddField("rule_tag", "Model");
    exifPost.AddField("rule_value", "Canon");
    ASSERT_TRUE(QLX_HttpRules::SetRuleValue(exif, &exifPost));
    EXPECT_STREQ(exif->GetValue(), "Model");
    // The field rule_value lands in the second value here, while for a file size it is the first.
    EXPECT_STREQ(exif->GetValue2(), "Canon");

    // Refused, rule unchanged: a value beyond 4095 bytes, units not a number.
    QLX_ConfigObj longPost("PostData");
    longPost.AddField("rule_value", std::string(4096, 'a').c_str());
    EXPECT_FALSE(QLX_HttpRules::SetRuleValue(size, &longPost));
    QLX_ConfigObj badUnits("PostData");
    // This post holds nothing but the units, so they alone can cause the refusal.
    badUnits.AddField("rule_units", "-1");
    EXPECT_FALSE(QLX_HttpRules::SetRuleValue(size, &badUnits));
    EXPECT_STREQ(size->GetValue(), "10");
    EXPECT_EQ(size->GetUnits(), 1u);

    // A value that does not make a usable rule is kept for IsValid to name.
    QLX_ConfigObj badSize("PostData");
    badSize.AddField("rule_value", "ten");
    ASSERT_TRUE(QLX_HttpRules::SetRuleValue(size, &badSize));
    EXPECT_FALSE(size->IsValid(why, sizeof why));
    EXPECT_NE(std::string(why).find("ten"), std::string::npos);
}

// A picker replaces the rule's value only if the posted choice is on offer and the rule is of the
// picker's own type.
TEST(HttpRules, PickersTakeOnlyOfferedChoices)
{
    QLX_SearchRuleList list;
    QLX_SearchRuleValue *attr = AddValueRule(list, QLX_RULE_ATTRIBUTES);
    QLX_ConfigObj post("PostData");
    // Several choices under one name are posted as a group of that name, a single one as a plain
    // field, as in the post named bad. The picker has to read both shapes, and joins the letters
    // without a separator: R and X give "RX".
    QLX_ConfigObj *group = post.AddConfigObj("attributes");
    group->AddField("attributes", "R");
    group->AddField("attributes", "X");
    ASSERT_TRUE(QLX_HttpRules::ApplyAttributesPicker(attr, &post));
    EXPECT_STREQ(attr->GetValue(), "RX");
    QLX_ConfigObj bad("PostData");
    bad.AddField("attributes", "Q");
    EXPECT_FALSE(QLX_HttpRules::ApplyAttributesPicker(attr, &bad));
    EXPECT_STREQ(attr->GetValue(), "RX");

    QLX_SearchRuleValue *category = AddValueRule(list, QLX_RULE_CATEGORY);
    QLX_ConfigObj images("PostData");
    images.AddField("category", "Images");
    ASSERT_TRUE(QLX_HttpRules::ApplyCategoryPicker(category, &images));
    EXPECT_STREQ(category->GetValue(), "Images");
    QLX_ConfigObj unknown("PostData");
    unknown.AddField("category", "Plug-In Thing");
    EXPECT_FALSE(QLX_HttpRules::ApplyCategoryPicker(category, &unknown));
    // Images was accepted above, so the refusal here comes from the rule being an attributes rule.
    EXPECT_FALSE(QLX_HttpRules::ApplyCategoryPicker(attr, &images));

    std::string answer;
    // With no categories to list, the answer is still a complete element with a count of 0.
    ASSERT_TRUE(QLX_HttpRules::BuildCategoriesAnswer(answer));
    EXPECT_NE(answer.find("<categories count='0'></categories>"), std::string::npos);
}

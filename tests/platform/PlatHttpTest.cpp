// Form bodies as browsers send them: every field in order, empty ones too
// (a cleared field must reach the page as empty, not as missing).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/PlatHttp.h"

TEST(PlatHttpForm, FieldsArriveInOrderWithEmptyOnesKept)
{
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char *body;
        Fields want;
    } cases[] = {
        {"a=&b=2&c=", {{"a", ""}, {"b", "2"}, {"c", ""}}},
        {"flag", {{"flag", ""}}},
        {"&&a=1&", {{"a", "1"}}},
        {"n=a+b%2Fc%zz%4", {{"n", "a b/c%zz%4"}}},
        {"k=v=w", {{"k", "v=w"}}},
        {"%41=%e2%82%ac", {{"A", "\xe2\x82\xac"}}},
        {"g=1&g=2", {{"g", "1"}, {"g", "2"}}},
        {"", {}},
    };
    for (const Case &c : cases) {
        std::vector<PlatHttpField> got;
        PlatHttpParseForm(c.body, &got);
        Fields pairs;
        for (auto &f : got)
            pairs.emplace_back(f.Name, f.Value);
        EXPECT_EQ(pairs, c.want) << c.body;
    }
}

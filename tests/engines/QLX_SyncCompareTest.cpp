// File-matching rules as the engines apply them to listed entries.
#include <gtest/gtest.h>

#include <ctime>

#include "EngineTestTree.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/rules/QLX_SearchRuleValue.h"
#include "common/model/QLX_SyncCommand.h"
#include "engines/QLX_SyncCompare.h"
#include "engines/QLX_FsdListing.h"

namespace enginetest {
namespace {

// A listing carries only the modification time: rules on the access and
// the creation (status change) time still see the file's own times.
TEST(SyncCompare, TimeRulesReadTheTimeTheyName)
{
    TempDir dir;
    const std::int64_t now = std::time(nullptr), old = now - 3 * 86400;
    // "read" was read just now and last written three days ago; "written"
    // the other way round. Both changed status just now (made by the test).
    WriteFile(dir / "read", "r");
    WriteFile(dir / "written", "w");
    ASSERT_TRUE(PlatSetTimes((dir / "read").c_str(), now * kSec, old * kSec, nullptr));
    ASSERT_TRUE(PlatSetTimes((dir / "written").c_str(), old * kSec, now * kSec, nullptr));
    QLX_FsdListing listing;
    std::uint32_t code = 0;
    ASSERT_TRUE(listing.Parse(dir.Path().c_str(), &code)) << code;

    struct Case {
        const char *Kind;
        std::uint32_t Op;
        const char *Value;
        std::uint32_t Units;  // 1 hours, 2 days
        const char *File;
        int Expect;
    } cases[] = {
        {"ACCESSTIME", QLX_RULE_OP_LT, "1", 1, "read", 1},
        {"ACCESSTIME", QLX_RULE_OP_GT, "2", 2, "read", 0},
        {"ACCESSTIME", QLX_RULE_OP_GT, "2", 2, "written", 1},
        {"MODTIME", QLX_RULE_OP_GT, "2", 2, "read", 1},
        {"MODTIME", QLX_RULE_OP_LT, "1", 1, "written", 1},
        {"CREATIONTIME", QLX_RULE_OP_LT, "1", 1, "read", 1},
        {"ACCESSDATE", QLX_RULE_OP_TODAY, "", 0, "written", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Kind) + " " + QLX_SearchRule::GetOpDescriptorEx(c.Op) + " " + c.Value +
                     " on " + c.File);
        QLX_SyncCommand command(nullptr);
        QLX_SearchRule *rule = nullptr;
        ASSERT_TRUE(command.GetSearchRules()->AddRule(nullptr, c.Kind, &rule));
        auto *value = dynamic_cast<QLX_SearchRuleValue *>(rule);
        ASSERT_NE(value, nullptr);
        value->SetOperator(c.Op);
        ASSERT_TRUE(value->SetValues(c.Value, "", c.Units));
        const QLX_FsdEntry *entry = listing.FindFile(c.File);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(QLX_MatchEntryRules(&command, dir.Path().c_str(), *entry, nullptr), c.Expect);
    }
}

} // namespace
} // namespace enginetest

// Seeding step of the suite end-to-end scripts, not a unit test: with
// CBL_SEED_STS_TRANSFERS set ("0" or "1") it writes the server-to-server
// transfers option into the user profile of $COBALITH_HOME with the
// product's own configuration code, so a throw-away server starts with it.
// Skipped otherwise.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_OrvConfigUser.h"
#include "common/config/QLX_SyncConfigUser.h"

TEST(SuiteSeed, WriteServerToServerOption)
{
    const char *value = std::getenv("CBL_SEED_STS_TRANSFERS");
    if (!value || !value[0] || !std::getenv("COBALITH_HOME"))
        GTEST_SKIP() << "seeding step of the suite scripts";
    QLX_OrvConfig product;
    ASSERT_TRUE(product.Init("cblith"));
    ASSERT_TRUE(product.LoadConfig());
    QLX_SyncConfigUser user(&product);
    ASSERT_TRUE(user.Init(nullptr));
    ASSERT_TRUE(user.LoadConfig(&product));
    ASSERT_TRUE(user.SetAdvancedOption(QLX_OPTION_STS_TRANSFERS, std::atoi(value)));
    ASSERT_TRUE(user.SaveConfig());

    QLX_SyncConfigUser check(&product);
    ASSERT_TRUE(check.Init(nullptr));
    ASSERT_TRUE(check.LoadConfig(&product));
    EXPECT_EQ(check.GetAdvancedOption(QLX_OPTION_STS_TRANSFERS), std::atoi(value) ? 1 : 0);
}

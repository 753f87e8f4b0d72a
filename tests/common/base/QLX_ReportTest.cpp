/*
 * Sends reports through the function that QLX_GetReportFunction returns and checks where they
 * arrive: in a registered callback, or on stderr when there is none. The second test relies on no
 * callback being set.
 */
#include "common/base/QLX_Report.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Captured {
    std::vector<std::pair<std::uint32_t, std::string>> rows;
};

int Capture(tagQLX_ERROR_DESCR *descr, void *context)
{
    // The context is the Captured that was registered along with the callback. Each message
    // becomes a std::string here, so a row no longer depends on the descriptor.
    static_cast<Captured *>(context)->rows.emplace_back(descr->Level, descr->Message);
    return 1;
}

TEST(Report, CallbackReceivesEveryLevelAndLongTextsAreCut)
{
    Captured got;
    QLX_SetErrorCallback(&Capture, &got);
    QLX_GetReportFunction("Test", __LINE__)(3, "%s - start command", "Nightly");
    QLX_GetReportFunction("Test", __LINE__)(2, "debug %d", 7);
    std::string longText(5000, 'x');
    QLX_GetReportFunction("Test", __LINE__)(5, "%s", longText.c_str());
    // got is a local, so the callback has to be withdrawn before the test returns.
    QLX_SetErrorCallback(nullptr, nullptr);

    ASSERT_EQ(got.rows.size(), 3u);
    EXPECT_EQ(got.rows[0], std::make_pair(3u, std::string("Nightly - start command")));
    EXPECT_EQ(got.rows[1], std::make_pair(2u, std::string("debug 7")));
    // Of 5000 characters, as many arrive as Message holds beside its terminator.
    EXPECT_EQ(got.rows[2].second.size(), sizeof(tagQLX_ERROR_DESCR::Message) - 1);
}

TEST(Report, WithoutCallbackWarningsAndErrorsGoToStderr)
{
    testing::internal::CaptureStderr();
    QLX_GetReportFunction("Test", __LINE__)(3, "quiet");
    QLX_GetReportFunction("Test", __LINE__)(5, "Cannot connect - %d", 111);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot connect - 111\n");
}

} // namespace

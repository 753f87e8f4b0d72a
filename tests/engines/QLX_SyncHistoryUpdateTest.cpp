#include <gtest/gtest.h>

#include "common/config/QLX_OrvConfig.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/history/QLX_SyncHistory.h"
#include "engines/QLX_SyncManager.h"

namespace {

// An engine that has just finished a run with fixed counters.
class FinishedEngine : public QLX_SyncManager {
public:
    FinishedEngine(QLX_OrvConfig *p, QLX_SyncConfigUser *u) : QLX_SyncManager(p, u, nullptr), m_Command(u)
    {
        // Set by hand, since Init here does nothing and no real run takes place.
        m_Valid = 1;
    }
    void Finish(std::uint32_t status, std::uint32_t errors)
    {
        // Errors go in one by one through the engine's own error path, so the count the history
        // reads comes from there and not from a fixed getter.
        for (std::uint32_t i = 0; i < errors; i++)
            AddProcessError(&m_Command, "Cannot Open File", "/src/f", 111, 0);
        SetProcessTime(4500);
        SetFilesPerSec(8.25);
        SetProcessStatus(status);
    }
    QLX_SyncCommand m_Command;

    std::uint32_t ThreadFunc() override { return 0; }
    QLX_SyncCommand *GetSyncCommand() override { return &m_Command; }
    int GetStatusInfo(QLX_ConfigObj *) override { return 1; }
    const char *GetStatusName() override { return "Ready"; }
    std::uint32_t GetPendingCount() override { return 0; }
    int Init(QLX_SyncCommand *) override { return 1; }
    int StartProcess() override { return 1; }
    int ResetProcess() override { return 1; }
    int StopProcess(char *, std::uint32_t) override { return 1; }
    std::uint32_t GetTotalActions() override { return 0; }
    // The counters from here on are constants, so each run adds the same amounts and the totals
    // are simple multiples.
    std::uint32_t GetTotalDirs() override { return 3; }
    std::uint32_t GetTotalFiles() override { return 40; }
    std::uint64_t GetTotalSpace() override { return 1u << 20; }
    std::uint32_t GetSyncFiles() override { return 12; }
    std::uint64_t GetSyncSpace() override { return 4096; }
    std::uint32_t GetStatusColumnCount() override { return 0; }
    const char *GetStatusColumnIcon(std::uint32_t) override { return "ask_16px.png"; }
    const char *GetStatusColumnTitle(std::uint32_t) override { return "NA"; }
    int GetStatusColumnValue(std::uint32_t, char *, std::uint32_t) override { return 0; }
};

} // namespace

TEST(SyncHistoryUpdate, RecordsTheEnginesRunAsTheNewestOfItsCommand)
{
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    QLX_SyncConfigUser user(&product);
    // Fewer than the five runs below, so that the oldest tasks have to give way: sessions 102, 103
    // and 104 remain.
    user.SetCommandHistoryTasks(3);
    QLX_SyncHistory *history = user.GetSyncHistory();
    ASSERT_NE(history, nullptr);

    for (std::uint32_t run = 0; run < 5; run++) {
        // A new engine for each run, destroyed at the end of the round. The checks after the loop
        // therefore read what the history holds itself.
        FinishedEngine engine(&product, &user);
        engine.m_Command.SetId(6);
        engine.m_Command.SetSessionId(100 + run);
        // Only the last run has errors, so the total of 2 and the newest task's own count must
        // both come from it.
        engine.Finish(run == 4 ? QLX_PROCESS_COMPLETED_WITH_ERRORS : QLX_PROCESS_COMPLETED, run == 4 ? 2 : 0);
        ASSERT_TRUE(history->Update(&user, &engine));
    }
    QLX_SyncHistoryCmd *h = nullptr;
    ASSERT_TRUE(history->GetCommandHistory(6, &h));
    EXPECT_EQ(h->GetSyncCount(), 5u);
    EXPECT_EQ(h->GetSyncErrors(), 2u);
    // The totals cover the dropped tasks too: 5 runs of 12 files give 60, where the three kept
    // tasks would give 36.
    EXPECT_EQ(h->GetSyncFiles(), 60u);
    EXPECT_EQ(h->GetSyncSpace(), 5u * 4096);
    ASSERT_EQ(h->GetTaskList()->Count(), 3u);
    QLX_SyncHistoryTask *newest = nullptr;
    h->GetTaskList()->GetTailItem(&newest);
    EXPECT_EQ(newest->GetTaskId(), 104u);
    EXPECT_EQ(newest->GetTaskStatus(), 22u);
    EXPECT_STREQ(newest->GetStatusString(), "Completed With Errors");
    EXPECT_EQ(newest->GetErrorCount(), 2u);
    EXPECT_EQ(newest->GetProcessTime(), 4500u);
    EXPECT_DOUBLE_EQ(newest->GetFilesPerSec(), 8.25);
    EXPECT_EQ(newest->GetTotalFiles(), 40u);
    EXPECT_EQ(newest->GetTotalSpace(), 1u << 20);
    EXPECT_EQ(newest->GetSyncFiles(), 12u);
    EXPECT_EQ(newest->GetSyncSpace(), 4096u);
    // The test sets no date, so only a lower bound on the year can be checked.
    EXPECT_GE(newest->GetDate().Year, 2024u);
    // Without an engine there is no run to record, and Update reports failure.
    EXPECT_FALSE(history->Update(&user, nullptr));
}

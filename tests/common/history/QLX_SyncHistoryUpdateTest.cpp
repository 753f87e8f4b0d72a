/*
 * Feeds five finished runs of command 6 to the sync history of a user who keeps three tasks per
 * command, then checks two things that come from different places. The command's totals must cover
 * all five runs, while its task list holds the last three. The newest task must carry the values
 * of the last run.
 */
#include <gtest/gtest.h>

#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/history/QLX_SyncHistory.h"
#include "common/history/QLX_SyncHistoryCmd.h"
#include "common/history/QLX_SyncHistoryTask.h"
#include "common/history/QLX_SyncRunRecord.h"
#include "common/model/QLX_RunState.h"

TEST(SyncHistoryUpdate, RecordsTheRunAsTheNewestOfItsCommand)
{
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    QLX_SyncConfigUser user(&product);
    user.SetCommandHistoryTasks(3);
    QLX_SyncHistory *history = user.GetSyncHistory();
    ASSERT_NE(history, nullptr);

    // Sessions 100 to 104. Only the last has errors, so the error total of 2 and the error status
    // below can come from no other run.
    for (std::uint32_t n = 0; n < 5; n++) {
        QLX_SyncRunRecord run;
        run.CommandId = 6;
        run.SessionId = 100 + n;
        run.Status = n == 4 ? QLX_RUN_COMPLETED_WITH_ERRORS : QLX_RUN_COMPLETED;
        run.Errors = n == 4 ? 2 : 0;
        run.ProcessTime = 4500;
        run.FilesPerSec = 8.25;
        run.TotalFiles = 40;
        run.TotalSpace = 1u << 20;
        run.SyncFiles = 12;
        run.SyncSpace = 4096;
        ASSERT_TRUE(history->Update(&user, run));
    }
    QLX_SyncHistoryCmd *h = nullptr;
    ASSERT_TRUE(history->GetCommandHistory(6, &h));
    EXPECT_EQ(h->GetSyncCount(), 5u);
    EXPECT_EQ(h->GetSyncErrors(), 2u);
    // 5 runs of 12 files make 60; summing the three listed tasks would give 36.
    EXPECT_EQ(h->GetSyncFiles(), 60u);
    EXPECT_EQ(h->GetSyncSpace(), 5u * 4096);
    ASSERT_EQ(h->GetTaskList()->Count(), 3u);
    QLX_SyncHistoryTask *newest = nullptr;
    // New tasks go to the tail, and the run's session id becomes the task id.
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
    EXPECT_GE(newest->GetDate().Year, 2024u);
}

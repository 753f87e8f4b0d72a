#include <gtest/gtest.h>

#include "TaskManagerFixture.h"
#include "server/QLX_RunMark.h"
#include "common/history/QLX_SyncHistory.h"
#include "common/history/QLX_SyncHistoryCmd.h"
#include "common/history/QLX_SyncHistoryTask.h"
#include "common/model/QLX_SyncTrigger.h"
#include "common/model/QLX_SyncTriggerList.h"
#include "common/threads/QLX_ThreadObj.h"
#include "platform/PlatTime.h"
#include "platform/TestZone.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace cbltest {
namespace {

TEST_F(TaskManagerTest, PostingNeedsTheRunningThread)
{
    m_Tm->Stop();
    QLX_SyncTaskData *req = nullptr;
    ASSERT_EQ(m_Tm->GetTaskData(0, &req), 1);
    EXPECT_EQ(m_Tm->StartTask(1, req), 0);
    EXPECT_TRUE(m_Reports.Has("Monitor task manager is not running."));
    m_Tm->ReleaseTaskData(req);
    ASSERT_EQ(m_Tm->Start(), 1);
    EXPECT_EQ(m_Tm->Start(), 0);
    EXPECT_TRUE(m_Reports.Has("QLX_SyncTaskManager::Start: already running"));
}

// One command's life through the queue: each step's answer, task state and
// message.
TEST_F(TaskManagerTest, RunControlThroughTheQueue)
{
    std::uint32_t id = AddCommand("Alpha", 2);
    std::string sid = std::to_string(id);
    struct Step {
        std::uint32_t Code;
        int Result;
        std::uint32_t Status;  // task status afterwards (0xFFFFFFFF: no task)
        std::string Message;   // must have been reported ("" none)
    };
    const Step steps[] = {
        {QLX_TASK_CMD_PAUSE, 0, 0xFFFFFFFFu, "Invalid task id - " + sid},
        {QLX_TASK_CMD_START, 1, QLX_TASK_ACTIVE, "Alpha - start command"},
        {QLX_TASK_CMD_START, 1, QLX_TASK_ACTIVE, ""},
        {QLX_TASK_CMD_PAUSE, 1, QLX_TASK_PAUSED, "Alpha - pause command"},
        {QLX_TASK_CMD_RESUME, 1, QLX_TASK_ACTIVE, "Alpha - resume command"},
        {QLX_TASK_CMD_PAUSE, 1, QLX_TASK_PAUSED, ""},
        {QLX_TASK_CMD_STOP, 1, QLX_TASK_CANCELED, "Alpha - stop command"},
        {QLX_TASK_CMD_STOP, 0, QLX_TASK_CANCELED, sid + " - Task is not active."},
        {QLX_TASK_CMD_RESUME, 0, QLX_TASK_CANCELED, sid + " - Task is not active."},
        {QLX_TASK_CMD_START, 1, QLX_TASK_ACTIVE, ""},
        {QLX_TASK_CMD_STOP_ALL, 1, QLX_TASK_CANCELED, ""},
        {QLX_TASK_CMD_DELETE, 1, 0xFFFFFFFFu, ""},
        {QLX_TASK_CMD_DELETE, 0, 0xFFFFFFFFu, "Invalid task id - " + sid},
    };
    int row = 0;
    for (const Step &s : steps) {
        m_Reports.Clear();
        std::uint32_t target = s.Code == QLX_TASK_CMD_STOP_ALL ? QLX_TASK_ALL_COMMANDS : id;
        EXPECT_EQ(Run(s.Code, target), s.Result) << "row " << row;
        EXPECT_EQ(TaskStatus(id), s.Status) << "row " << row;
        if (!s.Message.empty()) {
            EXPECT_TRUE(m_Reports.Has(s.Message)) << "row " << row << ": " << m_Reports.All();
        }
        ++row;
    }
    // Two runs, one engine: the finished task was reused, Init ran per run.
    EXPECT_EQ(Fake().InitCalls.load(), 2);
    EXPECT_EQ(m_Tm->GetRunningTaskCount(), 0u);
    std::uint32_t actions, errors, dirs, files;
    std::uint64_t bytes;
    m_Tm->GetCounters(&actions, &errors, &dirs, &files, &bytes);
    EXPECT_EQ(files, 14u);
    EXPECT_EQ(bytes, 14000u);
    EXPECT_EQ(dirs, 4u);
    EXPECT_EQ(actions, 6u);

    EXPECT_EQ(Run(QLX_TASK_CMD_START, 999), 0);
    EXPECT_TRUE(m_Reports.Has("QLX_SyncTaskManager::DoStartTask: Invalid command id - 999"));
    EXPECT_EQ(Run(77, id), 0);
    EXPECT_TRUE(m_Reports.Has("QLX_SyncTaskManager: Unsupported command code - 77"));
}

// Final status of a run, first rule that applies: a user stop of a periodic
// or server-to-server run is canceled; an engine that failed is failed; any
// error makes 22; a completed engine is completed; else failed.
TEST_F(TaskManagerTest, FinalStatusOfARun)
{
    struct Row {
        std::uint32_t Type;
        bool UserStop;
        std::uint32_t EngineEnd;  // status the engine ends (or is stopped) with
        std::uint32_t Errors;
        std::uint32_t Expected;
    };
    const Row rows[] = {
        {2, true, QLX_PROCESS_COMPLETED, 0, QLX_TASK_CANCELED},
        {3, true, QLX_PROCESS_FAILED, 2, QLX_TASK_CANCELED},
        {0, true, QLX_PROCESS_COMPLETED, 0, QLX_TASK_COMPLETED},
        {1, true, QLX_PROCESS_COMPLETED, 3, QLX_TASK_COMPLETED_WITH_ERRORS},
        {0, true, QLX_PROCESS_RUNNING, 2, QLX_TASK_COMPLETED_WITH_ERRORS},
        {0, true, QLX_PROCESS_RUNNING, 0, QLX_TASK_FAILED},
        {2, false, QLX_PROCESS_COMPLETED, 4, QLX_TASK_COMPLETED_WITH_ERRORS},
        {3, false, QLX_PROCESS_COMPLETED_WITH_ERRORS, 1, QLX_TASK_COMPLETED_WITH_ERRORS},
        {2, false, QLX_PROCESS_FAILED, 4, QLX_TASK_FAILED},
        {2, false, QLX_PROCESS_ABORTED, 0, QLX_TASK_FAILED},
        {2, false, QLX_PROCESS_IDLE, 1, QLX_TASK_COMPLETED_WITH_ERRORS},
    };
    int n = 0;
    for (const Row &r : rows) {
        std::string name = "Cmd" + std::to_string(n);
        std::uint32_t id = AddCommand(name.c_str(), r.Type);
        Fake().ErrorsPerRun = r.Errors;
        Fake().StopStatus = r.EngineEnd;
        ASSERT_EQ(Run(QLX_TASK_CMD_START, id), 1) << "row " << n;
        if (r.UserStop) {
            ASSERT_EQ(Run(QLX_TASK_CMD_STOP, id), 1) << "row " << n;
        } else {
            Engine(id)->End(r.EngineEnd);
        }
        EXPECT_TRUE(WaitFor([&] { return TaskStatus(id) != QLX_TASK_ACTIVE; })) << "row " << n;
        EXPECT_EQ(TaskStatus(id), r.Expected) << "row " << n;
        ++n;
    }
}

// The task manager's thread held in the start of a command that a single
// trigger started (behind the closed gate): what is posted meanwhile is
// carried out at the start of its next turn, before it looks for ended runs.
void HoldTheThread(QLX_SyncConfigUser *user, std::uint32_t holder)
{
    Fake().CloseGate();
    {
        QLX_ConfigLockGuard config(user->GetConfigLock());
        QLX_SyncCommand *command = nullptr;
        ASSERT_TRUE(user->GetCommandList()->GetCommand(holder, &command));
        tagQLX_DATE date;
        tagQLX_TIME time;
        QLX_GetCurrentDate(&date);
        QLX_GetCurrentTime(&time);
        QLX_SyncTrigger *trigger = nullptr;
        ASSERT_TRUE(command->GetSyncTriggers()->AddTrigger(QLX_TRIGGER_SINGLE, &trigger));
        trigger->SetDate(&date);
        trigger->SetTime(&time);
    }
    ASSERT_TRUE(WaitFor([] { return Fake().WaitingAtGate.load() == 1; }));
}

// A stop that comes after the run ended by itself, before the task manager
// saw the end: the run ends as its engine ended it. Only a stop that cut a
// running engine short cancels it (the periodic engines read "Completed"
// after such a stop).
TEST_F(TaskManagerTest, AStopAfterTheRunEndedKeepsTheEnginesEnd)
{
    // Early in a minute: the single triggers below fire at the next check.
    tagQLX_TIME now;
    QLX_GetCurrentTime(&now);
    PlatSetClockOffset((65LL - now.Second) * 10000000);
    struct Row {
        std::uint32_t Type;
        bool Ended;               // the engine ended before the stop came
        std::uint32_t EngineEnd;  // its end
        std::uint32_t Errors;
        std::uint32_t Expected;
    };
    const Row rows[] = {
        {2, true, QLX_PROCESS_COMPLETED, 0, QLX_TASK_COMPLETED},
        {3, true, QLX_PROCESS_COMPLETED, 2, QLX_TASK_COMPLETED_WITH_ERRORS},
        {2, true, QLX_PROCESS_FAILED, 0, QLX_TASK_FAILED},
        {3, false, 0, 0, QLX_TASK_CANCELED},
        {2, false, 0, 1, QLX_TASK_CANCELED},
    };
    int n = 0;
    for (const Row &r : rows) {
        std::uint32_t id = AddCommand(("Run" + std::to_string(n)).c_str(), r.Type);
        std::uint32_t holder = AddCommand(("Holder" + std::to_string(n)).c_str(), 0);
        Fake().ErrorsPerRun = r.Errors;
        ASSERT_EQ(Run(QLX_TASK_CMD_START, id), 1) << "row " << n;
        ASSERT_NO_FATAL_FAILURE(HoldTheThread(m_User, holder)) << "row " << n;
        if (r.Ended)
            Engine(id)->End(r.EngineEnd);
        QLX_SyncTaskData *req = nullptr;
        ASSERT_EQ(m_Tm->GetTaskData(0, &req), 1);
        ASSERT_EQ(m_Tm->StopTask(id, req), 1);
        Fake().OpenGate();
        EXPECT_TRUE(WaitFor([&] { return TaskStatus(id) != QLX_TASK_ACTIVE; })) << "row " << n;
        EXPECT_EQ(TaskStatus(id), r.Expected) << "row " << n;
        {
            QLX_ConfigLockGuard config(m_User->GetConfigLock());
            QLX_SyncHistoryCmd *history = nullptr;
            QLX_SyncHistoryTask *last = nullptr;
            ASSERT_TRUE(m_User->GetSyncHistory()->GetCommandHistory(id, &history)) << "row " << n;
            ASSERT_TRUE(history->GetTaskList()->GetTailItem(&last)) << "row " << n;
            EXPECT_EQ(last->GetTaskStatus(), r.Expected) << "row " << n;
        }
        EXPECT_TRUE(WaitFor([&] { return TaskStatus(holder) == QLX_TASK_ACTIVE; })) << "row " << n;
        m_Tm->ReleaseTaskData(req);
        ++n;
    }
}

TEST_F(TaskManagerTest, FatalErrorsEndTheRunWithinATurn)
{
    std::uint32_t id = AddCommand("Remote", 3);
    Fake().StopStatus = QLX_PROCESS_FAILED;
    ASSERT_EQ(Run(QLX_TASK_CMD_START, id), 1);
    Engine(id)->Fatal();
    EXPECT_TRUE(WaitFor([&] { return TaskStatus(id) == QLX_TASK_FAILED; }, 1000));
    EXPECT_EQ(Fake().StopCalls.load(), 1);
}

TEST_F(TaskManagerTest, FailedStarts)
{
    std::uint32_t bad = AddCommand("Odd", 2);
    Command(bad)->SetType(4);
    EXPECT_EQ(Run(QLX_TASK_CMD_START, bad), 0);
    EXPECT_TRUE(m_Reports.Has("QLX_SyncTask::Init: invalid sync command type - 4"));
    EXPECT_TRUE(m_Reports.Has("QLX_SyncTaskManager::DoStartTask: Cannot init sync task"));
    EXPECT_EQ(TaskStatus(bad), 0xFFFFFFFFu);

    // An engine that refuses leaves the task in Error (it is kept).
    std::uint32_t id = AddCommand("Refused", 2);
    Fake().StartOk = 0;
    EXPECT_EQ(Run(QLX_TASK_CMD_START, id), 0);
    EXPECT_EQ(TaskStatus(id), QLX_TASK_FAILED);
    EXPECT_EQ(m_Tm->GetRunningTaskCount(), 0u);
    Fake().StartOk = 1;
    EXPECT_EQ(Run(QLX_TASK_CMD_START, id), 1);
    EXPECT_EQ(TaskStatus(id), QLX_TASK_ACTIVE);
}

TEST_F(TaskManagerTest, CommandThatChangedTypeGetsANewEngine)
{
    std::uint32_t id = AddCommand("Morph", 2);
    ASSERT_EQ(Run(QLX_TASK_CMD_START, id), 1);
    ASSERT_EQ(Run(QLX_TASK_CMD_STOP, id), 1);
    FakeEngine *first = Engine(id);
    ASSERT_EQ(Run(QLX_TASK_CMD_START, id), 1);
    EXPECT_EQ(Engine(id), first) << "same type: the finished engine is reused";
    ASSERT_EQ(Run(QLX_TASK_CMD_STOP, id), 1);
    {
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        Command(id)->SetType(0);
    }
    ASSERT_EQ(Run(QLX_TASK_CMD_START, id), 1);
    QLX_SyncTaskManager::TaskListGuard hold(m_Tm);
    EXPECT_EQ(m_Tm->FindTask(id)->GetEngineType(), 0u);
    EXPECT_EQ(Engine(id)->GetSyncCommand()->GetType(), 0u);
}

TEST_F(TaskManagerTest, The33rdWaitingCommandIsRefused)
{
    std::uint32_t id = AddCommand("Busy", 2);
    Fake().CloseGate();
    QLX_SyncTaskData *req = nullptr;
    ASSERT_EQ(m_Tm->GetTaskData(0, &req), 1);
    ASSERT_EQ(m_Tm->StartTask(id, req), 1);
    // The thread is held inside the start; the queue is empty again.
    ASSERT_TRUE(WaitFor([] { return Fake().WaitingAtGate.load() == 1; }));
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(m_Tm->PauseTask(id, nullptr), 1) << i;
    EXPECT_EQ(m_Tm->PauseTask(id, nullptr), 0);
    EXPECT_TRUE(m_Reports.Has("QLX_TaskManager: command queue overflow"));
    Fake().OpenGate();
    EXPECT_EQ(req->WaitResult(10000), 1);
    m_Tm->ReleaseTaskData(req);
    EXPECT_TRUE(WaitFor([&] { return TaskStatus(id) == QLX_TASK_PAUSED; }));
}

// A request whose wait ran out is answered later; that late answer must not
// be taken for the next request of the same client.
TEST_F(TaskManagerTest, LateResultNeverReachesTheNextRequest)
{
    std::uint32_t id = AddCommand("Slow", 2);
    const std::uint32_t client = 7;
    Fake().CloseGate();
    QLX_SyncTaskData *req = nullptr;
    ASSERT_EQ(m_Tm->GetTaskData(client, &req), 1);
    ASSERT_EQ(m_Tm->StartTask(id, req), 1);  // will succeed, but late
    EXPECT_EQ(req->WaitResult(100), 0);

    QLX_SyncTaskData *again = nullptr;
    ASSERT_EQ(m_Tm->GetTaskData(client, &again), 1);
    EXPECT_EQ(again, req) << "one object per control connection";
    ASSERT_EQ(m_Tm->DeleteTask(999, again), 1);  // fails: no such task
    Fake().OpenGate();
    EXPECT_EQ(again->WaitResult(10000), 0);
    EXPECT_EQ(again->GetResult(), 0);
    EXPECT_TRUE(m_Reports.Has("Invalid task id - 999"));
    EXPECT_EQ(TaskStatus(id), QLX_TASK_ACTIVE) << "the late start itself was carried out";

    // Released while its command still waits: the object must outlive the
    // command (ASan sees a use after free otherwise).
    Fake().CloseGate();
    ASSERT_EQ(Run(QLX_TASK_CMD_STOP, id), 1);
    ASSERT_EQ(m_Tm->GetTaskData(client, &req), 1);
    ASSERT_EQ(m_Tm->StartTask(id, req), 1);
    ASSERT_EQ(m_Tm->StopTask(id, req), 1);
    m_Tm->ReleaseTaskData(client);
    Fake().OpenGate();
    EXPECT_TRUE(WaitFor([&] { return TaskStatus(id) == QLX_TASK_CANCELED; }));
}

// Web pages and the automatic start share client id 0; each caller still
// gets the answer to its own request.
TEST_F(TaskManagerTest, ClientZeroCallersInParallel)
{
    std::uint32_t id = AddCommand("Shared", 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Starting the command always succeeds (it starts or is
                // already active); deleting a missing task always fails.
                bool start = (t + i) % 2 == 0;
                int got = start ? Run(QLX_TASK_CMD_START, id) : Run(QLX_TASK_CMD_DELETE, 4242);
                if (got != (start ? 1 : 0))
                    ++wrong;
            }
        });
    }
    for (auto &c : callers)
        c.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(QLX_SyncTaskStatus, Texts)
{
    const std::pair<std::uint32_t, const char *> rows[] = {
        {0, "Error"},   {1, "Ready"},     {22, "Ready"},    {10, "Idle"},    {11, "Active"},
        {12, "Paused"}, {14, "Pending"},  {17, "Canceled"}, {24, "Aborted"}, {2, "INV"},
    };
    for (const auto &r : rows)
        EXPECT_STREQ(QLX_GetTaskStatusName(r.first), r.second) << r.first;
}

TEST_F(TaskManagerTest, EachRunIsRecordedInItsCommandsHistory)
{
    std::uint32_t id = AddCommand("Logged", 2);
    Fake().ErrorsPerRun = 2;
    Fake().TotalFiles = 9;
    Fake().TotalSpace = 9000;
    ASSERT_EQ(Run(QLX_TASK_CMD_START, id), 1);
    std::uint32_t session = Engine(id)->GetSyncCommand()->GetSessionId();
    Engine(id)->End(QLX_PROCESS_COMPLETED);
    ASSERT_TRUE(WaitFor([&] { return TaskStatus(id) != QLX_TASK_ACTIVE; }));

    QLX_ConfigLockGuard config(m_User->GetConfigLock());
    QLX_SyncHistoryCmd *history = nullptr;
    ASSERT_TRUE(m_User->GetSyncHistory()->GetCommandHistory(id, &history));
    QLX_SyncHistoryTask *run = nullptr;
    ASSERT_TRUE(history->GetTaskList()->GetTailItem(&run));
    EXPECT_EQ(run->GetTaskId(), session);
    // The run's final status, as the task ends: its errors make it 22.
    EXPECT_EQ(run->GetTaskStatus(), (std::uint32_t)QLX_RUN_COMPLETED_WITH_ERRORS);
    EXPECT_EQ(run->GetErrorCount(), 2u);
    EXPECT_EQ(run->GetTotalFiles(), 9u);
    EXPECT_EQ(run->GetTotalSpace(), 9000u);
    EXPECT_EQ(run->GetSyncFiles(), 9u);
    EXPECT_EQ(run->GetSyncSpace(), 9000u);
}

TEST_F(TaskManagerTest, AStoppedPeriodicRunIsCanceledInTheHistory)
{
    std::uint32_t id = AddCommand("Stopped", 2);
    ASSERT_EQ(Run(QLX_TASK_CMD_START, id), 1);
    ASSERT_EQ(Run(QLX_TASK_CMD_STOP, id), 1);
    ASSERT_TRUE(WaitFor([&] { return TaskStatus(id) == QLX_TASK_CANCELED; }));
    QLX_ConfigLockGuard config(m_User->GetConfigLock());
    QLX_SyncHistoryCmd *history = nullptr;
    ASSERT_TRUE(m_User->GetSyncHistory()->GetCommandHistory(id, &history));
    QLX_SyncHistoryTask *run = nullptr;
    ASSERT_TRUE(history->GetTaskList()->GetTailItem(&run));
    EXPECT_EQ(run->GetTaskStatus(), (std::uint32_t)QLX_RUN_CANCELED);
}

// A server that ends without its stop (killed, power lost) keeps the runs it
// finished: each is in the stored profile as soon as the run is over.
TEST_F(TaskManagerTest, AFinishedRunIsStoredAtOnce)
{
    ASSERT_EQ(m_User->Init(nullptr), 1);  // the server's own profile
    std::uint32_t id = AddCommand("Kept", 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Run(QLX_TASK_CMD_START, id), 1);
        Engine(id)->End(i == 0 ? QLX_PROCESS_COMPLETED : QLX_PROCESS_FAILED);
        ASSERT_TRUE(WaitFor([&] { return TaskStatus(id) != QLX_TASK_ACTIVE; }));
    }
    // The profile is written just after the status changes.
    std::unique_ptr<QLX_SyncConfigUser> stored;
    QLX_SyncHistoryCmd *history = nullptr;
    EXPECT_TRUE(WaitFor([&] {
        stored = std::make_unique<QLX_SyncConfigUser>(m_Product);
        history = nullptr;
        return stored->Init(nullptr) == 1 && stored->LoadConfig(m_Product) == 1 &&
               stored->GetSyncHistory()->GetCommandHistory(id, &history) && history->GetTaskList()->Count() == 2u;
    }));
    ASSERT_TRUE(history);
    ASSERT_EQ(history->GetTaskList()->Count(), 2u);
    EXPECT_EQ(history->GetSyncCount(), 2u);
    QLX_SyncHistoryTask *first = nullptr, *last = nullptr;
    ASSERT_TRUE(history->GetTaskList()->GetHeadItem(&first));
    ASSERT_TRUE(history->GetTaskList()->GetTailItem(&last));
    EXPECT_EQ(first->GetTaskStatus(), (std::uint32_t)QLX_RUN_COMPLETED);
    EXPECT_EQ(last->GetTaskStatus(), (std::uint32_t)QLX_RUN_FAILED);
    // The next run's number is stored too: no two runs share one.
    QLX_SyncCommand *command = nullptr;
    ASSERT_TRUE(stored->GetCommandList()->GetCommand(id, &command));
    EXPECT_GT(command->GetSessionId(), last->GetTaskId());
}

// A run on leaves a mark with the number the history gives it; its end
// takes the mark away. Marks a killed server left become failed runs at the
// next start, dated when they began; a mark whose run is in the history
// already, one of a deleted command and an unreadable one add nothing, and
// every mark is gone after.
TEST_F(TaskManagerTest, MarksOfRunsAKilledServerLeftBecomeFailedRuns)
{
    std::uint32_t id = AddCommand("Marked", 2);
    ASSERT_EQ(Run(QLX_TASK_CMD_START, id), 1);
    const std::uint32_t session = Engine(id)->GetSyncCommand()->GetSessionId();
    const std::string mark = QLX_RunMark::GetPath(id);
    ASSERT_TRUE(std::filesystem::exists(mark));
    Engine(id)->End(QLX_PROCESS_COMPLETED);
    ASSERT_TRUE(WaitFor([&] { return TaskStatus(id) != QLX_TASK_ACTIVE; }));
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(mark); }));

    std::uint32_t other = AddCommand("Other", 2);
    auto write = [](const std::string &path, const std::string &text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    const std::string state = m_Home.File("state");
    std::filesystem::create_directories(state);
    write(QLX_RunMark::GetPath(id), std::to_string(session) + " 2026-3-4 5:06:07\n");  // in the history already
    write(QLX_RunMark::GetPath(other), "41 2026-12-20 23:59:58\n");
    write(QLX_RunMark::GetPath(999), "5 2026-1-1 0:0:0\n");  // no such command
    write(state + "/run-x.active", "5 2026-1-1 0:0:0\n");
    write(state + "/run-7.active", "garbage");
    ASSERT_EQ(1, m_Tm->RecordInterruptedRuns());
    EXPECT_TRUE(std::filesystem::is_empty(state)) << "marks left";

    QLX_ConfigLockGuard config(m_User->GetConfigLock());
    QLX_SyncHistoryCmd *history = nullptr;
    ASSERT_TRUE(m_User->GetSyncHistory()->GetCommandHistory(id, &history));
    EXPECT_EQ(history->GetTaskList()->Count(), 1u);
    ASSERT_TRUE(m_User->GetSyncHistory()->GetCommandHistory(other, &history));
    ASSERT_EQ(history->GetTaskList()->Count(), 1u);
    QLX_SyncHistoryTask *run = nullptr;
    ASSERT_TRUE(history->GetTaskList()->GetTailItem(&run));
    EXPECT_EQ(run->GetTaskId(), 41u);
    EXPECT_STREQ(run->GetStatusString(), "Failed");
    EXPECT_EQ(run->GetDate().Year, 2026);
    EXPECT_EQ(run->GetDate().Day, 20);
    EXPECT_EQ(run->GetTime().Second, 58);
    // The next run of it gets a number of its own.
    EXPECT_EQ(Command(other)->GetSessionId(), 42u);
}

} // namespace
} // namespace cbltest

namespace cbltest {
namespace {

// A periodic trigger of one minute, with the clock moved on past it.
TEST_F(TaskManagerTest, DueTriggerStartsTheCommandOnce)
{
    std::uint32_t id = AddCommand("Timed", 2);
    {
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        QLX_SyncTrigger *trigger = nullptr;
        ASSERT_TRUE(Command(id)->GetSyncTriggers()->AddTrigger(QLX_TRIGGER_PERIODIC, &trigger));
        trigger->SetTimeUnits(QLX_TRIGGER_MINUTES);
        trigger->SetTimeValue(1);
        trigger->SetEnabled(1);
    }
    // The first check arms the period; nothing is due yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(TaskStatus(id), 0xFFFFFFFFu);
    PlatSetClockOffset(61LL * 10000000);
    EXPECT_TRUE(WaitFor([&] { return TaskStatus(id) == QLX_TASK_ACTIVE; }, 3000));
    PlatSetClockOffset(2 * 61LL * 10000000);
    // Due again while the run is active: not started a second time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(Fake().InitCalls.load(), 1);
    PlatSetClockOffset(0);
}

// A whole minute without a trigger check (the task manager's thread held up,
// the machine suspended): a trigger of that minute is not run late, and the
// message log tells that it was missed. One of a later minute is not.
TEST_F(TaskManagerTest, ATriggerMinuteWithoutACheckIsReported)
{
    // The clock early in a minute; that minute plus two is the missed one.
    tagQLX_TIME now;
    QLX_GetCurrentTime(&now);
    const std::int64_t base = (65LL - now.Second) * 10000000, minute = 60LL * 10000000;
    tagQLX_DATE missedDate, laterDate;
    tagQLX_TIME missedTime, laterTime;
    PlatSetClockOffset(base + 2 * minute);
    QLX_GetCurrentDate(&missedDate);
    QLX_GetCurrentTime(&missedTime);
    PlatSetClockOffset(base + 9 * minute);
    QLX_GetCurrentDate(&laterDate);
    QLX_GetCurrentTime(&laterTime);
    PlatSetClockOffset(base);
    char monthDay[8], when[32];
    std::snprintf(monthDay, sizeof monthDay, "%u", (unsigned)missedDate.Day);
    std::snprintf(when, sizeof when, "%04u/%02u/%02u %02u:%02u", (unsigned)missedDate.Year,
                  (unsigned)missedDate.Month, (unsigned)missedDate.Day, (unsigned)missedTime.Hour,
                  (unsigned)missedTime.Minute);
    struct Row {
        const char *Name;
        std::uint32_t Type;
        bool Later;  // scheduled after the unchecked minutes: not missed
    };
    const Row rows[] = {
        {"Daily", QLX_TRIGGER_DAILY, false},   {"Weekly", QLX_TRIGGER_WEEKLY, false},
        {"Monthly", QLX_TRIGGER_MONTHLY, false}, {"Single", QLX_TRIGGER_SINGLE, false},
        {"Later", QLX_TRIGGER_DAILY, true},
    };
    std::vector<std::uint32_t> ids;
    for (const Row &r : rows) {
        std::uint32_t id = AddCommand(r.Name, 2);
        ids.push_back(id);
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        QLX_SyncTrigger *trigger = nullptr;
        ASSERT_TRUE(Command(id)->GetSyncTriggers()->AddTrigger(r.Type, &trigger));
        trigger->SetDate(r.Later ? &laterDate : &missedDate);
        trigger->SetTime(r.Later ? &laterTime : &missedTime);
        trigger->SetWeekDays("1,2,3,4,5,6,7");
        trigger->SetMonthDays(monthDay);
    }
    // A check in this minute, then none until four minutes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    PlatSetClockOffset(base + 4 * minute);
    auto reported = [&](const Row &r) {
        std::string all = m_Reports.All(), head = std::string(r.Name) + " - trigger 1 (";
        std::string tail = std::string(") missed at ") + when + ", not started late";
        for (std::size_t at = all.find(head); at != std::string::npos; at = all.find(head, at + 1)) {
            std::string line = all.substr(at, all.find('\n', at) - at);
            if (at == 0 || all[at - 1] == '\n')
                if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                    return true;
        }
        return false;
    };
    EXPECT_TRUE(WaitFor([&] { return reported(rows[0]); }, 3000)) << m_Reports.All();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(reported(rows[i]), !rows[i].Later) << rows[i].Name << "\n" << m_Reports.All();
        EXPECT_EQ(TaskStatus(ids[i]), 0xFFFFFFFFu) << rows[i].Name;
    }
    EXPECT_EQ(Fake().InitCalls.load(), 0);
}

// The clock the task manager reads, set by the test (UTC ticks).
std::atomic<std::uint64_t> g_Now{0};
std::uint64_t TestNow() { return g_Now.load(); }

std::uint64_t Utc(int year, int month, int day, int hour, int minute)
{
    PlatBrokenTime b;
    b.Year = year;
    b.Month = month;
    b.Day = day;
    b.Hour = hour;
    b.Minute = minute;
    return PlatUtcToTicks(b);
}

// Berlin's zone, its rules written out, and a clock the test sets.
class ClockChangeTest : public TaskManagerTest {
protected:
    void TearDown() override
    {
        PlatSetClockHook(nullptr);
        TaskManagerTest::TearDown();
    }
    void StartClock(std::uint64_t at)
    {
        g_Now = at;
        PlatSetClockHook(&TestNow);
    }
    // Moves the clock on and gives the trigger check time to start the
    // command (a check comes about once a second); a run started ends.
    // Whether it started.
    bool StepClock(std::uint32_t id, std::uint64_t at, bool starts)
    {
        int before = Fake().InitCalls.load();
        g_Now = at;
        bool started = WaitFor([&] { return Fake().InitCalls.load() != before; }, starts ? 3000 : 1200);
        if (started) {
            if (FakeEngine *engine = Engine(id))
                engine->End(QLX_PROCESS_COMPLETED);
            EXPECT_TRUE(WaitFor([&] { return TaskStatus(id) != QLX_TASK_ACTIVE; })) << id;
        }
        return started;
    }

    TestZone m_Zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

// A periodic trigger counts real time across a change of the clocks: the
// local hour that repeats at the fall-back does not hold a run back by an
// hour, and the hour that the spring-forward skips does not bring one on.
// The clocks change at 01:00 UTC on 2026-03-29 (01:59 CET -> 03:00 CEST)
// and on 2026-10-25 (02:59 CEST -> 02:00 CET).
TEST_F(ClockChangeTest, APeriodicTriggerCountsRealTimeAcrossAChangeOfTheClocks)
{
    {
        PlatBrokenTime b;
        PlatTicksToLocal(Utc(2026, 10, 25, 0, 30), &b);
        ASSERT_EQ(b.Hour, 2);
        PlatTicksToLocal(Utc(2026, 10, 25, 1, 30), &b);
        ASSERT_EQ(b.Hour, 2);
    }
    struct Check {
        std::uint64_t At;  // UTC
        bool Starts;
    };
    struct Row {
        const char *Name;
        std::uint32_t Units;
        std::uint32_t Value;
        std::uint64_t ArmedAt;  // UTC of the first check
        Check Checks[2];
    };
    const Row rows[] = {
        // Armed 02:30 CEST; 02:20 CET is 50 minutes on, 02:31 CET 61.
        {"FallBackHourly", QLX_TRIGGER_HOURS, 1, Utc(2026, 10, 25, 0, 30),
         {{Utc(2026, 10, 25, 1, 20), false}, {Utc(2026, 10, 25, 1, 31), true}}},
        // Armed 02:00 CEST; 02:59 CET is 119 minutes on, 03:01 CET 121.
        {"FallBackTwoHours", QLX_TRIGGER_HOURS, 2, Utc(2026, 10, 25, 0, 0),
         {{Utc(2026, 10, 25, 1, 59), false}, {Utc(2026, 10, 25, 2, 1), true}}},
        // Armed 01:45 CET; 03:05 CEST is 20 minutes on, 03:16 CEST 31.
        {"SpringForward30Min", QLX_TRIGGER_MINUTES, 30, Utc(2026, 3, 29, 0, 45),
         {{Utc(2026, 3, 29, 1, 5), false}, {Utc(2026, 3, 29, 1, 16), true}}},
        // Armed 01:30 CET; 03:10 CEST is 40 minutes on, 03:31 CEST 61.
        {"SpringForwardHourly", QLX_TRIGGER_HOURS, 1, Utc(2026, 3, 29, 0, 30),
         {{Utc(2026, 3, 29, 1, 10), false}, {Utc(2026, 3, 29, 1, 31), true}}},
    };
    StartClock(rows[0].ArmedAt);
    for (const Row &r : rows) {
        g_Now = r.ArmedAt;
        std::uint32_t id = AddCommand(r.Name, 2);
        {
            QLX_ConfigLockGuard config(m_User->GetConfigLock());
            QLX_SyncTrigger *trigger = nullptr;
            ASSERT_TRUE(Command(id)->GetSyncTriggers()->AddTrigger(QLX_TRIGGER_PERIODIC, &trigger));
            trigger->SetTimeUnits(r.Units);
            trigger->SetTimeValue(r.Value);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        int step = 0;
        for (const Check &c : r.Checks) {
            bool started = StepClock(id, c.At, c.Starts);
            EXPECT_EQ(started, c.Starts) << r.Name << " check " << step;
            // The next check counts the period again.
            if (started)
                std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            ++step;
        }
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        Command(id)->GetSyncTriggers()->ClearAll();
    }
}

// A daily, weekly or monthly time that the spring-forward skips (02:00 to
// 02:59 in Berlin on 2026-03-29) runs at the first minute after the skip,
// 03:00, once and without a missed report; 03:00 itself runs once. The hour
// that repeats at the fall-back runs a time once, a normal day runs it at
// its minute only, and a skipped time whose 03:00 passed unchecked is still
// reported, not run late. The clock goes on in steps, a check at each.
TEST_F(ClockChangeTest, ATimeOfDayTheClocksSkipRunsWhenTheyHaveGoneForward)
{
    struct Step {
        std::uint64_t At;  // UTC; 0 ends the steps
        bool Starts;
    };
    using Steps = std::array<Step, 6>;
    // Spring-forward: 00:59 UTC is 01:59 CET, 01:00 UTC 03:00 CEST.
    auto spring = [](bool runs) {
        const std::uint64_t change = Utc(2026, 3, 29, 1, 0);
        return Steps{{{change - 600000000, false}, {change, runs}, {change + 400000000, false},
                      {change + 600000000, false}}};
    };
    struct Row {
        const char *Name;
        std::uint32_t Type;
        const char *Days;  // week or month days
        std::uint16_t Hour, Minute;
        const char *Missed;  // the time told in the message log as missed, or none
        Steps Checks;
    };
    const Row rows[] = {
        {"Skipped0230", QLX_TRIGGER_DAILY, "", 2, 30, nullptr, spring(true)},
        {"Skipped0200", QLX_TRIGGER_DAILY, "", 2, 0, nullptr, spring(true)},
        {"Skipped0259", QLX_TRIGGER_DAILY, "", 2, 59, nullptr, spring(true)},
        {"Daily0300", QLX_TRIGGER_DAILY, "", 3, 0, nullptr, spring(true)},
        {"Daily0130", QLX_TRIGGER_DAILY, "", 1, 30, nullptr, spring(false)},
        {"WeeklySunday", QLX_TRIGGER_WEEKLY, "1", 2, 30, nullptr, spring(true)},
        {"WeeklyMonday", QLX_TRIGGER_WEEKLY, "2", 2, 30, nullptr, spring(false)},
        {"MonthlyOn29", QLX_TRIGGER_MONTHLY, "29", 2, 30, nullptr, spring(true)},
        // Fall-back: 02:30 CEST is 00:30 UTC, 02:30 CET 01:30 UTC.
        {"FallBack0230", QLX_TRIGGER_DAILY, "", 2, 30, nullptr,
         Steps{{{Utc(2026, 10, 25, 0, 29), false}, {Utc(2026, 10, 25, 0, 30), true},
                {Utc(2026, 10, 25, 0, 59), false}, {Utc(2026, 10, 25, 1, 0), false},
                {Utc(2026, 10, 25, 1, 30), false}, {Utc(2026, 10, 25, 1, 31), false}}}},
        // The day before: 02:30 CET is 01:30 UTC, 03:00 CET 02:00 UTC.
        {"NormalDay0230", QLX_TRIGGER_DAILY, "", 2, 30, nullptr,
         Steps{{{Utc(2026, 3, 28, 1, 29), false}, {Utc(2026, 3, 28, 1, 30), true},
                {Utc(2026, 3, 28, 1, 30) + 400000000, false}, {Utc(2026, 3, 28, 1, 31), false},
                {Utc(2026, 3, 28, 2, 0), false}, {Utc(2026, 3, 28, 2, 1), false}}}},
        // No check from 01:58 CET to 03:05 CEST.
        {"HeldUpAcross", QLX_TRIGGER_DAILY, "", 2, 30, "2026/03/29 03:00",
         Steps{{{Utc(2026, 3, 29, 0, 58), false}, {Utc(2026, 3, 29, 1, 5), false},
                {Utc(2026, 3, 29, 1, 6), false}}}},
    };
    StartClock(rows[0].Checks[0].At);
    for (const Row &r : rows) {
        // The first step is checked before the trigger exists, so the time
        // since the previous row is not a missed one.
        g_Now = r.Checks[0].At;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        std::uint32_t id = AddCommand(r.Name, 2);
        {
            QLX_ConfigLockGuard config(m_User->GetConfigLock());
            QLX_SyncTrigger *trigger = nullptr;
            ASSERT_TRUE(Command(id)->GetSyncTriggers()->AddTrigger(r.Type, &trigger));
            tagQLX_TIME at = {r.Hour, r.Minute, 0, 0};
            trigger->SetTime(&at);
            trigger->SetWeekDays(r.Days);
            trigger->SetMonthDays(r.Days);
        }
        for (std::size_t step = 1; step < r.Checks.size() && r.Checks[step].At; ++step)
            EXPECT_EQ(StepClock(id, r.Checks[step].At, r.Checks[step].Starts), r.Checks[step].Starts)
                << r.Name << " step " << step;
        std::string all = m_Reports.All();
        std::string head = std::string(r.Name) + " - trigger 1 (";
        std::string told;
        for (std::size_t at = all.find(head); at != std::string::npos && told.empty(); at = all.find(head, at + 1)) {
            std::string line = all.substr(at, all.find('\n', at) - at);
            std::size_t when = line.find(") missed at ");
            if (when != std::string::npos)
                told = line.substr(when + 12, 16);
        }
        EXPECT_EQ(told, r.Missed ? r.Missed : "") << r.Name << "\n" << all;
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        Command(id)->GetSyncTriggers()->ClearAll();
    }
}

} // namespace
} // namespace cbltest

namespace cbltest {
namespace {

// The real periodic engine through the queue: a run copies the tree, ends by
// itself, and its totals reach the server counters.
class RealEngineTest : public TaskManagerTest {
protected:
    void SetUp() override
    {
        TaskManagerTest::SetUp();
        QLX_SyncTask::SetEngineFactory(nullptr);
    }
};

TEST_F(RealEngineTest, PeriodicRunCopiesAndFinishes)
{
    TempDir src, dst;
    std::filesystem::create_directory(src.Path() + "/sub");
    for (const char *name : {"a.txt", "sub/b.txt"})
        std::ofstream(src.File(name)) << "content of " << name;
    std::uint32_t id = AddCommand("Real", 2);
    {
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        Command(id)->SetSourceDirectory(src.Path().c_str());
        Command(id)->SetDestDirectory(dst.Path().c_str());
        Command(id)->SetSyncMode(0);
    }
    ASSERT_EQ(Run(QLX_TASK_CMD_START, id, QLX_TASK_START_WAIT), 1) << m_Reports.All();
    ASSERT_TRUE(WaitFor([&] { return TaskStatus(id) != QLX_TASK_ACTIVE; }, 30000));
    EXPECT_EQ(TaskStatus(id), QLX_TASK_COMPLETED) << m_Reports.All();
    EXPECT_TRUE(std::filesystem::exists(dst.File("sub/b.txt")));
    std::uint32_t files = 0;
    m_Tm->GetCounters(nullptr, nullptr, nullptr, &files, nullptr);
    EXPECT_EQ(files, 2u);
}

const char *g_FailedStart = "";
bool FailNamedStart(const char *caller) { return std::string(caller) == g_FailedStart; }

// An engine whose own thread cannot start: the start is refused with the
// run's one fatal error as its reason, which the error count and the error
// log carry too.
TEST_F(RealEngineTest, AnEngineThatCannotStartSaysWhy)
{
    TempDir src, dst, logs;
    {
        QLX_ConfigLockGuard config(m_User->GetConfigLock());
        m_User->SetSaveErrorLogs(1);
        m_User->SetErrorLogsDirectory(logs.Path().c_str());
    }
    struct Case {
        std::uint32_t Type;
        const char *Caller, *Why;
    } cases[] = {
        {0, "QLX_RtfManager::StartProcess", "Cannot Monitor Source Directory"},
        {1, "QLX_RtdManager::StartProcess", "Cannot Monitor Source Directory"},
        {2, "QLX_FsdManager::StartProcess", "Cannot Parse Directory"},
        {3, "QLX_StsManager::StartProcess", "Cannot Parse Directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Caller);
        const std::string name = std::string("Unstarted ") + std::to_string(c.Type);
        std::uint32_t id = AddCommand(name.c_str(), c.Type);
        {
            QLX_ConfigLockGuard config(m_User->GetConfigLock());
            Command(id)->SetSourceDirectory(src.Path().c_str());
            Command(id)->SetDestDirectory(dst.Path().c_str());
            Command(id)->SetDestHostName("127.0.0.1");
            Command(id)->SetSyncMode(0);
        }
        g_FailedStart = c.Caller;
        QLX_ThreadObj::SetStartFaultHook(FailNamedStart);
        QLX_CommandService::Result r = m_Commands->Start(QLX_CommandService::Target::WithId(id), 0, 0, true,
                                                         QLX_TASK_START_WAIT);
        QLX_ThreadObj::SetStartFaultHook(nullptr);
        const std::string why = std::string(c.Why) +
                                " (error 144: Unsupported sync mode, missing destination host or unusable path)";
        EXPECT_EQ(r.Code, QLX_CommandService::TASK_FAILED);
        EXPECT_TRUE(m_Reports.Has(std::string(c.Caller) + ": cannot start thread")) << m_Reports.All();
        EXPECT_EQ(r.Reason, why);
        EXPECT_EQ(TaskStatus(id), QLX_TASK_FAILED);
        QLX_CommandService::Lookup look(m_Commands, QLX_CommandService::Target::WithId(id));
        ASSERT_TRUE(look.GetEngine());
        EXPECT_EQ(look.GetEngine()->GetSyncErrors(), 1u);
        std::string log;
        for (const auto &e : std::filesystem::directory_iterator(logs.Path()))
            if (e.path().filename().string().rfind(name + " Errors ", 0) == 0) {
                std::stringstream text;
                text << std::ifstream(e.path()).rdbuf();
                log = text.str();
            }
        EXPECT_NE(log.find(why), std::string::npos) << log;
    }
}

} // namespace
} // namespace cbltest

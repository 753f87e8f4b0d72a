#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TaskManagerFixture.h"
#include "common/history/QLX_SyncHistory.h"
#include "common/history/QLX_SyncRunRecord.h"
#include "platform/PlatFile.h"
#include "server/QLX_CommandService.h"

namespace cbltest {
namespace {

using Service = QLX_CommandService;
using Target = QLX_CommandService::Target;

int NoSpace(int, std::size_t)
{
    return ENOSPC;
}

class CommandServiceTest : public TaskManagerTest {
protected:
    void SetUp() override
    {
        TaskManagerTest::SetUp();
        ASSERT_EQ(m_User->Init(nullptr), 1);
        ASSERT_EQ(m_User->SaveConfig(), 1);
    }
};

// Each step of one command's life through the service: its outcome, what
// was posted, and the run's state afterwards.
TEST_F(CommandServiceTest, RunControlAsEveryFrontEndAsksForIt)
{
    AddCommand("Alpha", 2);
    enum Op { START, START_KEEP_PAUSED, PAUSE, RESUME, STOP };
    struct Step {
        Op What;
        Service::Outcome Want;
        std::uint32_t Posted;
        std::uint32_t Status;  // afterwards; 0xFFFFFFFF no task
    };
    const std::uint32_t none = Service::kNothingPosted;
    const Step steps[] = {
        {PAUSE, Service::UNCHANGED, none, 0xFFFFFFFFu},
        {STOP, Service::UNCHANGED, none, 0xFFFFFFFFu},
        {START, Service::DONE, QLX_TASK_CMD_START, QLX_TASK_ACTIVE},
        {START, Service::UNCHANGED, none, QLX_TASK_ACTIVE},
        {RESUME, Service::UNCHANGED, none, QLX_TASK_ACTIVE},
        {PAUSE, Service::DONE, QLX_TASK_CMD_PAUSE, QLX_TASK_PAUSED},
        {PAUSE, Service::UNCHANGED, none, QLX_TASK_PAUSED},
        {START_KEEP_PAUSED, Service::UNCHANGED, none, QLX_TASK_PAUSED},
        {START, Service::DONE, QLX_TASK_CMD_RESUME, QLX_TASK_ACTIVE},
        {PAUSE, Service::DONE, QLX_TASK_CMD_PAUSE, QLX_TASK_PAUSED},
        {STOP, Service::DONE, QLX_TASK_CMD_STOP, QLX_TASK_CANCELED},
        {STOP, Service::UNCHANGED, none, QLX_TASK_CANCELED},
        {START, Service::DONE, QLX_TASK_CMD_START, QLX_TASK_ACTIVE},
    };
    const std::uint32_t wait = QLX_TASK_CONTROL_WAIT;
    int row = 0;
    for (const Step &s : steps) {
        const Target t = Target::Named("Alpha");
        Service::Result r;
        switch (s.What) {
        case START: r = m_Commands->Start(t, 7, 0, true); break;
        case START_KEEP_PAUSED: r = m_Commands->Start(t, 0, 0, false); break;
        case PAUSE: r = m_Commands->Pause(t, 7, wait); break;
        case RESUME: r = m_Commands->Resume(t, 7, wait); break;
        case STOP: r = m_Commands->Stop(t, 0, wait); break;
        }
        EXPECT_EQ(r.Code, s.Want) << "row " << row << ": " << m_Reports.All();
        EXPECT_EQ(r.Posted, s.Posted) << "row " << row;
        EXPECT_EQ(r.Name, "Alpha") << "row " << row;
        EXPECT_EQ(TaskStatus(r.CommandId), s.Status) << "row " << row;
        ++row;
    }
    EXPECT_EQ(m_Commands->StopAll(0, wait).Code, Service::DONE);
    EXPECT_EQ(TaskStatus(m_Commands->Look(Target::Named("Alpha")).Id), QLX_TASK_CANCELED);

    // Names match exactly; a null name matches nothing, an unknown id neither.
    for (const Target &t : {Target::Named("alpha"), Target::Named(nullptr), Target::WithId(4242)}) {
        EXPECT_EQ(m_Commands->Start(t, 0, 0, true).Code, Service::NOT_FOUND);
        EXPECT_FALSE(m_Commands->Look(t).Found);
    }

    // A task manager that does not run refuses; the run stays as it was.
    m_Tm->Stop();
    Service::Result r = m_Commands->Start(Target::Named("Alpha"), 0, 0, true);
    EXPECT_EQ(r.Code, Service::TASK_FAILED);
    EXPECT_EQ(r.Posted, QLX_TASK_CMD_START);
    EXPECT_FALSE(r.Ok());
}

TEST_F(CommandServiceTest, DeleteRefusesARunAndRemovesAFinishedOne)
{
    const std::uint32_t never = AddCommand("Never", 2);
    const std::uint32_t active = AddCommand("Active", 2);
    const std::uint32_t done = AddCommand("Done", 2);
    ASSERT_EQ(Run(QLX_TASK_CMD_START, active), 1);
    ASSERT_EQ(Run(QLX_TASK_CMD_START, done), 1);
    ASSERT_EQ(Run(QLX_TASK_CMD_STOP, done), 1);

    std::vector<std::uint32_t> removed;
    auto del = [&](const Target &t) {
        return m_Commands->Delete(t, 0, QLX_TASK_CONTROL_WAIT, [&](std::uint32_t id) { removed.push_back(id); });
    };

    Service::Result r = del(Target::Named("Active"));
    EXPECT_EQ(r.Code, Service::ACTIVE);
    EXPECT_EQ(r.Posted, Service::kNothingPosted);
    EXPECT_EQ(TaskStatus(active), QLX_TASK_ACTIVE);

    r = del(Target::WithId(done));
    EXPECT_EQ(r.Code, Service::DONE);
    EXPECT_EQ(r.Posted, QLX_TASK_CMD_DELETE);
    EXPECT_EQ(TaskStatus(done), 0xFFFFFFFFu) << "the task went with the command";

    r = del(Target::Named("Never"));
    EXPECT_EQ(r.Code, Service::DONE);
    EXPECT_EQ(r.Posted, Service::kNothingPosted) << "no task, nothing to post";
    EXPECT_EQ(removed, (std::vector<std::uint32_t>{done, never}));

    EXPECT_EQ(del(Target::Named("Never")).Code, Service::NOT_FOUND);
    EXPECT_EQ(CommandNames(), "Active");
    EXPECT_EQ(SavedCommandNames(), "Active");

    // A profile that cannot be written: the refused delete leaves the
    // command in memory as on disk.
    AddCommand("Unsaved", 2);
    ASSERT_EQ(m_User->SaveConfig(), 1);
    PlatSetWriteFaultHook(NoSpace);
    EXPECT_EQ(del(Target::Named("Unsaved")).Code, Service::SAVE_FAILED);
    PlatSetWriteFaultHook(nullptr);
    EXPECT_EQ(CommandNames(), "Active,Unsaved");
    EXPECT_EQ(SavedCommandNames(), "Active,Unsaved");
    removed.clear();

    // A finished task the task manager cannot delete keeps its command.
    ASSERT_EQ(Run(QLX_TASK_CMD_STOP, active), 1);
    m_Tm->Stop();
    r = del(Target::Named("Active"));
    EXPECT_EQ(r.Code, Service::TASK_FAILED);
    EXPECT_EQ(CommandNames(), "Active,Unsaved");
    EXPECT_TRUE(removed.empty());
}

// While the task manager deletes the task, the command is renamed and
// another command takes its old name: the delete must not remove that one.
TEST_F(CommandServiceTest, DeleteKeepsACommandThatTookTheNameMeanwhile)
{
    const std::uint32_t alpha = AddCommand("Alpha", 2);
    AddCommand("Gamma", 2);
    ASSERT_EQ(Run(QLX_TASK_CMD_START, alpha), 1);
    ASSERT_EQ(Run(QLX_TASK_CMD_STOP, alpha), 1);
    bool renamed = false;
    Fake().OnEngineGone = [&] {
        if (renamed)
            return;
        renamed = true;
        QLX_ConfigLockGuard hold(m_User->GetConfigLock());
        EXPECT_TRUE(m_User->GetCommandList()->RenameCommand("Alpha", "Beta"));
        EXPECT_TRUE(m_User->GetCommandList()->RenameCommand("Gamma", "Alpha"));
    };
    const Service::Result r = m_Commands->Delete(Target::Named("Alpha"), 9, QLX_TASK_CONTROL_WAIT);
    EXPECT_TRUE(renamed);
    EXPECT_EQ(r.Code, Service::CHANGED);
    EXPECT_EQ(CommandNames(), "Beta,Alpha");
}

// A command not run since the server started shows its newest recorded run
// when that run went wrong, so that a restart hides no failure; a clean run
// or none reads idle. What start, stop and delete decide on stays the
// task's: without a task it is idle whatever the history says.
TEST_F(CommandServiceTest, ShownStatusWithoutATaskIsTheLastRecordedRunThatWentWrong)
{
    const std::uint32_t id = AddCommand("Rested", 2);
    const std::uint32_t other = AddCommand("Other", 2);
    auto shown = [&](std::uint32_t which) {
        Service::Lookup look(m_Commands);
        return look.GetShownStatus(which);
    };
    auto record = [&](std::uint32_t status) {
        QLX_ConfigLockGuard hold(m_User->GetConfigLock());
        QLX_SyncRunRecord run;
        run.CommandId = id;
        run.Status = status;
        return m_User->GetSyncHistory()->Update(m_User, run);
    };
    EXPECT_EQ(shown(id), QLX_TASK_IDLE) << "never run";
    struct Case {
        std::uint32_t Recorded, Shown;
    };
    // In this order, each row also shows that only the newest run counts.
    const Case cases[] = {
        {QLX_TASK_FAILED, QLX_TASK_FAILED},
        {QLX_TASK_COMPLETED, QLX_TASK_IDLE},
        {QLX_TASK_COMPLETED_WITH_ERRORS, QLX_TASK_COMPLETED_WITH_ERRORS},
        {QLX_TASK_ABORTED, QLX_TASK_ABORTED},
        {QLX_TASK_CANCELED, QLX_TASK_CANCELED},
        // States no finished run has (a damaged history) never read as
        // running.
        {QLX_TASK_ACTIVE, QLX_TASK_IDLE},
        {QLX_TASK_PAUSED, QLX_TASK_IDLE},
        {99, QLX_TASK_IDLE},
        {QLX_TASK_COMPLETED_WITH_ERRORS, QLX_TASK_COMPLETED_WITH_ERRORS},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(record(c.Recorded), 1);
        EXPECT_EQ(shown(id), c.Shown) << "recorded " << c.Recorded;
        EXPECT_EQ(shown(other), QLX_TASK_IDLE) << "recorded " << c.Recorded;
        const Service::Facts f = m_Commands->Look(Target::WithId(id));
        EXPECT_FALSE(f.HasTask);
        EXPECT_EQ(f.TaskStatus, QLX_TASK_IDLE) << "recorded " << c.Recorded;
    }
    // A start is carried out as for a command that never ran; from then on
    // the task's own state shows.
    const Service::Result r = m_Commands->Start(Target::WithId(id), 0, 0, true);
    EXPECT_EQ(r.Code, Service::DONE) << m_Reports.All();
    EXPECT_EQ(r.Posted, QLX_TASK_CMD_START);
    EXPECT_EQ(shown(id), QLX_TASK_ACTIVE);
    EXPECT_EQ(m_Commands->Stop(Target::WithId(id), 0, QLX_TASK_CONTROL_WAIT).Code, Service::DONE);
    EXPECT_EQ(shown(id), TaskStatus(id));
}

} // namespace
} // namespace cbltest

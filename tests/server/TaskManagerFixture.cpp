/*
 * Builds a task manager over a temporary configuration and routes engine creation to FakeEngine,
 * steered through the single FakeControl that Fake returns. SetUp resets control values and
 * installs the factory before the manager starts; TearDown undoes the process-wide hooks. The
 * remaining helpers look up commands and tasks, with 0xFFFFFFFF or null standing for one not
 * found.
 */
#include "TaskManagerFixture.h"

#include <cstdlib>
#include <random>

#include "platform/PlatFile.h"
#include "platform/PlatTime.h"

namespace cbltest {

FakeControl &Fake()
{
    static FakeControl control;
    return control;
}

namespace {

QLX_SyncManager *MakeFake(std::uint32_t type, QLX_OrvConfig *p, QLX_SyncConfigUser *u, QLX_ConfigObj *o,
                          bool *known)
{
    *known = type <= 3;
    // Types 0 to 3 get a fake engine; 4 and above are reported as unknown, with no engine.
    return *known ? new FakeEngine(p, u, o) : nullptr;
}

} // namespace

TempDir::TempDir()
{
    std::random_device rd;
    for (;;) {
        auto p = std::filesystem::temp_directory_path() / ("cbl-tm-" + std::to_string(rd()));
        // Returns false when the directory already exists, so another random number is tried and
        // two fixtures do not share a directory. Other errors throw and end the loop.
        if (std::filesystem::create_directory(p)) {
            m_Path = p.string();
            break;
        }
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
}

void TaskManagerTest::SetUp()
{
    FakeControl &f = Fake();
    f.InitOk = 1;
    f.StartOk = 1;
    f.StopStatus = QLX_PROCESS_COMPLETED;
    f.ErrorsPerRun = 0;
    f.TotalFiles = 7;
    f.TotalSpace = 7000;
    f.InitCalls = 0;
    f.StopCalls = 0;
    f.OnEngineGone = nullptr;
    f.OpenGate();
    setenv("COBALITH_HOME", m_Home.Path().c_str(), 1);
    QLX_SyncTask::SetEngineFactory(MakeFake);
    m_Product = new QLX_OrvConfig(202);
    m_User = new QLX_SyncConfigUser(m_Product);
    ASSERT_TRUE(m_User->InitDefConfig());
    m_Tm = new QLX_SyncTaskManager(m_Product, m_User, nullptr);
    ASSERT_EQ(m_Tm->IsValid(), 1u);
    ASSERT_EQ(m_Tm->Start(), 1);
    m_Commands = new QLX_CommandService(m_User, m_Tm);
}

void TaskManagerTest::TearDown()
{
    // Before the objects go: what they write on the way out must not fail.
    PlatSetWriteFaultHook(nullptr);
    // An engine may still be waiting in StartProcess and holding up the manager thread, so the
    // gate opens before the manager is deleted.
    Fake().OpenGate();
    // The callback may refer to locals of the finished test, and engines destroyed from here on
    // would call it.
    Fake().OnEngineGone = nullptr;
    // Deletion runs in reverse order of creation, since the later objects were given pointers to
    // the earlier ones.
    delete m_Commands;
    delete m_Tm;
    delete m_User;
    delete m_Product;
    QLX_SyncTask::SetEngineFactory(nullptr);
    PlatSetClockOffset(0);
}

namespace {

std::string JoinNames(QLX_SyncCommandList *list)
{
    std::string out;
    for (auto *item = list->GetHead(); item; item = item->GetNext())
        out += std::string(out.empty() ? "" : ",") + item->GetName();
    return out;
}

} // namespace

std::string TaskManagerTest::CommandNames()
{
    QLX_ConfigLockGuard hold(m_User->GetConfigLock());
    return JoinNames(m_User->GetCommandList());
}

std::string TaskManagerTest::SavedCommandNames()
{
    // A second configuration object reads the profile from disk, so changes held just in m_User's
    // memory do not show up.
    QLX_SyncConfigUser loaded(m_Product);
    EXPECT_EQ(loaded.Init(nullptr), 1);
    if (!loaded.LoadConfig(m_Product))
        return "(none)";
    return JoinNames(loaded.GetCommandList());
}

std::uint32_t TaskManagerTest::AddCommand(const char *name, std::uint32_t type)
{
    QLX_ConfigLockGuard config(m_User->GetConfigLock());
    std::uint32_t id = 0;
    EXPECT_TRUE(m_User->GetCommandList()->AddCommand(name, type, &id));
    QLX_SyncCommand *cmd = nullptr;
    EXPECT_TRUE(m_User->GetCommandList()->GetCommand(name, &cmd));
    return cmd ? cmd->GetId() : 0xFFFFFFFFu;
}

QLX_SyncCommand *TaskManagerTest::Command(std::uint32_t id)
{
    QLX_SyncCommand *cmd = nullptr;
    m_User->GetCommandList()->GetCommand(id, &cmd);
    return cmd;
}

std::uint32_t TaskManagerTest::TaskStatus(std::uint32_t id)
{
    QLX_SyncTaskManager::TaskListGuard hold(m_Tm);
    QLX_SyncTask *task = m_Tm->FindTask(id);
    return task ? task->GetStatus() : 0xFFFFFFFFu;
}

FakeEngine *TaskManagerTest::Engine(std::uint32_t id)
{
    QLX_SyncTaskManager::TaskListGuard hold(m_Tm);
    QLX_SyncTask *task = m_Tm->FindTask(id);
    // The cast relies on the factory from SetUp, which creates FakeEngine objects.
    return task ? static_cast<FakeEngine *>(task->GetEngine()) : nullptr;
}

} // namespace cbltest

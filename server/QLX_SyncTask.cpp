/*
 * Ties one command to the engine that carries out its type and turns task states into text. Init
 * picks the engine through the installed factory or the built-in switch and stores it once it is
 * known to be valid; the destructor stops and deletes it. GetStatusObj puts the task's own fields
 * first and lets the engine add the rest. The status is not derived here: the task manager sets it
 * around the engine's start and stop.
 */
#include "server/QLX_SyncTask.h"

#include <new>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "engines/QLX_SyncManager.h"
#include "engines/fsd/QLX_FsdManager.h"

#include "engines/rtd/QLX_RtdManager.h"
#include "engines/rtf/QLX_RtfManager.h"
#include "engines/sts/QLX_StsManager.h"

namespace {

QLX_SyncTask::EngineFactory g_EngineFactory = nullptr;

// Null alone is ambiguous: known false means the type has no engine, known true with null means
// the allocation failed. Init reports the two differently.
QLX_SyncManager *CreateEngine(std::uint32_t type, QLX_OrvConfig *product, QLX_SyncConfigUser *user,
                              QLX_ConfigObj *options, bool *known)
{
    *known = true;
    switch (type) {
    case 0:
        return new (std::nothrow) QLX_RtfManager(product, user, options);
    case 1:
        return new (std::nothrow) QLX_RtdManager(product, user, options);
    case 2:
        return new (std::nothrow) QLX_FsdManager(product, user, options);
    case 3:
        return new (std::nothrow) QLX_StsManager(product, user, options);
    default:
        *known = false;
        break;
    }
    return nullptr;
}

} // namespace

const char *QLX_GetTaskStatusName(std::uint32_t status)
{
    switch (status) {
    case QLX_TASK_FAILED:
        return "Error";
    // Both endings read "Ready", so a client that needs to tell them apart has to use the number
    // in "Status".
    case QLX_TASK_COMPLETED:
    case QLX_TASK_COMPLETED_WITH_ERRORS:
        return "Ready";
    case QLX_TASK_IDLE:
        return "Idle";
    case QLX_TASK_ACTIVE:
        return "Active";
    case QLX_TASK_PAUSED:
        return "Paused";
    case QLX_TASK_PENDING:
        return "Pending";
    case QLX_TASK_CANCELED:
        return "Canceled";
    case QLX_TASK_ABORTED:
        return "Aborted";
    default:
        return "INV";
    }
}

void QLX_SyncTask::SetEngineFactory(EngineFactory factory) { g_EngineFactory = factory; }

QLX_SyncTask::QLX_SyncTask(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options)
    : m_ProductConfig(productConfig), m_UserConfig(userConfig), m_Options(options)
{
    m_Valid = 1;
}

QLX_SyncTask::~QLX_SyncTask()
{
    if (m_Engine && m_Engine->GetProcessStatus() == QLX_TASK_ACTIVE)
        m_Engine->StopProcess(nullptr, 0);
    QLX_Destroy(m_Engine);
}

int QLX_SyncTask::Init(QLX_SyncCommand *command)
{
    auto report = QLX_GetReportFunction("QLX_SyncTask", __LINE__);
    // The old engine goes before the new one is made, so a failure below leaves no engine and type
    // 0xFFFFFFFF. The task manager's start looks for a missing engine and calls Init again.
    if (m_Engine) {
        if (m_Engine->IsRunning())
            m_Engine->StopProcess(nullptr, 0);
        m_Engine->Destroy();
        m_Engine = nullptr;
        m_EngineType = 0xFFFFFFFFu;
    }
    std::uint32_t type = command->GetType();
    bool known = true;
    QLX_SyncManager *engine = g_EngineFactory
                                  ? g_EngineFactory(type, m_ProductConfig, m_UserConfig, m_Options, &known)
                                  : CreateEngine(type, m_ProductConfig, m_UserConfig, m_Options, &known);
    if (!known) {
        report(QLX_LEVEL_ERROR, "QLX_SyncTask::Init: invalid sync command type - %lu", static_cast<unsigned long>(type));
        return 0;
    }
    if (!engine || !engine->IsValid()) {
        report(QLX_LEVEL_ERROR, "QLX_SyncTask::Init: cannot create sync manager for command - %s", command->GetName());
        QLX_Destroy(engine);
        return 0;
    }
    m_Engine = engine;
    m_EngineType = type;
    return 1;
}

int QLX_SyncTask::GetStatusObj(QLX_ConfigObj *status)
{
    if (!status)
        return 0;
    if (!status->AddField("TaskId", GetTaskId()) || !status->AddField("Status", GetStatus()) ||
        !status->AddField("StatusString", GetStatusName()))
        return 0;
    // Fields already added stay in status when a later one fails. A task without an engine counts
    // as success.
    if (m_Engine && !m_Engine->GetStatusInfo(status))
        return 0;
    return 1;
}

/*
 * Keeps the agents of the control connections in a list keyed by connection id. CreateAgent builds
 * an agent around the shared configurations, log, stop event and server pointer and then lists it.
 * GetAgent finds it for later requests, and DeleteAgent unlinks and destroys it before telling the
 * controller. Once the factory is constructed, the list is touched only under m_Lock, while agents
 * are built outside that lock.
 */
#include "server/QLX_CobalithFact.h"

#include <new>

#include "common/base/QLX_Report.h"
#include "server/QLX_CobalithAgent.h"
#include "server/QLX_CobalithCtrl.h"

namespace {
const char kSource[] = "QLX_CobalithFact";
}

QLX_CobalithFact::QLX_CobalithFact(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                                   QLX_DebugLog *debugLog, QLX_CobalithCtrl *controller)
    : m_StopEvent(0, 0),
      m_ProductConfig(productConfig),
      m_UserConfig(userConfig),
      m_DebugLog(debugLog),
      m_Controller(controller)
{
    m_AgentList.SetNextItemId(1);
    SetValid(1);
}

QLX_CobalithFact::~QLX_CobalithFact()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    while (auto *item = m_AgentList.GetHead()) {
        QLX_CobalithAgent *agent = item->GetItem();
        m_AgentList.DeleteHeadItem();
        QLX_Destroy(agent);
    }
}

QLX_CobalithAgent *QLX_CobalithFact::CreateAgent(std::uint32_t id)
{
    // An agent created before SetServer has run is built with a null server pointer.
    auto *agent = new (std::nothrow) QLX_CobalithAgent(m_ProductConfig, m_UserConfig, m_DebugLog,
                                                       &m_StopEvent, m_Server.load(), m_Controller);
    // An agent that was allocated but reports itself invalid is discarded too, so a caller gets
    // either null or a listed agent.
    if (!agent || !agent->IsValid()) {
        QLX_GetReportFunction(kSource, __LINE__)(5, "Cannot create QLX_CobalithAgent");
        QLX_Destroy(agent);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(m_Lock);
    if (!m_AgentList.AddItemToTail(agent, id)) {
        QLX_GetReportFunction(kSource, __LINE__)(5, "Cannot create QLX_CobalithAgent");
        agent->Destroy();
        return nullptr;
    }
    agent->SetAgentId(id);
    return agent;
}

QLX_CobalithAgent *QLX_CobalithFact::GetAgent(std::uint32_t id)
{
    QLX_CobalithAgent *agent = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (m_AgentList.GetItem(id, &agent))
            return agent;
    }
    QLX_GetReportFunction(kSource, __LINE__)(5, "Invalid agent Id - %ld", static_cast<long>(id));
    return nullptr;
}

int QLX_CobalithFact::DeleteAgent(std::uint32_t id)
{
    QLX_CobalithAgent *agent = nullptr;
    {
        // The agent is unlinked under the lock but destroyed after its release, so a slow teardown
        // does not hold up other connections. A second call with the same id finds nothing and
        // returns 0.
        std::lock_guard<std::mutex> hold(m_Lock);
        if (!m_AgentList.GetItem(id, &agent)) {
            agent = nullptr;
        } else {
            m_AgentList.DeleteItem(id);
        }
    }
    if (!agent) {
        QLX_GetReportFunction(kSource, __LINE__)(5, "Invalid agent Id - %ld", static_cast<long>(id));
        return 0;
    }
    agent->Destroy();
    m_Controller->ReleaseAgent(id);
    return 1;
}

std::uint32_t QLX_CobalithFact::GetAgentCount()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_AgentList.Count();
}

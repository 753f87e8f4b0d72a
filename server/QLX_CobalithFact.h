#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/threads/QLX_Event.h"
#include "common/base/QLX_List.h"
#include "common/base/QLX_Object.h"
#include "server/QLX_CobalithVirtualFactory.h"

class QLX_CobalithAgent;
class QLX_CobalithCtrl;
class QLX_CobalithServer;
class QLX_DebugLog;
class QLX_OrvConfig;
class QLX_SyncConfigUser;

// The agent factory: creates, finds and deletes the agent of each control
// connection, and owns the stop event that a client's StopServer sets and
// the controller's main loop watches. Safe for concurrent use by the
// connection threads.
class QLX_CobalithFact : public QLX_CobalithVirtualFactory, public QLX_Object {
public:
    QLX_CobalithFact(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                     QLX_DebugLog *debugLog, QLX_CobalithCtrl *controller);
    // Deletes every remaining agent, then the stop event.
    ~QLX_CobalithFact() override;

    void Destroy() override { delete this; }
    QLX_CobalithAgent *CreateAgent(std::uint32_t id) override;
    QLX_CobalithAgent *GetAgent(std::uint32_t id) override;
    int DeleteAgent(std::uint32_t id) override;

    // Hands over the control server once it exists (passed to new agents).
    // The server listens from its construction on, so connection threads
    // may already be creating agents while this runs.
    void SetServer(QLX_CobalithServer *server) { m_Server.store(server); }
    QLX_Event *GetStopEvent() { return &m_StopEvent; }
    std::uint32_t GetAgentCount();

private:
    QLX_Event m_StopEvent;
    std::atomic<QLX_CobalithServer *> m_Server{nullptr};
    QLX_List<QLX_CobalithAgent *> m_AgentList;
    QLX_OrvConfig *m_ProductConfig;
    QLX_SyncConfigUser *m_UserConfig;
    QLX_DebugLog *m_DebugLog;
    QLX_CobalithCtrl *m_Controller;
    std::mutex m_Lock; // guards m_AgentList
};

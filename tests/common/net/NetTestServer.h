#pragma once
// A control server on loopback with a test agent, for the protocol tests.
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "common/net/QLX_CobalithStub.h"
#include "common/net/QLX_CobalithVirtual.h"
#include "common/net/QLX_NetServer.h"
#include "common/net/QLX_NetServerAgent.h"

class NetTestAgent : public QLX_CobalithVirtual {
public:
    int IsServerAgent() override { return 1; }
    int Login(const char *host, const char *user, const char *password, std::uint32_t *loggedIn,
              std::uint32_t *r1, char *r2) override
    {
        m_LoggedIn = std::strcmp(user, "admin") == 0 && std::strcmp(password, "s3cret-pass") == 0;
        *loggedIn = m_LoggedIn ? 1 : 0;
        m_Host = host;
        return 1;
    }
    int GetStatus(std::uint32_t *status) override
    {
        *status = 1;
        return 1;
    }
#include "NetTestAgentSlots.inc"
    bool m_LoggedIn = false;
    std::string m_Host;
    std::string m_Last;  // name and inputs of the last slot called
};

class NetTestServer : public QLX_NetServer<NetTestServer> {
public:
    explicit NetTestServer(const QLX_NetServerLimits &limits = QLX_NetServerLimits())
        : QLX_NetServer<NetTestServer>(this, "testhost", 0, &m_Err, true)
    {
        SetLimits(limits);
        for (const char *const *n = QLX_CobalithStub::GetCommandNames(); *n; ++n)
            RegisterCommand(*n, &NetTestServer::Handle);
        SetReady(true);
    }
    ~NetTestServer() override { StopAll(); }

    int Handle(QLX_NetServerAgent *conn, QLX_NetMessage *request, QLX_NetMessage *reply)
    {
        NetTestAgent *agent = AgentOf(conn);
        std::lock_guard<std::mutex> g(m_CallLock);
        int served = QLX_CobalithStub::Serve(agent, request, reply);
        if (m_DropReply && m_DropReply())
            conn->Shutdown();
        return served;
    }
    int ConnectEvent(QLX_NetServerAgent *conn)
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Agents[conn->GetId()] = m_Make ? m_Make() : new NetTestAgent();
        ++m_Connects;
        return 1;
    }
    int DisconnectEvent(QLX_NetServerAgent *conn)
    {
        std::lock_guard<std::mutex> g(m_Lock);
        delete m_Agents[conn->GetId()];
        m_Agents.erase(conn->GetId());
        ++m_Disconnects;
        return 1;
    }
    int GetLoginPassword(QLX_NetServerAgent *, const char *user, char *password, std::uint32_t size) override
    {
        if (std::strcmp(user, "admin") != 0)
            return 0;
        std::snprintf(password, size, "%s", "s3cret-pass");
        return 1;
    }
    int LoginEvent(QLX_NetServerAgent *conn, const char *host, const char *user, const char *password,
                   std::uint32_t *loggedIn) override
    {
        std::uint32_t r1;
        char r2[256];
        NetTestAgent *agent = AgentOf(conn);
        std::lock_guard<std::mutex> g(m_CallLock);
        return agent->Login(host, user, password, loggedIn, &r1, r2);
    }
    int IsFileTransferEnabled(QLX_NetServerAgent *) override { return m_Transfers ? 1 : 0; }
    int ParseDirectory(QLX_NetServerAgent *conn, const char *path, const char *filter, std::uint32_t flags,
                       QLX_ConfigObj *list, std::uint32_t *code) override
    {
        if (m_List)
            return m_List(path, list, code);
        return QLX_NetServer<NetTestServer>::ParseDirectory(conn, path, filter, flags, list, code);
    }

    NetTestAgent *AgentOf(QLX_NetServerAgent *conn)
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Agents[conn->GetId()];
    }
    // What the only agent saw, read under the lock its deletion takes: the
    // test thread and the connection thread meet only through the socket,
    // which a race checker cannot see.
    std::string LastCall()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        std::lock_guard<std::mutex> c(m_CallLock);
        return m_Agents.size() == 1 ? m_Agents.begin()->second->m_Last : "";
    }
    std::string LastHost()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        std::lock_guard<std::mutex> c(m_CallLock);
        return m_Agents.size() == 1 ? m_Agents.begin()->second->m_Host : "";
    }
    // The agent of the only open connection (tests with one client).
    NetTestAgent *OnlyAgent()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Agents.size() == 1 ? m_Agents.begin()->second : nullptr;
    }

    std::uint32_t m_Err = 0;
    // Makes the agent of each new connection (default: a NetTestAgent).
    std::function<NetTestAgent *()> m_Make;
    std::atomic<bool> m_Transfers{true};
    // Answers the transport's directory listings in place of the real one
    // (set before the first connection; called on connection threads).
    std::function<int(const char *path, QLX_ConfigObj *list, std::uint32_t *code)> m_List;
    // Asked after each request was served (set before the first connection;
    // called on connection threads): true shuts the connection down before
    // the reply goes, as a cut network or a restarted server would.
    std::function<bool()> m_DropReply;
    std::atomic<int> m_Connects{0};
    std::atomic<int> m_Disconnects{0};
    std::mutex m_Lock;
    std::mutex m_CallLock;  // held around every call into an agent
    std::map<std::uint32_t, NetTestAgent *> m_Agents;
};

#include "server/QLX_CobalithServer.h"

#include "common/net/QLX_CobalithStub.h"
#include "server/QLX_CobalithAgent.h"
#include "server/QLX_CobalithVirtualFactory.h"

QLX_CobalithServer::QLX_CobalithServer(QLX_CobalithVirtualFactory *factory, std::uint16_t port,
                                       std::uint32_t *err)
    : QLX_NetServer<QLX_CobalithServer>(this, nullptr, port, err), m_Factory(factory)
{
    // A port that could not be opened leaves no listening port behind.
    if (!IsValid() || GetPort() == 0) {
        SetValid(0);
        return;
    }
    for (const char *const *name = QLX_CobalithStub::GetCommandNames(); *name; ++name)
        RegisterCommand(*name, &QLX_CobalithServer::ServeRequest);
    SetReady(true);
}

QLX_CobalithServer::~QLX_CobalithServer()
{
    // Connections (and with them their agents) end before the factory may go.
    StopAll();
}

QLX_CobalithAgent *QLX_CobalithServer::AgentOf(QLX_NetServerAgent *connection)
{
    return connection ? m_Factory->GetAgent(connection->GetId()) : nullptr;
}

int QLX_CobalithServer::ConnectEvent(QLX_NetServerAgent *agent)
{
    QLX_CobalithAgent *a = agent ? m_Factory->CreateAgent(agent->GetId()) : nullptr;
    if (!a)
        return 0;
    a->SetPeerAddress(agent->GetPeerAddress().c_str());
    return 1;
}

int QLX_CobalithServer::DisconnectEvent(QLX_NetServerAgent *agent)
{
    return agent ? m_Factory->DeleteAgent(agent->GetId()) : 0;
}

int QLX_CobalithServer::GetLoginPassword(QLX_NetServerAgent *agent, const char *user, char *password,
                                         std::uint32_t size)
{
    QLX_CobalithAgent *a = AgentOf(agent);
    return a && a->GetLoginSecret(user, password, size) ? 1 : 0;
}

int QLX_CobalithServer::LoginEvent(QLX_NetServerAgent *agent, const char *clientHost, const char *user,
                                   const char *password, std::uint32_t *loggedIn)
{
    QLX_CobalithAgent *a = AgentOf(agent);
    if (!a) {
        if (loggedIn)
            *loggedIn = 0;
        return 0;
    }
    std::uint32_t reserved1 = 0;
    char reserved2[256];
    return a->Login(clientHost, user, password, loggedIn, &reserved1, reserved2);
}

int QLX_CobalithServer::IsFileTransferEnabled(QLX_NetServerAgent *agent)
{
    QLX_CobalithAgent *a = AgentOf(agent);
    return a ? a->AreFileTransfersEnabled() : 0;
}

int QLX_CobalithServer::ServeRequest(QLX_NetServerAgent *agent, QLX_NetMessage *request, QLX_NetMessage *reply)
{
    QLX_CobalithAgent *a = AgentOf(agent);
    return a ? QLX_CobalithStub::Serve(a, request, reply) : 0;
}

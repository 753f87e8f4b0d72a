/*
 * Joins the network layer's connection events to the agents: each hook turns the connection's id
 * into its agent through the factory and passes the work on, and a missing agent gives 0. The
 * constructor registers one handler for the stub's command names, settles the login salt and the
 * throttle, and declares the server ready as its last step.
 */
#include "server/QLX_CobalithServer.h"

#include "common/net/QLX_CobalithStub.h"
#include "server/QLX_CobalithAgent.h"
#include "server/QLX_CobalithVirtualFactory.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/QLX_Report.h"
#include "common/config/QLX_ConfigRoot.h"
#include "common/net/QLX_NetLink.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatFile.h"

namespace {

// The login salt of this server, kept in the configuration root: made on
// the first start and the same ever after, so a client that connects often
// (a server-to-server job) derives its login key once. False when there is
// no stored salt and none could be stored (the caller's random one stays).
bool LoadLoginSalt(std::uint8_t *salt)
{
    const std::string path = QLX_CobalithServer::GetLoginSaltPath();
    if (path.empty())
        return false;
    std::string text;
    std::uint32_t err = 0;
    if (PlatReadWholeFile(path.c_str(), text, &err, 256)) {
        // The file is written with a newline at its end, so line ends are dropped before the
        // length is checked.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // Two hex digits make one byte, so the length must be exactly twice the salt size. Byte i
        // comes from characters 2i and 2i+1: "0a" at positions 2 and 3 makes salt[1] 10.
        bool ok = text.size() == 2 * QLX_NET_SALT_SIZE;
        for (std::size_t i = 0; ok && i < QLX_NET_SALT_SIZE; ++i) {
            unsigned v = 0;
            ok = std::sscanf(text.c_str() + 2 * i, "%2x", &v) == 1;
            salt[i] = static_cast<std::uint8_t>(v);
        }
        if (ok)
            return true;
    }
    // The stored form is the one read above: lower-case hex and one newline. Mode 0600 leaves the
    // file to its owner alone.
    std::string hex = PlatHexLower(salt, QLX_NET_SALT_SIZE) + "\n";
    char target[4096];
    if (QLX_GetConfigSavePath(path.c_str(), target, sizeof target, &err) &&
        PlatWriteFileAtomic(target, hex.data(), hex.size(), 0600, &err))
        return true;
    QLX_GetReportFunction("QLX_CobalithServer", __LINE__)(
        4, "Cannot store the login salt in %s - clients derive their login key again after each start",
        path.c_str());
    return false;
}

} // namespace

std::string QLX_CobalithServer::GetLoginSaltPath()
{
    char root[4096];
    if (!QLX_GetConfigRoot(root, sizeof(root)))
        return std::string();
    return std::string(root) + "/login.salt";
}

QLX_CobalithServer::QLX_CobalithServer(QLX_CobalithVirtualFactory *factory, std::uint16_t port,
                                       std::uint32_t *err, QLX_NetLoginThrottle *throttle)
    : QLX_NetServer<QLX_CobalithServer>(this, nullptr, port, err), m_Factory(factory)
{
    // A port that could not be opened leaves no listening port behind.
    if (!IsValid() || GetPort() == 0) {
        // This return comes before any command is registered or SetReady is called, so the creator
        // has to check IsValid() before using the server.
        SetValid(0);
        return;
    }
    // The name table ends with a null pointer. The names share one handler because
    // QLX_CobalithStub::Serve is given the whole request and works out the call from it.
    for (const char *const *name = QLX_CobalithStub::GetCommandNames(); *name; ++name)
        RegisterCommand(*name, &QLX_CobalithServer::ServeRequest);
    // The copy starts as the salt the base class already holds, which is what LoadLoginSalt stores
    // on a first start. It is set back only on success, with the iteration count unchanged.
    std::uint8_t salt[QLX_NET_SALT_SIZE];
    std::memcpy(salt, GetLoginSalt(), sizeof(salt));
    if (LoadLoginSalt(salt))
        SetLoginSalt(salt, GetLoginIterations());
    SetLoginThrottle(throttle);
    SetReady(true);
}

QLX_CobalithServer::~QLX_CobalithServer()
{
    // Connections (and with them their agents) end before the factory may go.
    StopAll();
}

QLX_CobalithAgent *QLX_CobalithServer::AgentOf(QLX_NetServerAgent *connection)
{
    // A null connection gives null without asking the factory, while an id it does not know also
    // causes a level-5 report.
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
    if (!a)
        return 0;
    // The uid is put on the agent first, so it is in place when GetLoginSecret runs.
    a->SetPeerUid(agent->GetPeerUid());
    return a->GetLoginSecret(user, password, size) ? 1 : 0;
}

int QLX_CobalithServer::LoginEvent(QLX_NetServerAgent *agent, const char *clientHost, const char *user,
                                   const char *password, std::uint32_t *loggedIn)
{
    QLX_CobalithAgent *a = AgentOf(agent);
    if (!a) {
        // The output pointer may be null; when given, it is cleared so that the caller does not
        // read a stale login state.
        if (loggedIn)
            *loggedIn = 0;
        return 0;
    }
    // Login has two more outputs that this path does not use; they are received here and dropped.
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

#pragma once
#include <cstdint>
#include <string>

#include "common/net/QLX_NetServer.h"

class QLX_CobalithAgent;
class QLX_CobalithVirtualFactory;

// The control server: listens on the control port and serves every request
// of the control interface on the agent of the request's connection. Each
// connection gets its agent from the factory when it opens and loses it
// when it closes. Login, the file-transfer right and every request go
// through that agent.
class QLX_CobalithServer : public QLX_NetServer<QLX_CobalithServer> {
public:
    // Opens the port and starts listening; IsValid() 0 with *err set when
    // the port cannot be opened.
    // throttle: failed logins shared with the web interface (null: the
    // server's own); it must outlive the server.
    QLX_CobalithServer(QLX_CobalithVirtualFactory *factory, std::uint16_t port, std::uint32_t *err,
                       QLX_NetLoginThrottle *throttle = nullptr);
    // Stops listening and ends every connection (their agents are deleted).
    ~QLX_CobalithServer() override;

    void Destroy() override { delete this; }

    int ConnectEvent(QLX_NetServerAgent *agent) override;
    int DisconnectEvent(QLX_NetServerAgent *agent) override;
    int GetLoginPassword(QLX_NetServerAgent *agent, const char *user, char *password,
                         std::uint32_t size) override;
    int LoginEvent(QLX_NetServerAgent *agent, const char *clientHost, const char *user,
                   const char *password, std::uint32_t *loggedIn) override;
    int IsFileTransferEnabled(QLX_NetServerAgent *agent) override;

    // The handler entered for every request name.
    int ServeRequest(QLX_NetServerAgent *agent, QLX_NetMessage *request, QLX_NetMessage *reply);

    // The file in the configuration root that keeps the login salt ("" when
    // there is no root).
    static std::string GetLoginSaltPath();

private:
    QLX_CobalithAgent *AgentOf(QLX_NetServerAgent *connection);

    QLX_CobalithVirtualFactory *m_Factory;
    std::uint64_t m_Reserved64 = 0;
};

#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/base/QLX_List.h"
#include "common/net/QLX_NetMessage.h"
#include "common/threads/QLX_ThreadObj.h"
#include "platform/PlatSocket.h"

#include "common/net/QLX_NetLoginThrottle.h"

class QLX_ConfigObj;
class QLX_NetServerAgent;

// What one server grants its connections.
struct QLX_NetServerLimits {
    std::uint32_t LoginDeadlineMs = 10 * 1000;      // connect to logged in
    std::uint32_t FrameDeadlineMs = 120 * 1000;     // one whole frame (see QLX_NetLink)
    // Logged in, no request: longer than any request waits for its reply.
    std::uint32_t IdleTimeoutMs = 60 * 60 * 1000;
    // Room for a hundred clients of one host at once, and far below the
    // descriptors the service may open. A loopback peer whose account is
    // known counts as that account from every loopback address; root and
    // the server's own account count in all only their own connections.
    std::uint32_t MaxConnections = 1024;
    std::uint32_t MaxPerAddress = 128;
    QLX_NetLoginThrottle::Settings Logins;
};

// The listening command server: accepts connections on its port (IPv6 and
// IPv4), polling in 100 ms steps for its stop event, and runs one
// QLX_NetServerAgent thread per connection.
//
// A derivation supplies DoCommand, ConnectEvent and DisconnectEvent and the
// login and access hooks below; they are called on the connection's own
// thread, several connections at once.
//
// Construction opens the listening socket (IsValid() 0 and *err set when it
// cannot); SetReady(true) starts the listener. Destruction (or StopAll) ends every
// connection: each socket is shut down first, then its thread is joined.
class QLX_VirtualCmdServer : public QLX_ThreadObj {
public:
    // name: the server host name shown to clients (null: the local host's).
    // loopbackOnly binds the loopback address only (tests).
    QLX_VirtualCmdServer(const char *name, std::uint16_t port, std::uint32_t *err,
                         bool loopbackOnly = false);
    ~QLX_VirtualCmdServer() override;
    QLX_VirtualCmdServer(const QLX_VirtualCmdServer &) = delete;
    QLX_VirtualCmdServer &operator=(const QLX_VirtualCmdServer &) = delete;

    // The listener.
    std::uint32_t ThreadFunc() override;
    // Runs one control request (control code 1) of a logged-in connection
    // (or Login / IsServerAgent before login) and fills reply. Gives the
    // request's result.
    virtual int DoCommand(QLX_NetServerAgent *agent, QLX_NetMessage *request, QLX_NetMessage *reply);
    // A connection opened (before its first request); 0 refuses it and the
    // connection is closed.
    virtual int ConnectEvent(QLX_NetServerAgent *agent);
    // The connection closed (only after a ConnectEvent that gave 1).
    virtual int DisconnectEvent(QLX_NetServerAgent *agent);

    // Login hook, step 1: copies the stored password of user into password
    // (size bytes) and gives 1; gives 0 for an unknown user or while the
    // stored password is empty (the login is then refused). The default
    // refuses every user.
    virtual int GetLoginPassword(QLX_NetServerAgent *agent, const char *user, char *password,
                                 std::uint32_t size);
    // Login hook, step 2: decides the login. password is the stored password
    // when the client's response proved that it knows it, else an empty
    // text. Sets *loggedIn to 1 or 0 and gives 1 (0 when the request itself
    // failed). The default logs in exactly when the response was proved.
    virtual int LoginEvent(QLX_NetServerAgent *agent, const char *clientHost, const char *user,
                           const char *password, std::uint32_t *loggedIn);
    // Access hook: 1 when the connection may use the transport's file
    // operations (the advanced option "Enable Server-To-Server File
    // Transfers"). Called for every file operation. The default is 0.
    virtual int IsFileTransferEnabled(QLX_NetServerAgent *agent);
    // Listing hook of the transport's directory listing: adds one "E" entry
    // per item of path (already checked to be absolute, without "." or ".."
    // components) that matches filter to list. 1 on success, else 0 with
    // *code. The default lists the real directory
    // (QLX_NetServerAgent::ListDirectory, beneath the far root the agent
    // names for it: GetListRoot); test peers answer their own.
    virtual int ParseDirectory(QLX_NetServerAgent *agent, const char *path, const char *filter,
                               std::uint32_t flags, QLX_ConfigObj *list, std::uint32_t *code);

    // Stops the listener, then ends every connection: sockets shut down,
    // threads joined, agents deleted. A derivation calls it first thing in
    // its destructor, while its hooks and handlers still exist.
    void StopAll();

    // SetReady(true) starts the listener (once; Lock with the caller name
    // "QLX_NetServer") when the object is valid, and clears the valid flag
    // when it cannot start; call it at the end of the most derived
    // constructor, so the listener never meets a half-built object. 1 when
    // the listener runs. SetReady(false) holds new connections back.
    int SetReady(bool ready);

    // The limits of every connection from now on; set them before
    // SetReady(true).
    void SetLimits(const QLX_NetServerLimits &limits);
    const QLX_NetServerLimits &GetLimits() const { return m_Limits; }
    // Failed logins per peer: the server's own unless SetLoginThrottle
    // named one shared with another door (set it before SetReady(true); it
    // must outlive the server).
    QLX_NetLoginThrottle *GetLoginThrottle() { return m_SharedThrottle ? m_SharedThrottle : &m_Throttle; }
    void SetLoginThrottle(QLX_NetLoginThrottle *shared) { m_SharedThrottle = shared; }
    // The salt (QLX_NET_SALT_SIZE bytes) and cost of the login keys this
    // server greets with: random per server object unless its owner sets
    // the stored one of its server (before SetReady(true)).
    const std::uint8_t *GetLoginSalt() const { return m_LoginSalt; }
    std::uint32_t GetLoginIterations() const { return m_LoginIterations; }
    void SetLoginSalt(const std::uint8_t *salt, std::uint32_t iterations);

    // Counts a loopback connection, once its thread has read the peer's
    // account, against the limits; false (reported) when it has no room.
    bool Admit(QLX_NetServerAgent *agent);

    std::uint32_t GetAgentCount();
    const char *GetServerHostName() const { return m_ServerHostName; }
    const char *GetServerVersion() const { return m_ServerVersion; }
    // The port listened on (the real one when 0 was asked).
    std::uint16_t GetPort() const { return m_Port; }

private:
    void ReapFinished(bool all);
    // Whether the connection, not yet admitted, fits the limits beside the
    // admitted ones; reports the first refusals. REQUIRES m_AgentLock.
    bool HasRoomFor(const QLX_NetServerAgent &newcomer);

    QLX_List<QLX_NetServerAgent *> m_AgentList;
    char m_ServerHostName[256] = {};
    char m_ServerVersion[64] = {};
    std::uint64_t m_Connections = 0;
    std::mutex m_AgentLock;
    PlatSocket m_Listen;
    std::uint16_t m_Port = 0;
    std::uint32_t m_NextId = 1;
    std::atomic<bool> m_Ready{false};
    bool m_Started = false;
    QLX_NetServerLimits m_Limits;
    QLX_NetLoginThrottle m_Throttle;
    QLX_NetLoginThrottle *m_SharedThrottle = nullptr;
    std::uint8_t m_LoginSalt[16] = {};
    std::uint32_t m_LoginIterations = 0;
    std::uint64_t m_Refused = 0;
};

#pragma once
#include <cstdint>

#include "common/net/QLX_CobalithVirtual.h"
#include "common/net/QLX_NetArgs.h"
#include "common/net/QLX_NetMessage.h"
#include "common/net/QLX_NetTransport.h"

// The client side of the control interface: every slot is sent over the
// transport to the agent of this connection on the server, and gives the
// agent's result with the out-arguments filled from its reply. A slot also
// gives 0 when the request could not travel (not connected, connection
// lost); out-arguments are then left as they were, except that a
// QLX_ConfigObj** out is set to null.
//
// Calling order: Connect, Login, then requests; delete the object to close
// the connection. Login sends the user name and a challenge response, never
// the password; once the server accepted it, every frame in both directions
// is sealed. A failed login leaves the connection open so Login may be
// called again.
//
// Threads: one thread at a time per client.
class QLX_CobalithClient : public QLX_CobalithVirtual {
public:
    QLX_CobalithClient();
    ~QLX_CobalithClient() override;
    QLX_CobalithClient(const QLX_CobalithClient &) = delete;
    QLX_CobalithClient &operator=(const QLX_CobalithClient &) = delete;

    // Opens the control connection to host:port, waiting at most timeoutMs
    // for the connection and the server's greeting. 1 when open; 0 with
    // *err (errno value, may be null).
    int Connect(const char *host, std::uint16_t port, std::uint32_t timeoutMs, std::uint32_t *err);

    const char *GetName() const { return m_Name; }
    const char *GetFullName() const { return m_FullName; }
    std::uint16_t GetPort() const { return m_Port; }
    QLX_NetTransport *GetNetTransport() { return &m_Transport; }

    int IsServerAgent() override { return 0; }
    // 7: messages of the server's message log.
    virtual int GetDebugLog(std::uint32_t first, std::uint32_t second, std::uint32_t *sessionId,
                            QLX_ConfigObj **log) override;
    // 8
    virtual int ClearDebugLog() override;
    // 9: *loggedIn 1 or 0; the result is 1 when the request went through.
    virtual int Login(const char *clientHost, const char *userName, const char *password,
                      std::uint32_t *loggedIn, std::uint32_t *reserved1, char *reserved2) override;
    // 10
    virtual int GetStatus(std::uint32_t *status) override;
    // 11
    virtual int GetStatusEx(QLX_ConfigObj **serverStatus, QLX_ConfigObj **commandsStatus) override;
    // 12
    virtual int GetStatusObj(QLX_ConfigObj **status) override;
    // 13
    virtual int GetServerInfo(char *hostName, char *version, std::uint32_t *productType,
                              std::uint32_t *reserved1, char *reserved2) override;
    // 14
    virtual int GetServerCounters(std::uint32_t *totalActions, std::uint32_t *totalErrors,
                                  std::uint32_t *totalDirs, std::uint32_t *totalFiles,
                                  std::uint64_t *totalBytes) override;
    // 15
    virtual int GetServiceInfo(char *hostName, char *userName) override;
    // 16
    virtual int GetProductConfig(QLX_ConfigObj **config) override;
    // 17
    virtual int SetProductConfig(QLX_ConfigObj *config) override;
    // 18
    virtual int GetUserConfig(QLX_ConfigObj **config) override;
    // 19
    virtual int SetUserConfig(QLX_ConfigObj *config, std::uint32_t value) override;
    // 20
    virtual int SetupSmtpServer(const char *server, const char *account, const char *password,
                                const char *senderAddress, std::uint32_t port, std::uint32_t connectMode,
                                std::uint32_t secureConnect, std::uint32_t login, std::uint32_t testFirst,
                                std::uint32_t *success) override;
    // 21
    virtual int GetSmtpServerSetup(QLX_ConfigObj **setup) override;
    // 22
    virtual int TestSmtpServer(std::uint32_t *success) override;
    // 23
    virtual int StopServer() override;
    // 24
    virtual int Suspend() override;
    // 25
    virtual int StartWebServer() override;
    // 26
    virtual int StopWebServer() override;
    // 27
    virtual int GetCommandCount(std::uint32_t *count) override;
    // 28
    virtual int GetCommandInfo(std::uint32_t position, char *name, std::uint32_t *status) override;
    // 29
    virtual int GetCommandStatus(const char *name, std::uint32_t *status, std::uint32_t *errorCount) override;
    // 30
    virtual int GetCommandStatusEx(const char *name, std::uint32_t *status, std::uint32_t *errorCount,
                                   std::uint32_t *pendingCount) override;
    // 31
    virtual int GetCommandStatusObj(const char *name, QLX_ConfigObj **status) override;
    // 32
    virtual int GetCommandStatusFull(const char *name, std::uint32_t *sessionId, std::uint32_t *status,
                                     char *statusText, std::uint32_t *perfMode, std::uint32_t *errorCount,
                                     QLX_ConfigObj **columns) override;
    // 33
    virtual int GetCommandStatusLabels(const char *name, QLX_ConfigObj **labels) override;
    // 34
    virtual int GetCommandErrors(const char *name, QLX_ConfigObj **errors) override;
    // 35
    virtual int IsCommandExists(const char *name, std::uint32_t *exists) override;
    // 36
    virtual int CopyCommand(const char *sourceName, const char *newName) override;
    // 37
    virtual int RenameCommand(const char *oldName, const char *newName) override;
    // 38
    virtual int GetCommandList(QLX_ConfigObj **list) override;
    // 39
    virtual int GetCommandStatusList(std::uint32_t *listStatus, QLX_ConfigObj **list) override;
    // 40
    virtual int AddCommand(const char *name, std::uint32_t commandType, std::uint32_t *outValue) override;
    // 41
    virtual int DeleteCommand(const char *name) override;
    // 42
    virtual int MoveCommandUp(const char *name) override;
    // 43
    virtual int MoveCommandDown(const char *name) override;
    // 44
    virtual int GetCommandObj(const char *name, QLX_ConfigObj **command) override;
    // 45
    virtual int SetCommandObj(const char *name, QLX_ConfigObj *command) override;
    // 46
    virtual int StartCommand(const char *name, std::uint32_t debugLevel) override;
    // 47
    virtual int PauseCommand(const char *name) override;
    // 48
    virtual int ResumeCommand(const char *name) override;
    // 49
    virtual int StopCommand(const char *name) override;
    // 50
    virtual int GetSyncHistory(QLX_ConfigObj **history) override;
    // 51
    virtual int GetCommandHistory(const char *name, QLX_ConfigObj **history) override;
    // 52
    virtual int ClearCommandHistory(const char *name) override;
    // 53
    virtual int ConnectNetworkDrive(const char *drive, const char *share, const char *userName,
                                    const char *password, std::uint32_t *success, char *errorText) override;
    // 54
    virtual int GetAvailableDiskLetters(QLX_ConfigObj **letters) override;
    // 55
    virtual int EnableFileTransfers(const char *requesterName, std::uint32_t *enabled) override;


protected:
    // Clears m_Request for a control request; its arguments go to the
    // returned writer.
    QLX_NetArgs BeginCall();
    // Sends m_Request under name and reads the reply into m_Reply. Gives
    // the agent's result; *traveled tells whether a reply came at all.
    int Call(const char *name, bool *traveled);

    QLX_NetTransport m_Transport;
    QLX_NetMessage m_Request;
    QLX_NetMessage m_Reply;
    char m_Name[32] = {};
    char m_FullName[256] = {};
    std::uint16_t m_Port = 0;
};

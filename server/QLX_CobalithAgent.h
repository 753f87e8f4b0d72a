#pragma once
#include <cstdint>
#include <functional>

#include "common/net/QLX_CobalithVirtual.h"
#include "server/QLX_CommandService.h"

class QLX_CobalithCtrl;
class QLX_ConfigChange;
class QLX_CobalithServer;
class QLX_ConfigObj;
class QLX_DebugLog;
class QLX_Event;
class QLX_OrvConfig;
class QLX_SyncCommand;
class QLX_SyncCommandList;
class QLX_SyncConfigUser;
class QLX_SyncTaskManager;

// The server side of one control connection: every request of the control
// interface for the client at the other end. Runs on its connection's
// thread; agents of several connections run at once and share the
// controller's configurations (changed only under the configuration lock),
// message log and task manager. Every request but Login and IsServerAgent is
// refused until the connection has logged in. Reply objects are new and
// belong to the caller.
class QLX_CobalithAgent : public QLX_CobalithVirtual {
public:
    QLX_CobalithAgent(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                      QLX_DebugLog *debugLog, QLX_Event *stopEvent, QLX_CobalithServer *server,
                      QLX_CobalithCtrl *controller);
    // Reports "%s@%s - Disconnected" for a connection that had logged in.
    ~QLX_CobalithAgent() override;

    std::uint32_t GetAgentId() const { return m_AgentId; }
    void SetAgentId(std::uint32_t id) { m_AgentId = id; }
    int IsLoggedIn() const { return m_LoggedIn; }

    // The stored secret the login is checked against; false (and the login
    // refused) when the user name is not the server's or the stored
    // password is empty.
    bool GetLoginSecret(const char *userName, char *password, std::uint32_t size);
    // Records the outcome of a login decided by the transport's
    // challenge and response; a refused one also goes to the system log.
    void LoginDone(const char *clientHost, const char *userName, int accepted);
    // The numeric address of the connection's peer (before its login).
    void SetPeerAddress(const char *address);
    // The uid of a loopback peer's process (-1: remote or unknown).
    void SetPeerUid(long uid) { m_PeerUid = uid; }
    // Whether this server serves file transfers to this connection.
    int AreFileTransfersEnabled();

    int IsServerAgent() override { return 1; }

    int GetDebugLog(std::uint32_t lastId, std::uint32_t maxCount, std::uint32_t *sessionId,
                    QLX_ConfigObj **log) override;
    int ClearDebugLog() override;
    int Login(const char *clientHost, const char *userName, const char *password,
              std::uint32_t *loggedIn, std::uint32_t *reserved1, char *reserved2) override;
    int GetStatus(std::uint32_t *status) override;
    int GetStatusEx(QLX_ConfigObj **serverStatus, QLX_ConfigObj **commandsStatus) override;
    int GetStatusObj(QLX_ConfigObj **status) override;
    int GetServerInfo(char *hostName, char *version, std::uint32_t *productType,
                      std::uint32_t *reserved1, char *reserved2) override;
    int GetServerCounters(std::uint32_t *actions, std::uint32_t *errors, std::uint32_t *dirs,
                          std::uint32_t *files, std::uint64_t *bytes) override;
    int GetServiceInfo(char *hostName, char *userName) override;
    int GetProductConfig(QLX_ConfigObj **config) override;
    int SetProductConfig(QLX_ConfigObj *config) override;
    int GetUserConfig(QLX_ConfigObj **config) override;
    int SetUserConfig(QLX_ConfigObj *config, std::uint32_t value) override;
    int SetupSmtpServer(const char *server, const char *account, const char *password,
                        const char *address, std::uint32_t port, std::uint32_t connectMode,
                        std::uint32_t secure, std::uint32_t login, std::uint32_t test,
                        std::uint32_t *success) override;
    int GetSmtpServerSetup(QLX_ConfigObj **config) override;
    int TestSmtpServer(std::uint32_t *success) override;
    int StopServer() override;
    int Suspend() override;
    int StartWebServer() override;
    int StopWebServer() override;
    int GetCommandCount(std::uint32_t *count) override;
    int GetCommandInfo(std::uint32_t pos, char *name, std::uint32_t *status) override;
    int GetCommandStatus(const char *name, std::uint32_t *status, std::uint32_t *errors) override;
    int GetCommandStatusEx(const char *name, std::uint32_t *status, std::uint32_t *errors,
                           std::uint32_t *pending) override;
    int GetCommandStatusObj(const char *name, QLX_ConfigObj **status) override;
    int GetCommandStatusFull(const char *name, std::uint32_t *sessionId, std::uint32_t *status,
                             char *statusName, std::uint32_t *perfMode, std::uint32_t *errors,
                             QLX_ConfigObj **columns) override;
    int GetCommandStatusLabels(const char *name, QLX_ConfigObj **labels) override;
    int GetCommandErrors(const char *name, QLX_ConfigObj **log) override;
    int IsCommandExists(const char *name, std::uint32_t *exists) override;
    int CopyCommand(const char *name, const char *newName) override;
    int RenameCommand(const char *name, const char *newName) override;
    int GetCommandList(QLX_ConfigObj **list) override;
    int GetCommandStatusList(std::uint32_t *listStatus, QLX_ConfigObj **list) override;
    int AddCommand(const char *name, std::uint32_t type, std::uint32_t *value) override;
    int DeleteCommand(const char *name) override;
    int MoveCommandUp(const char *name) override;
    int MoveCommandDown(const char *name) override;
    int GetCommandObj(const char *name, QLX_ConfigObj **command) override;
    int SetCommandObj(const char *name, QLX_ConfigObj *command) override;
    int StartCommand(const char *name, std::uint32_t debugLevel) override;
    int PauseCommand(const char *name) override;
    int ResumeCommand(const char *name) override;
    int StopCommand(const char *name) override;
    int GetSyncHistory(QLX_ConfigObj **history) override;
    int GetCommandHistory(const char *name, QLX_ConfigObj **history) override;
    int ClearCommandHistory(const char *name) override;
    int ConnectNetworkDrive(const char *drive, const char *share, const char *userName,
                            const char *password, std::uint32_t *success, char *errorText) override;
    int GetAvailableDiskLetters(QLX_ConfigObj **letters) override;
    int EnableFileTransfers(const char *requester, std::uint32_t *enabled) override;

    // The status record of every command (child objects named by id).
    int BuildCommandStatus(QLX_ConfigObj *object);
    // "%lu (%s)" with the status and its engine status text.
    static void FormatStatus(std::uint32_t status, char *out, std::uint32_t size);
    int LogMessage(const char *format, ...) __attribute__((format(printf, 2, 3)));

private:
    int CheckLogin();
    // The command of that name (exact), or null after the level-5 report
    // "<prefix>Invalid command name - %s". REQUIRES the configuration lock.
    QLX_SyncCommand *FindCommand(const char *name, const char *prefix);
    // The login gate, the configuration lock and the lookup of the command,
    // then body with the command (under the lock); 0 when any step refused.
    int WithCommand(const char *name, const char *prefix, const std::function<int(QLX_SyncCommand *)> &body);
    // The login gate, then a lookup of the command of that name with its
    // task (both locks held), then body; 0 after the report of WithCommand
    // when there is no such command.
    int WithTask(const char *name, const char *prefix,
                 const std::function<int(QLX_CommandService::Lookup &)> &body);
    void ReportNotFound(const char *name, const char *prefix);
    // Saves the user configuration after a change of the command list; 0
    // with "Error saving user configuration file.".
    int SaveCommands(QLX_ConfigChange &change);
    int MoveCommand(const char *name, bool up);
    // 1 for a result that succeeded; otherwise the report of its failure
    // ("<failure><name>", none without a request object) and 0.
    int ControlDone(const char *name, const QLX_CommandService::Result &r, const char *failure);
    // Status of the command's task (10 without one).
    std::uint32_t TaskStatus(std::uint32_t commandId);

    std::uint32_t m_AgentId = 0xFFFFFFFF;
    QLX_OrvConfig *m_ProductConfig;
    QLX_SyncConfigUser *m_UserConfig;
    QLX_SyncCommandList *m_CommandList;
    QLX_DebugLog *m_DebugLog;
    QLX_Event *m_StopEvent;
    QLX_CobalithServer *m_Server;
    QLX_CobalithCtrl *m_Controller;
    QLX_SyncTaskManager *m_TaskManager;
    QLX_CommandService *m_Commands;
    int m_LoggedIn = 0;
    char m_ClientHost[256] = {0};
    char m_UserName[256] = {0};
    char m_PeerAddress[64] = {0};
    long m_PeerUid = -1;
};

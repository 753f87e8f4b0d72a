#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/base/QLX_ConfigObj.h"
#include "common/log/QLX_DebugLog.h"
#include "common/net/QLX_NetLoginThrottle.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/threads/QLX_ThreadObj.h"
#include "platform/PlatInstanceLock.h"
#include "server/QLX_CommandService.h"
#include "server/QLX_SyncTaskManager.h"

class QLX_CobalithFact;
class QLX_CobalithServer;
class QLX_SyncWebSrv;

// Bytes of the key that signs the web session ids.
constexpr std::size_t QLX_SESSION_KEY_LEN = 32;

// The running server: owns the product and user configurations, the option
// object "Params", the message log and the task manager, and while the
// server runs the agent factory and the control server. The console run
// calls RunLoop on its own thread; the service run starts the controller
// thread (StartProcess), whose thread function is RunLoop.
class QLX_CobalithCtrl : public QLX_ThreadObj {
public:
    QLX_CobalithCtrl();
    ~QLX_CobalithCtrl() override;

    std::uint32_t ThreadFunc() override;

    // Command line into "Params": "-name" starts an option, further words
    // join its value with one blank. 1, or 0 for a value before any option.
    int ParseCommandLine(int argc, char **argv);
    // Checks the ports of the command line, locks the configuration root
    // for this process and loads the configurations. 1, or 0 with the
    // start-up status code in *status: 101 another server holds the root,
    // 104-108 as their table says (104 also for a port outside 1-65535).
    int Init(int argc, char **argv, std::uint32_t *status);

    // Service run: starts the controller thread (0 while it runs).
    int StartProcess();
    // Service run: ends the controller thread and waits for it. Always 1.
    int StopProcess();
    // Waits until the controller thread's start-up sequence has ended:
    // 1 when the server started, 0 when it failed or the thread ended.
    int WaitStarted();
    // True once the controller thread has ended by itself (state 1 or 0).
    bool HasEnded() const;
    std::uint32_t GetState() const { return m_State.load(); }

    int StartServer();
    // Level 4 while the server login is the shipped one.
    void WarnOfShippedLogin();
    int StopAll();
    int RunLoop();
    int StartWebServer();
    int StopWebServer();
    int AutoStartCommands();
    int SendStatusReport();
    int SystemLog(int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
    std::uint64_t GetUptime();
    int ReleaseAgent(std::uint32_t agentId);

    QLX_OrvConfig *GetProductConfig() { return &m_ProductConfig; }
    QLX_SyncConfigUser *GetUserConfig() { return &m_UserConfig; }
    QLX_ConfigObj *GetParams() { return &m_Params; }
    QLX_DebugLog *GetDebugLog() { return &m_DebugLog; }
    QLX_SyncTaskManager *GetTaskManager() { return &m_TaskManager; }
    // The operations on commands and runs that the agents, the web pages,
    // the automatic start and the restore share.
    QLX_CommandService *GetCommandService() { return &m_Commands; }
    const char *GetHostName() const { return m_HostName; }
    int GetConsole() const { return m_Console; }
    // Request flags, set by agents and carried out by the main loop.
    void SetRestartRequest(int v) { m_RestartRequest = v; }
    void SetWebStartRequest(int v) { m_WebStartRequest = v; }
    void SetWebStopRequest(int v) { m_WebStopRequest = v; }
    // The key of the web session ids: random, made once per process, so a
    // restart of the web interface keeps every session. Never shown.
    const unsigned char *GetSessionKey() const { return m_SessionKey; }
    // Failed logins per peer, one for both doors (control port and web
    // interface): a lock-out on one holds on the other.
    QLX_NetLoginThrottle *GetLoginThrottle() { return &m_LoginThrottle; }
    // The running web interface (null when none); main loop thread only.
    QLX_SyncWebSrv *GetWebServer() const { return m_WebServer; }
    // The control port of the running (or last) start.
    std::uint16_t GetControlPort() const { return m_ControlPort; }

private:
    std::uint16_t WorkOutControlPort();
    std::uint16_t WorkOutWebAccessPort();
    void MakeWorkingDirectories();
    // Removes the unlocked temporary files of our own full name that an
    // interrupted save or restore left in the root and state/downloads.
    void RemoveLeftoverTemps(const char *root);
    // Removes the files the web interface streamed uploads into
    // (state/uploads) that a run cut short left there.
    void RemoveLeftoverUploads(const char *root);
    // Removes what an interrupted save left beside the file that the
    // configuration file path leads to when it is a link (the root's
    // sweep does not reach there): only that file's own temporary names.
    void RemoveLinkedSaveLeftovers(const char *path);

    // Held from Init until every other member has gone (declared first, so
    // destroyed last): one server per configuration root.
    PlatInstanceLock m_RootLock;
    QLX_OrvConfig m_ProductConfig;
    QLX_SyncConfigUser m_UserConfig;
    QLX_ConfigObj m_Params;
    QLX_DebugLog m_DebugLog;
    QLX_SyncTaskManager m_TaskManager;
    QLX_CommandService m_Commands{&m_UserConfig, &m_TaskManager};
    int m_Console = 0;
    std::atomic<int> m_RestartRequest{0};
    std::atomic<int> m_WebStartRequest{0};
    std::atomic<int> m_WebStopRequest{0};
    std::atomic<std::uint32_t> m_State{10};
    std::uint64_t m_StartTime = 0;
    std::uint32_t m_LastStatusReport = 0;
    char m_HostName[256] = {0};
    QLX_CobalithFact *m_Factory = nullptr;
    QLX_CobalithServer *m_Server = nullptr;
    QLX_NetLoginThrottle m_LoginThrottle;
    QLX_SyncWebSrv *m_WebServer = nullptr;
    unsigned char m_SessionKey[QLX_SESSION_KEY_LEN] = {0};
    std::atomic<std::uint16_t> m_ControlPort{0};
    // Start-up outcome of the controller thread: -1 pending, 1 up, 0 failed.
    std::atomic<int> m_Started{-1};
    // A client's stop request that arrived while a restart stopped the server.
    int m_StopPending = 0;
};

#pragma once
#include <cstdint>

#include <QMainWindow>
#include <QSystemTrayIcon>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Report.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/log/QLX_DebugLog.h"

class QLabel;
class QSplitter;
class QToolBar;
class QTreeWidgetItem;
class QContextMenuEvent;
class QLocalServer;
class QLX_CobalithInterface;
class QLX_ClientLogView;
class QLX_SyncCmdView;
class QLX_SyncGuiApplication;

// Tray states (SetStatus).
enum : std::uint32_t {
    QLX_TRAY_NORMAL = 1,
    QLX_TRAY_IDLE = 3,
    QLX_TRAY_ACTIVE = 4,
    QLX_TRAY_ERROR = 5,
};

// How long one request of the status poll (and the process dialog's poll)
// may wait for the server's reply. A server that stops answering costs the
// window this once: the poll then drops the connection, and reconnection
// attempts use the short connect time-out.
inline constexpr std::uint32_t QLX_GUI_POLL_TIMEOUT_MS = 3000;
// Requests that wait on the server's task manager (start, pause, stop,
// delete; the server waits up to 60 s for a start).
inline constexpr std::uint32_t QLX_GUI_ACTION_TIMEOUT_MS = 70000;
// Connect time-outs: silent (start-up, automatic retry) and through the dialog.
inline constexpr std::uint32_t QLX_GUI_SILENT_CONNECT_MS = 100;
inline constexpr std::uint32_t QLX_GUI_DIALOG_CONNECT_MS = 1000;

// The main window of the desktop client: one control connection to one
// server, the live command list, menus, tool bar, tray and the operations.
//
// Its code is spread over the files named in its reports:
//   QLX_CobalithGui.cpp        core, connection, administration actions
//   QLX_CobalithGuiCmd.cpp     command management
//   QLX_CobalithGuiInit.cpp    start-up, menus, tool bar, tray, command list
//   QLX_CobalithGuiProc.cpp    start, pause, stop, process dialog launcher
//   QLX_CobalithGuiUpdate.cpp  status polling and rows
//
// Threads: GUI thread only. Every message box, file chooser and modal
// dialog goes through the prompt seam (QLX_GuiPrompt.h) so tests can answer
// them. After any modal run the connection may be gone (a poll inside the
// nested loop may have dropped it): re-check GetClient() before using it.
class QLX_CobalithGui : public QMainWindow {
    Q_OBJECT

public:
    QLX_CobalithGui();
    ~QLX_CobalithGui() override;

    // ---- start-up (QLX_CobalithGuiInit) ----
    // ParseCommandLine, InitConfig, InitGui, then the event loop. False when
    // start-up failed (the program then exits 1).
    bool Run(QLX_SyncGuiApplication *app, int argc, char **argv);
    bool ParseCommandLine(int argc, char **argv);
    // Local product configuration and profile; false when they cannot be
    // loaded or another instance runs (it was told to show itself).
    bool InitConfig();
    // True when another instance was found and told to show itself.
    bool ActivateRunningInstance();
    // The hand-over of a later instance: restore from the tray or show.
    bool ShowFromOutside();
    bool LoadGuiOptions();
    bool InitGui(QLX_SyncGuiApplication *app);
    bool InitLogView();
    bool InitMenus();
    bool InitToolBar();
    bool InitStatusBar();
    bool InitCommandView();

    // ---- reports ----
    // Receives every report of the process (error callback).
    int OnLibraryError(tagQLX_ERROR_DESCR *descr);
    // Modal box by level: 3 information "Message", 4 warning "Warning",
    // else critical "Error". text is shown as plain text, never a format.
    bool ShowMessage(int level, const char *text);

    // ---- connection (QLX_CobalithGui) ----
    bool ConnectServer(const char *host, std::uint16_t port, const char *user, const char *password,
                       int report, std::uint32_t timeoutMs);
    bool Disconnect();
    bool CheckConnected(int showError);
    bool LoadServerConfig();
    bool WarnNetworkShareAccess();

    // ---- polling and rows (QLX_CobalithGuiUpdate) ----
    bool UpdateStatus();
    bool FillCommandView(QLX_ConfigObj *list);
    bool UpdateCommandView(QLX_ConfigObj *list);
    bool UpdateCommandItem(QTreeWidgetItem *item, QLX_ConfigObj *status, int force);
    bool ReloadCommandList();
    bool RefreshCommandList();
    bool ClearCommandSelection();
    bool SelectCommandItem(std::uint32_t id);
    bool ShowContextMenu(QContextMenuEvent *event);

    // ---- frame (QLX_CobalithGuiInit) ----
    bool SetStatus(std::uint32_t state, const char *text);
    bool UpdateTrayIcon();
    bool MinimizeToTray();
    bool SaveWindowGeometry();
    bool RestoreWindowGeometry(std::uint32_t *maximized);
    bool RestoreWindowPosition(QLX_SyncGuiApplication *app, std::uint32_t *maximized);

    // ---- run control (QLX_CobalithGuiProc) ----
    bool ShowProcessDialog(const char *name);

    // ---- access for the dialogs, the command operations and tests ----
    QLX_CobalithInterface *GetClient() { return m_pClient; }
    QLX_OrvConfig *GetLocalProductConfig() { return &m_LocalProduct; }
    QLX_SyncConfigUser *GetLocalProfile() { return &m_LocalProfile; }
    QLX_OrvConfig *GetServerProductConfig() { return &m_ServerProduct; }
    QLX_SyncConfigUser *GetServerUserConfig() { return &m_ServerUser; }
    QLX_ConfigObj *GetParams() { return &m_Params; }
    QLX_DebugLog *GetClientLog() { return &m_ClientLog; }
    QLX_SyncCmdView *GetCommandView() { return m_pCommandView; }
    QLX_ClientLogView *GetLogView() { return m_pLogView; }
    QLabel *GetStatusIconLabel() { return m_pStatusIcon; }
    QLabel *GetStatusTextLabel() { return m_pStatusText; }
    QToolBar *GetToolBar() { return m_pToolBar; }
    QSystemTrayIcon *GetTrayIcon() { return m_pTrayIcon; }
    std::uint32_t GetTrayState() const { return m_TrayState; }
    const char *GetTrayText() const { return m_TrayText; }
    std::uint32_t GetStartFlags() const { return m_StartFlags; }
    std::uint32_t GetSystemAccount() const { return m_SystemAccount; }
    std::uint32_t GetServerProductId() const { return m_ServerProductId; }
    const char *GetServerProductName() const { return m_ServerProductName; }
    const char *GetServerVersion() const { return m_ServerVersion; }
    const char *GetServerHostName() const { return m_ServerHostName; }
    std::uint32_t GetAutoReconnect() const { return m_AutoReconnect; }
    std::uint32_t GetInTray() const { return m_InTray; }
    std::uint32_t GetMinimizeToTray() const { return m_MinimizeToTray; }
    std::uint32_t GetGuiReady() const { return m_GuiReady; }
    std::uint32_t GetTickCount() const { return m_TickCounter; }
    // The GUI update counter (QLX_GuiUpdateLock).
    std::uint32_t &GuiUpdateCounter() { return m_GuiUpdateCounter; }
    // The selected command: the current row when it is selected; its name
    // (UTF-8, at most 255 bytes) into name. False when there is none.
    bool GetSelectedCommandName(char *name, std::uint32_t size);

    // Single instance: the local socket of this user's session.
    static QString InstanceSocketName();
    void keyPressEvent(QKeyEvent *event) override;

public slots:
    void TrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void SysTrayShowWindow();
    void CommandClicked(QTreeWidgetItem *item, int column);
    void DefaultConnect();
    void ClearServerDebugLog();
    void ConnectToServer();
    void Exit();
    void StartCommand();
    void PauseCommand();
    void StopCommand();
    // Command management (QLX_CobalithGuiCmd).
    void AddSyncCommandFSD();
    void AddSyncCommandRTD();
    void AddSyncCommandRTF();
    void AddSyncCommandSTS();
    void EditCommand();
    void CopyCommand();
    void RenameCommand();
    void ExportCommand();
    void ImportCommand();
    void MoveCommandUp();
    void MoveCommandDown();
    void DeleteCommand();
    void ViewSyncHistory();
    void ClearSyncHistory();
    // Administration (QLX_CobalithGui).
    void AdvancedOptions();
    void BackupConfiguration();
    void RestoreConfiguration();
    void ConnectNetworkDrive();
    void ViewMessageConsole();
    void SaveStatusReport();
    void OnlineHelp();
    void ReleaseNotes();
    void ProductWebPage();
    void AboutServer();

protected:
    void timerEvent(QTimerEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // One run slot of the three (start, pause, stop).
    void RunSelected(int which);
    // Adds a command of a type (QLX_CobalithGuiCmd).
    void AddSyncCommand(std::uint32_t type);
    void OpenAddress(const char *address);
    void StartInstanceServer();
    void OnInstanceConnection();

    QLX_OrvConfig m_LocalProduct;
    QLX_SyncConfigUser m_LocalProfile;
    QLX_ConfigObj m_Params;
    QLX_DebugLog m_ClientLog;
    std::uint32_t m_LastErrorCount = 0;
    std::uint32_t m_ConsoleOpen = 0;
    std::uint32_t m_ProfileLoaded = 0;
    QLX_OrvConfig m_ServerProduct;
    QLX_SyncConfigUser m_ServerUser;
    std::uint32_t m_SystemAccount = 0;
    char m_ServerHostName[256] = {};
    char m_ServerAccountName[256] = {};
    std::uint32_t m_TrayState = QLX_TRAY_IDLE;
    char m_TrayText[256] = {};
    std::uint32_t m_StatusTimerId = 0xFFFFFFFFu;
    std::uint32_t m_TickCounter = 0;
    std::uint32_t m_CommandsStatusId = 0xFFFFFFFFu;
    std::uint32_t m_LastDebugMessageId = 0xFFFFFFFFu;
    std::uint32_t m_GuiUpdateCounter = 0;
    std::uint32_t m_StartFlags = 0;
    std::uint32_t m_ConnectDialog = 0;
    std::uint32_t m_AutoReconnect = 1;
    std::uint32_t m_InTray = 0;
    std::uint32_t m_ServerProductId = 0;
    char m_ServerProductName[256] = {};
    char m_ServerVersion[256] = {};
    char m_StatusText[256] = {};
    QLabel *m_pStatusIcon = nullptr;
    QLabel *m_pStatusText = nullptr;
    QToolBar *m_pToolBar = nullptr;
    QSplitter *m_pSplitter = nullptr;
    QLX_SyncCmdView *m_pCommandView = nullptr;
    QLX_ClientLogView *m_pLogView = nullptr;
    std::uint32_t m_GuiReady = 0;
    QSystemTrayIcon *m_pTrayIcon = nullptr;
    std::uint32_t m_MinimizeToTray = 0;
    Qt::WindowStates m_StateBeforeMinimize = Qt::WindowNoState;
    QLX_CobalithInterface *m_pClient = nullptr;
    QLocalServer *m_pInstanceServer = nullptr;
};

// Version text of the client.
const char *QLX_GetClientVersion();

// Start-up, single instance, menus, tool bar, status bar, tray, window
// geometry, the command list's set-up and context menu, and the process
// dialog launcher.
#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindowStateChangeEvent>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/QLX_CobalithGui.h"
#include "client/widgets/QLX_GuiPrompt.h"
#include "common/config/QLX_ConfigRoot.h"
#include "platform/PlatDir.h"
#include "client/QLX_GuiUpdateLock.h"
#include "client/QLX_SyncCmdView.h"
#include "client/QLX_SyncGuiApplication.h"
#include "client/widgets/QLX_ClientLogView.h"
#include "client/dialogs/QLX_SyncProcessDlg.h"
#include "common/base/QLX_String.h"
#include "platform/PlatPeer.h"

// Brings the window up and looks after its frame. Run parses the arguments, loads the
// configuration, and either hands over to an instance already running for this user or builds the
// widgets and enters the event loop. The hand-over uses a local socket whose path both sides
// derive from InstanceSocketName. Later, window state changes drive the tray icon: changeEvent
// records the previous state in m_StateBeforeMinimize, MinimizeToTray hides the window, and
// SysTrayShowWindow reverses that. Window geometry passes through the local profile as a short
// text, and a double click on a command opens its process dialog.
#define INIT_REPORT QLX_GetReportFunction("QLX_CobalithGuiInit", __LINE__)

namespace {

// Bounds what a peer may send without a newline; the one request understood, "show" plus newline,
// takes five bytes.
constexpr int kMaxHandOverLine = 16;

// States without a case of their own fall to the plain program icon, so a new state still gets a
// valid path.
const char *TrayIconPath(std::uint32_t state)
{
    switch (state) {
    case QLX_TRAY_IDLE: return ":/images/cobalith_idle_16px.png";
    case QLX_TRAY_ACTIVE: return ":/images/cobalith_warning_16px.png";
    case QLX_TRAY_ERROR: return ":/images/cobalith_error_16px.png";
    default: return ":/images/cobalith_16px.png";
    }
}

// The slot is a SLOT() string that Qt resolves at run time, so a misspelled name still compiles
// and merely logs a warning when connecting. A null icon makes an entry without a picture.
QAction *AddEntry(QMenu *menu, const char *text, const char *icon, QObject *target, const char *slot)
{
    QAction *a = icon ? menu->addAction(QIcon(icon), text) : menu->addAction(text);
    QObject::connect(a, SIGNAL(triggered()), target, slot);
    return a;
}

// Shared by the Command menu, the tool bar's Add button and the context menu, so a new command
// type needs adding here once.
void AddNewEntries(QMenu *menu, QObject *target)
{
    AddEntry(menu, "Periodic File Synchronization Command ...", ":/images/sync_16px.png", target,
             SLOT(AddSyncCommandFSD()));
    AddEntry(menu, "Server-To-Server Synchronization Command ...", ":/images/sync_16px.png", target,
             SLOT(AddSyncCommandSTS()));
    menu->addSeparator();
    AddEntry(menu, "Real-Time Dir Synchronization Command ...", ":/images/sync_dirs_16px.png", target,
             SLOT(AddSyncCommandRTD()));
    AddEntry(menu, "Real-Time File Synchronization Command ...", ":/images/sync_files_16px.png", target,
             SLOT(AddSyncCommandRTF()));
}

// Position of the window's screen in Qt's list, or 0 if it is not found there. ScreenByNumber
// reads the number back, so both must index the same list.
int ScreenNumber(QWidget *w)
{
    QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *s = w->screen();
    int n = static_cast<int>(screens.indexOf(s));
    return n < 0 ? 0 : n;
}

// With two screens, "1" gives the second one, while "2", "1x", an empty token and null all give
// the primary screen. A saved number may refer to a monitor that has since been unplugged. The
// result can be null if there is no screen, so callers test it.
QScreen *ScreenByNumber(const char *token)
{
    QList<QScreen *> screens = QGuiApplication::screens();
    if (token && *token) {
        char *end = nullptr;
        unsigned long n = std::strtoul(token, &end, 10);
        // The end pointer rejects trailing text. A negative number wraps to a huge unsigned value
        // in strtoul and fails the range test.
        if (end && *end == 0 && n < static_cast<unsigned long>(screens.size()))
            return screens[static_cast<int>(n)];
    }
    return QGuiApplication::primaryScreen();
}

} // namespace

// ---- start-up -----------------------------------------------------------------

bool QLX_CobalithGui::Run(QLX_SyncGuiApplication *app, int argc, char **argv)
{
    ParseCommandLine(argc, argv);
    if (!InitConfig())
        return false;
    if (!InitGui(app))
        return false;
    app->exec();
    return true;
}

// Turns "-name value value" into fields of m_Params. Words after a name are joined with spaces, so
// "-conf_name a b" gives "a b", and a repeated option adds to its earlier value. An argument that
// starts with a dash is taken as a name, so a value cannot begin with one.
bool QLX_CobalithGui::ParseCommandLine(int argc, char **argv)
{
    QLX_Field *current = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            const char *name = arg + 1;
            current = nullptr;
            // An option seen before is reused; a new one is added empty and looked up again to
            // obtain its field.
            m_Params.GetFieldByName(name, &current);
            if (!current) {
                m_Params.AddField(name, "", 1);
                m_Params.GetFieldByName(name, &current);
            }
            // A field that is itself a configuration object holds no plain value to set, so
            // parsing stops.
            if (!current || current->IsConfigObj()) {
                INIT_REPORT(5, "Internal error 1123.\n");
                return false;
            }
            continue;
        }
        // A value before the first option has no field to go to and ends the parsing.
        if (!current)
            return false;
        const char *old = current->GetValue();
        if (!old || !*old) {
            current->SetValue(arg);
        } else {
            // Values are bounded like the working buffer of 1024 bytes.
            char joined[1024];
            // snprintf cuts the joined value at 1023 characters plus the terminator.
            std::snprintf(joined, sizeof(joined), "%s %s", old, arg);
            current->SetValue(joined);
        }
    }
    return true;
}

// Loads the product configuration, settles which instance runs, then loads the user profile. An
// unreadable profile is replaced by the defaults; only if that fails too does start-up stop.
bool QLX_CobalithGui::InitConfig()
{
    char name[256] = "cblith";
    if (m_Params.IsFieldExists("conf_name")) {
        char value[256] = {};
        m_Params.GetField("conf_name", value, sizeof(value));
        // An option given without a value leaves the default name in place.
        if (value[0])
            QLX_StrCopy(name, value, sizeof(name));
    }
    if (!m_LocalProduct.Init(name) || !m_LocalProduct.LoadConfig()) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Critical, "Error", "Unable to load product configuration.");
        return false;
    }
    // Must come before StartInstanceServer, which removes the socket file: in the other order it
    // would cut off a running instance.
    if (ActivateRunningInstance())
        return false;
    StartInstanceServer();
    setWindowTitle("Cobalith Client");
    if (!m_LocalProfile.Init("_client")) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Critical, "Error", "Unable to load user configuration file.");
        return false;
    }
    if (!m_LocalProfile.LoadConfig(&m_LocalProduct)) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Warning, "Warning",
                                      "User configuration file is corrupted.\n"
                                      "Reseting the current user profile to the default configuration.");
        // The defaults are saved at once, so the next start finds a readable profile.
        if (!m_LocalProfile.Init("_client") || !m_LocalProfile.InitDefConfig() || !m_LocalProfile.SaveConfig()) {
            QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Critical, "Error",
                                          "Unable to reset user configuration file.");
            return false;
        }
    }
    // Set only once a profile was loaded or reset successfully.
    m_ProfileLoaded = 1;
    LoadGuiOptions();
    return true;
}

// Both the connecting and the listening side call this, so they meet at the same path. An empty
// result means no usable directory: the caller then skips the hand-over and the program starts as
// a separate instance.
QString QLX_CobalithGui::InstanceSocketName()
{
    // The socket lives in a directory of this user's alone: the runtime
    // directory's, else one under the configuration root (never a shared
    // one such as /tmp, where another account could make it first). A
    // directory that is someone else's or open to others is not used.
    std::uint32_t err = 0;
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        QString dir = runtime + "/cobalith";
        if (PlatEnsurePrivateDir(dir.toLocal8Bit().constData(), &err))
            return dir + "/cblgui.sock";
    }
    char root[4096] = {0};
    if (!QLX_GetConfigRoot(root, sizeof(root)) || !root[0])
        return QString();
    // The result is not tested here, because PlatEnsurePrivateDir below decides whether the
    // directory can be used. Mode 0700 gives access to the owner alone.
    PlatMakeDirs(root, 0700, &err);
    QString dir = QString::fromLocal8Bit(root) + "/run";
    if (!PlatEnsurePrivateDir(dir.toLocal8Bit().constData(), &err)) {
        INIT_REPORT(4, "%s is not a private directory of this user: no single-instance hand-over",
                    dir.toLocal8Bit().constData());
        return QString();
    }
    return dir + "/cblgui.sock";
}

// True means the request was delivered to a running instance and this process should end. Each
// failure before that returns false, so a dead socket does not keep the program from starting. The
// waits add up to at most about five seconds: one to connect, one to write, three for the answer.
bool QLX_CobalithGui::ActivateRunningInstance()
{
    QString name = InstanceSocketName();
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(1000))
        return false;
    // Only an instance of this user's is handed over to.
    if (!PlatPeerIsSameUser(static_cast<long long>(socket.socketDescriptor()))) {
        socket.abort();
        return false;
    }
    // The newline matters: the receiver waits for a complete line before it acts.
    socket.write("show\n");
    if (!socket.waitForBytesWritten(1000))
        return false;
    // The first instance answers once it has shown itself.
    if (socket.waitForReadyRead(3000))
        socket.readAll();
    socket.disconnectFromServer();
    // Also reached without an answer, since the request itself has been written by then.
    return true;
}

// Listening is optional: on failure the pointer goes back to null and the program runs on without
// hand-over.
void QLX_CobalithGui::StartInstanceServer()
{
    QString path = InstanceSocketName();
    if (path.isEmpty())
        return;
    // Nobody answered on it (ActivateRunningInstance): what is left is stale.
    QLocalServer::removeServer(path);
    m_pInstanceServer = new QLocalServer(this);
    // Has to be set before listen, which applies the access rights when it creates the socket.
    m_pInstanceServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_pInstanceServer->listen(path)) {
        delete m_pInstanceServer;
        m_pInstanceServer = nullptr;
        return;
    }
    connect(m_pInstanceServer, &QLocalServer::newConnection, this, &QLX_CobalithGui::OnInstanceConnection);
}

// Accepts connections from other starts of the program and answers a "show" line by bringing up
// this window. Each socket serves one line and is then closed.
void QLX_CobalithGui::OnInstanceConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied until it
    // returns null.
    while (QLocalSocket *s = m_pInstanceServer->nextPendingConnection()) {
        // Connected before the first abort, so that refused sockets are freed too and not kept
        // until the server object goes.
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        if (!PlatPeerIsSameUser(static_cast<long long>(s->socketDescriptor()))) {
            s->abort();
            continue;
        }
        // A peer that never finishes its line is dropped.
        QPointer<QLocalSocket> guard(s);
        // The socket is also the timer's context object, so a connection that ends earlier takes
        // its timer with it.
        QTimer::singleShot(3000, s, [guard] {
            if (guard)
                guard->abort();
        });
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            // Data may arrive in pieces: "sho" waits for more, while 17 bytes without a newline
            // exceed the limit of 16 and end the connection.
            if (!s->canReadLine()) {
                if (s->bytesAvailable() > kMaxHandOverLine)
                    s->abort();
                return;
            }
            // Reads at most 17 bytes, and trimming removes the newline, so "show\n" compares equal
            // to "show". Any other line is closed without a reply.
            QByteArray line = s->readLine(kMaxHandOverLine + 1).trimmed();
            if (line == "show") {
                // The application object gets the request if it has the expected type; otherwise
                // the window shows itself directly.
                if (auto *app = qobject_cast<QLX_SyncGuiApplication *>(QCoreApplication::instance()))
                    app->ShowRequested();
                else
                    ShowFromOutside();
                s->write("ok\n");
                s->flush();
            }
            s->disconnectFromServer();
        });
    }
}

// In the tray state SysTrayShowWindow also removes the icon; otherwise the window is shown in its
// earlier form. Raising and activating then bring it in front of other windows.
bool QLX_CobalithGui::ShowFromOutside()
{
    if (m_pTrayIcon) {
        SysTrayShowWindow();
    } else {
        if (m_StateBeforeMinimize & Qt::WindowMaximized)
            showMaximized();
        else
            showNormal();
    }
    raise();
    activateWindow();
    return true;
}

// The stored flag decides in changeEvent whether minimizing goes to the tray; with 0 that method
// leaves the window to Qt.
bool QLX_CobalithGui::LoadGuiOptions()
{
    m_MinimizeToTray = m_ServerUser.GetAdvancedOption("Minimize To System Tray") ? 1 : 0;
    return true;
}

// The position is restored before the window is shown, so it does not appear in one place and jump
// to another. The widgets are built in between, and the timer starts last.
bool QLX_CobalithGui::InitGui(QLX_SyncGuiApplication *app)
{
    std::uint32_t maximized = 0;
    RestoreWindowPosition(app, &maximized);
    InitLogView();
    if (maximized)
        showMaximized();
    else
        show();
    // Fires twice a second; startTimer returns 0 if no timer could be created, and the client then
    // does not start.
    int id = startTimer(500);
    if (id == 0) {
        INIT_REPORT(5, "QLX_CobalithGui::InitGui: Cannot start update timer");
        return false;
    }
    m_StatusTimerId = static_cast<std::uint32_t>(id);
    m_GuiReady = 1;
    // Runs from the event loop, which Run enters after this method returns, so the window is
    // already up when the connection is attempted.
    QTimer::singleShot(100, this, &QLX_CobalithGui::DefaultConnect);
    INIT_REPORT(3, "Cobalith Client v%s Started ...", QLX_GetClientVersion());
    return true;
}

// Builds the whole window content, not just the log. The splitter has to exist before
// InitCommandView, which uses it as the parent of the command list.
bool QLX_CobalithGui::InitLogView()
{
    InitMenus();
    InitToolBar();
    m_pSplitter = new QSplitter(Qt::Vertical, this);
    setCentralWidget(m_pSplitter);
    InitCommandView();
    m_pLogView = new QLX_ClientLogView(m_pSplitter);
    connect(m_pLogView, SIGNAL(ClearLog()), this, SLOT(ClearServerDebugLog()));
    // The order of the two calls puts the command list above the log. The sizes 400 and 160 act as
    // a ratio of 5 to 2 once the window has another height.
    m_pSplitter->addWidget(m_pCommandView);
    m_pSplitter->addWidget(m_pLogView);
    m_pSplitter->setSizes({400, 160});
    InitStatusBar();
    return true;
}

// The Command menu repeats most of the context menu's entries in a list of its own; a command
// meant for both has to be entered in both.
bool QLX_CobalithGui::InitMenus()
{
    QMenu *file = menuBar()->addMenu("File");
    AddEntry(file, "Connect To Server ...", ":/images/link_16px.png", this, SLOT(ConnectToServer()));
    file->addSeparator();
    AddEntry(file, "Backup Configuration ...", ":/images/save_16px.png", this, SLOT(BackupConfiguration()));
    AddEntry(file, "Restore Configuration ...", nullptr, this, SLOT(RestoreConfiguration()));
    file->addSeparator();
    AddEntry(file, "Exit", nullptr, this, SLOT(Exit()));

    QMenu *cmd = menuBar()->addMenu("Command");
    QMenu *add = cmd->addMenu(QIcon(":/images/add_16px.png"), "Add New");
    AddNewEntries(add, this);
    cmd->addSeparator();
    AddEntry(cmd, "Start Command", ":/images/start_16px.png", this, SLOT(StartCommand()));
    AddEntry(cmd, "Pause Command", ":/images/pause_16px.png", this, SLOT(PauseCommand()));
    AddEntry(cmd, "Stop Command", ":/images/stop_16px.png", this, SLOT(StopCommand()));
    cmd->addSeparator();
    AddEntry(cmd, "Edit Command ...", ":/images/options_16px.png", this, SLOT(EditCommand()));
    AddEntry(cmd, "Copy Command ...", nullptr, this, SLOT(CopyCommand()));
    AddEntry(cmd, "Rename Command ...", nullptr, this, SLOT(RenameCommand()));
    cmd->addSeparator();
    AddEntry(cmd, "Export Command ...", ":/images/save_16px.png", this, SLOT(ExportCommand()));
    AddEntry(cmd, "Import Command ...", nullptr, this, SLOT(ImportCommand()));
    cmd->addSeparator();
    AddEntry(cmd, "Move Command Up ...", ":/images/move_up_16px.png", this, SLOT(MoveCommandUp()));
    AddEntry(cmd, "Move Command Down ...", ":/images/move_down_16px.png", this, SLOT(MoveCommandDown()));
    cmd->addSeparator();
    AddEntry(cmd, "Delete Command", ":/images/close_16px.png", this, SLOT(DeleteCommand()));

    QMenu *tools = menuBar()->addMenu("Tools");
    AddEntry(tools, "Save PDF Status Report ...", ":/images/chart_16px.png", this, SLOT(SaveStatusReport()));
    tools->addSeparator();
    AddEntry(tools, "Connect Network Drive ...", ":/images/network_drive_16px.png", this, SLOT(ConnectNetworkDrive()));
    AddEntry(tools, "View Message Console ...", nullptr, this, SLOT(ViewMessageConsole()));
    tools->addSeparator();
    AddEntry(tools, "Advanced Options ...", ":/images/options_16px.png", this, SLOT(AdvancedOptions()));

    QMenu *help = menuBar()->addMenu("Help");
    AddEntry(help, "About Cobalith Server", ":/images/cobalith_16px.png", this, SLOT(AboutServer()));
    help->addSeparator();
    AddEntry(help, "View Online Help ...", nullptr, this, SLOT(OnlineHelp()));
    AddEntry(help, "View Release Notes ...", nullptr, this, SLOT(ReleaseNotes()));
    help->addSeparator();
    AddEntry(help, "Product Web Page ...", ":/images/web_16px.png", this, SLOT(ProductWebPage()));
    return true;
}

// Each button's action is connected to a slot, except Add, whose button opens a menu with the
// new-command entries.
bool QLX_CobalithGui::InitToolBar()
{
    m_pToolBar = addToolBar("ToolBar");
    m_pToolBar->setObjectName("ToolBar");
    m_pToolBar->setFloatable(false);
    m_pToolBar->setMovable(false);
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_pToolBar->setIconSize(QSize(32, 32));
    auto button = [this](const char *text, const char *tip, const char *icon) {
        QAction *a = m_pToolBar->addAction(QIcon(icon), text);
        a->setToolTip(tip);
        // The tool bar creates the button widget itself, so it has to be looked up from the action
        // before its width can be set.
        if (QWidget *w = m_pToolBar->widgetForAction(a))
            w->setMinimumWidth(54);
        return a;
    };
    connect(button("Connect", "Connect", ":/images/connect_32px.png"), SIGNAL(triggered()), this,
            SLOT(ConnectToServer()));
    m_pToolBar->addSeparator();
    QAction *add = button("Add", "Add Command", ":/images/add_dir_32px.png");
    QToolButton *addButton = qobject_cast<QToolButton *>(m_pToolBar->widgetForAction(add));
    // Instant popup makes a plain click open the menu, which is why the Add action needs no slot.
    if (addButton) {
        QMenu *menu = new QMenu(addButton);
        AddNewEntries(menu, this);
        addButton->setMenu(menu);
        addButton->setPopupMode(QToolButton::InstantPopup);
    }
    connect(button("Delete", "Delete Command", ":/images/del_dir_32px.png"), SIGNAL(triggered()), this,
            SLOT(DeleteCommand()));
    m_pToolBar->addSeparator();
    connect(button("Options", "Advanced Options", ":/images/options_32px.png"), SIGNAL(triggered()), this,
            SLOT(AdvancedOptions()));
    m_pToolBar->addSeparator();
    connect(button("Help", "Online Help", ":/images/help_32px.png"), SIGNAL(triggered()), this, SLOT(OnlineHelp()));
    m_pToolBar->setVisible(true);
    return true;
}

bool QLX_CobalithGui::InitStatusBar()
{
    m_pStatusIcon = new QLabel(this);
    m_pStatusIcon->setFixedSize(18, 18);
    m_pStatusIcon->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_pStatusIcon->setPixmap(QPixmap(":/images/idle_16px.png"));
    statusBar()->addWidget(m_pStatusIcon);
    m_pStatusText = new QLabel(this);
    m_pStatusText->setFixedHeight(18);
    m_pStatusText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pStatusText->setIndent(8);
    // Without this QLabel would guess the format, and a status text containing tags would be
    // rendered as rich text.
    m_pStatusText->setTextFormat(Qt::PlainText);
    m_pStatusText->setText("Press the 'Connect' button to connect to Cobalith Server");
    // The stretch factor gives the text the width that the fixed-size icon leaves over.
    statusBar()->addWidget(m_pStatusText, 1);
    return true;
}

// Sets up five columns. Column 0 carries the icon and, under Qt::UserRole, the command's id;
// column 1 holds the name. Deleting and exporting read the name by that column number, so moving
// columns means changing them as well.
bool QLX_CobalithGui::InitCommandView()
{
    m_pCommandView = new QLX_SyncCmdView(m_pSplitter, this);
    QLX_SyncCmdView *v = m_pCommandView;
    v->setRootIsDecorated(false);
    v->setUniformRowHeights(true);
    // The rows keep the order in which they are inserted, which is what moving a command up or
    // down changes; sorting in the view would hide it.
    v->setSortingEnabled(false);
    v->setItemsExpandable(false);
    v->setAllColumnsShowFocus(true);
    // Several rows can be selected at once, and delete and export go through each of them.
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->setIconSize(QSize(48, 48));
    v->header()->setSectionsMovable(false);
    v->setColumnCount(5);
    v->setHeaderLabels({"", "Command", "Last Sync", "Data", "Status"});
    // The first column is 58 pixels wide, which leaves 10 beside the 48-pixel icon.
    const int widths[5] = {58, 236, 120, 120, 100};
    for (int i = 0; i < 5; i++)
        v->setColumnWidth(i, widths[i]);
    connect(v, SIGNAL(itemDoubleClicked(QTreeWidgetItem *, int)), this, SLOT(CommandClicked(QTreeWidgetItem *, int)));
    return true;
}

// Built anew for each click and deleted afterwards. Unlike the menu bar it also offers the command
// history and its clearing.
bool QLX_CobalithGui::ShowContextMenu(QContextMenuEvent *event)
{
    QMenu *menu = new QMenu(this);
    QMenu *add = menu->addMenu(QIcon(":/images/add_16px.png"), "Add New");
    AddNewEntries(add, this);
    menu->addSeparator();
    AddEntry(menu, "Start Command", ":/images/start_16px.png", this, SLOT(StartCommand()));
    AddEntry(menu, "Pause Command", ":/images/pause_16px.png", this, SLOT(PauseCommand()));
    AddEntry(menu, "Stop Command", ":/images/stop_16px.png", this, SLOT(StopCommand()));
    menu->addSeparator();
    AddEntry(menu, "Edit Command ...", ":/images/options_16px.png", this, SLOT(EditCommand()));
    AddEntry(menu, "Copy Command ...", nullptr, this, SLOT(CopyCommand()));
    AddEntry(menu, "Rename Command ...", nullptr, this, SLOT(RenameCommand()));
    menu->addSeparator();
    AddEntry(menu, "Command History ...", ":/images/history_16px.png", this, SLOT(ViewSyncHistory()));
    AddEntry(menu, "Clear History", nullptr, this, SLOT(ClearSyncHistory()));
    menu->addSeparator();
    AddEntry(menu, "Export Command ...", ":/images/save_16px.png", this, SLOT(ExportCommand()));
    AddEntry(menu, "Import Command ...", nullptr, this, SLOT(ImportCommand()));
    menu->addSeparator();
    AddEntry(menu, "Move Command Up ...", ":/images/move_up_16px.png", this, SLOT(MoveCommandUp()));
    AddEntry(menu, "Move Command Down ...", ":/images/move_down_16px.png", this, SLOT(MoveCommandDown()));
    menu->addSeparator();
    AddEntry(menu, "Delete Command", ":/images/close_16px.png", this, SLOT(DeleteCommand()));
    // Blocks until the menu closes. The chosen slot is called from within it, so the menu must not
    // be deleted earlier.
    menu->exec(event->globalPos());
    delete menu;
    return true;
}

// ---- status and tray -----------------------------------------------------------

bool QLX_CobalithGui::SetStatus(std::uint32_t state, const char *text)
{
    m_TrayState = state;
    QLX_StrCopy(m_TrayText, text ? text : "", sizeof(m_TrayText));
    if (m_pTrayIcon)
        UpdateTrayIcon();
    return true;
}

// Does nothing without an icon, so it may be called whether or not the window is in the tray.
bool QLX_CobalithGui::UpdateTrayIcon()
{
    if (!m_pTrayIcon)
        return true;
    m_pTrayIcon->setIcon(QIcon(TrayIconPath(m_TrayState)));
    m_pTrayIcon->setToolTip(QString::fromUtf8(m_TrayText));
    return true;
}

// A non-null m_pTrayIcon marks the tray state, so a second call is refused. The icon gets the last
// status through UpdateTrayIcon before it becomes visible.
bool QLX_CobalithGui::MinimizeToTray()
{
    if (m_pTrayIcon)
        return false;
    m_pTrayIcon = new QSystemTrayIcon(this);
    connect(m_pTrayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(TrayIconActivated(QSystemTrayIcon::ActivationReason)));
    QMenu *menu = new QMenu(this);
    AddEntry(menu, "Show Cobalith Client", ":/images/cobalith_16px.png", this, SLOT(SysTrayShowWindow()));
    menu->addSeparator();
    AddEntry(menu, "Quit", ":/images/close_16px.png", this, SLOT(Exit()));
    m_pTrayIcon->setContextMenu(menu);
    // The menu goes with the icon.
    connect(m_pTrayIcon, &QObject::destroyed, menu, &QObject::deleteLater);
    UpdateTrayIcon();
    m_pTrayIcon->setVisible(true);
    // Hiding is put off because this runs inside the window's own state change event. If the user
    // brings the window back within the 50 ms, the icon pointer is null again and the window stays
    // visible.
    QTimer::singleShot(50, this, [this] {
        if (m_pTrayIcon)
            hide();
    });
    m_InTray = 1;
    return true;
}

// Shows the window as it was before minimizing, then gives up the icon. Without an icon there is
// nothing to undo.
void QLX_CobalithGui::SysTrayShowWindow()
{
    if (!m_pTrayIcon)
        return;
    if (m_StateBeforeMinimize & Qt::WindowMaximized)
        showMaximized();
    else
        showNormal();
    activateWindow();
    QSystemTrayIcon *icon = m_pTrayIcon;
    // The member is cleared first, so other methods see the tray state as ended. The icon is
    // deleted later because this can run from its own activated signal, where deleting it at once
    // would destroy the sender.
    m_pTrayIcon = nullptr;
    icon->hide();
    icon->deleteLater();
    m_InTray = 0;
}

// Other activations, such as a single click, are ignored; the context menu is opened by Qt.
void QLX_CobalithGui::TrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (m_pTrayIcon && reason == QSystemTrayIcon::DoubleClick)
        SysTrayShowWindow();
}

void QLX_CobalithGui::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The event type has to be tested before the cast below, which is valid for state change
    // events alone.
    if (!m_MinimizeToTray || event->type() != QEvent::WindowStateChange)
        return;
    // Holds the state before the change: minimizing a maximized window leaves the maximized flag
    // here, and both the restore and SaveWindowGeometry look for it.
    m_StateBeforeMinimize = static_cast<QWindowStateChangeEvent *>(event)->oldState();
    // Without a tray host, minimizing stays a normal minimize.
    if (!m_pTrayIcon && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable())
        MinimizeToTray();
}

// ---- geometry -------------------------------------------------------------------

bool QLX_CobalithGui::SaveWindowGeometry()
{
    char text[256];
    unsigned long screen = static_cast<unsigned long>(ScreenNumber(this));
    // A window hidden in the tray is judged by the state it had before minimizing.
    if (isMaximized() || (m_InTray && (m_StateBeforeMinimize & Qt::WindowMaximized))) {
        std::snprintf(text, sizeof(text), "Maximized %lu", screen);
    } else {
        QRect g = geometry();
        // The global position of the client area's corner leaves out the window frame, matching
        // what setGeometry expects on restoring.
        QPoint p = isVisible() ? mapToGlobal(QPoint(0, 0)) : g.topLeft();
        std::snprintf(text, sizeof(text), "%d %d %d %d %lu", p.x(), p.y(), width(), height(), screen);
    }
    m_LocalProfile.SetGuiGeometry(text);
    return true;
}

// Returns false when no saved text can be used, and the caller then centres the window. The text
// is split at spaces into at most five tokens; anything after the fifth is ignored.
bool QLX_CobalithGui::RestoreWindowGeometry(std::uint32_t *maximized)
{
    *maximized = 0;
    const char *text = m_LocalProfile.GetGuiGeometry();
    if (!text || !*text)
        return false;
    char tok[5][64] = {};
    int count = 0;
    for (const char *p = text; *p && count < 5;) {
        while (*p == ' ')
            p++;
        if (!*p)
            break;
        int n = 0;
        while (*p && *p != ' ') {
            // Keeps 63 characters and the terminator; the pointer still moves on, so an overlong
            // token is cut and not split in two.
            if (n < 63)
                tok[count][n++] = *p;
            p++;
        }
        tok[count][n] = 0;
        count++;
    }
    if (count == 0)
        return false;
    if (std::strcmp(tok[0], "Maximized") == 0) {
        QScreen *s = ScreenByNumber(count > 1 ? tok[1] : nullptr);
        if (!s)
            return false;
        QRect area = s->availableGeometry();
        // Puts the normal window in the middle of the saved screen so that maximizing happens
        // there. On an area of 1920 by 1040 starting at 1920,0 a 900 by 600 window goes to x = 960
        // - 450 + 1920 = 2430 and y = 520 - 300 = 220.
        if (width() < area.width() && height() < area.height())
            move(area.width() / 2 - width() / 2 + area.left(), area.height() / 2 - height() / 2 + area.top());
        else
            move(area.topLeft());
        *maximized = 1;
        return true;
    }
    // Four numbers are enough; a missing fifth selects the primary screen.
    if (count < 4)
        return false;
    int x = std::atoi(tok[0]), y = std::atoi(tok[1]), w = std::atoi(tok[2]), h = std::atoi(tok[3]);
    QScreen *s = ScreenByNumber(count > 4 ? tok[4] : nullptr);
    if (!s)
        return false;
    QRect area = s->availableGeometry();
    // Guards against a position from a larger or removed screen: the corner must lie in the area
    // and the size must not exceed it. QRect::right() is left + width - 1, so for a 1920-pixel
    // area at 0 the limit is 1919 + 1 = 1920. Text that atoi cannot read becomes 0 and fails the
    // size test.
    if (w > 0 && h > 0 && x >= area.left() && x <= area.right() + 1 && y >= area.top() && y <= area.bottom() + 1 &&
        w <= area.width() && h <= area.height()) {
        setGeometry(x, y, w, h);
        return true;
    }
    return false;
}

// Falls back to the middle of the primary screen if the saved geometry is refused. A window that
// does not fit there goes to the corner and is reported as maximized, which InitGui acts on.
bool QLX_CobalithGui::RestoreWindowPosition(QLX_SyncGuiApplication *, std::uint32_t *maximized)
{
    *maximized = 0;
    if (RestoreWindowGeometry(maximized))
        return true;
    QScreen *s = QGuiApplication::primaryScreen();
    if (!s)
        return true;
    QRect area = s->availableGeometry();
    if (width() < area.width() && height() < area.height()) {
        move(area.width() / 2 - width() / 2 + area.left(), area.height() / 2 - height() / 2 + area.top());
    } else {
        move(area.topLeft());
        *maximized = 1;
    }
    return true;
}

// ---- process dialog launcher ------------------------------------------------------

void QLX_CobalithGui::CommandClicked(QTreeWidgetItem *, int)
{
    if (!CheckConnected(1))
        return;
    char name[256];
    if (GetSelectedCommandName(name, sizeof(name)))
        ShowProcessDialog(name);
}

// Runs the process dialog for one command and refreshes the window afterwards. The true result
// means that a connection existed, not that the dialog was shown.
bool QLX_CobalithGui::ShowProcessDialog(const char *name)
{
    QLX_GuiUpdateLock lock(this);
    if (!CheckConnected(1))
        return false;
    {
        // The inner block destroys the dialog before UpdateStatus asks for the current state.
        QLX_SyncProcessDlg dlg(this, &m_ServerProduct, &m_ServerUser, &m_Params, m_pClient, name);
        // A first update that failed has already said so and closed the
        // dialog; running it then would show an empty window.
        if (dlg.StartPolling())
            QLX_GuiPrompt::Get()->Exec(&dlg);
    }
    UpdateStatus();
    ClearCommandSelection();
    return true;
}

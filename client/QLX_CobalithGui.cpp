// Core of the main window: construction, reports, the connection and the
// server administration actions.
#include "client/QLX_CobalithGui.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLocalServer>
#include <QThread>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "client/widgets/QLX_GuiPrompt.h"
#include "client/QLX_SyncCmdView.h"
#include "client/dialogs/QLX_ClientAboutDlg.h"
#include "client/dialogs/QLX_ClientConnectDlg.h"
#include "client/widgets/QLX_ClientLogView.h"
#include "client/dialogs/QLX_ConnectNetworkDriveDlg.h"
#include "client/dialogs/QLX_DebugLogDlg.h"
#include "client/dialogs/QLX_OptionsDlg.h"
#include "common/base/QLX_String.h"
#include "common/base/QLX_System.h"
#include "common/base/QLX_Version.h"
#include "common/files/QLX_FileSys.h"
#include "common/history/QLX_SyncHistory.h"
#include "common/net/QLX_CobalithInterface.h"

// A macro, not a function, so that __LINE__ is the line of the reporting call. It yields a report
// function, which the second pair of brackets calls with a level and a printf-style format.
#define GUI_REPORT QLX_GetReportFunction("QLX_CobalithGui", __LINE__)

namespace {

// The context is the window registered in the constructor. The destructor has to unregister it, or
// a late report would reach a destroyed object.
int ErrorCallback(tagQLX_ERROR_DESCR *descr, void *context)
{
    return static_cast<QLX_CobalithGui *>(context)->OnLibraryError(descr);
}

// A null source becomes an empty text. The size is that of the destination array, so pass sizeof
// of the array itself, not of a pointer.
void Copy(char *dst, std::size_t size, const char *src) { QLX_StrCopy(dst, src ? src : "", size); }

// A path chosen in a file dialog, made absolute and clean.
std::string Normalized(const QString &chosen)
{
    QByteArray utf8 = chosen.toUtf8();
    char out[4096];
    // A path that cannot be normalized is returned as chosen, and the caller gets no sign of the
    // difference.
    if (QLX_NormalizePath(utf8.constData(), out, sizeof(out), 1))
        return out;
    return utf8.toStdString();
}

std::string UserDir()
{
    char dir[4096] = {};
    // Without a user directory the file dialogs start in Qt's home path, so the result does not
    // depend on this call succeeding.
    if (!QLX_GetUserDir(dir, sizeof(dir)))
        return QDir::homePath().toStdString();
    return dir;
}

} // namespace

const char *QLX_GetClientVersion() { return QLX_VERSION_STRING; }

// Each user configuration takes the address of its product configuration. Members are initialized
// in the order the class declares them, so each product must stay declared before the user
// configuration built on it.
QLX_CobalithGui::QLX_CobalithGui()
    : QMainWindow(nullptr),
      m_LocalProduct(QLX_PRODUCT_TYPE_COBALITH),
      m_LocalProfile(&m_LocalProduct),
      m_Params("Params"),
      m_ClientLog(1000),
      m_ServerProduct(QLX_PRODUCT_TYPE_COBALITH),
      m_ServerUser(&m_ServerProduct)
{
    Copy(m_TrayText, sizeof(m_TrayText), "Cobalith Client");
    Copy(m_StatusText, sizeof(m_StatusText), "Cobalith Client - Disconnected");
    // From here on reports arrive in OnLibraryError. Until m_GuiReady is set, one raised on the
    // GUI thread opens a modal box instead of going to the log.
    QLX_SetErrorCallback(ErrorCallback, this);
    setWindowIcon(QIcon(":/images/cobalith_16px.png"));
    SetStatus(QLX_TRAY_IDLE, "Cobalith Client - Disconnected");
    resize(680, 420);
}

QLX_CobalithGui::~QLX_CobalithGui()
{
    // 0xFFFFFFFF means that no timer was started. The timer goes first, so no poll can run during
    // the teardown below.
    if (m_StatusTimerId != 0xFFFFFFFFu)
        killTimer(static_cast<int>(m_StatusTimerId));
    // Disconnect also updates labels and views. They still exist here, because Qt deletes the
    // child widgets only after this body has ended.
    if (m_pClient)
        Disconnect();
    // A start-up that failed before the profile was loaded must not write this object's initial
    // state over the stored profile.
    if (m_ProfileLoaded) {
        SaveWindowGeometry();
        m_LocalProfile.SaveConfig();
    }
    delete m_pTrayIcon;
    m_pTrayIcon = nullptr;
    // Reports after this point have no window to go to.
    QLX_SetErrorCallback(nullptr, nullptr);
}

// ---- reports ------------------------------------------------------------------

int QLX_CobalithGui::OnLibraryError(tagQLX_ERROR_DESCR *descr)
{
    if (!descr)
        return 1;
    // Widgets may be used on the GUI thread only, so a report from a worker thread is logged even
    // during start-up. On the GUI thread m_GuiReady decides: 0 shows a box, otherwise the report
    // is logged without interrupting the user.
    if (m_GuiReady || QThread::currentThread() != thread()) {
        m_ClientLog.AddMessage(descr, 0xFFFFFFFFu);
        return 1;
    }
    ShowMessage(static_cast<int>(descr->Level), descr->Message);
    return 1;
}

bool QLX_CobalithGui::ShowMessage(int level, const char *text)
{
    QString t = QString::fromUtf8(text ? text : "");
    // Only the information and warning levels are singled out; an unknown level falls through to
    // the critical box.
    if (level == QLX_LEVEL_INFO)
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, "Message", t);
    else if (level == QLX_LEVEL_WARNING)
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Warning, "Warning", t);
    else
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Critical, "Error", t);
    return true;
}

void QLX_CobalithGui::Exit()
{
    // Read before close(), which changes the visibility. Afterwards a window that had been on
    // screen would look the same as one that sat in the tray.
    bool hidden = m_InTray || !isVisible();
    close();
    // Closing a window that sits in the tray closes no visible window, so
    // the event loop would go on: "Quit" ends it.
    if (hidden)
        QCoreApplication::quit();
}

// Key presses that reach the window itself end here, without QWidget's default handling. A focused
// child widget still gets its keys first.
void QLX_CobalithGui::keyPressEvent(QKeyEvent *) {}

// ---- connection ---------------------------------------------------------------

bool QLX_CobalithGui::ConnectServer(const char *host, std::uint16_t port, const char *user, const char *password,
                                    int report, std::uint32_t timeoutMs)
{
    // Emptied first, because Disconnect does not touch it: an attempt that finds no server leaves
    // no name of the previous one behind.
    m_ServerHostName[0] = 0;
    // There is one client at a time. Assigning a new one without this would leak the old object
    // and leave its rows and log on screen.
    if (m_pClient)
        Disconnect();
    m_pClient = new QLX_CobalithInterface();
    // A poll must not hang the window: replies are awaited for a bounded time.
    m_pClient->GetNetTransport()->SetReplyTimeout(QLX_GUI_POLL_TIMEOUT_MS);
    std::uint32_t err = 0;
    // Only this failure obeys the report argument, so silent retries add no message while the
    // server is down. It also leaves m_AutoReconnect as it was, unlike the failures further down.
    if (!m_pClient->Connect(host, port, timeoutMs, &err)) {
        if (report)
            GUI_REPORT(5, "Cannot connect to Cobalith Server @ %s:%ld", host, static_cast<long>(port));
        Disconnect();
        return false;
    }
    bool ok = true;
    char localHost[256] = {};
    QLX_GetHostName(localHost, sizeof(localHost));
    std::uint32_t accepted = 0;
    // Two things must hold: the request went through, and the server set accepted to 1. A
    // completed request can still carry a refusal.
    if (!m_pClient->Login(localHost, user, password, &accepted, nullptr, nullptr) || accepted != 1) {
        GUI_REPORT(5, "Cannot login to Cobalith Server @ %s as %s", host, user);
        ok = false;
    }
    if (ok) {
        std::uint32_t product = 0;
        char serverHost[256] = {}, version[256] = {};
        if (!m_pClient->GetServerInfo(serverHost, version, &product, nullptr, nullptr)) {
            GUI_REPORT(5, "Cannot get server info");
            ok = false;
        } else {
            Copy(m_ServerHostName, sizeof(m_ServerHostName), serverHost);
            Copy(m_ServerVersion, sizeof(m_ServerVersion), version);
            m_ServerProductId = product;
        }
    }
    if (ok) {
        char serverHost[256] = {}, account[256] = {};
        if (!m_pClient->GetServiceInfo(serverHost, account)) {
            GUI_REPORT(5, "Cannot get Cobalith server info from - %s", host);
            ok = false;
        } else {
            // This host name replaces the one from GetServerInfo, so the value kept after a
            // complete connect is the one from GetServiceInfo.
            Copy(m_ServerHostName, sizeof(m_ServerHostName), serverHost);
            Copy(m_ServerAccountName, sizeof(m_ServerAccountName), account);
            m_SystemAccount = std::strcmp(m_ServerAccountName, "SYSTEM") == 0 ? 1 : 0;
        }
    }
    if (ok && !LoadServerConfig())
        ok = false;
    // The server was reached but refused the login or a later request. Trying again would meet the
    // same answer, for example with a wrong password, so automatic reconnection is switched off
    // until a connect succeeds.
    if (!ok) {
        m_AutoReconnect = 0;
        Disconnect();
        return false;
    }
    Copy(m_ServerProductName, sizeof(m_ServerProductName), QLX_GetProductName(m_ServerProductId));
    m_pStatusIcon->setPixmap(QPixmap(":/images/ready_16px.png"));
    // Each part is cut so the whole stays within the 256-byte texts.
    char shortUser[100], shortHost[100], text[256];
    QLX_BuildShortName(user ? user : "", 96, shortUser, sizeof(shortUser));
    QLX_BuildShortName(host ? host : "", 96, shortHost, sizeof(shortHost));
    // The port too: two servers on one host differ only by it.
    std::snprintf(text, sizeof(text), "Connected To: %s@%s:%u", shortUser, shortHost, unsigned(port));
    m_pStatusText->setText(QString::fromUtf8(text));
    // The longest case fits: 32 bytes of fixed text, two short names of at most 99 bytes, the @
    // and the colon, and a port of up to 5 digits make 32 + 99 + 1 + 99 + 1 + 5 = 237 bytes, plus
    // the terminator.
    std::snprintf(m_StatusText, sizeof(m_StatusText), "Cobalith Client - Connected To: %s@%s:%u", shortUser,
                  shortHost, unsigned(port));
    SetStatus(QLX_TRAY_NORMAL, m_StatusText);
    // The message id and the log view are reset together, so that the new server's messages are
    // not measured against an id from the previous one.
    m_LastDebugMessageId = 0xFFFFFFFFu;
    m_pLogView->ClearDebugLog();
    m_AutoReconnect = 1;
    return true;
}

void QLX_CobalithGui::DefaultConnect()
{
    char host[256], user[256], password[256];
    Copy(host, sizeof(host), m_LocalProfile.GetConnectHostName());
    Copy(user, sizeof(user), m_LocalProfile.GetConnectUserName());
    Copy(password, sizeof(password), m_LocalProfile.GetConnectPassword());
    std::uint16_t port = m_LocalProfile.GetConnectControlPort();
    // Runs unasked, so it passes report 0 and the short 100 ms time-out: the call blocks the
    // window's thread while it waits.
    if (ConnectServer(host, port, user, password, 0, QLX_GUI_SILENT_CONNECT_MS))
        ReloadCommandList();
    else
        Disconnect();
    std::memset(password, 0, sizeof(password));
}

void QLX_CobalithGui::ConnectToServer()
{
    char host[256], user[256], password[256];
    Copy(host, sizeof(host), m_LocalProfile.GetConnectHostName());
    Copy(user, sizeof(user), m_LocalProfile.GetConnectUserName());
    Copy(password, sizeof(password), m_LocalProfile.GetConnectPassword());
    std::uint16_t port = m_LocalProfile.GetConnectControlPort();
    // The dialog runs a nested event loop in which timer events still arrive. The flag marks that
    // period and is cleared right after Exec, whether the dialog was accepted or not.
    m_ConnectDialog = 1;
    int accepted = 0;
    {
        QLX_ClientConnectDlg dlg(this, "Connect to Cobalith Server", ":/images/connect_48px.png", host, port, user,
                                 password);
        accepted = QLX_GuiPrompt::Get()->Exec(&dlg) == QDialog::Accepted;
        m_ConnectDialog = 0;
        // Data the dialog cannot deliver counts as a cancel, so the connection in use is left
        // alone.
        if (accepted && !dlg.GetData(host, &port, user, password))
            accepted = 0;
    }
    if (accepted) {
        // The dialog is already destroyed here. The profile takes the new values only after a
        // successful connect, so a mistyped host or password does not replace settings that work.
        if (ConnectServer(host, port, user, password, 1, QLX_GUI_DIALOG_CONNECT_MS)) {
            m_LocalProfile.SetConnectHostName(host);
            m_LocalProfile.SetConnectControlPort(port);
            m_LocalProfile.SetConnectUserName(user);
            m_LocalProfile.SetConnectPassword(password);
            ReloadCommandList();
        } else {
            Disconnect();
        }
    }
    std::memset(password, 0, sizeof(password));
}

// Can be called in any state, also twice or before the widgets are built, since each pointer is
// tested first. Pointers obtained from GetClient() dangle afterwards. The server's configuration,
// name and version members keep their last values.
bool QLX_CobalithGui::Disconnect()
{
    if (m_pClient) {
        delete m_pClient;
        m_pClient = nullptr;
    }
    if (m_pStatusIcon)
        m_pStatusIcon->setPixmap(QPixmap(":/images/idle_16px.png"));
    if (m_pStatusText)
        m_pStatusText->setText("Press the 'Connect' button to connect to Cobalith Server");
    Copy(m_StatusText, sizeof(m_StatusText), "Cobalith Client - Disconnected");
    SetStatus(QLX_TRAY_IDLE, m_StatusText);
    if (m_pCommandView)
        m_pCommandView->clear();
    if (m_pLogView)
        m_pLogView->ClearDebugLog();
    m_CommandsStatusId = 0xFFFFFFFFu;
    return true;
}

bool QLX_CobalithGui::CheckConnected(int showError)
{
    // Tests only that a client object exists and sends nothing. A connection that has broken still
    // counts as connected until something calls Disconnect.
    if (m_pClient)
        return true;
    if (showError)
        QLX_GuiPrompt::Get()->Message(
            this, QLX_GuiPrompt::Critical, "Error",
            "Cobalith Client is not connected.\nPress the 'Connect' button to connect to a server.");
    return false;
}

bool QLX_CobalithGui::LoadServerConfig()
{
    if (!m_pClient)
        return false;
    // The product configuration is fetched first because the request for the user configuration
    // takes it as an argument. A failure is reported but does not disconnect; that is left to the
    // caller.
    if (!m_pClient->GetProductConfig(&m_ServerProduct)) {
        GUI_REPORT(5, "Cannot load server product configuration");
        return false;
    }
    if (!m_pClient->GetUserConfig(&m_ServerProduct, &m_ServerUser)) {
        GUI_REPORT(5, "Cannot load server user configuration");
        return false;
    }
    LoadGuiOptions();
    return true;
}

void QLX_CobalithGui::ClearServerDebugLog()
{
    if (m_pClient)
        m_pClient->ClearDebugLog();
    // Reset even without a connection, so the next messages are read as if none had been seen.
    m_LastDebugMessageId = 0xFFFFFFFFu;
}

// Tests nothing itself: the text claims a local system account, so callers must have established
// that, for which m_SystemAccount is kept.
bool QLX_CobalithGui::WarnNetworkShareAccess()
{
    QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Warning, "Warning",
                                  "Cobalith Server is currently running under a local system account,\n"
                                  "which does not have permissions to access network shares.\n\n"
                                  "In order to enable Cobalith Server to access network shares,\n"
                                  "open the system services control panel and setup the Cobalith\n"
                                  "service to run under a user account with required permissions.\n");
    return true;
}

// ---- administration actions ----------------------------------------------------

void QLX_CobalithGui::BackupConfiguration()
{
    // The configuration is fetched again, so the file holds the server's present state and not the
    // one from the time of connecting. CheckConnected comes first, as it tells the user why
    // nothing happens.
    if (!CheckConnected(1) || !LoadServerConfig())
        return;
    std::string start = UserDir() + "/" + QLX_GetProductName(m_ServerProductId) + " Config.tmb";
    QString chosen = QLX_GuiPrompt::Get()->SaveFileName(this, "Backup Server Configuration",
                                                        QString::fromUtf8(start.c_str()), "(*.tmb)");
    if (chosen.isEmpty())
        return;
    // RestoreConfiguration uses the same object name and the same QLX_GetDck() argument to read
    // the file; change them in both places together.
    QLX_ConfigObj obj("ServerConfig");
    if (!m_ServerUser.Serialize(&obj))
        return;
    std::string path = Normalized(chosen);
    if (obj.Save(path.c_str(), QLX_GetDck()))
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, "Message", "Product configuration exported.");
    else
        GUI_REPORT(5, "Cannot backup product configuration");
}

void QLX_CobalithGui::RestoreConfiguration()
{
    if (!CheckConnected(1))
        return;
    if (QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Warning, "Warning",
                                      "The current server configuration will be lost.\n"
                                      "Are you sure you want to continue?",
                                      QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    QString chosen = QLX_GuiPrompt::Get()->OpenFileName(this, "Restore Server Configuration",
                                                        QString::fromUtf8(UserDir().c_str()), "(*.tmb)");
    // Two modal runs lie behind this point, and a poll inside either may have deleted m_pClient,
    // which is used below without another test.
    if (chosen.isEmpty() || !CheckConnected(1))
        return;
    std::string path = Normalized(chosen);
    QLX_ConfigObj obj("ServerConfig");
    if (!obj.Load(path.c_str(), QLX_GetDck(), nullptr)) {
        GUI_REPORT(5, "Error loading server configuration file - %s", path.c_str());
        return;
    }
    std::uint32_t fileType = 0, productType = 0;
    // Both fields must be present. The product type must equal that of the connected server, so a
    // backup from a different product is turned away before m_ServerUser is changed.
    if (!obj.GetField("FileType", &fileType) || fileType != 2001 || !obj.GetField("ProductType", &productType) ||
        productType != m_ServerProductId) {
        GUI_REPORT(5, "The specified configuration file is invalid.");
        return;
    }
    if (!m_ServerUser.Deserialize(&m_LocalProduct, &obj))
        return;
    if (!m_pClient->SetUserConfig(&m_ServerUser, 0xFFFFFFFFu))
        return;
    // The restored configuration can hold other commands than the rows on display.
    ReloadCommandList();
    QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, "Message", "Server configuration imported.");
}

void QLX_CobalithGui::SaveStatusReport()
{
    if (!CheckConnected(1) || !LoadServerConfig())
        return;
    std::unique_ptr<QLX_SyncHistory> history(new QLX_SyncHistory());
    // Fetched before the file dialog opens. Everything after the dialog works on local copies, so
    // the report can still be written if the connection drops meanwhile, and no second check is
    // needed.
    if (!m_pClient->GetSyncHistory(history.get()))
        return;
    std::string start = UserDir() + "/" + QLX_GetProductName(m_ServerProductId) + " Status Report.pdf";
    QString chosen =
        QLX_GuiPrompt::Get()->SaveFileName(this, "Save PDF Status Report", QString::fromUtf8(start.c_str()), "(*.pdf)");
    if (chosen.isEmpty())
        return;
    char title[600];
    std::snprintf(title, sizeof(title), "%s Status Report - %s", m_ServerProduct.GetProductName(), m_ServerHostName);
    std::string path = Normalized(chosen);
    // Nothing is shown for a written report; a failed one must not pass as written.
    if (!history->SaveReport(&m_ServerProduct, &m_ServerUser, title, 6, 1, path.c_str()))
        GUI_REPORT(5, "Cannot save the status report - %s", path.c_str());
}

void QLX_CobalithGui::ConnectNetworkDrive()
{
    if (!CheckConnected(1))
        return;
    QLX_ConfigObj *letters = nullptr;
    // A successful call that delivers no list is treated as a failure too, since the dialog would
    // have nothing to offer.
    if (!m_pClient->GetAvailableDiskLetters(&letters) || !letters) {
        GUI_REPORT(5, "Cannot get available disk letters");
        return;
    }
    char drive[256] = {}, share[256] = {}, user[256] = {}, password[256] = {};
    {
        QLX_ConnectNetworkDriveDlg dlg(this);
        // The list belongs to this method and is deleted on the next line, before the dialog runs.
        // The dialog must therefore take what it needs here and not keep the pointer.
        dlg.UpdateAvailableDiskLetters(letters);
        delete letters;
        if (QLX_GuiPrompt::Get()->Exec(&dlg) != QDialog::Accepted)
            return;
        dlg.GetData(drive, share, user, password);
    }
    // The dialog's nested loop may have dropped the connection, and m_pClient is used next.
    if (!CheckConnected(1))
        return;
    std::uint32_t result = 0;
    char errorText[256] = {};
    // An empty user or password is passed as null, not as an empty text. There are three outcomes:
    // 0 returned means the request itself failed, result 1 means connected, and any other result
    // comes with a reason in errorText.
    int sent = m_pClient->ConnectNetworkDrive(drive, share, user[0] ? user : nullptr, password[0] ? password : nullptr,
                                              &result, errorText);
    std::memset(password, 0, sizeof(password));
    if (!sent) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, "Message",
                                      "Unable to connect to the specified network share.\n"
                                      "Verify that the specified network share is properly\n"
                                      "configured and you have permissions to access it.");
    } else if (result == 1) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, "Message", "Network Drive Successfully Connected");
    } else {
        // The server's text is a sentence of its own: its full stop would
        // sit inside the brackets before this one.
        QString reason = QString::fromUtf8(errorText).trimmed();
        // A loop, because the text may end in several full stops: "Access denied.." becomes
        // "Access denied" and is shown as "(Access denied).".
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        QString text = QString("Unable to connect to the specified network share (%1).").arg(reason);
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, "Message", text);
    }
}

void QLX_CobalithGui::AdvancedOptions()
{
    if (!CheckConnected(1) || !LoadServerConfig())
        return;
    // Taken before the dialog, since UpdateConfig writes into m_ServerUser. The two raw settings
    // allow an undo; the effective port serves the comparison, so edits that resolve to the same
    // port raise no question.
    std::uint16_t oldPort = m_ServerUser.GetServerControlPort();
    int oldCustom = m_ServerUser.GetUseCustomControlPort();
    std::uint16_t oldEffective = QLX_GetServerControlPort(&m_ServerProduct, &m_ServerUser);
    {
        QLX_OptionsDlg dlg(this, &m_ServerProduct, &m_ServerUser, &m_Params, 91);
        dlg.FillDialog();
        if (QLX_GuiPrompt::Get()->Exec(&dlg) != QDialog::Accepted)
            return;
        dlg.UpdateConfig();
    }
    bool portChanged = QLX_GetServerControlPort(&m_ServerProduct, &m_ServerUser) != oldEffective;
    if (portChanged) {
        if (QLX_GuiPrompt::Get()->Message(
                this, QLX_GuiPrompt::Information, "Message",
                "In order to apply the changed server control port, you need to restart the server."
                "Press 'Ok' to save the new control port or press 'Cancel' to restore the last value.",
                QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
            // Cancel takes back the two port settings only. The other edits from the dialog stay
            // in m_ServerUser and are still sent to the server below.
            m_ServerUser.SetServerControlPort(oldPort);
            m_ServerUser.SetUseCustomControlPort(oldCustom);
            portChanged = false;
        }
    }
    // The dialog's loop may have seen the connection drop.
    if (!CheckConnected(1))
        return;
    if (!m_pClient->SetUserConfig(&m_ServerUser, 1)) {
        GUI_REPORT(5, "Cannot save server configuration file");
        return;
    }
    // Sent on each save, whether or not the setting was changed, so the web server follows the
    // saved option. The results are not checked.
    if (m_ServerUser.GetEnableWebServer())
        m_pClient->StartWebServer();
    else
        m_pClient->StopWebServer();
    if (!m_LocalProfile.SaveConfig()) {
        GUI_REPORT(5, "Cannot save configuration file");
        return;
    }
    m_LocalProfile.SetConnectUserName(m_ServerUser.GetServerUserName());
    // The server never sends its password back; an unchanged (empty) one
    // keeps the password this client connects with.
    if (m_ServerUser.GetServerPassword()[0])
        m_LocalProfile.SetConnectPassword(m_ServerUser.GetServerPassword());
    // Only a port the operator changed here: a server started on another
    // port (its command line) is still reached where it is reached now.
    if (portChanged)
        m_LocalProfile.SetConnectControlPort(QLX_GetServerControlPort(&m_ServerProduct, &m_ServerUser));
    LoadGuiOptions();
    // Level 3 passes through OnLibraryError like an error does: with the GUI ready it becomes a
    // line in the client log, not a message box.
    GUI_REPORT(3, "Product configuration saved.");
}

void QLX_CobalithGui::ViewMessageConsole()
{
    // Set for as long as the modal console runs. The inner block destroys the dialog before the
    // flag is cleared, so the flag covers its whole life.
    m_ConsoleOpen = 1;
    {
        QLX_DebugLogDlg dlg(this, "Message Console", &m_ClientLog, 5);
        QLX_GuiPrompt::Get()->Exec(&dlg);
    }
    m_ConsoleOpen = 0;
}

void QLX_CobalithGui::OpenAddress(const char *address) { QLX_GuiPrompt::Get()->OpenUrl(QString::fromUtf8(address)); }

// This address and the next two come from the local product configuration, so they open without a
// connection.
void QLX_CobalithGui::OnlineHelp() { OpenAddress(m_LocalProduct.GetOnlineHelpUrl()); }

void QLX_CobalithGui::ReleaseNotes() { OpenAddress(m_LocalProduct.GetReleaseNotesUrl()); }

void QLX_CobalithGui::ProductWebPage() { OpenAddress(m_LocalProduct.GetProductPageUrl()); }

void QLX_CobalithGui::AboutServer()
{
    // The values shown were stored at connect time and no request is sent. They outlive a
    // disconnect, so without this check the dialog would describe a server that is no longer
    // connected.
    if (!CheckConnected(1))
        return;
    QLX_ClientAboutDlg dlg(this, ":/images/cobalith_64px.png", m_ServerProductId, m_ServerProductName, m_ServerVersion);
    QLX_GuiPrompt::Get()->Exec(&dlg);
}

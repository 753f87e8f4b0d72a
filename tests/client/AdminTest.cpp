// Server administration actions against a live server.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "GuiTestFixture.h"
#include "client/dialogs/QLX_ConnectNetworkDriveDlg.h"
#include "client/dialogs/QLX_OptionsDlg.h"
#include "client/dialogs/QLX_OptionsTab.h"
#include "client/dialogs/QLX_ProcessLogDlg.h"
#include "client/widgets/QLX_StatusLabel.h"
#include "client/dialogs/QLX_SyncProcessDlg.h"
#include "client/widgets/QLX_ToolButton.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/log/QLX_ProcessOp.h"
#include <QComboBox>

using namespace guitest;

namespace {

// The server's configuration as a client reads it.
struct ServerView {
    // user is built from the address of product, and members are initialised in declaration order,
    // so product has to stay declared first.
    QLX_OrvConfig product{QLX_PRODUCT_TYPE_COBALITH};
    QLX_SyncConfigUser user{&product};
    // The product configuration is read first because the user configuration read takes it as an
    // argument. A null client or a failed first read ends the chain with false, so check the
    // result before asking HasCommand.
    bool Load(QLX_CobalithInterface *c) { return c && c->GetProductConfig(&product) && c->GetUserConfig(&product, &user); }
    // True needs both a successful lookup and a non-null pointer. It reads the list as it was at
    // the last Load, so a later change on the server shows up only after loading again.
    bool HasCommand(const char *name)
    {
        QLX_SyncCommand *cmd = nullptr;
        return user.GetCommandList()->GetCommand(name, &cmd) && cmd;
    }
};

// A backup as another tool would write it: root object name, file type and
// product type of our choosing, the configuration's own serialisation.
bool WriteBackup(const QString &path, const char *rootName, std::uint32_t productType, const char *commandName)
{
    // Starts from the default user configuration, so the file holds a complete one and the
    // caller's arguments are the only differences.
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    QLX_SyncConfigUser user(&product);
    if (!user.InitDefConfig())
        return false;
    QLX_ConfigObj obj(rootName);
    if (!user.Serialize(&obj))
        return false;
    // With a null name the defaults serialised above are what gets saved.
    if (commandName) {
        std::uint32_t id = 0;
        QLX_SyncCommand *cmd = nullptr;
        // AddCommand hands back an id, not the object, so the new command is fetched by name
        // before its directories can be set.
        if (!user.GetCommandList()->AddCommand(commandName, 2, &id) ||
            !user.GetCommandList()->GetCommand(commandName, &cmd) || !cmd)
            return false;
        cmd->SetSourceDirectory("/tmp/x");
        cmd->SetDestDirectory("/tmp/y");
        // obj still holds the serialisation made before the command was added. It is emptied first
        // so that the second pass does not land on top of the old fields.
        obj.Clear();
        if (!user.Serialize(&obj))
            return false;
    }
    // This must come after the last Serialize, since the Clear above would throw the replaced
    // field away. The old field is deleted before the new one is added, leaving one ProductType;
    // other.tmb gets 77 this way.
    if (productType != QLX_PRODUCT_TYPE_COBALITH) {
        obj.GetFieldList()->DeleteItem("ProductType");
        obj.AddField("ProductType", productType);
    }
    // Only a return of exactly 1 counts as saved. The UTF-8 buffer is a temporary that lives until
    // the call has finished.
    return obj.Save(path.toUtf8().constData(), QLX_GetDck()) == 1;
}

// Sets the options dialog as an operator would, then accepts it.
struct OptionsAnswer {
    // The defaults mean "leave alone": port 0, an empty password and -1 for the two switches. A
    // default-constructed answer therefore just accepts the dialog as it was opened.
    int port = 0;
    QString password;
    // Three states: -1 does not touch the switch, 0 clears it and 1 sets it. tray below works the
    // same way.
    int sts = -1;
    int tray = -1;
    // Being callable with a dialog, an answer can be assigned to the prompt's OnExec directly or
    // called from a lambda that does more first. Any dialog other than the options dialog is
    // answered with Rejected.
    int operator()(QDialog *d) const
    {
        auto *dlg = qobject_cast<QLX_OptionsDlg *>(d);
        if (!dlg)
            return int(QDialog::Rejected);
        if (port)
            dlg->ControlPortEdit()->setValue(port);
        // Both edits get the same text, so the password and its confirmation agree.
        if (!password.isEmpty()) {
            dlg->PasswordEdit()->setText(password);
            dlg->ConfirmPasswordEdit()->setText(password);
        }
        if (sts >= 0)
            dlg->AdvancedTab()->SetChecked(QLX_OPTION_STS_TRANSFERS, sts != 0);
        if (tray >= 0)
            dlg->AdvancedTab()->SetChecked("Minimize To System Tray", tray != 0);
        // The result is read back from the dialog instead of assuming Accepted, so the caller sees
        // whatever accept() really left there.
        dlg->accept();
        return dlg->result();
    }
};

} // namespace

// Qt Test runs initTestCase first, then the slots in declaration order, then cleanupTestCase. They
// share one server, one directory and one client environment, so a slot that changes the
// configuration or the login has to put back what later slots rely on: Keep is restored by the
// last import, and the shipped password by the options test.
class AdminTest : public QObject {
    Q_OBJECT

    GuiServer m_Srv;
    // Holds the backups, reports and sync trees of the tests and is removed with the object. It
    // also serves as HOME, see initTestCase.
    QTemporaryDir m_Files;
    // Created only in initTestCase, because the profile it writes needs the port of the running
    // server.
    std::unique_ptr<GuiClientEnv> m_Env;

    // Gives the client up to ten seconds to connect. It does not fail by itself: the result may be
    // null or have no client, so callers check both.
    std::unique_ptr<QLX_CobalithGui> Window(RecordingPrompt &prompt)
    {
        auto win = MakeWindow();
        if (win)
            WaitFor([&] { return win->GetClient() != nullptr; }, 10000);
        return win;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_Srv.Start());
        auto c = Control(m_Srv.Port());
        QVERIFY(c);
        // Keep is the marker command: BackupAndRestore looks for it to tell whether an import was
        // refused or took effect.
        QVERIFY(AddCommand(c.get(), "Keep", 2, "/tmp/a", "/tmp/b"));
        m_Env = std::make_unique<GuiClientEnv>();
        QVERIFY(m_Env->WriteProfile(m_Srv.Port()));
        // The start paths that the tests expect in the file dialogs, such as the one ending in
        // Cobalith Config.tmb, begin with this directory.
        qputenv("HOME", m_Files.path().toUtf8());
    }
    void cleanupTestCase() { m_Srv.Stop(); }

    void BackupAndRestore()
    {
        RecordingPrompt prompt;
        // Locals are destroyed in reverse order, so the window goes first, then this scope, then
        // the prompt. Keep the three declarations in this order, or the window could outlive the
        // prompt it uses.
        ScopedPrompt use(&prompt);
        auto win = Window(prompt);
        QVERIFY(win && win->GetClient());
        QString backup = m_Files.path() + "/saved.tmb";

        prompt.Files = {backup};
        win->BackupConfiguration();
        QCOMPARE(prompt.FileCaptions, QStringList{"Backup Server Configuration"});
        QCOMPARE(prompt.FileStarts, QStringList{m_Files.path() + "/Cobalith Config.tmb"});
        QCOMPARE(prompt.Texts(), QStringList{"Product configuration exported."});
        QFile f(backup);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        // Mode 0600. On Unix, Qt reports the owner bits and also the rights of the current user,
        // so a file owned by the test's user shows both pairs of flags.
        QCOMPARE(QFileInfo(backup).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // Neither the login password nor a command name may be readable as plain text in the saved
        // file.
        QVERIFY(!bytes.contains(QLX_DEFAULT_LOGIN_PASSWORD));
        QVERIFY(!bytes.contains("Keep"));

        // The operator answers Cancel to the warning: no file is even asked for.
        prompt.Messages.clear();
        prompt.FileCaptions.clear();
        // The scripted answer for the warning box that RestoreConfiguration shows before anything
        // else.
        prompt.Buttons = {QMessageBox::Cancel};
        win->RestoreConfiguration();
        QCOMPARE(prompt.Texts(), QStringList{"The current server configuration will be lost.\n"
                                             "Are you sure you want to continue?"});
        QVERIFY(prompt.FileCaptions.isEmpty());

        struct Case {
            const char *file;
            const char *root;
            std::uint32_t product;
            const char *command;
            const char *logged;  // client log text, or null
            const char *message; // box after the warning, or null
            const char *present; // command the server then has
        };
        // The order of the rows matters. The first two are refused, so Keep must still be there;
        // web.tmb replaces it with FromWeb; saved.tmb, the backup written above, then brings Keep
        // back.
        const Case cases[] = {
            {"other.tmb", "ServerConfig", 77, "Foreign", "The specified configuration file is invalid.", nullptr, "Keep"},
            {"garbage.tmb", nullptr, 0, nullptr, "Error loading server configuration file - ", nullptr, "Keep"},
            {"web.tmb", "UserConfig", QLX_PRODUCT_TYPE_COBALITH, "FromWeb", nullptr, "Server configuration imported.",
             "FromWeb"},
            {"saved.tmb", nullptr, 0, nullptr, nullptr, "Server configuration imported.", "Keep"},
        };
        for (const Case &c : cases) {
            QString path = m_Files.path() + "/" + c.file;
            // A row with a root name gets its file from WriteBackup. garbage.tmb is created empty
            // and stretched to 64 bytes. saved.tmb matches neither branch, so the existing backup
            // is used untouched.
            if (c.root)
                QVERIFY(WriteBackup(path, c.root, c.product, c.command));
            else if (QString(c.file) == "garbage.tmb")
                QVERIFY(QFile(path).open(QIODevice::WriteOnly) && QFile(path).resize(64));
            // Cleared in every round so that the comparison below sees this round's boxes alone.
            prompt.Messages.clear();
            prompt.Files = {path};
            // The client log keeps growing, so its length is noted and only the entries after it
            // are searched; otherwise a message from an earlier row could satisfy this one.
            int before = ClientLogTexts(win.get()).size();
            win->RestoreConfiguration();
            QStringList fresh = ClientLogTexts(win.get()).mid(before);
            if (c.logged)
                QVERIFY2(!fresh.filter(c.logged).isEmpty(), c.file);
            // A refused file adds no second box: the operator gets the warning, and the reason
            // goes to the client log.
            QStringList expected{"The current server configuration will be lost.\nAre you sure you want to continue?"};
            if (c.message)
                expected.append(c.message);
            QCOMPARE(prompt.Texts(), expected);
            ServerView view;
            // A fresh connection asks the server itself, independent of what the window shows. The
            // temporary client lives until the end of the full expression, long enough for Load.
            QVERIFY(view.Load(Control(m_Srv.Port()).get()));
            QVERIFY2(view.HasCommand(c.present), c.file);
            // The window's list may lag behind the import, so its column is polled for up to three
            // seconds.
            if (c.message)
                QTRY_VERIFY_WITH_TIMEOUT(CommandColumn(win.get(), 1).contains(c.present), 3000);
        }
        // The saved backup brought back exactly what it held.
        ServerView view;
        QVERIFY(view.Load(Control(m_Srv.Port()).get()));
        // Shows that an import replaces the command list: had it merged, FromWeb from the previous
        // row would still be present.
        QVERIFY(!view.HasCommand("FromWeb"));
    }

    void StatusReportRenders()
    {
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = Window(prompt);
        QVERIFY(win && win->GetClient());
        QString pdf = m_Files.path() + "/report.pdf";
        prompt.Files = {pdf};
        win->SaveStatusReport();
        QCOMPARE(prompt.FileCaptions, QStringList{"Save PDF Status Report"});
        QCOMPARE(prompt.FileStarts, QStringList{m_Files.path() + "/Cobalith Status Report.pdf"});
        QVERIFY(QFileInfo(pdf).size() > 0);
        QString png = m_Files.path() + "/report";
        // Draws page 1 at 50 dpi to prove that the file is a readable PDF, not just non-empty.
        // pdftoppm has to be installed: if it cannot be started, execute returns a negative value
        // and the check fails.
        QCOMPARE(QProcess::execute("pdftoppm", {"-png", "-r", "50", "-f", "1", "-l", "1", pdf, png}), 0);
        // pdftoppm pads the page number to the width of the page count: a report of up to 9 pages
        // gives report-1.png, one of 10 to 99 pages gives report-01.png.
        QVERIFY(QFileInfo(png + "-1.png").size() > 0 || QFileInfo(png + "-01.png").size() > 0);
        QCOMPARE(ClientLogTexts(win.get()).filter("Cannot save the status report").size(), 0);

        // A report that cannot be written is told, not passed over in silence.
        const QString missing = m_Files.path() + "/no such dir/report.pdf";
        // The parent directory does not exist, so the file cannot be created.
        prompt.Files = {missing};
        win->SaveStatusReport();
        QVERIFY(!QFileInfo::exists(missing));
        QCOMPARE(ClientLogTexts(win.get()).filter("Cannot save the status report - " + missing).size(), 1);
    }

    void NetworkDriveAnswer()
    {
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = Window(prompt);
        QVERIFY(win && win->GetClient());
        // Starts at -1 so that the later comparison with 0 also fails when the dialog never
        // opened. hidden starts as false for the same reason.
        int letters = -1;
        bool hidden = false;
        prompt.OnExec = [&](QDialog *d) {
            auto *dlg = qobject_cast<QLX_ConnectNetworkDriveDlg *>(d);
            if (!dlg)
                return int(QDialog::Rejected);
            letters = dlg->DriveBox()->count();
            dlg->ShareEdit()->setText("//files/share");
            dlg->UserEdit()->setText("op");
            dlg->PasswordEdit()->setText("secret");
            // Read while the dialog is still open, for checking after the action has returned.
            hidden = dlg->PasswordEdit()->echoMode() == QLineEdit::Password;
            dlg->accept();
            return dlg->result();
        };
        win->ConnectNetworkDrive();
        QCOMPARE(letters, 0);
        QVERIFY(hidden);
        QCOMPARE(prompt.Texts(), QStringList{"Unable to connect to the specified network share "
                                             "(Network drives are not supported on this platform)."});
        // The prompt recorded only the text of the answer, so a real message box is built from it
        // for the screenshot.
        QMessageBox shown(QMessageBox::Information, "Message", prompt.Texts().first(), QMessageBox::Ok, win.get());
        shown.setTextFormat(Qt::PlainText);
        shown.show();
        // Runs the event loop for a moment so that the box is painted before it is captured.
        QTest::qWait(100);
        SaveScreenshot(&shown, "network_drive_answer");
    }

    // Cancel at the port prompt keeps the old port and saves the rest; a new
    // login password is what the next reconnection uses.
    void OptionsPortCancelAndPassword()
    {
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = Window(prompt);
        QVERIFY(win && win->GetClient());
        // The tray setting must be off at the start, or finding it on after the dialog would prove
        // nothing.
        QVERIFY(!win->GetMinimizeToTray());
        ServerView first;
        QVERIFY(first.Load(Control(m_Srv.Port()).get()));
        // Kept from before the change: after Cancel the server must still report this value.
        const int configured = QLX_GetServerControlPort(&first.product, &first.user);

        prompt.OnExec = [&](QDialog *d) {
            if (auto *dlg = qobject_cast<QLX_OptionsDlg *>(d)) {
                dlg->show();
                // Both pages are captured before the answer is filled in, so the pictures show the
                // values the dialog opened with.
                dlg->Tabs()->setCurrentIndex(1);
                QTest::qWait(50);
                SaveScreenshot(dlg, "options_dialog");
                dlg->Tabs()->setCurrentIndex(0);
                QTest::qWait(50);
                SaveScreenshot(dlg, "options_dialog_server");
            }
            OptionsAnswer a;
            // Any value other than the configured one raises the restart question; one higher is
            // enough.
            a.port = configured + 1;
            a.tray = 1;
            return a(d);
        };
        prompt.Buttons = {QMessageBox::Cancel};
        win->AdvancedOptions();
        QCOMPARE(prompt.Texts(), QStringList{"In order to apply the changed server control port, you need to restart "
                                             "the server.Press 'Ok' to save the new control port or press 'Cancel' to "
                                             "restore the last value."});
        ServerView view;
        QVERIFY(view.Load(Control(m_Srv.Port()).get()));
        QCOMPARE(int(QLX_GetServerControlPort(&view.product, &view.user)), configured);
        // The client keeps connecting where it connects now.
        QCOMPARE(int(win->GetLocalProfile()->GetConnectControlPort()), m_Srv.Port());
        QCOMPARE(view.user.GetAdvancedOption("Minimize To System Tray"), 1);
        QCOMPARE(win->GetMinimizeToTray(), 1u);
        QVERIFY(ClientLogTexts(win.get()).contains("Product configuration saved."));

        prompt.Messages.clear();
        // port stays 0, so the control port is not edited and no restart question may appear,
        // which the empty message list confirms. tray is set back to off here.
        OptionsAnswer pw;
        pw.password = "n3w-secret";
        pw.tray = 0;
        prompt.OnExec = pw;
        win->AdvancedOptions();
        QVERIFY(prompt.Messages.isEmpty());
        QCOMPARE(QString(win->GetLocalProfile()->GetConnectPassword()), QString("n3w-secret"));
        QVERIFY(Control(m_Srv.Port(), "admin", "n3w-secret"));
        // Control without a login uses its defaults, which must no longer be accepted once the
        // password has changed.
        QVERIFY(!Control(m_Srv.Port()));

        // The server goes and comes back; the client logs in with the new password.
        int before = ClientLogTexts(win.get()).size();
        m_Srv.Stop();
        // Wait for the loss first. Without this step the next wait could be satisfied by the old
        // connection, and no new login would have been tested.
        QTRY_VERIFY_WITH_TIMEOUT(!win->GetClient(), 5000);
        QVERIFY(m_Srv.Start());
        QTRY_VERIFY_WITH_TIMEOUT(win->GetClient() != nullptr, 10000);
        QVERIFY(ClientLogTexts(win.get()).mid(before).filter("Cannot login").isEmpty());

        // Back to the shipped login for the other tests.
        prompt.OnExec = [](QDialog *d) {
            OptionsAnswer a;
            a.password = QLX_DEFAULT_LOGIN_PASSWORD;
            return a(d);
        };
        // From here on the default login must work again, because the following slots call Control
        // with the port alone.
        win->AdvancedOptions();
        QVERIFY(Control(m_Srv.Port()));
    }

    // The dialog's switch decides whether a second server's server-to-server
    // command may run against this one.
    // Ok in the options dialog sends the whole configuration: runs of the
    // commands it leaves as they were go on; a command the list changes is
    // the only one stopped.
    void OptionsOkKeepsRunsGoing()
    {
        auto c = Control(m_Srv.Port());
        QVERIFY(c);
        const QString base = m_Files.path() + "/live";
        for (const char *name : {"LiveA", "LiveB"}) {
            MakeFiles(base + "/" + name + "-src", 3, 100);
            QVERIFY(AddCommand(c.get(), name, 1, base + "/" + name + "-src", base + "/" + name + "-dst"));
            QVERIFY(c->StartCommand(name, 0));
            // Both commands must have reached status 11 before the dialog is used, since the
            // checks afterwards look for that same value.
            QTRY_COMPARE_WITH_TIMEOUT(CommandStatus(c.get(), name), 11u, 10000);
        }
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = Window(prompt);
        QVERIFY(win && win->GetClient());
        // Every field has its "leave alone" default, so this is a plain Ok with nothing edited.
        prompt.OnExec = OptionsAnswer{};
        win->AdvancedOptions();
        // Guards against a false pass: if the dialog had not opened, the runs would be undisturbed
        // anyway.
        QCOMPARE(prompt.Dialogs.count("QLX_OptionsDlg"), 1);
        QVERIFY(ClientLogTexts(win.get()).contains("Product configuration saved."));
        // Leaves time for a stop caused by the save to show in the status before it is compared.
        QTest::qWait(500);
        QCOMPARE(CommandStatus(c.get(), "LiveA"), 11u);
        QCOMPARE(CommandStatus(c.get(), "LiveB"), 11u);

        // The whole list sent back with one command changed.
        QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
        QLX_SyncConfigUser user(&product);
        // The list is read from the server, altered in one place and sent back whole, so LiveA
        // goes back exactly as it was received.
        QVERIFY(c->GetUserConfig(&product, &user));
        QLX_SyncCommand *b = nullptr;
        QVERIFY(user.GetCommandList()->GetCommand("LiveB", &b) && b);
        b->SetDestDirectory((base + "/LiveB-elsewhere").toUtf8().constData());
        QVERIFY(c->SetUserConfig(&user, 1));
        QCOMPARE(CommandStatus(c.get(), "LiveA"), 11u);
        // Asks only that LiveB has left both 11 and 12, whatever status it ended with.
        QVERIFY(CommandStatus(c.get(), "LiveB") != 11u && CommandStatus(c.get(), "LiveB") != 12u);
        for (const char *name : {"LiveA", "LiveB"}) {
            // Both commands are removed from the shared server so that later slots do not meet
            // them. The result of StopCommand is not checked, as LiveB has already been stopped;
            // the deletion has to succeed.
            c->StopCommand(name);
            QVERIFY(c->DeleteCommand(name));
        }
    }

    void ServerToServerSwitch()
    {
        // The command lives on this second server and names the shared server as its remote host,
        // so the switch under test is the one on the receiving side.
        GuiServer far;
        QVERIFY(far.Start());
        QString src = m_Files.path() + "/sts-src", dst = m_Files.path() + "/sts-dst";
        MakeFiles(src, 5, 1000);
        auto b = Control(far.Port());
        QVERIFY(b);
        QByteArray host = QString("127.0.0.1:%1").arg(m_Srv.Port()).toUtf8();
        QVERIFY(AddCommand(b.get(), "ToNear", 3, src, dst, host.constData()));

        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = Window(prompt);
        QVERIFY(win && win->GetClient());
        // Starts ToNear and waits up to 30 seconds for its status to leave 11 and 14, then returns
        // the last status read. After a timeout that is still 11 or 14. A refused start returns
        // 0xFFFFFFFE, which differs from the 1 and 0 expected below, so each of these cases fails
        // the comparison.
        auto runFar = [&]() {
            std::uint32_t st = CommandStatus(b.get(), "ToNear");
            if (!b->StartCommand("ToNear", 0))
                return 0xFFFFFFFEu;
            WaitFor([&] {
                st = CommandStatus(b.get(), "ToNear");
                return st != 11 && st != 14;
            }, 30000);
            return st;
        };
        OptionsAnswer on;
        on.sts = 1;
        prompt.OnExec = on;
        win->AdvancedOptions();
        QCOMPARE(runFar(), 1u);
        QCOMPARE(QDir(dst).entryList(QDir::Files).size(), 5);

        OptionsAnswer off;
        off.sts = 0;
        prompt.OnExec = off;
        win->AdvancedOptions();
        // New files give the second run something to transfer; that they do not arrive at the
        // destination is checked further down.
        MakeFiles(src + "/more", 2, 10);
        QCOMPARE(runFar(), 0u);
        QLX_ProcessLog log(100);
        QVERIFY(b->GetCommandErrors("ToNear", &log));
        QStringList texts;
        // Description and name are joined into one string per entry, so the filter finds the text
        // in either of them.
        for (auto *it = log.GetOperationList()->GetHead(); it; it = it->GetNext())
            texts.append(QString::fromUtf8(it->GetItem()->GetDescription()) + " " + it->GetItem()->GetName());
        QVERIFY2(!texts.filter("Server-to-server file transfers are disabled.").isEmpty(), qPrintable(texts.join("|")));
        QVERIFY(!QDir(dst + "/more").exists());

        // The far server's process view of the failed run, and its errors.
        QStringList rows;
        // Handles the error list that the process dialog opens. Column 2 is copied out here, while
        // that dialog still exists.
        prompt.OnExec = [&](QDialog *d) {
            if (auto *errors = qobject_cast<QLX_ProcessLogDlg *>(d))
                for (int r = 0; r < errors->List()->topLevelItemCount(); r++)
                    rows.append(errors->List()->topLevelItem(r)->text(2));
            return int(QDialog::Accepted);
        };
        {
            // The configurations come from the window, but the client is the far server's, because
            // that is where ToNear ran. The inner scope destroys the dialog before the far server
            // is stopped.
            QLX_SyncProcessDlg dlg(nullptr, win->GetServerProductConfig(), win->GetServerUserConfig(),
                                   win->GetParams(), b.get(), "ToNear");
            QCOMPARE(dlg.StartPolling(), 1);
            QCOMPARE(dlg.StatusLabel()->GetStatusString(), QString("File Synchronization Failed"));
            QCOMPARE(dlg.StatusLabel()->GetLevel(), 5u);
            QVERIFY(dlg.ErrorsButton()->isEnabled());
            // click() runs its handler before returning, so rows is already filled when the dialog
            // is closed.
            dlg.ErrorsButton()->click();
            dlg.CloseButton()->click();
        }
        QVERIFY2(!rows.filter("Server-to-server file transfers are disabled.").isEmpty(), qPrintable(rows.join("|")));
        far.Stop();
    }

    // Help and product addresses open through the desktop handler, http and
    // https only.
    void AddressesAndAbout()
    {
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = Window(prompt);
        QVERIFY(win);
        win->GetLocalProductConfig()->SetOnlineHelpUrl("https://example.com/help");
        win->GetLocalProductConfig()->SetReleaseNotesUrl("file:///etc/passwd");
        win->GetLocalProductConfig()->SetProductPageUrl("http://example.com/");
        win->OnlineHelp();
        win->ReleaseNotes();
        win->ProductWebPage();
        // Three addresses were requested and two recorded: the file one never reached the prompt.
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(prompt.Urls, (QStringList{"https://example.com/help", "http://example.com/"}));
        // The real prompt is asked only for addresses it must refuse; an accepted one would start
        // the desktop's handler during the test.
        QLX_GuiPrompt real;
        QVERIFY(!real.OpenUrl("file:///etc/passwd"));
        QVERIFY(!real.OpenUrl("javascript:alert(1)"));
        win->AboutServer();
        QCOMPARE(prompt.Dialogs, QStringList{"QLX_ClientAboutDlg"});
        // Not connected: every server action says so and sends nothing.
        win->Disconnect();
        prompt.Messages.clear();
        win->BackupConfiguration();
        win->AboutServer();
        // Two equal texts, one for each of the two actions tried without a connection.
        QCOMPARE(prompt.Texts(), (QStringList(2, "Cobalith Client is not connected.\n"
                                                 "Press the 'Connect' button to connect to a server.")));
    }
};

// The moc file included after this line supplies the meta-object code, which is needed there
// because the Q_OBJECT class is defined in a source file and not in a header.
GUI_TEST(AdminTest);
#include "AdminTest.moc"

// Command management against a live server: add (with its refusals and
// roll-back), a server-to-server command to a second server, rename and
// delete of running commands, export and import, history, long paths.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include "CmdTestPrompt.h"
#include "GuiTestFixture.h"
#include "client/QLX_SyncCmdView.h"
#include "client/dialogs/QLX_EntryDlg.h"
#include "client/dialogs/QLX_SyncCommandDlg.h"
#include "client/dialogs/QLX_SyncCommandTabA.h"
#include "client/dialogs/QLX_SyncCommandTabG.h"
#include "client/dialogs/QLX_SyncHistoryDlg.h"
#include "client/dialogs/QLX_SyncTriggerDlg.h"
#include "client/dialogs/QLX_SyncTriggerViewWeekly.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_OrvConfigUser.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/history/QLX_SyncHistoryCmd.h"
#include "common/model/QLX_SyncCommand.h"

using namespace guitest;

namespace {

using Step = ScriptedPrompt::Step;

// The name is captured by value because the step runs later, when the dialog opens.
Step Name(const QString &name)
{
    return [name](QDialog *d) {
        auto *e = qobject_cast<QLX_EntryDlg *>(d);
        // Inside a step QVERIFY marks the test as failed but returns from the lambda only; the
        // test function itself goes on.
        QVERIFY(e);
        e->GetEdit(0)->setText(name);
        e->accept();
    };
}

// The editor step: fill runs on the open editor, which is then saved with
// its own Save slot (validation included).
Step Editor(std::function<void(QLX_SyncCommandDlg *)> fill)
{
    return [fill](QDialog *d) {
        auto *e = qobject_cast<QLX_SyncCommandDlg *>(d);
        QVERIFY(e);
        fill(e);
        e->Accept();
    };
}

// The caption must be that of an existing tab and T its class. A mismatch gives null, and the
// steps below use the result without testing it.
template <class T> T *Tab(QLX_SyncCommandDlg *dlg, const char *caption)
{
    QLX_SyncCommandTab *tab = nullptr;
    dlg->GetTabList()->GetItem(caption, &tab);
    return dynamic_cast<T *>(tab);
}

// The command is built on a pointer to the user settings, and these on a pointer to the product,
// so the members must stay in this order. Fetch hands the whole out by unique_ptr, which keeps the
// addresses fixed.
struct Fetched {
    QLX_OrvConfig product{QLX_PRODUCT_TYPE_COBALITH};
    QLX_SyncConfigUser user{&product};
    QLX_SyncCommand command{&user};
};

// The command as the server keeps it; null when it has none of that name.
std::unique_ptr<Fetched> Fetch(QLX_CobalithInterface *c, const char *name)
{
    auto f = std::make_unique<Fetched>();
    if (!c->GetCommand(name, &f->command))
        return nullptr;
    return f;
}

// False also covers a failed request, so a check that a command is gone is worth more next to one
// that another command is still found on the same connection.
bool Exists(QLX_CobalithInterface *c, const char *name)
{
    std::uint32_t exists = 0;
    return c->IsCommandExists(name, &exists) && exists == 1;
}

// The profile is written before the window is made, because the window takes its server address
// and login from it.
std::unique_ptr<QLX_CobalithGui> ConnectedWindow(GuiServer &srv, GuiClientEnv &env, int rows)
{
    if (!env.WriteProfile(srv.Port()))
        return nullptr;
    auto win = MakeWindow();
    if (!win)
        return nullptr;
    // The result of the wait is dropped and the window is returned even after a timeout. This is
    // why callers test GetClient() themselves.
    WaitFor([&] { return win->GetClient() && win->GetCommandView()->topLevelItemCount() == rows; }, 15000);
    return win;
}

// Waits until a periodic or server-to-server run has ended by itself.
bool RunToEnd(QLX_CobalithInterface *c, const char *name)
{
    // The wait processes events, so the window under test goes on polling during the run.
    if (!c->StartCommand(name, 0))
        return false;
    // A failed status request yields 0xFFFFFFFF, which also ends the wait as "not active"; the
    // second comparison then turns it into false.
    return WaitFor([&] { return CommandStatus(c, name) != QLX_STATE_ACTIVE; }, 60000) &&
           CommandStatus(c, name) == QLX_STATE_COMPLETED;
}

// Relative path -> content of every file under root.
QMap<QString, QByteArray> Tree(const QString &root)
{
    // Keys are relative to root, so two trees in different places compare equal when names and
    // contents agree: root/a/b/file0000.dat is stored as a/b/file0000.dat. Hidden files are
    // included, empty directories leave no entry.
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        out.insert(QDir(root).relativeFilePath(path), f.readAll());
    }
    return out;
}

bool EnableServerTransfers(int port)
{
    auto c = Control(port);
    if (!c)
        return false;
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    QLX_SyncConfigUser user(&product);
    // The current settings are read before the one option is changed and the whole is written
    // back, so the other settings keep their values. The chain stops at the first failure, and
    // nothing is stored then.
    return c->GetProductConfig(&product) && c->GetUserConfig(&product, &user) &&
           user.SetAdvancedOption(QLX_OPTION_STS_TRANSFERS, 1) && c->SetUserConfig(&user, 1);
}

} // namespace

// Each test builds its own server, environment, prompt and window, so none depends on what another
// left behind. The window is declared after the other three and is therefore destroyed while they
// still exist. Tests act through the window's own slots, then mostly check the result over a
// separate control connection, which shows what the server really holds.
class QLX_CobalithGuiCmdTest : public QObject {
    Q_OBJECT

private slots:
    void AddPeriodicCommandWithWeeklyTrigger()
    {
        GuiServer srv;
        QVERIFY(srv.Start());
        GuiClientEnv env;
        ScriptedPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = ConnectedWindow(srv, env, 0);
        QVERIFY(win && win->GetClient());
        QTemporaryDir src, dst;

        auto weekly = [](QDialog *d) {
            auto *t = qobject_cast<QLX_SyncTriggerDlg *>(d);
            // The type must be chosen before GetView is called: the cast below yields null for the
            // view of another trigger type.
            t->GetTypeCombo()->setCurrentIndex(2);
            auto *view = qobject_cast<QLX_SyncTriggerViewWeekly *>(t->GetView());
            for (int row : {6, 1, 3}) // Saturday, Monday, Wednesday
                view->GetDayList()->topLevelItem(row)->setCheckState(0, Qt::Checked);
            view->GetTimeEdit()->setTime(QTime(14, 5));
            t->Accept();
        };
        prompt.Script = {Name("Weekly Photos"), [&](QDialog *d) {
                             auto *e = qobject_cast<QLX_SyncCommandDlg *>(d);
                             e->Accept(); // empty source: refused, stays open
                             // result() is still 0, the value of QDialog::Rejected, since the
                             // refused save did not close the dialog.
                             QVERIFY(!e->result());
                             auto *g = Tab<QLX_SyncCommandTabG>(e, "General");
                             g->GetSourceEdit()->setText(src.path());
                             g->GetDestEdit()->setText(dst.path());
                             g->AddTrigger();
                             g->AddTrigger(); // the same schedule again
                             e->Accept();
                         }};
        // Steps are used in the order the dialogs open: name, editor, then one trigger dialog for
        // each AddTrigger call made from inside the editor step. The two weekly steps therefore go
        // in at positions 2 and 3.
        prompt.Script.insert(2, weekly);
        prompt.Script.insert(3, weekly);
        win->AddSyncCommandFSD();
        // The first text comes from saving without a source, the second from the repeated trigger.
        // They are compared in full, so new wording in the client has to be carried over here.
        QCOMPARE(prompt.Texts(), (QStringList{"Please, specify a source directory.",
                                               "An identical periodic job trigger already exists."}));
        QCOMPARE(CommandColumn(win.get(), 1), QStringList{"Weekly Photos"});

        auto c = Control(srv.Port());
        auto f = Fetch(c.get(), "Weekly Photos");
        QVERIFY(f);
        QCOMPARE(f->command.GetType(), std::uint32_t(QLX_COMMAND_FSD));
        QCOMPARE(QString::fromUtf8(f->command.GetSourceDirectory()), src.path());
        QLX_SyncTriggerList *triggers = f->command.GetSyncTriggers();
        // Two identical triggers were entered; just one may reach the server.
        QCOMPARE(triggers->Count(), 1u);
        QLX_SyncTrigger *t = triggers->GetHead()->GetItem();
        char time[16];
        t->BuildTimeString(time, sizeof time);
        QCOMPARE(t->GetType(), std::uint32_t(QLX_TRIGGER_WEEKLY));
        // Days are stored as row number plus one, in ascending order and not in the order they
        // were ticked: rows 6, 1 and 3 become 7, 2 and 4, kept as "2,4,7".
        QCOMPARE(QString::fromUtf8(t->GetWeekDays()), QStringLiteral("2,4,7"));
        QCOMPARE(QString::fromUtf8(time), QStringLiteral("14:05"));
        QVERIFY(t->IsEnabled());

        // The same name again is refused before the server is asked; a
        // cancelled editor takes the new command away again.
        prompt.Messages.clear();
        prompt.Script = {Name("Weekly Photos")};
        win->AddSyncCommandRTD();
        QCOMPARE(prompt.Texts(), QStringList{"The specified command name in aready in use."});
        prompt.Script = {Name("Dropped"), ScriptedPrompt::Reject()};
        win->AddSyncCommandRTF();
        // Dialogs has been growing since the start of the test, so only its last two entries
        // belong to this add.
        QCOMPARE(prompt.Dialogs.mid(prompt.Dialogs.size() - 2),
                 (QStringList{"QLX_EntryDlg", "QLX_SyncCommandDlg"}));
        QVERIFY(!Exists(c.get(), "Dropped"));
        // Also shows that the connection still answers, so the line above did not pass on a failed
        // request.
        QVERIFY(Exists(c.get(), "Weekly Photos"));
    }

    // A cancelled editor whose roll-back cannot reach the server: the half-made
    // command that stays is reported; one another client already deleted is not.
    void CancelledAddThatCannotBeRolledBack_data()
    {
        // The column names must match the QFETCH names in the test below.
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("server down") << true << QStringList{"Cannot delete command - Half"};
        QTest::newRow("deleted by another client") << false << QStringList{};
    }
    void CancelledAddThatCannotBeRolledBack()
    {
        QFETCH(bool, serverDown);
        QFETCH(QStringList, reports);
        GuiServer srv;
        QVERIFY(srv.Start());
        GuiClientEnv env;
        ScriptedPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = ConnectedWindow(srv, env, 0);
        QVERIFY(win && win->GetClient());
        // By the time the editor opens, the server already holds "Half"; cancelling means deleting
        // it again. The second step breaks that roll-back, either by killing the server or by
        // deleting the command first. The third step serves the message console and stays unused
        // when nothing is reported.
        prompt.Script = {Name("Half"), [&](QDialog *d) {
                             if (serverDown)
                                 srv.Kill();
                             else
                                 Control(srv.Port())->DeleteCommand("Half");
                             d->reject();
                         },
                         [&](QDialog *d) {
                             d->show();
                             QTest::qWait(200);
                             SaveScreenshot(d, "add_rollback_failed");
                             d->reject();
                         }};
        win->AddSyncCommandRTF();
        QCOMPARE(prompt.Dialogs.mid(0, 2), (QStringList{"QLX_EntryDlg", "QLX_SyncCommandDlg"}));
        // The whole filtered list is compared, so the second row also demands that the log says
        // nothing about "Half".
        QCOMPARE(ClientLogTexts(win.get()).filter("Half"), reports);
        // The report opens the message console by itself.
        QTRY_COMPARE_WITH_TIMEOUT(prompt.Dialogs.count("QLX_DebugLogDlg"), int(serverDown), 3000);
        // The restart uses the same home and port, so the server comes back with the commands it
        // had stored before it was killed.
        if (serverDown)
            QVERIFY(srv.Start());
        auto c = Control(srv.Port());
        QVERIFY2(c, qPrintable(srv.Output()));
        // With the server down the half-made command must have survived on it; in the other row it
        // must be gone.
        QCOMPARE(Exists(c.get(), "Half"), serverDown);
    }

    void ServerToServerCommandToASecondServer()
    {
        // Each server has its own home and ports, so both run side by side on one machine and the
        // test can read the copied tree directly.
        GuiServer srv, far;
        QVERIFY(srv.Start());
        QVERIFY(far.Start());
        // Set on the receiving server; the sending one keeps its settings.
        QVERIFY(EnableServerTransfers(far.Port()));
        GuiClientEnv env;
        ScriptedPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = ConnectedWindow(srv, env, 0);
        QVERIFY(win && win->GetClient());
        QTemporaryDir src, dst;
        MakeFiles(src.path() + "/a", 5, 3000);
        MakeFiles(src.path() + "/a/b", 3, 70000);
        // The second server listens on a port picked at run time, so the host field has to carry
        // it as host:port.
        const QString host = QStringLiteral("127.0.0.1:%1").arg(far.Port());
        prompt.Script = {Name("Mirror"), Editor([&](QLX_SyncCommandDlg *e) {
                             auto *g = Tab<QLX_SyncCommandTabG>(e, "General");
                             g->GetSourceEdit()->setText(src.path());
                             // The "copy" directory does not exist yet; the transfer has to create
                             // it.
                             g->GetDestEdit()->setText(dst.path() + "/copy");
                             g->GetHostEdit()->setText(host);
                         })};
        win->AddSyncCommandSTS();
        QVERIFY2(prompt.Messages.isEmpty(), qPrintable(prompt.Texts().join('|')));
        auto c = Control(srv.Port());
        auto f = Fetch(c.get(), "Mirror");
        QVERIFY(f);
        QCOMPARE(QString::fromUtf8(f->command.GetDestHostName()), host);
        QVERIFY2(RunToEnd(c.get(), "Mirror"), qPrintable(ClientLogTexts(win.get()).join('|')));
        const auto copied = Tree(dst.path() + "/copy");
        // Five files in a and three in a/b make 8. The count is checked first because it gives a
        // clearer failure than the comparison of whole trees.
        QCOMPARE(copied.size(), 8);
        QVERIFY(copied == Tree(src.path()));
    }

    void RunningCommandsAreNeitherRenamedNorDeleted()
    {
        GuiServer srv;
        QVERIFY(srv.Start());
        QTemporaryDir tmp;
        auto c = Control(srv.Port());
        for (const char *n : {"A", "B", "C"})
            QVERIFY(AddCommand(c.get(), n, QLX_COMMAND_RTD, tmp.path() + "/src" + n, tmp.path() + "/dst" + n));
        // The source directories are made after the commands are stored but before any is started;
        // storing does not need them, a run does.
        for (const char *n : {"A", "B", "C"})
            QDir().mkpath(tmp.path() + "/src" + n);
        GuiClientEnv env;
        ScriptedPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = ConnectedWindow(srv, env, 3);
        QVERIFY(win && win->GetClient());
        QVERIFY(c->StartCommand("B", 0));
        // A successful start request does not mean that the command is active yet, so the status
        // is awaited before the refusals are tried.
        QTRY_COMPARE_WITH_TIMEOUT(CommandStatus(c.get(), "B"), std::uint32_t(QLX_STATE_ACTIVE), 20000);

        SelectRows(win.get(), {"B"});
        win->RenameCommand();
        QCOMPARE(prompt.Texts(), QStringList{"Cannot rename active command - B"});
        QCOMPARE(prompt.Messages[0].Kind, QLX_GuiPrompt::Warning);
        // The refusal comes before a new name is asked for.
        QVERIFY(!prompt.Dialogs.contains("QLX_EntryDlg"));

        QVERIFY(c->PauseCommand("B"));
        // This waits for the window's own list and not for the server, so the window has noticed
        // the pause before the delete is tried.
        QTRY_COMPARE_WITH_TIMEOUT(CommandColumn(win.get(), 4), (QStringList{"Idle", "Paused", "Idle"}), 10000);
        prompt.Messages.clear();
        SelectRows(win.get(), {"A", "B", "C"});
        prompt.Buttons = {QMessageBox::Ok};
        win->DeleteCommand();
        QCOMPARE(prompt.Texts(), QStringList{"Are you sure you want to delete 3 selected commands?"});
        // A paused command still counts as active here. Its refusal goes to the log and not to a
        // box, and it does not stop the loop: C, which comes after B, is deleted all the same.
        QCOMPARE(ClientLogTexts(win.get()).filter("Cannot delete active command - B").size(), 1);
        QVERIFY(!Exists(c.get(), "A") && Exists(c.get(), "B") && !Exists(c.get(), "C"));
        QCOMPARE(CommandColumn(win.get(), 1), QStringList{"B"});
        QVERIFY(c->StopCommand("B"));
    }

    void ExportAndImportBack()
    {
        GuiServer srv;
        QVERIFY(srv.Start());
        QTemporaryDir tmp;
        // The target lies one level below tmp, so "../x" used as a path would put a file into tmp
        // itself, where a later check looks for it.
        const QString out = tmp.path() + "/out";
        QDir().mkpath(out);
        auto c = Control(srv.Port());
        QVERIFY(AddCommand(c.get(), "Alpha", QLX_COMMAND_FSD, "/srv/alpha", "/backup/alpha"));
        QVERIFY(AddCommand(c.get(), "Beta", QLX_COMMAND_RTF, "/srv/beta", "/backup/beta"));
        QVERIFY(AddCommand(c.get(), "../x", QLX_COMMAND_FSD, "/srv/x", "/backup/x"));
        GuiClientEnv env;
        ScriptedPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = ConnectedWindow(srv, env, 3);
        QVERIFY(win && win->GetClient());

        SelectRows(win.get(), {"Alpha", "Beta", "../x"});
        prompt.Files = {out};
        win->ExportCommand();
        QCOMPARE(prompt.Texts(), QStringList{"Export Successfully Completed"});
        QCOMPARE(prompt.FileCaptions.last(), QStringLiteral("Select Destination Directory"));
        // "../x" is written inside the chosen directory, under a safe name.
        QStringList written = QDir(out).entryList(QDir::Files);
        // The plain sort is case-sensitive and puts "_" after the capital letters, which fixes the
        // order expected below. In "../x" the first dot and the slash each become "_", giving
        // "_._x".
        written.sort();
        QCOMPARE(written, (QStringList{"Alpha.xml", "Beta.xml", "_._x.xml"}));
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{});

        // Import refuses names that exist, so the originals have to go first.
        for (const char *n : {"Alpha", "Beta", "../x"})
            QVERIFY(c->DeleteCommand(n));
        prompt.Messages.clear();
        // Each inner list is the answer to one chooser, here with three files. The file to be
        // refused stands in the middle, so the count of 2 shows that the import goes on after it.
        prompt.FileLists = {{out + "/Alpha.xml", out + "/_._x.xml", out + "/Beta.xml"}};
        win->ImportCommand();
        QCOMPARE(prompt.Texts(), QStringList{"2 Sync Commands Imported"});
        QCOMPARE(prompt.FileCaptions.last(), QStringLiteral("Import Sync Commands"));
        // The file has a harmless name, but the command name stored in it is still "../x", and
        // that is what the import refuses.
        QCOMPARE(ClientLogTexts(win.get()).filter("or more special characters").size(), 1);
        QCOMPARE(CommandColumn(win.get(), 1), (QStringList{"Alpha", "Beta"}));
        auto beta = Fetch(c.get(), "Beta");
        QVERIFY(beta);
        QCOMPARE(beta->command.GetType(), std::uint32_t(QLX_COMMAND_RTF));
        QCOMPARE(QString::fromUtf8(beta->command.GetDestDirectory()), QStringLiteral("/backup/beta"));

        // Again: the first file's command exists, which ends the import.
        prompt.Messages.clear();
        prompt.FileLists = {{out + "/Beta.xml", out + "/Alpha.xml"}};
        win->ImportCommand();
        QCOMPARE(prompt.Texts(), QStringList{"Beta - sync command already exists.\n"});

        // A field longer than its setting and an oversized file are refused.
        QFile xml(out + "/Alpha.xml");
        QVERIFY(xml.open(QIODevice::ReadOnly));
        QByteArray text = xml.readAll();
        xml.close();
        QVERIFY(text.contains("/srv/alpha"));
        QFile longer(out + "/long.xml");
        QVERIFY(longer.open(QIODevice::WriteOnly));
        // QByteArray(text) makes a copy, so text stays intact for the next file. The new name
        // keeps the existing "Alpha" from being the reason for the refusal. Replacing "Alpha" is
        // case-sensitive and leaves "/srv/alpha" for the second replacement, which makes a path of
        // 5001 characters.
        longer.write(QByteArray(text).replace("Alpha", "Gamma").replace("/srv/alpha", "/" + QByteArray(5000, 'p')));
        longer.close();
        QFile big(out + "/big.xml");
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 2 << 20 is 2097152 bytes, twice the limit of 1 MiB. Trailing blanks leave the XML
        // well-formed, so the size alone is the reason for the refusal.
        big.write(QByteArray(text).replace("Alpha", "Delta") + QByteArray(2 << 20, ' '));
        big.close();
        prompt.Messages.clear();
        // Two lists of one file each, one for each of the two ImportCommand calls.
        prompt.FileLists = {{out + "/long.xml"}, {out + "/big.xml"}};
        win->ImportCommand();
        win->ImportCommand();
        // Both refusals are told in the client log, not in a box.
        QVERIFY(prompt.Messages.isEmpty());
        const QStringList log = ClientLogTexts(win.get());
        QCOMPARE(log.filter("Cannot load XML command file - " + out + "/long.xml").size(), 1);
        QCOMPARE(log.filter("The command file is larger than 1 MiB - " + out + "/big.xml").size(), 1);
        QVERIFY(!Exists(c.get(), "Gamma") && !Exists(c.get(), "Delta"));
    }

    // Names that make one file name ("/" becomes "_", a long name is cut
    // to 200 bytes) are not exported over each other: nothing is written
    // and no success is told.
    void ExportOfNamesSharingAFileWritesNothing_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("file");
        QTest::newRow("slash") << "a/b" << "a_b" << "a_b.xml";
        const QString stem(200, 'n');
        // The stem fills all 200 bytes, so both names of 203 are cut back to it and lose the "one"
        // and "two" that set them apart.
        QTest::newRow("long") << stem + "one" << stem + "two" << stem + ".xml";
    }
    void ExportOfNamesSharingAFileWritesNothing()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, file);
        GuiServer srv;
        QVERIFY(srv.Start());
        auto c = Control(srv.Port());
        QVERIFY(AddCommand(c.get(), first.toUtf8().constData(), QLX_COMMAND_FSD, "/srv/one", "/backup/one"));
        QVERIFY(AddCommand(c.get(), second.toUtf8().constData(), QLX_COMMAND_FSD, "/srv/two", "/backup/two"));
        GuiClientEnv env;
        ScriptedPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = ConnectedWindow(srv, env, 2);
        QVERIFY(win && win->GetClient());
        QTemporaryDir out;
        SelectRows(win.get(), {first, second});
        prompt.Files = {out.path()};
        win->ExportCommand();
        QCOMPARE(prompt.Texts(), QStringList{});
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{});
        // The message names the later row as the one that would overwrite the earlier, so the two
        // commands must be added in this order.
        QCOMPARE(ClientLogTexts(win.get())
                     .filter("Cannot export sync command - " + second + " - its file would overwrite that of " +
                             first + " - " + out.path() + "/" + file)
                     .size(),
                 1);

        // Either alone is written as before.
        prompt.Files = {out.path()};
        // The directory is queued again above because the first export used up the earlier answer.
        SelectRows(win.get(), {second});
        win->ExportCommand();
        // Messages was not cleared in between; the list holds a single text because the refused
        // export showed no box.
        QCOMPARE(prompt.Texts(), QStringList{"Export Successfully Completed"});
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{file});
    }

    void HistoryOfTwoRunsNewestFirstSavedAsHtml()
    {
        GuiServer srv;
        QVERIFY(srv.Start());
        QTemporaryDir tmp;
        MakeFiles(tmp.path() + "/src", 3, 1000);
        auto c = Control(srv.Port());
        QVERIFY(AddCommand(c.get(), "Twice", QLX_COMMAND_FSD, tmp.path() + "/src", tmp.path() + "/dst"));
        GuiClientEnv env;
        ScriptedPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = ConnectedWindow(srv, env, 1);
        QVERIFY(win && win->GetClient());

        SelectRows(win.get(), {"Twice"});
        win->ViewSyncHistory();
        // Before the first run there is no history to show, so a box appears and no dialog.
        QCOMPARE(prompt.Texts(), QStringList{"There is no sync history for the selected command."});
        QVERIFY(RunToEnd(c.get(), "Twice"));
        MakeFiles(tmp.path() + "/src/more", 5, 1000);
        QVERIFY(RunToEnd(c.get(), "Twice"));

        const QString report = tmp.path() + "/report.html";
        QStringList synced;
        QString title, tasks;
        prompt.Messages.clear();
        // The step captures locals by reference, which works because ViewSyncHistory runs the
        // dialog to its end before it returns.
        prompt.Script = {[&](QDialog *d) {
            auto *h = qobject_cast<QLX_SyncHistoryDlg *>(d);
            QVERIFY(h);
            title = h->windowTitle();
            tasks = h->GetLabel(0)->text();
            for (int r = 0; r < h->GetTable()->topLevelItemCount(); r++)
                synced << h->GetTable()->topLevelItem(r)->text(6);
            SaveScreenshot(h, "command_history");
            // Queued from inside the step, so that the chooser opened by SaveReport on the next
            // line takes it.
            prompt.Files = {report};
            h->SaveReport();
            h->reject();
        }};
        SelectRows(win.get(), {"Twice"});
        win->ViewSyncHistory();
        QVERIFY(prompt.Messages.isEmpty());
        QCOMPARE(title, QStringLiteral("Twice - Command History"));
        QCOMPARE(tasks, QStringLiteral("Tasks: 2"));
        QCOMPARE(synced.size(), 2);
        // The second run copied only the five new files.
        QVERIFY2(synced[0].startsWith("5 Files") && synced[1].startsWith("3 Files"), qPrintable(synced.join('|')));
        QCOMPARE(prompt.FileCaptions.last(), QStringLiteral("Save HTML Report"));
        QFile html(report);
        QVERIFY(html.open(QIODevice::ReadOnly));
        const QByteArray page = html.readAll();
        QVERIFY(page.contains("<html") || page.contains("<HTML"));
        QVERIFY(page.contains("Twice"));

        // Cleared on the server after the question is answered with OK.
        prompt.Buttons = {QMessageBox::Ok};
        win->ClearSyncHistory();
        QLX_SyncHistoryCmd after;
        // The request itself must succeed; otherwise the untouched object could pass for an empty
        // history.
        QVERIFY(c->GetCommandHistory("Twice", &after));
        QCOMPARE(after.GetSyncCount(), 0u);
    }

    void CopyRenameAndMove()
    {
        GuiServer srv;
        QVERIFY(srv.Start());
        auto c = Control(srv.Port());
        QVERIFY(AddCommand(c.get(), "Alpha", QLX_COMMAND_FSD, "/srv/alpha", "/backup/alpha"));
        QVERIFY(AddCommand(c.get(), "Beta", QLX_COMMAND_FSD, "/srv/beta", "/backup/beta"));
        GuiClientEnv env;
        ScriptedPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = ConnectedWindow(srv, env, 2);
        QVERIFY(win && win->GetClient());

        // Every refusal asks again; the entry starts with the old name.
        QString preset;
        SelectRows(win.get(), {"Alpha"});
        // Five steps for five questions: the unchanged "Alpha", the existing "Beta", the forbidden
        // colon in "a:b", an empty name and at last "Gamma". The first four give the four texts
        // checked below, in the same order.
        prompt.Script = {[&](QDialog *d) {
                             preset = qobject_cast<QLX_EntryDlg *>(d)->GetEdit(0)->text();
                             d->accept();
                         },
                         Name("Beta"), Name("a:b"), Name(""), Name("Gamma")};
        win->CopyCommand();
        QCOMPARE(preset, QStringLiteral("Alpha"));
        QCOMPARE(prompt.Texts(),
                 (QStringList{"The new command name is identical to the old one.\nEnter a different command name.",
                              "The specified command name already exists.\nEnter a unique command name.",
                              "The specified command name contains one\nor more special characters: "
                              "'\\/.:*?<>\"'.\n",
                              "Command name is missing"}));
        QCOMPARE(CommandColumn(win.get(), 1), (QStringList{"Alpha", "Beta", "Gamma"}));
        auto gamma = Fetch(c.get(), "Gamma");
        QVERIFY(gamma);
        // The copy takes over the settings of "Alpha", not just its type.
        QCOMPARE(QString::fromUtf8(gamma->command.GetSourceDirectory()), QStringLiteral("/srv/alpha"));

        // Cancelled: no request.
        prompt.Messages.clear();
        SelectRows(win.get(), {"Beta"});
        // The script was used up by the first copy, so no name is entered this time.
        win->CopyCommand();
        QVERIFY(prompt.Messages.isEmpty());
        QCOMPARE(CommandColumn(win.get(), 1).size(), 3);

        prompt.Script = {Name("Delta")};
        SelectRows(win.get(), {"Beta"});
        win->RenameCommand();
        // The renamed command keeps its place in the second row.
        QCOMPARE(CommandColumn(win.get(), 1), (QStringList{"Alpha", "Delta", "Gamma"}));
        QVERIFY(!Exists(c.get(), "Beta"));

        // The top command up: no change, still selected; then down.
        SelectRows(win.get(), {"Alpha"});
        win->MoveCommandUp();
        QCOMPARE(CommandColumn(win.get(), 1), (QStringList{"Alpha", "Delta", "Gamma"}));
        QCOMPARE(win->GetCommandView()->currentItem()->text(1), QStringLiteral("Alpha"));
        // Nothing is selected anew here: the move depends on "Alpha" having stayed selected after
        // the one without effect. It then changes places with "Delta".
        win->MoveCommandDown();
        QCOMPARE(CommandColumn(win.get(), 1), (QStringList{"Delta", "Alpha", "Gamma"}));
        QCOMPARE(win->GetCommandView()->currentItem()->text(1), QStringLiteral("Alpha"));
        QVERIFY(win->GetCommandView()->currentItem()->isSelected());
        QVERIFY(prompt.Messages.isEmpty());
    }

    void EditOfAnActiveCommand()
    {
        GuiServer srv;
        QVERIFY(srv.Start());
        QTemporaryDir tmp;
        QDir().mkpath(tmp.path() + "/src");
        auto c = Control(srv.Port());
        QVERIFY(AddCommand(c.get(), "Live", QLX_COMMAND_RTD, tmp.path() + "/src", tmp.path() + "/dst"));
        GuiClientEnv env;
        ScriptedPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = ConnectedWindow(srv, env, 1);
        QVERIFY(win && win->GetClient());
        QVERIFY(c->StartCommand("Live", 0));
        QTRY_COMPARE_WITH_TIMEOUT(CommandStatus(c.get(), "Live"), std::uint32_t(QLX_STATE_ACTIVE), 20000);
        // The status is active both before and after a restart, so the session id is what tells a
        // restarted command from one that simply ran on.
        const std::uint32_t session = Fetch(c.get(), "Live")->command.GetSessionId();
        // One step serves both edits. It ticks the box and does not toggle it, so its effect is
        // the same whatever the first edit left behind.
        auto preview = Editor([](QLX_SyncCommandDlg *e) {
            Tab<QLX_SyncCommandTabA>(e, "Advanced")->GetPreviewBox()->setChecked(true);
        });
        const QString question =
            "The command you have requested to save is active.\nWould you like to save and restart the command?";

        // Cancel: nothing is saved.
        prompt.Script = {preview};
        prompt.Buttons = {QMessageBox::Cancel};
        SelectRows(win.get(), {"Live"});
        win->EditCommand();
        QCOMPARE(prompt.Texts(), QStringList{question});
        // Read from the server: the box was ticked in the editor, but the cancelled question must
        // keep that from being stored.
        QCOMPARE(Fetch(c.get(), "Live")->command.GetPreviewMode(), 0);

        // Yes: saved, stopped and started again.
        prompt.Script = {preview};
        prompt.Buttons = {QMessageBox::Yes};
        SelectRows(win.get(), {"Live"});
        win->EditCommand();
        // Messages still holds the question of the cancelled edit, hence two equal texts.
        QCOMPARE(prompt.Texts(), (QStringList{question, question}));
        auto after = Fetch(c.get(), "Live");
        QCOMPARE(after->command.GetPreviewMode(), 1);
        // There is no wait here, so EditCommand must not return before the command is active
        // again.
        QCOMPARE(CommandStatus(c.get(), "Live"), std::uint32_t(QLX_STATE_ACTIVE));
        QVERIFY2(after->command.GetSessionId() > session, qPrintable(QString::number(after->command.GetSessionId())));
        QVERIFY(c->StopCommand("Live"));
    }

    void LongPathSurvivesAnEdit()
    {
        GuiServer srv;
        QVERIFY(srv.Start());
        QString path = QStringLiteral("/srv");
        // The path grows from 4 to 13, 23 and so on up to 290 characters; "/segment290" then makes
        // 301, and the cut to 300 leaves "/segment29" at the end.
        while (path.size() < 300)
            path += QStringLiteral("/segment%1").arg(path.size());
        path.truncate(300);
        QVERIFY(!path.endsWith('/'));
        auto c = Control(srv.Port());
        // The path need not exist, since this command is edited but never started.
        QVERIFY(AddCommand(c.get(), "Deep", QLX_COMMAND_RTD, path, "/backup/deep"));
        GuiClientEnv env;
        ScriptedPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = ConnectedWindow(srv, env, 1);
        QVERIFY(win && win->GetClient());
        QString shown;
        prompt.Script = {Editor([&](QLX_SyncCommandDlg *e) {
            // Read before saving, so a path cut short while loading the editor can be told from
            // one cut short while storing it.
            shown = Tab<QLX_SyncCommandTabG>(e, "General")->GetSourceEdit()->text();
            // Gives the edit a change of its own: the preview mode checked at the end proves that
            // the command was really written, and that the path did not survive merely because
            // nothing was saved.
            Tab<QLX_SyncCommandTabA>(e, "Advanced")->GetPreviewBox()->setChecked(true);
        })};
        SelectRows(win.get(), {"Deep"});
        win->EditCommand();
        QVERIFY2(prompt.Messages.isEmpty(), qPrintable(prompt.Texts().join('|')));
        QCOMPARE(shown, path);
        auto f = Fetch(c.get(), "Deep");
        QVERIFY(f);
        QCOMPARE(QString::fromUtf8(f->command.GetSourceDirectory()), path);
        QCOMPARE(f->command.GetPreviewMode(), 1);
    }
};

// Registers a factory under the class name; the test object itself is created when that factory is
// called.
GUI_TEST(QLX_CobalithGuiCmdTest);
#include "QLX_CobalithGuiCmdTest.moc"

// Run control over selected rows and the process dialog through a run.
#include <QComboBox>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include "GuiTestFixture.h"
#include "client/QLX_SyncCmdView.h"
#include "client/widgets/QLX_ToolButton.h"
#include "client/widgets/QLX_StatusLabel.h"
#include "client/widgets/QLX_StatusList.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_SyncCommand.h"
#include "client/dialogs/QLX_SyncProcessDlg.h"

using namespace guitest;

namespace {

// Finds a row by its title in column 1 and returns the value in column 2. A missing row and an
// empty value both give an empty string.
QString RowValue(QLX_SyncProcessDlg *dlg, const QString &title)
{
    QLX_StatusList *list = dlg->StatusList();
    for (int r = 0; r < list->topLevelItemCount(); r++)
        if (list->topLevelItem(r)->text(1) == title)
            return list->topLevelItem(r)->text(2);
    return QString();
}

// One snapshot of which controls are enabled, compared as a whole. The braces in Enabled and in
// the expected values rely on this field order.
struct Buttons {
    bool sync, pause, stop, errors, perf;
    bool operator==(const Buttons &o) const
    {
        return sync == o.sync && pause == o.pause && stop == o.stop && errors == o.errors && perf == o.perf;
    }
};

Buttons Enabled(QLX_SyncProcessDlg *d)
{
    return {d->SyncButton()->isEnabled(), d->PauseButton()->isEnabled(), d->StopButton()->isEnabled(),
            d->ErrorsButton()->isEnabled(), d->PerfBox()->isEnabled()};
}

} // namespace

// The tests share one server and its commands, and Qt runs them in the order declared. Each one
// expects to find the same five commands, so a test that adds a command has to delete it again.
class RunControlTest : public QObject {
    Q_OBJECT

    GuiServer m_Srv;
    QTemporaryDir m_Data;
    std::unique_ptr<GuiClientEnv> m_Env;

private slots:
    void initTestCase()
    {
        QVERIFY(m_Srv.Start());
        auto c = Control(m_Srv.Port());
        QVERIFY(c);
        QString d = m_Data.path();
        MakeFiles(d + "/small", 20, 100);
        // The order of adding matters: the tests read the status column by index, with One, Two,
        // Three, Watch and Big at 0 to 4.
        QVERIFY(AddCommand(c.get(), "One", 2, d + "/small", d + "/out1"));
        // The server refuses to start a command whose destination lies in its source.
        QVERIFY(AddCommand(c.get(), "Two", 2, d + "/small", d + "/small/inside"));
        QVERIFY(AddCommand(c.get(), "Three", 2, d + "/small", d + "/out3"));
        QVERIFY(AddCommand(c.get(), "Watch", 1, d + "/small", d + "/out4"));
        // Long enough, on one worker, for the dialog's refreshes to see the
        // counter rise however fast the machine copies small files.
        MakeFiles(d + "/big", 20000, 4096);
        QVERIFY(AddCommand(c.get(), "Big", 2, d + "/big", d + "/outbig"));
        {
            QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
            QLX_SyncConfigUser user(&product);
            QLX_SyncCommand cmd(&user);
            // The command is read into a local object, changed there and written back under the
            // same name; the change reaches the server only with SetCommand.
            QVERIFY(c->GetCommand("Big", &cmd));
            cmd.SetSyncWorkers(1);
            QVERIFY(c->SetCommand("Big", &cmd) == 1);
        }
        m_Env = std::make_unique<GuiClientEnv>();
        QVERIFY(m_Env->WriteProfile(m_Srv.Port()));
    }

    void cleanupTestCase()
    {
        // A test that failed midway may have left Watch running. Control gives null when the
        // server cannot be reached, and then only the stop of the server remains.
        if (auto c = Control(m_Srv.Port()))
            c->StopCommand("Watch");
        m_Srv.Stop();
    }

    void ThreeSelectedOneRefused()
    {
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = MakeWindow();
        QVERIFY(win);
        QTRY_COMPARE_WITH_TIMEOUT(CommandColumn(win.get(), 1).size(), 5, 10000);

        // Nothing selected: the message, and nothing sent.
        win->StartCommand();
        QCOMPARE(prompt.Texts(), QStringList{"Select one or more commands to start."});
        QCOMPARE(prompt.Messages[0].Title, QString("Message"));

        // The current row taken out of a multiple selection (Ctrl-click):
        // the message comes although other rows stay selected.
        SelectRows(win.get(), {"One", "Three"});
        win->GetCommandView()->currentItem()->setSelected(false);
        win->StopCommand();
        QCOMPARE(prompt.Texts().last(), QString("Select one or more commands to stop."));

        // Clearing the recorded boxes makes the check after the start speak for that start alone.
        prompt.Messages.clear();
        SelectRows(win.get(), {"One", "Two", "Three"});
        win->StartCommand();
        // A refusal while several rows are selected goes to the client log and raises no box.
        QVERIFY(prompt.Messages.isEmpty());
        // The first count shows that exactly one start was refused, the second that it was Two;
        // One and Three were not held back by it.
        QCOMPARE(ClientLogTexts(win.get()).filter("Cannot start command - ").size(), 1);
        QCOMPARE(ClientLogTexts(win.get()).filter("Cannot start command - Two").size(), 1);
        // Starting clears the selection, which is why each later step selects its row again.
        QCOMPARE(win->GetCommandView()->selectedItems().size(), 0);
        // The run ends by itself; the list follows through the poll.
        QTRY_VERIFY_WITH_TIMEOUT(CommandColumn(win.get(), 4) == (QStringList{"Ready", "Error", "Ready", "Idle", "Idle"}),
                                 15000);
        QVERIFY(QDir(m_Data.path() + "/out1").exists());
        QVERIFY(QDir(m_Data.path() + "/out3").exists());
        // The error in the client log opened the console once.
        QTRY_COMPARE_WITH_TIMEOUT(prompt.Dialogs.count("QLX_DebugLogDlg"), 1, 3000);

        // Start, pause and stop of a real-time command; the tray follows.
        SelectRows(win.get(), {"Watch"});
        win->StartCommand();
        QTRY_COMPARE_WITH_TIMEOUT(CommandColumn(win.get(), 4)[3], QString("Active"), 5000);
        // Watch is active at this point and Two still failed; the tray text reports the error
        // rather than the running command.
        QTRY_COMPARE_WITH_TIMEOUT(QString(win->GetTrayText()), QString("Cobalith Client - 1 Error Command"), 3000);
        QCOMPARE(win->GetTrayState(), 5u);
        // Running, idle and failed commands in one picture.
        win->resize(680, 560);
        // The window is shown only for the picture, and the short wait lets it paint.
        win->show();
        QTest::qWait(300);
        SaveScreenshot(win.get(), "main_window");
        SelectRows(win.get(), {"Watch"});
        win->PauseCommand();
        QTRY_COMPARE_WITH_TIMEOUT(CommandColumn(win.get(), 4)[3], QString("Paused"), 5000);
        SelectRows(win.get(), {"Watch"});
        // The same call that starts a command also resumes a paused one.
        win->StartCommand();
        QTRY_COMPARE_WITH_TIMEOUT(CommandColumn(win.get(), 4)[3], QString("Active"), 5000);
        SelectRows(win.get(), {"Watch"});
        win->StopCommand();
        // Any state other than Active will do. Active was seen just before, so the check cannot
        // pass on an old value.
        QTRY_VERIFY_WITH_TIMEOUT(CommandColumn(win.get(), 4)[3] != QString("Active"), 5000);
    }

    // The process dialog through a whole run: rows from the engine, counters
    // rising while active, the final state and buttons at the end.
    void ProcessDialogThroughARun()
    {
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = MakeWindow();
        QVERIFY(win);
        QTRY_COMPARE_WITH_TIMEOUT(CommandColumn(win.get(), 1).size(), 5, 10000);

        // The callback below returns an int, and the QVERIFY macros leave a function with a plain
        // return, so it only collects values here and the checks follow after the dialog has
        // closed.
        QStringList seen;
        QString before, after, finalFiles;
        Buttons idle{}, active{}, done{};
        std::uint32_t counterDuring = 0;
        // This runs in place of the dialog's modal loop: it shows the dialog, drives it through
        // the run and hands back its result. Any other kind of dialog is rejected at once.
        prompt.OnExec = [&](QDialog *d) {
            auto *dlg = qobject_cast<QLX_SyncProcessDlg *>(d);
            if (!dlg)
                return int(QDialog::Rejected);
            dlg->show();
            before = dlg->StatusLabel()->GetStatusString();
            idle = Enabled(dlg);
            counterDuring = win->GuiUpdateCounter();
            QTimer sample;
            QObject::connect(&sample, &QTimer::timeout, [&] {
                QString v = RowValue(dlg, "Sync Files");
                // Samples count only while the status is 11, and a repeated value is dropped.
                // Readings of NA, 120, 120, 350 leave 120 and 350 in the list.
                if (dlg->GetLastStatus() == 11 && !v.isEmpty() && v != "NA" && (seen.isEmpty() || seen.last() != v))
                    seen.append(v);
            });
            sample.start(40);
            dlg->SyncButton()->click();
            // Read straight after the click, so the buttons have to change within the click itself
            // and not with a later refresh.
            active = Enabled(dlg);
            // Waiting for two different values puts the picture in the middle of the run and gives
            // the check for rising values something to compare.
            WaitFor([&] { return seen.size() >= 2; }, 20000);
            SaveScreenshot(dlg, "process_dialog");
            // The result of the wait is not looked at; if the run does not end in time, the final
            // text and file count fail to match below.
            WaitFor([&] { return dlg->GetLastStatus() == 1; }, 60000);
            sample.stop();
            after = dlg->StatusLabel()->GetStatusString();
            finalFiles = RowValue(dlg, "Sync Files");
            done = Enabled(dlg);
            dlg->CloseButton()->click();
            return dlg->result();
        };
        SelectRows(win.get(), {"Big"});
        QTreeWidgetItem *row = win->GetCommandView()->currentItem();
        // The signal is emitted directly instead of simulating a mouse. The emit returns only
        // after the dialog has closed, so the checks can follow at once.
        emit win->GetCommandView()->itemDoubleClicked(row, 1);

        QCOMPARE(prompt.Dialogs, QStringList{"QLX_SyncProcessDlg"});
        // The counter is 1 while the dialog is open and must be back at 0 once it has closed.
        QCOMPARE(counterDuring, 1u);
        QCOMPARE(win->GuiUpdateCounter(), 0u);
        QCOMPARE(before, QString("Press the 'Sync' Button to Start Operation"));
        QVERIFY((idle == Buttons{true, false, false, false, false}));
        // During the run Sync is off, Pause, Stop and the performance box are on, and Errors stays
        // off.
        QVERIFY((active == Buttons{false, true, true, false, true}));
        QVERIFY2(seen.size() >= 2, qPrintable(seen.join(",")));
        // The values are compared as numbers, since as text "95" would sort after "120". Equal
        // neighbours cannot occur because the sampler drops them.
        for (int i = 1; i < seen.size(); i++)
            QVERIFY2(seen[i].toULong() > seen[i - 1].toULong(), qPrintable(seen.join(",")));
        QCOMPARE(after, QString("File Synchronization Successfully Completed"));
        // Equals the number of files made for Big in initTestCase, so every one of them was
        // counted.
        QCOMPARE(finalFiles, QString("20000"));
        QVERIFY((done == Buttons{true, false, false, false, false}));
        QVERIFY(prompt.Messages.isEmpty());
        // The main window polled once right after and shows the end.
        QCOMPARE(CommandColumn(win.get(), 4)[4], QString("Ready"));
        QCOMPARE(win->GetCommandView()->selectedItems().size(), 0);
    }

    // Another client deletes the command: the server is fine, so the box
    // says the command is gone, whether before the first update or later.
    void ProcessDialogOfADeletedCommand_data()
    {
        QTest::addColumn<bool>("whileOpen");
        QTest::newRow("before the first update") << false;
        QTest::newRow("while open") << true;
    }
    void ProcessDialogOfADeletedCommand()
    {
        QFETCH(bool, whileOpen);
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = MakeWindow();
        QVERIFY(win);
        QTRY_COMPARE_WITH_TIMEOUT(CommandColumn(win.get(), 1).size(), 5, 10000);
        auto c = Control(m_Srv.Port());
        QVERIFY(c);
        // Added after the wait for five rows, so that count still holds. Both data rows delete the
        // command again, which keeps the list at five for the next test.
        QVERIFY(AddCommand(c.get(), "Gone", 2, m_Data.path() + "/small", m_Data.path() + "/outgone"));
        if (!whileOpen)
            QVERIFY(c->DeleteCommand("Gone"));
        // Stays false when no dialog is opened, which is what the first data row expects.
        bool ended = false;
        prompt.OnExec = [&](QDialog *d) {
            auto *dlg = qobject_cast<QLX_SyncProcessDlg *>(d);
            if (!dlg)
                return int(QDialog::Rejected);
            dlg->show();
            // The deletion goes through the test's own connection while the dialog is open, so the
            // dialog can learn of it only from the server.
            if (!c->DeleteCommand("Gone"))
                return int(QDialog::Rejected);
            // Nobody presses a button here; the dialog has to close by itself within ten seconds.
            ended = WaitFor([&] { return !dlg->isVisible(); }, 10000);
            return dlg->result();
        };
        QVERIFY(win->ShowProcessDialog("Gone"));
        // With the command already gone no dialog may open at all; the box is the only thing the
        // user sees.
        QCOMPARE(prompt.Dialogs.size(), whileOpen ? 1 : 0);
        QCOMPARE(ended, whileOpen);
        QCOMPARE(prompt.Texts(), QStringList{"Gone - command does not exist"});
        QCOMPARE(prompt.Messages[0].Title, QString("Error"));
        // The client object must survive, because a missing command is not a lost connection.
        QVERIFY(win->GetClient());
        if (whileOpen) {
            // The prompt only records boxes, so a real one with the recorded text is built for the
            // picture.
            QMessageBox box(QMessageBox::Critical, "Error", prompt.Texts()[0], QMessageBox::Ok);
            box.show();
            QTest::qWait(100);
            SaveScreenshot(&box, "process_dialog_command_gone");
        }
    }

    // A server gone while the dialog is open: the box, and the dialog ends.
    void ProcessDialogLosesServer()
    {
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = MakeWindow();
        QVERIFY(win);
        QTRY_COMPARE_WITH_TIMEOUT(CommandColumn(win.get(), 1).size(), 5, 10000);
        bool ended = false;
        prompt.OnExec = [&](QDialog *d) {
            auto *dlg = qobject_cast<QLX_SyncProcessDlg *>(d);
            if (!dlg)
                return int(QDialog::Rejected);
            dlg->show();
            // The server goes away while the dialog is on screen, so the dialog's own refresh has
            // to notice the loss.
            m_Srv.Kill();
            ended = WaitFor([&] { return !dlg->isVisible(); }, 10000);
            return dlg->result();
        };
        QVERIFY(win->ShowProcessDialog("One"));
        QVERIFY(ended);
        // Only the presence of this message is required; other boxes may be recorded beside it.
        QVERIFY(prompt.Texts().contains("Cannot communicate with Cobalith Server"));
        // Brings the server back so that cleanupTestCase can reach it to stop Watch and shut it
        // down.
        QVERIFY(m_Srv.Start());
    }
};

GUI_TEST(RunControlTest);
#include "RunControlTest.moc"

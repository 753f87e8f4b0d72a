// Start-up, connection and status polling against a live server.
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include "GuiTestFixture.h"
#include "client/QLX_SyncCmdView.h"
#include "client/dialogs/QLX_ClientConnectDlg.h"
#include "client/widgets/QLX_ClientLogView.h"
#include "common/config/QLX_DefaultLogin.h"
#include <QLineEdit>

using namespace guitest;

namespace {

const char kDisconnected[] = "Press the 'Connect' button to connect to Cobalith Server";

void Signal(qint64 pid, const char *sig) { QProcess::execute("kill", {QString("-") + sig, QString::number(pid)}); }

} // namespace

class ConnectionTest : public QObject {
    Q_OBJECT

private slots:
    // Down at start-up, then up, then killed, then back: the list follows,
    // and only the loss of the connection is told, once.
    void ServerDownUpKilledAndBack()
    {
        GuiServer srv;
        QVERIFY(srv.Start());
        {
            auto c = Control(srv.Port());
            QVERIFY(c);
            QVERIFY(AddCommand(c.get(), "Alpha", 2, "/tmp/a", "/tmp/b"));
            QVERIFY(AddCommand(c.get(), "Beta <b>", 2, "/tmp/a", "/tmp/c"));
        }
        srv.Stop();

        GuiClientEnv env;
        QVERIFY(env.WriteProfile(srv.Port()));
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = MakeWindow();
        QVERIFY(win);
        QCOMPARE(win->windowTitle(), QString("Cobalith Client"));
        // Several silent attempts while the server is down.
        QTest::qWait(4000);
        QVERIFY(!win->GetClient());
        QCOMPARE(win->GetStatusTextLabel()->text(), QString(kDisconnected));
        QCOMPARE(win->GetTrayState(), 3u);
        QCOMPARE(QString(win->GetTrayText()), QString("Cobalith Client - Disconnected"));

        QVERIFY(srv.Start());
        QElapsedTimer t;
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(CommandColumn(win.get(), 1).size() == 2, 10000);
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(CommandColumn(win.get(), 1), (QStringList{"Alpha", "Beta <b>"}));
        QCOMPARE(CommandColumn(win.get(), 4), (QStringList{"Idle", "Idle"}));
        QCOMPARE(win->GetStatusTextLabel()->text(), QString("Connected To: admin@127.0.0.1:%1").arg(srv.Port()));
        QTRY_COMPARE_WITH_TIMEOUT(QString(win->GetTrayText()), QString("Cobalith Client - No Active Commands"), 3000);
        // The server's message log reaches the log view.
        QTRY_VERIFY_WITH_TIMEOUT(win->GetLogView()->topLevelItemCount() > 0, 5000);

        srv.Kill();
        QTRY_VERIFY_WITH_TIMEOUT(win->GetCommandView()->topLevelItemCount() == 0, 5000);
        QVERIFY(!win->GetClient());
        QCOMPARE(win->GetStatusTextLabel()->text(), QString(kDisconnected));
        QCOMPARE(win->GetLogView()->topLevelItemCount(), 0);
        // Retries stay silent.
        QTest::qWait(4000);
        QCOMPARE(ClientLogTexts(win.get()).filter("Lost connection to Cobalith Server").size(), 1);
        QVERIFY(prompt.Messages.isEmpty());
        QVERIFY(!prompt.Dialogs.contains("QLX_DebugLogDlg"));

        QVERIFY(srv.Start());
        QTRY_VERIFY_WITH_TIMEOUT(CommandColumn(win.get(), 1).size() == 2, 10000);
        QVERIFY(prompt.Messages.isEmpty());

        // Clearing the log view clears the server's log too, and the next
        // poll fetches that log from its start.
        QTRY_VERIFY_WITH_TIMEOUT(win->GetLogView()->topLevelItemCount() > 1, 5000);
        win->GetLogView()->ClearDebugLog();
        emit win->GetLogView()->ClearLog();
        QTRY_VERIFY_WITH_TIMEOUT(win->GetLogView()->topLevelItemCount() > 0, 5000);
        QCOMPARE(win->GetLogView()->topLevelItem(0)->text(2), QString("Clear Debug Log"));
    }

    // A refused login is told once; then the client waits for the operator.
    void WrongStoredPasswordStopsRetries()
    {
        GuiServer srv;
        QVERIFY(srv.Start());
        GuiClientEnv env;
        QVERIFY(env.WriteProfile(srv.Port(), "admin", "not-the-password"));
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = MakeWindow();
        QVERIFY(win);
        QTRY_VERIFY_WITH_TIMEOUT(prompt.Dialogs.contains("QLX_DebugLogDlg"), 5000);
        // Three retry periods.
        QTest::qWait(9500);
        QCOMPARE(ClientLogTexts(win.get()).filter("Cannot login to Cobalith Server @ 127.0.0.1 as admin").size(), 1);
        QCOMPARE(prompt.Dialogs.count("QLX_DebugLogDlg"), 1);
        QCOMPARE(win->GetAutoReconnect(), 0u);
        QVERIFY(!win->GetClient());
        QVERIFY(prompt.Messages.isEmpty());

        // The operator connects through the dialog with the right password;
        // the profile keeps what worked.
        prompt.OnExec = [](QDialog *d) {
            auto *dlg = qobject_cast<QLX_ClientConnectDlg *>(d);
            if (!dlg)
                return int(QDialog::Rejected);
            dlg->PasswordEdit()->setText(QLX_DEFAULT_LOGIN_PASSWORD);
            return int(QDialog::Accepted);
        };
        win->ConnectToServer();
        QVERIFY(win->GetClient());
        QCOMPARE(QString(win->GetLocalProfile()->GetConnectPassword()), QString(QLX_DEFAULT_LOGIN_PASSWORD));
        QCOMPARE(win->GetAutoReconnect(), 1u);
    }

    // A server that stops answering blocks the window once for the poll's
    // bounded wait; afterwards no tick blocks for long.
    void StalledServerCostsOneTimeout()
    {
        GuiServer srv;
        QVERIFY(srv.Start());
        GuiClientEnv env;
        QVERIFY(env.WriteProfile(srv.Port()));
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = MakeWindow();
        QVERIFY(win);
        QTRY_VERIFY_WITH_TIMEOUT(win->GetClient() != nullptr, 5000);

        QList<qint64> gaps;
        QElapsedTimer beat;
        beat.start();
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] { gaps.append(beat.restart()); });
        probe.start(20);
        Signal(srv.Pid(), "STOP");
        QTest::qWait(12000);
        probe.stop();
        Signal(srv.Pid(), "CONT");

        int longGaps = 0;
        qint64 longest = 0;
        for (qint64 g : gaps) {
            longest = std::max(longest, g);
            if (g > 1000)
                longGaps++;
        }
        qInfo("stalled server: longest blocked %lld ms, %d long gaps, connected %d", static_cast<long long>(longest), longGaps, win->GetClient() ? 1 : 0);
        QVERIFY2(longGaps <= 1, qPrintable(QString("long gaps %1").arg(longGaps)));
        QVERIFY2(longest <= qint64(QLX_GUI_POLL_TIMEOUT_MS) + 1500, qPrintable(QString::number(longest)));
        // Back on its feet, the server is found again.
        QTRY_VERIFY_WITH_TIMEOUT(win->GetClient() != nullptr, 10000);
    }
};

GUI_TEST(ConnectionTest);
#include "ConnectionTest.moc"

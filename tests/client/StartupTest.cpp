// Start-up without a server: command line, reports, profile, geometry,
// single instance.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <unistd.h>

#include "GuiTestFixture.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_Version.h"
#include "common/log/QLX_DebugLog.h"

using namespace guitest;

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void CommandLineWords_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("ok");
        QTest::newRow("two words joined") << QStringList{"-conf_name", "my", "conf"} << "conf_name" << "my conf" << true;
        QTest::newRow("repeated option appends")
            << QStringList{"-x", "a", "-y", "-x", "b"} << "x" << "a b" << true;
        QTest::newRow("option without words") << QStringList{"-flag"} << "flag" << "" << true;
        QTest::newRow("leading word stops") << QStringList{"word", "-conf_name", "c"} << "conf_name" << "" << false;
        QTest::newRow("percent kept") << QStringList{"-p", "50%s"} << "p" << "50%s" << true;
    }
    void CommandLineWords()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, ok);
        QLX_CobalithGui win;
        QList<QByteArray> words{"cblgui"};
        for (const QString &a : args)
            words.append(a.toUtf8());
        std::vector<char *> argv;
        for (QByteArray &w : words)
            argv.push_back(w.data());
        QCOMPARE(win.ParseCommandLine(static_cast<int>(argv.size()), argv.data()), ok);
        char buf[1024] = {};
        bool present = win.GetParams()->GetField(field.toUtf8().constData(), buf, sizeof(buf));
        QCOMPARE(present, ok);
        QCOMPARE(QString::fromUtf8(buf), value);
    }

    // Before the window is up a report is a box by level, its text shown
    // unchanged; afterwards it goes only into the client message log.
    void ReportsBeforeAndAfterTheWindow()
    {
        GuiClientEnv env;
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        QLX_CobalithGui win;
        QLX_GetReportFunction("StartupTest", __LINE__)(2, "%s", "debug 100% text");
        QLX_GetReportFunction("StartupTest", __LINE__)(3, "%s", "info <b>bold</b>");
        QLX_GetReportFunction("StartupTest", __LINE__)(4, "%s", "warn");
        QLX_GetReportFunction("StartupTest", __LINE__)(5, "%s", "fail");
        QCOMPARE(prompt.Messages.size(), 4);
        QCOMPARE(prompt.Messages[0].Title, QString("Error"));
        QCOMPARE(prompt.Messages[0].Text, QString("debug 100% text"));
        QCOMPARE(prompt.Messages[1].Title, QString("Message"));
        QCOMPARE(prompt.Messages[1].Text, QString("info <b>bold</b>"));
        QCOMPARE(prompt.Messages[2].Title, QString("Warning"));
        QCOMPARE(prompt.Messages[3].Title, QString("Error"));
        QCOMPARE(prompt.Messages[3].Kind, QLX_GuiPrompt::Critical);

        QVERIFY(win.InitConfig());
        QVERIFY(win.InitGui(nullptr));
        prompt.Messages.clear();
        QLX_GetReportFunction("StartupTest", __LINE__)(5, "%s", "late failure");
        QVERIFY(prompt.Messages.isEmpty());
        QVERIFY(ClientLogTexts(&win).contains("late failure"));
        QVERIFY(ClientLogTexts(&win).filter("Cobalith Client v" QLX_VERSION_STRING " Started ...").size() == 1);
        // The error opens the message console at the next tick.
        QTRY_COMPARE_WITH_TIMEOUT(prompt.Dialogs.count("QLX_DebugLogDlg"), 1, 3000);
        QTest::qWait(1200);
        QCOMPARE(prompt.Dialogs.count("QLX_DebugLogDlg"), 1);
    }

    // Errors that arrive while the window sits in the tray are counted as
    // seen: no console then, and none after the window is back.
    void ErrorsInTheTrayOpenNoConsole()
    {
        GuiClientEnv env;
        QVERIFY(env.WriteProfile(1));
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = MakeWindow();
        QVERIFY(win);
        QVERIFY(win->MinimizeToTray());
        QVERIFY(!win->MinimizeToTray());
        QCOMPARE(win->GetInTray(), 1u);
        QCOMPARE(win->GetTrayIcon()->toolTip(), QString("Cobalith Client - Disconnected"));
        QTRY_VERIFY_WITH_TIMEOUT(!win->isVisible(), 2000);
        QLX_GetReportFunction("StartupTest", __LINE__)(5, "%s", "while hidden");
        QTest::qWait(1500);
        win->SysTrayShowWindow();
        QVERIFY(win->isVisible());
        QVERIFY(!win->GetTrayIcon());
        QTest::qWait(1500);
        QVERIFY(!prompt.Dialogs.contains("QLX_DebugLogDlg"));
        // A new error once the window is back does open it.
        QLX_GetReportFunction("StartupTest", __LINE__)(5, "%s", "while shown");
        QTRY_COMPARE_WITH_TIMEOUT(prompt.Dialogs.count("QLX_DebugLogDlg"), 1, 3000);
    }

    // A first start of both programs on empty configuration roots: no box
    // in the client, and nothing in the server's log but information and
    // warnings (every other level shows with an icon of its own).
    void FirstStartIsQuiet()
    {
        GuiServer srv;
        QVERIFY(srv.Start());
        auto control = Control(srv.Port());
        QVERIFY(control);
        QLX_DebugLog log(500);
        std::uint32_t session = 0;
        QVERIFY(control->GetDebugLog(0, 500, &session, &log));
        QVERIFY(log.GetMessageCount() > 0);
        for (std::uint32_t i = 0; i < log.GetMessageCount(); ++i) {
            tagQLX_ERROR_DESCR m{};
            QVERIFY(log.GetMessageByPos(i, &m));
            QVERIFY2(m.Level == 3 || m.Level == 4, m.Message);
        }

        GuiClientEnv env;
        QVERIFY(!QFileInfo::exists(env.Home() + "/_client.profile"));
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        {
            QLX_CobalithGui win;
            QVERIFY(win.InitConfig());
            QCOMPARE(prompt.Texts(), QStringList{});
            QCOMPARE(QString(win.GetLocalProfile()->GetConnectHostName()), QString("localhost"));
            QCOMPARE(win.GetLocalProfile()->GetConnectControlPort(), 9152);
        }
        // The defaults are kept for the next start.
        QVERIFY(QFileInfo::exists(env.Home() + "/_client.profile"));
    }

    // A profile that cannot be read is reset with the warning; start-up goes on.
    void CorruptProfileIsReset()
    {
        GuiClientEnv env;
        QVERIFY(env.WriteProfile(1));
        QFile f(env.Home() + "/_client.profile");
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
        f.seek(0);
        f.write(bytes);
        f.close();
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        QLX_CobalithGui win;
        QVERIFY(win.InitConfig());
        // The library's own reports come first, as boxes: the window is not up.
        QCOMPARE(prompt.Messages.size(), 3);
        QVERIFY(prompt.Messages[0].Text.startsWith("Cannot load configuration file - "));
        QCOMPARE(prompt.Messages.last().Text, QString("User configuration file is corrupted.\n"
                                                      "Reseting the current user profile to the default configuration."));
        QCOMPARE(prompt.Messages.last().Title, QString("Warning"));
        QCOMPARE(QString(win.GetLocalProfile()->GetConnectHostName()), QString("localhost"));
    }

    void Geometry_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("used");
        QTest::addColumn<uint>("maximized");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("empty") << "" << false << 0u << QRect();
        QTest::newRow("two numbers") << "10 20" << false << 0u << QRect();
        QTest::newRow("fits") << "40 50 300 200 0" << true << 0u << QRect(40, 50, 300, 200);
        QTest::newRow("missing screen is the primary") << "40 50 300 200 7" << true << 0u << QRect(40, 50, 300, 200);
        QTest::newRow("outside") << "-4000 50 300 200 0" << false << 0u << QRect();
        QTest::newRow("too large") << "0 0 90000 200 0" << false << 0u << QRect();
        QTest::newRow("zero width") << "0 0 0 200 0" << false << 0u << QRect();
        QTest::newRow("maximized") << "Maximized 0" << true << 1u << QRect();
        QTest::newRow("maximized on a gone screen") << "Maximized 12" << true << 1u << QRect();
    }
    void Geometry()
    {
        QFETCH(QString, text);
        QFETCH(bool, used);
        QFETCH(uint, maximized);
        QFETCH(QRect, geometry);
        QLX_CobalithGui win;
        win.GetLocalProfile()->SetGuiGeometry(text.toUtf8().constData());
        std::uint32_t max = 7;
        QCOMPARE(win.RestoreWindowGeometry(&max), used);
        QCOMPARE(max, maximized);
        if (geometry.isValid())
            QCOMPARE(win.geometry(), geometry);
        if (!used) {
            // Start-up then centres the window on the primary screen.
            QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            QVERIFY(win.RestoreWindowPosition(nullptr, &max));
            QCOMPARE(max, 0u);
            QCOMPARE(win.pos(), QPoint(area.width() / 2 - 340 + area.left(), area.height() / 2 - 210 + area.top()));
        }
    }

    // The geometry and the connection settings reach the profile when the
    // window goes.
    void ClosingSavesGeometryAndConnection()
    {
        GuiClientEnv env;
        QVERIFY(env.WriteProfile(1, nullptr, nullptr, "127.0.0.1", "30 40 500 300 0"));
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        {
            auto win = MakeWindow();
            QVERIFY(win);
            QCOMPARE(win->geometry(), QRect(30, 40, 500, 300));
            win->setGeometry(60, 70, 520, 310);
            win->GetLocalProfile()->SetConnectHostName("example.invalid");
        }
        QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
        QVERIFY(product.Init("cblith") && product.LoadConfig());
        QLX_SyncConfigUser profile(&product);
        QVERIFY(profile.Init("_client") && profile.LoadConfig(&product));
        QCOMPARE(QString(profile.GetGuiGeometry()), QString("60 70 520 310 0"));
        QCOMPARE(QString(profile.GetConnectHostName()), QString("example.invalid"));
    }

    // A later instance finds the first through the local socket and tells
    // it to show itself; the first keeps running.
    void SecondInstanceHandsOver()
    {
        GuiClientEnv env;
        QVERIFY(env.WriteProfile(1));
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto first = MakeWindow();
        QVERIFY(first);
        first->hide();
        QLX_CobalithGui second;
        QVERIFY(!second.InitConfig());
        QVERIFY(prompt.Messages.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(first->isVisible(), 3000);
        // The socket lives in a directory only this user reaches.
        QString path = QLX_CobalithGui::InstanceSocketName();
        QCOMPARE(QFileInfo(QFileInfo(path).path()).permissions() & (QFile::ReadGroup | QFile::ReadOther |
                                                                   QFile::WriteOther | QFile::ExeOther),
                 QFileDevice::Permissions());
        // An overlong line without an end is dropped, nothing shown.
        first->hide();
        QLocalSocket junk;
        junk.connectToServer(path);
        QVERIFY(junk.waitForConnected(2000));
        junk.write(QByteArray(200, 'x'));
        junk.waitForBytesWritten(1000);
        QTRY_VERIFY_WITH_TIMEOUT(junk.state() == QLocalSocket::UnconnectedState, 5000);
        QVERIFY(!first->isVisible());
    }

    // A socket directory another account made first in the runtime
    // directory is not used (nor would it make the client exit): the client
    // keeps a private one under its configuration root.
    void ForeignSocketDirectoryIsNotUsed()
    {
        GuiClientEnv env;
        QVERIFY(env.WriteProfile(1));
        QString planted = env.Runtime() + "/cobalith";
        QVERIFY(QDir().mkpath(planted));
        QVERIFY(::chown(planted.toLocal8Bit().constData(), 65534, 65534) == 0);
        QString path = QLX_CobalithGui::InstanceSocketName();
        QVERIFY(!path.isEmpty());
        QVERIFY2(path.startsWith(env.Home() + "/"), qPrintable(path));
        QFileInfo dir(QFileInfo(path).path());
        QCOMPARE(dir.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther |
                                      QFile::ExeGroup | QFile::ExeOther),
                 QFileDevice::Permissions());
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        QLX_CobalithGui win;
        QVERIFY(win.InitConfig());
        QLocalSocket probe;
        probe.connectToServer(path);
        QVERIFY(probe.waitForConnected(2000));
    }

    // A socket left behind by an instance that died is not mistaken for one.
    void StaleSocketIsReplaced()
    {
        GuiClientEnv env;
        QVERIFY(env.WriteProfile(1));
        QString path = QLX_CobalithGui::InstanceSocketName();
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        QLX_CobalithGui win;
        QVERIFY(win.InitConfig());
        QLocalSocket probe;
        probe.connectToServer(path);
        QVERIFY(probe.waitForConnected(2000));
    }
};

GUI_TEST(StartupTest);
#include "StartupTest.moc"

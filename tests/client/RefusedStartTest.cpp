// A start the server refuses says why in every interface: the utility, the
// web's start page and errors page, and the desktop client's message log.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "GuiTestFixture.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"

using namespace guitest;

namespace {

// Runs a program to its end; its standard output.
QString Run(const QString &program, const QStringList &args, const QString &home)
{
    QProcess p;
    // The child inherits the test's whole environment with only COBALITH_HOME replaced, so the
    // utility works with the test server's home directory.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("COBALITH_HOME", home);
    p.setProcessEnvironment(env);
    p.start(program, args);
    // False comes back after 60 seconds or when the program could not start. Whatever was printed
    // until then is still returned, so the caller's text check fails and shows it.
    if (!p.waitForFinished(60000))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of the first <p> of a page, tags removed.
QString Message(const QString &page)
{
    // The lazy group ends at the first closing tag. The dot does not match a newline, so the
    // paragraph has to stand on one line of the page.
    QRegularExpressionMatch m = QRegularExpression("<p>(.*?)</p>").match(page);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

class RefusedStartTest : public QObject {
    Q_OBJECT

    GuiServer m_Srv;
    QTemporaryDir m_Data;
    std::unique_ptr<GuiClientEnv> m_Env;

    // Fetches a page of the test server with curl. Any post field turns the request into a POST;
    // without one it is a GET. The target goes into the address unencoded, so callers pass only
    // text that is valid there.
    QString Web(const QString &target, const QStringList &post = {})
    {
        // Redirects are not followed; the address one points to is appended after the body on a
        // line of its own, so a caller can search both.
        QStringList args{"-s", "-o", "-", "-w", "\n%{redirect_url}"};
        for (const QString &field : post)
            args << "-d" << field;
        args << QString("http://127.0.0.1:%1/%2").arg(m_Srv.WebPort()).arg(target);
        return Run("curl", args, m_Srv.Home());
    }

private slots:
    // The server comes first because the client profile needs its port.
    void initTestCase()
    {
        QVERIFY(m_Srv.Start());
        m_Env = std::make_unique<GuiClientEnv>();
        QVERIFY(m_Env->WriteProfile(m_Srv.Port()));
    }
    void cleanupTestCase() { m_Srv.Stop(); }

    void ReasonInEveryInterface_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("reason");
        const QString d = m_Data.path();
        // The rows' paths are prepared here: a directory inside another, and an empty plain file.
        // The path "missing" is deliberately never created.
        QDir().mkpath(d + "/tree/inner");
        QFile file(d + "/plain.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QTest::newRow("missing source") << d + "/missing" << d + "/out"
                                        << "source directory cannot be used (No such file or directory)";
        QTest::newRow("source is a file") << d + "/plain.txt" << d + "/out" << "source is not a directory";
        QTest::newRow("destination inside the source")
            << d + "/tree" << d + "/tree/inner" << "destination is the source or inside it";
    }
    void ReasonInEveryInterface()
    {
        QFETCH(QString, source);
        QFETCH(QString, dest);
        QFETCH(QString, reason);
        const QByteArray name = QByteArray("Refused ") + QTest::currentDataTag();
        auto c = Control(m_Srv.Port());
        QVERIFY(c);
        // Adding succeeds even with unusable paths; the refusal comes only at the start.
        QVERIFY(AddCommand(c.get(), name.constData(), 2, source, dest));

        // The utility.
        const QString out = Run(BinDir() + "/cobalith", {"-port", QString::number(m_Srv.Port()), "-start_command",
                                                         QString::fromUtf8(name)},
                                m_Srv.Home());
        // The newline belongs to the match, so nothing may follow the reason, as in "Unable to
        // start command: Refused source is a file - source is not a directory".
        QVERIFY2(out.contains(QString("Unable to start command: %1 - %2\n").arg(QString::fromUtf8(name), reason)),
                 qPrintable(out));

        // The web: the start page, then the errors page with the reason alone.
        const QString login = Web("login", {"username=admin", QString("password=") + QLX_DEFAULT_LOGIN_PASSWORD});
        // Without a match the captured text is empty, and the next check prints the whole login
        // response.
        const QString sid = QRegularExpression("sid=([0-9a-f]{64})").match(login).captured(1);
        QVERIFY2(!sid.isEmpty(), qPrintable(login));
        QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
        QLX_SyncConfigUser user(&product);
        QLX_SyncCommand *cmd = nullptr;
        // The web pages address a command by its id, while this test knows only the name, so the
        // id is looked up in the user's configuration.
        QVERIFY(c->GetUserConfig(&product, &user) && user.GetCommandList()->GetCommand(name.constData(), &cmd));
        const QString cid = QString::number(cmd->GetId());
        QCOMPARE(Message(Web("start_command?sid=" + sid + "&cid=" + cid)),
                 QString("Cannot Start Command - %1 - %2").arg(QString::fromUtf8(name), reason));
        const QString errors = Web("command_errors?sid=" + sid + "&cid=" + cid);
        // Matching both edges of the table cell proves that the reason stands there without any
        // prefix or suffix.
        QVERIFY2(errors.contains("width=350>" + reason + "</td>"), qPrintable(errors));
        QVERIFY2(!errors.contains("(error "), qPrintable(errors));

        // The desktop client.
        RecordingPrompt prompt;
        ScopedPrompt use(&prompt);
        auto win = MakeWindow();
        QVERIFY(win);
        // The new window fills its list by itself, and the row must be there before it can be
        // selected.
        QTRY_VERIFY_WITH_TIMEOUT(CommandColumn(win.get(), 1).contains(QString::fromUtf8(name)), 10000);
        SelectRows(win.get(), {QString::fromUtf8(name)});
        win->StartCommand();
        const QString logged = QString("Cannot start command - %1 - %2").arg(QString::fromUtf8(name), reason);
        // Checked without waiting: the refusal has to be in the log by the time StartCommand
        // returns.
        QVERIFY2(ClientLogTexts(win.get()).contains(logged), qPrintable(ClientLogTexts(win.get()).join("|")));
        QVERIFY(c->DeleteCommand(name.constData()));
    }
};

GUI_TEST(RefusedStartTest);
#include "RefusedStartTest.moc"

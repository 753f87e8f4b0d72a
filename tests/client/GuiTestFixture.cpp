/*
 * Runs live servers as child processes and the client's main window inside the test process, each
 * with a temporary home, so that a test can drive both ends. The child gets its home through its
 * own process environment, while GuiClientEnv changes the environment of the test process itself
 * and puts it back afterwards. A test starts a server, prepares commands over its own control
 * connection, writes the client profile and then builds the window, which runs in the test's
 * thread and moves on only while events are processed. Dialogs and message boxes end up in
 * RecordingPrompt, which notes each request and answers from queues. Test classes enter a registry
 * during static initialization.
 */
#include "GuiTestFixture.h"
#include "tests/platform/TestLoopback.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTreeWidgetItem>

#include <map>

#include "client/QLX_SyncCmdView.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_SyncCommand.h"

namespace guitest {

int FreePort()
{
    return FreeLoopbackPort();
}

QString BinDir()
{
    QByteArray env = qgetenv("CBL_BIN");
    // An unset and an empty CBL_BIN both read as empty here, so both select the compiled-in
    // directory.
    return env.isEmpty() ? QString(CBL_BINARY_DIR) : QString::fromLocal8Bit(env);
}

QString ScreenshotDir()
{
    QString dir = BinDir() + "/screenshots";
    QDir().mkpath(dir);
    return dir;
}

QString SaveScreenshot(QWidget *widget, const QString &name)
{
    QString path = ScreenshotDir() + "/" + name + ".png";
    widget->grab().save(path);
    return path;
}

// The predicate is tested before any event is processed, so a condition that already holds returns
// at once. The time limit is looked at between rounds; a slow predicate or event handler can
// overrun it.
bool WaitFor(const std::function<bool()> &pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns early when nothing is pending, so this short sleep keeps the loop
        // from spinning at full load.
        QThread::msleep(5);
    }
    return true;
}

// ---- server ---------------------------------------------------------------------

GuiServer::GuiServer() : m_Port(FreePort()) {}

// The destructor body runs before the members go, so the process has been stopped by the time
// m_Home removes the directory it works in.
GuiServer::~GuiServer() { Stop(); }

// A server that is still running is stopped first, so a second call is a restart with the same
// home and ports. After a failed start the process object stays until Stop, Kill or the next
// Start.
bool GuiServer::Start(const QStringList &extra)
{
    Stop();
    m_Proc = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("COBALITH_HOME", m_Home.path());
    // A test run under a service manager may carry systemd's readiness socket; without this line
    // the server would inherit it.
    env.remove("NOTIFY_SOCKET");
    m_Proc->setProcessEnvironment(env);
    m_Proc->setProcessChannelMode(QProcess::MergedChannels);
    // Both output channels go to a file and not to a pipe, so the server cannot block on a full
    // pipe while the test is busy elsewhere.
    m_Proc->setStandardOutputFile(m_Home.path() + "/server-output.txt", QIODevice::Append);
    // A web port of its own too: the shipped 9180 is shared by every test
    // running at the same time.
    if (!m_WebPort)
        m_WebPort = FreePort();
    QStringList args{"-console", "-control_port", QString::number(m_Port), "-web_access_port",
                     QString::number(m_WebPort)};
    args += extra;
    // The output file is kept across restarts: only this start's lines count.
    const qsizetype before = Output().size();
    m_Proc->start(BinDir() + "/cblsrv", args);
    if (!m_Proc->waitForStarted(10000))
        return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
        // The search begins at the length the text had before the start. If earlier runs left 500
        // characters, their "Initialization Completed" lies below index 500 and is not found
        // again.
        if (Output().indexOf("Initialization Completed", before) >= 0)
            return true;
        if (m_Proc->state() == QProcess::NotRunning)
            return false;
        QThread::msleep(20);
    }
    return false;
}

void GuiServer::Stop()
{
    if (!m_Proc)
        return;
    // The worst case blocks for about 15 seconds: 10 for the polite request, then 5 more after the
    // forced kill.
    if (m_Proc->state() != QProcess::NotRunning) {
        m_Proc->terminate();
        if (!m_Proc->waitForFinished(10000)) {
            m_Proc->kill();
            m_Proc->waitForFinished(5000);
        }
    }
    m_Proc.reset();
}

void GuiServer::Kill()
{
    if (!m_Proc)
        return;
    m_Proc->kill();
    m_Proc->waitForFinished(5000);
    // From here on Running() is false and Pid() is 0, but home and ports are kept for the next
    // Start.
    m_Proc.reset();
}

bool GuiServer::Running() const { return m_Proc && m_Proc->state() != QProcess::NotRunning; }

// Don't signal the 0 that stands for no process: kill takes it as the caller's whole process
// group.
qint64 GuiServer::Pid() const { return m_Proc ? m_Proc->processId() : 0; }

QString GuiServer::Output() const
{
    QFile f(m_Home.path() + "/server-output.txt");
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// ---- client environment -----------------------------------------------------------

GuiClientEnv::GuiClientEnv()
{
    // The old values are read before they are replaced, so nested environments must end in reverse
    // order, as scoped objects do.
    m_OldHome = qgetenv("COBALITH_HOME");
    m_OldRuntime = qgetenv("XDG_RUNTIME_DIR");
    QFile::setPermissions(m_Runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("COBALITH_HOME", m_Home.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", m_Runtime.path().toUtf8());
}

GuiClientEnv::~GuiClientEnv()
{
    qputenv("COBALITH_HOME", m_OldHome);
    qputenv("XDG_RUNTIME_DIR", m_OldRuntime);
}

bool GuiClientEnv::WriteProfile(int port, const char *user, const char *password, const char *host,
                                const char *geometry)
{
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    if (!product.Init("cblith") || !product.LoadConfig())
        return false;
    QLX_SyncConfigUser profile(&product);
    if (!profile.Init("_client") || !profile.InitDefConfig())
        return false;
    profile.SetConnectHostName(host);
    profile.SetConnectControlPort(static_cast<std::uint16_t>(port));
    // A null pointer selects the default login; an empty string is passed on as given.
    profile.SetConnectUserName(user ? user : QLX_DEFAULT_LOGIN_USER);
    profile.SetConnectPassword(password ? password : QLX_DEFAULT_LOGIN_PASSWORD);
    if (geometry)
        profile.SetGuiGeometry(geometry);
    return profile.SaveConfig() == 1;
}

// ---- prompt -----------------------------------------------------------------------

QMessageBox::StandardButton RecordingPrompt::Message(QWidget *, Kind kind, const QString &title, const QString &text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton)
{
    Messages.append({kind, title, text});
    // A queued answer is returned without a look at the buttons offered. With an empty queue,
    // Yes|Cancel is answered with Yes, and a box that has neither Ok nor Yes gets NoButton.
    if (!Buttons.isEmpty())
        return Buttons.takeFirst();
    if (buttons & QMessageBox::Ok)
        return QMessageBox::Ok;
    if (buttons & QMessageBox::Yes)
        return QMessageBox::Yes;
    return QMessageBox::NoButton;
}

QString RecordingPrompt::SaveFileName(QWidget *, const QString &caption, const QString &start, const QString &)
{
    FileCaptions.append(caption);
    FileStarts.append(start);
    // The three file choosers share this one queue, so answers must be queued in the order the
    // choosers open. An empty queue acts like a cancelled chooser.
    return Files.isEmpty() ? QString() : Files.takeFirst();
}

QString RecordingPrompt::OpenFileName(QWidget *, const QString &caption, const QString &start, const QString &)
{
    FileCaptions.append(caption);
    FileStarts.append(start);
    return Files.isEmpty() ? QString() : Files.takeFirst();
}

QString RecordingPrompt::ExistingDirectory(QWidget *, const QString &caption, const QString &start)
{
    FileCaptions.append(caption);
    FileStarts.append(start);
    return Files.isEmpty() ? QString() : Files.takeFirst();
}

int RecordingPrompt::Exec(QDialog *dialog)
{
    // Noted before the handler runs, so a dialog opened from inside another one is listed after
    // it.
    Dialogs.append(QString::fromLatin1(dialog->metaObject()->className()));
    if (OnExec)
        return OnExec(dialog);
    return QDialog::Rejected;
}

bool RecordingPrompt::OpenUrl(const QString &address)
{
    // The same rule as the real prompt, without opening anything.
    bool ok = address.startsWith("http://") || address.startsWith("https://");
    if (ok)
        Urls.append(address);
    return ok;
}

QStringList RecordingPrompt::Texts() const
{
    QStringList out;
    for (const PromptRecord &r : Messages)
        out.append(r.Text);
    return out;
}

// Counts boxes and not occurrences; the match is case-sensitive.
int RecordingPrompt::Count(const QString &part) const
{
    int n = 0;
    for (const PromptRecord &r : Messages)
        if (r.Text.contains(part))
            n++;
    return n;
}

// ---- control client ----------------------------------------------------------------

std::unique_ptr<QLX_CobalithInterface> Control(int port, const char *user, const char *password)
{
    auto c = std::make_unique<QLX_CobalithInterface>();
    std::uint32_t err = 0, ok = 0;
    if (!c->Connect("127.0.0.1", static_cast<std::uint16_t>(port), 3000, &err))
        return nullptr;
    // The request can go through and the login still be refused, so the return value and ok must
    // both hold.
    if (!c->Login("test", user ? user : QLX_DEFAULT_LOGIN_USER, password ? password : QLX_DEFAULT_LOGIN_PASSWORD, &ok,
                  nullptr, nullptr) ||
        ok != 1)
        return nullptr;
    return c;
}

// The command is created from name and type, read back, completed and stored. A false after the
// first step leaves the new command on the server without its directories.
bool AddCommand(QLX_CobalithInterface *c, const char *name, std::uint32_t type, const QString &source,
                const QString &dest, const char *destHost)
{
    std::uint32_t id = 0;
    if (!c->AddCommand(name, type, &id))
        return false;
    // Each object is built with a pointer to the one before, so this order of declaration must
    // stay.
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    QLX_SyncConfigUser user(&product);
    QLX_SyncCommand cmd(&user);
    if (!c->GetCommand(name, &cmd))
        return false;
    cmd.SetSourceDirectory(source.toUtf8().constData());
    cmd.SetDestDirectory(dest.toUtf8().constData());
    if (destHost)
        cmd.SetDestHostName(destHost);
    return c->SetCommand(name, &cmd) == 1;
}

std::uint32_t CommandStatus(QLX_CobalithInterface *c, const char *name)
{
    std::uint32_t status = 0xFFFFFFFFu, errors = 0;
    if (!c->GetCommandStatus(name, &status, &errors))
        return 0xFFFFFFFFu;
    return status;
}

void MakeFiles(const QString &dir, int count, int size)
{
    QDir().mkpath(dir);
    QByteArray data(size, 'x');
    for (int i = 0; i < count; i++) {
        // The index is padded to four digits: i = 3 gives file0003.dat. An existing file of that
        // name is overwritten.
        QFile f(QString("%1/file%2.dat").arg(dir).arg(i, 4, 10, QChar('0')));
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
    }
}

// ---- window -------------------------------------------------------------------------

std::unique_ptr<QLX_CobalithGui> MakeWindow(const QStringList &args)
{
    auto win = std::make_unique<QLX_CobalithGui>();
    QList<QByteArray> words{"cblgui"};
    for (const QString &a : args)
        words.append(a.toUtf8());
    std::vector<char *> argv;
    // The pointers lead into the byte arrays of words, which must therefore live until
    // ParseCommandLine returns.
    for (QByteArray &w : words)
        argv.push_back(w.data());
    win->ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (!win->InitConfig() || !win->InitGui(nullptr))
        return nullptr;
    return win;
}

QStringList ClientLogTexts(QLX_CobalithGui *win)
{
    QStringList out;
    QLX_DebugLog *log = win->GetClientLog();
    for (std::uint32_t i = 0; i < log->GetMessageCount(); i++) {
        tagQLX_ERROR_DESCR d{};
        if (log->GetMessageByPos(i, &d))
            out.append(QString::fromUtf8(d.Message));
    }
    return out;
}

QStringList CommandColumn(QLX_CobalithGui *win, int col)
{
    QStringList out;
    QLX_SyncCmdView *v = win->GetCommandView();
    for (int r = 0; r < v->topLevelItemCount(); r++)
        out.append(v->topLevelItem(r)->text(col));
    return out;
}

// Names without a row are ignored. If none matches, nothing is selected, but the current row stays
// what it was.
void SelectRows(QLX_CobalithGui *win, const QStringList &names)
{
    QLX_SyncCmdView *v = win->GetCommandView();
    v->clearSelection();
    bool first = true;
    for (int r = 0; r < v->topLevelItemCount(); r++) {
        QTreeWidgetItem *item = v->topLevelItem(r);
        if (!names.contains(item->text(1)))
            continue;
        // Making a row current can replace the selection, so it is done once, before any row is
        // added to the selection.
        if (first) {
            v->setCurrentItem(item);
            first = false;
        }
        item->setSelected(true);
    }
}

// ---- registry ---------------------------------------------------------------------

std::map<std::string, TestFactory> &Registry()
{
    // A local static is built on first use, which lets registrations from other source files run
    // in any order. The map keeps the tests sorted by name.
    static std::map<std::string, TestFactory> tests;
    return tests;
}

// A second registration under the same name replaces the first. The return value exists so that
// GUI_TEST can call this from the initializer of a static variable.
int RegisterTest(const char *name, TestFactory factory)
{
    Registry()[name] = std::move(factory);
    return 1;
}

} // namespace guitest

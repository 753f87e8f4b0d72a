#pragma once
// Test fixture of the desktop client, for every client test (QTest, run with
// QT_QPA_PLATFORM=offscreen).
//
//   GuiServer    a live `cblsrv -console` on a free loopback port in its own
//                temporary COBALITH_HOME; Stop() ends it by its pid, Start()
//                brings it back on the same port and home.
//   GuiClientEnv a temporary COBALITH_HOME and XDG_RUNTIME_DIR (0700) for the
//                window, with a client profile that points at a server.
//   RecordingPrompt
//                the replacement of the prompt seam (client/QLX_GuiPrompt.h):
//                records every message box (kind, title, exact text), answers
//                from queues (buttons, file names) and runs dialogs through
//                OnExec, a handler that fills and accepts them in place of
//                the operator (default: rejected). Install it with
//                QLX_GuiPrompt::Set(&prompt) and reset with Set(nullptr);
//                the ScopedPrompt guard does both.
//   Control      a logged-in control client of the test's own, to set up
//                commands and read the server's state.
//   MakeWindow   the main window after InitConfig and InitGui (status timer
//                running, default connection scheduled); the test's event
//                loop (QTRY_* macros, WaitFor) drives it.
//
// Typical test:
//   GuiServer srv; QVERIFY(srv.Start());
//   GuiClientEnv env; env.WriteProfile(srv.Port());
//   RecordingPrompt prompt; ScopedPrompt use(&prompt);
//   auto win = MakeWindow(); QVERIFY(win);
//   QTRY_VERIFY_WITH_TIMEOUT(win->GetClient() != nullptr, 10000);
//   QCOMPARE(prompt.Texts(), QStringList{...});
#include <QDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

#include "client/QLX_CobalithGui.h"
#include "client/widgets/QLX_GuiPrompt.h"
#include "common/net/QLX_CobalithInterface.h"

namespace guitest {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();
// The build directory (CBL_BIN, else the compiled-in one).
QString BinDir();
// Where screenshots go: <build>/screenshots (made when missing).
QString ScreenshotDir();
// Saves a widget's picture under ScreenshotDir()/name.png; the path.
QString SaveScreenshot(QWidget *widget, const QString &name);
// Runs the event loop until pred() holds or ms passed; pred()'s last value.
bool WaitFor(const std::function<bool()> &pred, int ms);

class GuiServer {
public:
    GuiServer();
    ~GuiServer();
    GuiServer(const GuiServer &) = delete;
    GuiServer &operator=(const GuiServer &) = delete;

    // Starts cblsrv -console on Port() and WebPort() with COBALITH_HOME=Home(); true once
    // it reported "Initialization Completed". extra: more arguments.
    bool Start(const QStringList &extra = {});
    // SIGTERM by pid and wait (SIGKILL after 10 s).
    void Stop();
    // SIGKILL by pid: the server vanishes without a goodbye.
    void Kill();
    bool Running() const;
    int Port() const { return m_Port; }
    // Its web-access port (free, chosen at the first Start).
    int WebPort() const { return m_WebPort; }
    QString Home() const { return m_Home.path(); }
    QString Output() const;
    qint64 Pid() const;

private:
    QTemporaryDir m_Home;
    int m_Port;
    int m_WebPort = 0;
    std::unique_ptr<QProcess> m_Proc;
};

class GuiClientEnv {
public:
    GuiClientEnv();
    ~GuiClientEnv();
    // Writes the client profile "_client" with the connection settings
    // (host 127.0.0.1 unless given). The default login when user is empty.
    bool WriteProfile(int port, const char *user = nullptr, const char *password = nullptr,
                      const char *host = "127.0.0.1", const char *geometry = nullptr);
    QString Home() const { return m_Home.path(); }
    QString Runtime() const { return m_Runtime.path(); }

private:
    QTemporaryDir m_Home;
    QTemporaryDir m_Runtime;
    QByteArray m_OldHome, m_OldRuntime;
};

struct PromptRecord {
    QLX_GuiPrompt::Kind Kind;
    QString Title;
    QString Text;
};

class RecordingPrompt : public QLX_GuiPrompt {
public:
    QMessageBox::StandardButton Message(QWidget *parent, Kind kind, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    QString SaveFileName(QWidget *parent, const QString &caption, const QString &start,
                         const QString &filter) override;
    QString OpenFileName(QWidget *parent, const QString &caption, const QString &start,
                         const QString &filter) override;
    QString ExistingDirectory(QWidget *parent, const QString &caption, const QString &start) override;
    int Exec(QDialog *dialog) override;
    bool OpenUrl(const QString &address) override;

    // Every box shown, in order.
    QList<PromptRecord> Messages;
    // Texts of the boxes only.
    QStringList Texts() const;
    // Boxes whose text contains part.
    int Count(const QString &part) const;
    // Buttons to answer, in order; Ok (or the only button) when empty.
    QList<QMessageBox::StandardButton> Buttons;
    // File choosers: answers in order ("" = cancelled); captions and start
    // paths asked, in order.
    QStringList Files;
    QStringList FileCaptions;
    QStringList FileStarts;
    // Dialogs run: their class names, in order.
    QStringList Dialogs;
    // Fills and answers a dialog (QDialog::Accepted / Rejected); may run the
    // event loop. Default: Rejected at once.
    std::function<int(QDialog *)> OnExec;
    // Addresses opened (only http and https reach here as true).
    QStringList Urls;
};

// Installs a prompt for a scope.
class ScopedPrompt {
public:
    explicit ScopedPrompt(QLX_GuiPrompt *p) { QLX_GuiPrompt::Set(p); }
    ~ScopedPrompt() { QLX_GuiPrompt::Set(nullptr); }
};

// A logged-in control client of the test.
std::unique_ptr<QLX_CobalithInterface> Control(int port, const char *user = nullptr, const char *password = nullptr);
// Adds a command of a type (0 RTF, 1 RTD, 2 FSD, 3 STS) with its
// directories (and for STS the destination host); true when stored.
bool AddCommand(QLX_CobalithInterface *c, const char *name, std::uint32_t type, const QString &source,
                const QString &dest, const char *destHost = nullptr);
// Status code of a command (GetCommandStatus); 0xFFFFFFFF when unknown.
std::uint32_t CommandStatus(QLX_CobalithInterface *c, const char *name);
// Writes count files of size bytes under dir.
void MakeFiles(const QString &dir, int count, int size);

// The main window after InitConfig and InitGui; null when either failed.
std::unique_ptr<QLX_CobalithGui> MakeWindow(const QStringList &args = {});

// Texts of the client message log.
QStringList ClientLogTexts(QLX_CobalithGui *win);
// Row texts of column col of the command list.
QStringList CommandColumn(QLX_CobalithGui *win, int col);
// Selects the rows with these names (and makes the first the current row).
void SelectRows(QLX_CobalithGui *win, const QStringList &names);

// Test classes register themselves; main runs them all.
using TestFactory = std::function<QObject *()>;
int RegisterTest(const char *name, TestFactory factory);
#define GUI_TEST(Class) \
    static int Class##_registered = guitest::RegisterTest(#Class, [] { return static_cast<QObject *>(new Class()); })

} // namespace guitest

// Desktop client against a live server holding 500 commands: how long the
// list takes to fill, how long each 500 ms tick of the status timer keeps
// the event loop busy, and the CPU the idle client uses.
//
//   build/bench/bench_gui [commands] [idle seconds]
#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "client/QLX_CobalithGui.h"
#include "client/QLX_SyncCmdView.h"
#include "common/base/QLX_System.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/net/QLX_CobalithInterface.h"

namespace {

// The main window with its status timer's ticks timed.
class TimedGui : public QLX_CobalithGui {
public:
    std::vector<double> Ticks;
    // While false, ticks still run but are not stored, which keeps start-up and the explicit
    // rebuilds out of the statistics.
    bool Recording = false;

protected:
    // The time covers the base class handler, which runs on the event loop's thread, so it is how
    // long one tick holds up other events. Values are in milliseconds.
    void timerEvent(QTimerEvent *event) override
    {
        QElapsedTimer t;
        t.start();
        QLX_CobalithGui::timerEvent(event);
        if (Recording)
            Ticks.push_back(t.nsecsElapsed() / 1e6);
    }
};

// The real event loop, as the program runs it.
void Spin(int ms)
{
    // exec waits for events instead of polling, so the wait itself adds almost nothing to the CPU
    // time measured for the idle client.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Picks the value of nearest rank, without interpolation. With 10 values and p = 0.5 the index is
// 0.5 * 9 + 0.5 = 5, the sixth smallest; with 17 values and p = 0.99 it is 16, the largest. Small
// samples therefore report their maximum as p99.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the QApplication is made, since that is when Qt chooses its platform
    // plugin. A value set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int commands = argc > 1 ? std::atoi(argv[1]) : 500;
    int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 30;
    QLX_InitSystem(0xFFFFFFFFu);
    QApplication app(argc, argv);

    // Server and client get separate homes, so neither touches the user's own settings. The
    // directories are deleted when these objects are destroyed, which happens after the server and
    // window objects declared below are gone.
    QTemporaryDir srvHome, cliHome, runtime;
    QTcpServer probe;
    // Port 0 lets the system choose a free port; the probe is closed so that the server can bind
    // the number.
    probe.listen(QHostAddress::LocalHost, 0);
    int port = probe.serverPort();
    probe.close();
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("COBALITH_HOME", srvHome.path());
    server.setProcessEnvironment(env);
    // readAll below reads the standard output channel; merging lets the start message be found
    // whichever stream carries it.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QCoreApplication::applicationDirPath() + "/../cblsrv", {"-console", "-control_port", QString::number(port)});
    QByteArray out;
    QElapsedTimer up;
    up.start();
    // Output is collected in out because the message may arrive split over two reads. Waiting
    // stops after about 20 s.
    while (!out.contains("Initialization Completed") && up.elapsed() < 20000) {
        server.waitForReadyRead(200);
        out += server.readAll();
    }
    if (!out.contains("Initialization Completed")) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    {
        QLX_CobalithInterface c;
        std::uint32_t err = 0, ok = 0, id = 0;
        if (!c.Connect("127.0.0.1", static_cast<std::uint16_t>(port), 3000, &err) ||
            !c.Login("bench", QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, &ok, nullptr, nullptr) || !ok) {
            std::fprintf(stderr, "cannot log in\n");
            return 1;
        }
        for (int i = 0; i < commands; i++) {
            // The second argument cycles through 0 to 3, so the list holds a mix: "Command 0005"
            // gets 1.
            char name[64];
            std::snprintf(name, sizeof(name), "Command %04d", i);
            c.AddCommand(name, static_cast<std::uint32_t>(i % 4), &id);
        }
    }

    // The client runs inside this process, so its home is set in the process environment. The
    // server was started earlier with its own copy and keeps srvHome.
    qputenv("COBALITH_HOME", cliHome.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    {
        // The profile with the loopback host and the chosen port is saved before the window is
        // created, because the window loads its configuration in InitConfig.
        QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
        product.Init("cblith");
        product.LoadConfig();
        QLX_SyncConfigUser profile(&product);
        profile.Init("_client");
        profile.InitDefConfig();
        profile.SetConnectHostName("127.0.0.1");
        profile.SetConnectControlPort(static_cast<std::uint16_t>(port));
        profile.SaveConfig();
    }

    auto win = std::make_unique<TimedGui>();
    if (!win->InitConfig() || !win->InitGui(nullptr))
        return 1;
    // The first connection is scheduled 100 ms after start-up.
    QElapsedTimer fill;
    // Events are pumped by hand here so that the row count can be checked every few milliseconds.
    // After 20 s the loop gives up, and the rows figure printed at the end then shows fewer than
    // were asked for.
    fill.start();
    while (win->GetCommandView()->topLevelItemCount() < commands && fill.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    // Takes the scheduled delay off: 340 ms on the timer means 240 ms from the first connection
    // attempt.
    double fillMs = fill.nsecsElapsed() / 1e6 - 100.0;
    int rows = win->GetCommandView()->topLevelItemCount();

    // Ticks: in-place updates, then one change of the command list so a
    // tick rebuilds the whole list.
    win->Ticks.clear();
    win->Recording = true;
    // Five seconds at one tick per 500 ms give about ten in-place updates.
    Spin(5000);
    {
        // The command is added over a second connection, so the window has to learn of it from the
        // server through its own status tick.
        QLX_CobalithInterface c;
        std::uint32_t err = 0, ok = 0, id = 0;
        c.Connect("127.0.0.1", static_cast<std::uint16_t>(port), 3000, &err);
        c.Login("bench", QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, &ok, nullptr, nullptr);
        c.AddCommand("One More", 2, &id);
    }
    Spin(3000);

    // Idle: CPU time of this process over wall time.
    std::clock_t c0 = std::clock();
    QElapsedTimer wall;
    wall.start();
    Spin(idleSeconds * 1000);
    double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    // For example, 0.15 s of CPU over 30 s of wall time is 0.5%.
    double idlePct = 100.0 * cpu / (wall.nsecsElapsed() / 1e9);
    win->Recording = false;

    // A rebuild on its own (the list fetched and every row made anew).
    std::vector<double> rebuild;
    for (int i = 0; i < 10; i++) {
        QElapsedTimer r;
        r.start();
        win->ReloadCommandList();
        rebuild.push_back(r.nsecsElapsed() / 1e6);
        // Lets events left over from the rebuild run outside the timed part, so they do not fall
        // into the next round.
        Spin(50);
    }
    // The same work split in two: the request to the server, then the filling of the rows. The
    // list belongs to this loop and is deleted once the view has been filled.
    std::vector<double> fetch, fillOnly;
    for (int i = 0; i < 10; i++) {
        QElapsedTimer r;
        r.start();
        std::uint32_t sid = 0;
        QLX_ConfigObj *list = nullptr;
        win->GetClient()->GetCommandStatusList(&sid, &list);
        fetch.push_back(r.nsecsElapsed() / 1e6);
        r.restart();
        win->FillCommandView(list);
        fillOnly.push_back(r.nsecsElapsed() / 1e6);
        delete list;
        Spin(50);
    }
    // A reference into the window, so everything that uses it must come before win.reset().
    std::vector<double> &t = win->Ticks;
    std::printf("commands on the server: %d, rows shown: %d\n", commands, rows);
    std::printf("list filled in: %.1f ms after the first connection attempt (goal <= 1000 ms)\n", fillMs);
    std::printf("status timer ticks: %zu, busy median %.2f ms, p99 %.2f ms, max %.2f ms (goal <= 50 ms)\n", t.size(),
                Percentile(t, 0.5), Percentile(t, 0.99), t.empty() ? 0.0 : *std::max_element(t.begin(), t.end()));
    std::printf("whole-list rebuild (fetch and fill): median %.2f ms, max %.2f ms\n", Percentile(rebuild, 0.5),
                *std::max_element(rebuild.begin(), rebuild.end()));
    std::printf("status list fetch: median %.2f ms; fill of every row: median %.2f ms\n", Percentile(fetch, 0.5),
                Percentile(fillOnly, 0.5));
    std::printf("idle client CPU: %.2f%% of one core over %d s (goal <= 1%%)\n", idlePct, idleSeconds);
    // The window goes first, while the server is still up and the QApplication still exists, as Qt
    // requires for widgets.
    win.reset();
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}

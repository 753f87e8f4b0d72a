// cblsrv: the Cobalith server process. "-console" as the first argument runs
// it in the console; otherwise it runs as a service under systemd.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <shared_mutex>

#include "common/log/QLX_DebugLog.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_System.h"
#include "common/model/QLX_RunState.h"
#include "platform/PlatServiceHost.h"
#include "platform/PlatSystem.h"
#include "server/QLX_CobalithCtrl.h"

namespace {

const char kServiceName[] = "Cobalith Server";

// Service states as the service control handler reports them.
enum : std::uint32_t {
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_RUNNING = 4,
    SERVICE_PAUSED = 7,
};

// The service status record, reported whole on every change.
struct tagSERVICE_STATUS {
    std::uint32_t ServiceType;
    std::uint32_t CurrentState;
    std::uint32_t ControlsAccepted;
    std::uint32_t Win32ExitCode;
    std::uint32_t ServiceSpecificExitCode;
    std::uint32_t CheckPoint;
    std::uint32_t WaitHint;
};

tagSERVICE_STATUS g_ServiceStatus;
bool g_HandlerRegistered = false;

// The one controller of the service run. Reports from any thread read it
// under the shared lock; the stop branch takes it away under the exclusive
// lock before destroying it, so no report reaches a freed message log.
QLX_CobalithCtrl *g_Controller = nullptr;
std::shared_mutex g_ControllerLock;

// Set while the service starts: its failures also go to the system log,
// since the message log that holds them goes with a failed controller.
std::atomic<bool> g_Starting{false};

QLX_CobalithCtrl *GetController()
{
    std::shared_lock<std::shared_mutex> hold(g_ControllerLock);
    return g_Controller;
}

void SetController(QLX_CobalithCtrl *ctrl)
{
    std::unique_lock<std::shared_mutex> hold(g_ControllerLock);
    g_Controller = ctrl;
}

// Reports the status record to the service manager.
void SetServiceStatus(const tagSERVICE_STATUS &st)
{
    char text[160];
    switch (st.CurrentState) {
    case SERVICE_RUNNING:
        PlatServiceHost::Notify("READY=1\nSTATUS=Running");
        break;
    case SERVICE_PAUSED:
        PlatServiceHost::Notify("STATUS=Paused");
        break;
    case SERVICE_STOPPED:
        if (st.ServiceSpecificExitCode)
            std::snprintf(text, sizeof(text), "STATUS=Start-up failed (code %u)",
                          static_cast<unsigned>(st.ServiceSpecificExitCode));
        else
            std::snprintf(text, sizeof(text), "STATUS=Stopped");
        PlatServiceHost::Notify(text);
        break;
    default:
        break;
    }
}

const char *LevelMark(std::uint32_t level)
{
    switch (level) {
    case 2: return " D ";
    case 3: return " I ";
    case 4: return " W ";
    default: return "ERR";
    }
}

} // namespace

int ConsoleErrorCallback(tagQLX_ERROR_DESCR *descr, void *context)
{
    auto *ctrl = static_cast<QLX_CobalithCtrl *>(context);
    if (ctrl)
        ctrl->GetDebugLog()->AddMessage(descr, 0xFFFFFFFF);
    std::printf("%s %s %s %s\n", LevelMark(descr->Level), descr->Date, descr->Time, descr->Message);
    std::fflush(stdout);
    return 1;
}

int ServiceErrorCallback(tagQLX_ERROR_DESCR *descr, void *context)
{
    std::shared_lock<std::shared_mutex> hold(g_ControllerLock);
    if (g_Controller)
        g_Controller->GetDebugLog()->AddMessage(descr, 0xFFFFFFFF);
    // Without a controller (not yet, or no longer) the system log keeps the
    // report; during the start it also keeps the reasons of a failure.
    if ((!g_Controller && descr->Level >= 3) || (g_Starting && descr->Level >= 4))
        QLX_SystemLog(QLX_GetProductName(202), 40402, descr->Level, descr->Message);
    return 1;
}

int RunConsole(int argc, char **argv)
{
    if (argc <= 0) {
        std::printf("Invalid command line\n");
        return 0;
    }
    auto *ctrl = new (std::nothrow) QLX_CobalithCtrl();
    if (!ctrl || !ctrl->IsValid()) {
        QLX_Destroy(ctrl);
        std::printf("Cannot create Cobalith server\n");
        return 0;
    }
    QLX_SetErrorCallback(ConsoleErrorCallback, ctrl);
    std::uint32_t status = 0;
    if (!ctrl->Init(argc, argv, &status)) {
        QLX_SetErrorCallback(nullptr, nullptr);
        ctrl->Destroy();
        return 0;
    }
    int result = ctrl->RunLoop();
    QLX_SetErrorCallback(nullptr, nullptr);
    ctrl->Destroy();
    return result;
}

int ServiceStart(int argc, char **argv, std::uint32_t *status)
{
    if (GetController()) {
        *status = 101;
        return 0;
    }
    auto *ctrl = new (std::nothrow) QLX_CobalithCtrl();
    if (!ctrl || !ctrl->IsValid()) {
        QLX_Destroy(ctrl);
        *status = 102;
        return 0;
    }
    SetController(ctrl);
    if (!ctrl->Init(argc, argv, status)) {
        SetController(nullptr);
        ctrl->Destroy();
        return 0;
    }
    // The manager is told "running" only once the start-up sequence on the
    // controller thread has ended; a failure there fails the service start.
    if (!ctrl->StartProcess() || !ctrl->WaitStarted()) {
        ctrl->StopProcess();
        SetController(nullptr);
        ctrl->Destroy();
        *status = 103;
        return 0;
    }
    return 1;
}

void ServiceCtrlHandler(std::uint32_t control)
{
    switch (control) {
    case PlatServiceHost::CONTROL_STOP:
    case 5: { // shutdown
        PlatServiceHost::Notify("STOPPING=1");
        QLX_CobalithCtrl *ctrl = GetController();
        if (ctrl) {
            ctrl->StopProcess();
            SetController(nullptr);
            ctrl->Destroy();
        }
        g_ServiceStatus.Win32ExitCode = 0;
        g_ServiceStatus.CheckPoint = 0;
        g_ServiceStatus.WaitHint = 0;
        g_ServiceStatus.CurrentState = SERVICE_STOPPED;
        break;
    }
    case PlatServiceHost::CONTROL_PAUSE:
        if (QLX_CobalithCtrl *ctrl = GetController())
            ctrl->StopProcess();
        g_ServiceStatus.CurrentState = SERVICE_PAUSED;
        break;
    case PlatServiceHost::CONTROL_CONTINUE:
        if (QLX_CobalithCtrl *ctrl = GetController()) {
            ctrl->StartProcess();
            ctrl->WaitStarted();
        }
        g_ServiceStatus.CurrentState = SERVICE_RUNNING;
        break;
    default:
        break;
    }
    SetServiceStatus(g_ServiceStatus);
}

void ServiceMain(int argc, char **argv)
{
    g_ServiceStatus = tagSERVICE_STATUS{0x30, SERVICE_START_PENDING, 7, 0, 0, 0, 0};
    g_HandlerRegistered = PlatServiceHost::IsManaged();
    if (!g_HandlerRegistered)
        return;
    std::uint32_t status = 0;
    g_Starting = true;
    int ok = ServiceStart(argc, argv, &status);
    g_Starting = false;
    g_ServiceStatus.CheckPoint = 0;
    g_ServiceStatus.WaitHint = 0;
    if (ok) {
        g_ServiceStatus.CurrentState = SERVICE_RUNNING;
    } else {
        g_ServiceStatus.CurrentState = SERVICE_STOPPED;
        g_ServiceStatus.Win32ExitCode = status;
        g_ServiceStatus.ServiceSpecificExitCode = status;
    }
    SetServiceStatus(g_ServiceStatus);
}

namespace {

// The dispatcher: runs the service on this thread and takes its controls
// until it has stopped. Fails (0) outside a service manager.
int StartServiceCtrlDispatcher(int argc, char **argv)
{
    if (!PlatServiceHost::IsManaged())
        return 0;
    char name[sizeof(kServiceName)];
    std::memcpy(name, kServiceName, sizeof(name));
    // The service's start parameters follow the service name.
    argv[0] = name;
    ServiceMain(argc, argv);
    if (!g_HandlerRegistered)
        return 0;
    while (g_ServiceStatus.CurrentState != SERVICE_STOPPED) {
        std::uint32_t control = PlatServiceHost::WaitControl(100);
        if (control != PlatServiceHost::CONTROL_NONE) {
            ServiceCtrlHandler(control);
            continue;
        }
        // The main loop ended on its own (a client's StopServer, a failed
        // restart): the service stops with it.
        QLX_CobalithCtrl *ctrl = GetController();
        if (g_ServiceStatus.CurrentState == SERVICE_RUNNING && ctrl && ctrl->HasEnded()) {
            std::uint32_t code = ctrl->GetState() == QLX_RUN_COMPLETED ? 0 : 1;
            ServiceCtrlHandler(PlatServiceHost::CONTROL_STOP);
            g_ServiceStatus.Win32ExitCode = code;
            g_ServiceStatus.ServiceSpecificExitCode = code;
        }
    }
    return 1;
}

} // namespace

int RunService(int argc, char **argv)
{
    QLX_SetErrorCallback(ServiceErrorCallback, nullptr);
    int result = StartServiceCtrlDispatcher(argc, argv);
    QLX_SetErrorCallback(nullptr, nullptr);
    return result;
}

int main(int argc, char **argv)
{
    PlatServiceHost::BlockControlSignals();
    PlatLimitMemoryRetention();
    if (!QLX_InitSystem(0xFFFFFFFF)) {
        std::printf("Unable to initialize QLX platform library.\n");
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "-console") == 0)
        return RunConsole(argc, argv) ? 0 : 1;
    if (!PlatServiceHost::IsManaged()) {
        // Started by hand: the service dispatcher would only fail.
        std::printf("cblsrv runs under systemd (server/cblsrv.service); to run it here, start it as: cblsrv -console [-control_port PORT]\n");
        return 1;
    }
    if (!RunService(argc, argv))
        return 1;
    return static_cast<int>(g_ServiceStatus.ServiceSpecificExitCode);
}

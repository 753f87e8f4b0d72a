/*
 * Runs the whole life of the control server. Init reads the options, locks the configuration root,
 * loads both configurations and clears leftovers; StartProcess then starts a thread whose RunLoop
 * builds the task manager, agent factory, control server and web interface, and turns until
 * something asks it to stop. Requests reach that loop as flags and events, so a restart tears down
 * and rebuilds the parts on the loop's own thread. Init has to succeed before StartProcess, since
 * the ports, the start time and the directories depend on it. Callers learn the result through
 * WaitStarted and HasEnded, which read the state the thread leaves behind.
 */
#include "server/QLX_CobalithCtrl.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <string>
#include <vector>

#include "common/model/QLX_ConfigLockGuard.h"
#include "common/config/QLX_ConfigRoot.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_StringList.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/history/QLX_SyncHistory.h"
#include "common/base/QLX_System.h"
#include "server/QLX_Mailer.h"
#include "common/base/QLX_Time.h"
#include "common/base/QLX_Version.h"
#include "common/model/QLX_RunState.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatDir.h"
#include "platform/PlatServiceHost.h"
#include "server/QLX_CobalithFact.h"
#include "server/QLX_CobalithServer.h"
#include "server/web/pages/QLX_SyncWebSrv.h"

namespace {

const char kSource[] = "QLX_CobalithCtrl";
const std::uint32_t kProductType = 202;
// Counts the terminating zero, so the words of one option may join to at most 1023 characters.
const std::size_t kMaxOptionValue = 1024;

#define CTRL_REPORT QLX_GetReportFunction(kSource, __LINE__)

// A null source gives an empty string, and a longer one is cut to size - 1 characters; dst is
// terminated either way.
void CopyBounded(char *dst, std::size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

// A port given on the command line: decimal digits only, lowest-65535.
bool IsPortText(const char *text, unsigned long lowest)
{
    // The limit of five digits keeps the sum at 99999 or less, so it cannot overflow before the
    // range check. "00080" passes as 80, while "000080" is refused for its length.
    unsigned long value = 0;
    int digits = 0;
    for (const char *p = text; *p; ++p, ++digits) {
        if (*p < '0' || *p > '9' || digits >= 5)
            return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    }
    // The digit count refuses an empty text, which would otherwise pass as 0 where lowest is 0.
    return digits > 0 && value >= lowest && value <= 65535;
}

} // namespace

// The parts hold pointers to each other: the user configuration to the product configuration, and
// the task manager to both and to the parameters. They must therefore stay in place as long as the
// controller lives.
QLX_CobalithCtrl::QLX_CobalithCtrl()
    : m_ProductConfig(kProductType),
      m_UserConfig(&m_ProductConfig),
      m_Params("Params"),
      m_DebugLog(500),
      m_TaskManager(&m_ProductConfig, &m_UserConfig, &m_Params)
{
    // A full stop (control server, agents, task manager) is waited for.
    SetExitTimeout(120000);
    // Without random bytes for the session key the controller is marked invalid, so a caller has
    // to check IsValid after construction.
    bool keyed = PlatRandomBytes(m_SessionKey, sizeof(m_SessionKey));
    SetValid(m_TaskManager.IsValid() && keyed ? 1 : 0);
}

QLX_CobalithCtrl::~QLX_CobalithCtrl()
{
    // The thread uses the members: it ends before they go. The members
    // then go in reverse order: the task manager first, which stops every
    // task still running.
    Unlock(".\\QLX_CobalithCtrl");
}

// Body of the controller thread. The result of RunLoop becomes the final m_State, 1 or 0, which is
// what HasEnded looks for.
std::uint32_t QLX_CobalithCtrl::ThreadFunc()
{
    int ok = RunLoop();
    m_State = ok ? 1 : 0;
    // WaitStarted polls for as long as this is -1, so it must not keep that value once the thread
    // ends.
    if (m_Started == -1)
        m_Started = 0;
    return ok ? 1 : 0;
}

// Turns the arguments into fields of m_Params. A word with a leading dash opens an option, and the
// words after it are joined with single spaces: "-conf_name my set" gives conf_name the value "my
// set". A value therefore cannot begin with a dash, and a word before the first option is an
// error. No arguments at all is valid.
int QLX_CobalithCtrl::ParseCommandLine(int argc, char **argv)
{
    if (argc < 2)
        return 1;
    const char *current = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            const char *name = arg + 1;
            // An option given twice keeps its field and collects both values: "-control_port 80
            // -control_port 81" becomes "80 81", which the port check in Init then refuses.
            if (!m_Params.IsFieldExists(name))
                m_Params.AddField(name, "", 1);
            if (!m_Params.IsFieldExists(name)) {
                std::printf("Internal error 1123.\n");
                return 0;
            }
            current = name;
            continue;
        }
        if (!current)
            return 0;
        QLX_Field *field = m_Params.GetFieldList()->GetListItem(current);
        if (!field)
            return 0;
        const char *old = field->GetValue() ? field->GetValue() : "";
        char joined[kMaxOptionValue];
        int n = *old ? std::snprintf(joined, sizeof(joined), "%s %s", old, arg)
                     : std::snprintf(joined, sizeof(joined), "%s", arg);
        // A value that does not fit is refused as a whole, because a cut path or name could point
        // to something else.
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof(joined))
            return 0;
        if (!field->SetValue(joined))
            return 0;
    }
    return 1;
}

// Prepares everything that must exist before the thread runs. A failure returns 0 with a code in
// status: 104 for the options, 101 for the root lock, 105 for the root or the product
// configuration, 106 for a file of another product, 107 and 108 for the user configuration.
// Success leaves status untouched, so the caller sets its own starting value.
int QLX_CobalithCtrl::Init(int argc, char **argv, std::uint32_t *status)
{
    std::uint32_t dummy = 0;
    if (!status)
        status = &dummy;
    if (!ParseCommandLine(argc, argv)) {
        *status = 104;
        return 0;
    }
    QLX_GetHostName(m_HostName, sizeof(m_HostName));
    // Only the presence of the option counts; a value after it is ignored.
    if (m_Params.IsFieldExists("console"))
        m_Console = 1;
    // A port that is no port is refused before anything listens. The web
    // interface may be given 0: any free port (tests run many servers).
    const struct {
        const char *option;
        const char *what;
        unsigned long lowest;
    } ports[] = {{"control_port", "control port", 1}, {"web_access_port", "web access port", 0}};
    for (const auto &p : ports) {
        char text[kMaxOptionValue] = {0};
        // An option without a value is refused too, since its empty text is no port. The buffer is
        // as large as the one in ParseCommandLine, so a value accepted there is not cut here.
        if (m_Params.IsFieldExists(p.option) &&
            (!m_Params.GetField(p.option, text, sizeof(text)) || !IsPortText(text, p.lowest))) {
            CTRL_REPORT(5, "Invalid %s - %s (a number from %lu to 65535)", p.what, text, p.lowest);
            *status = 104;
            return 0;
        }
    }
    // One server per configuration root: a second one would overwrite what
    // the first saves. The lock goes with this process, however it ends.
    char root[4096] = {0};
    std::uint32_t holder = 0, lockError = 0;
    if (!QLX_MakeConfigRoot(root, sizeof(root))) {
        CTRL_REPORT(5, "Cannot create the configuration root - %s", root[0] ? root : "(none found)");
        *status = 105;
        return 0;
    }
    if (!m_RootLock.Acquire(root, QLX_SERVER_LOCK_NAME, &holder, &lockError)) {
        char reason[256] = {0};
        // Code 111 is the case in which another process has the lock, and only then does the
        // report name the holder.
        if (lockError == 111)
            CTRL_REPORT(5, "Another Cobalith server (process %" PRIu32 ") is running on the configuration root - %s",
                        holder, root);
        else
            CTRL_REPORT(5, "Cannot lock the configuration root - %s: %s", root,
                        QLX_GetErrorDescr(lockError, reason, sizeof(reason)));
        *status = 101;
        return 0;
    }
    // Only this process writes here now: what a killed one left half
    // written goes before anything is read or saved.
    RemoveLeftoverTemps(root);

    char confName[256] = {0};
    // A missing option, an empty one and one too long for the buffer all fall back to the default
    // name.
    if (!m_Params.GetField("conf_name", confName, sizeof(confName)) || !confName[0])
        CopyBounded(confName, sizeof(confName), "cblith");

    const bool named = m_ProductConfig.Init(confName);
    if (named)
        RemoveLinkedSaveLeftovers(m_ProductConfig.GetConfigPath());
    // The constructor set the type to 202. A load that fails with the type still 202 ends here
    // with 105; one that fails but leaves another type goes on to the next check and ends with
    // 106.
    if (!named || (!m_ProductConfig.LoadConfig() && m_ProductConfig.GetProductType() == kProductType)) {
        CTRL_REPORT(5, "Unable to load product configuration.");
        *status = 105;
        return 0;
    }
    // A readable file of another product leaves its type behind: refused below.
    if (m_ProductConfig.GetProductType() != kProductType) {
        CTRL_REPORT(5, "Product configuration file is invalid.");
        *status = 106;
        return 0;
    }
    if (!m_UserConfig.Init(nullptr)) {
        CTRL_REPORT(5, "Unable to load user configuration file.");
        *status = 107;
        return 0;
    }
    // The profile path is known once Init has run, and the leftovers must go before LoadConfig
    // reads or SaveConfig writes there.
    RemoveLinkedSaveLeftovers(m_UserConfig.GetProfilePath());
    RemoveLinkedSaveLeftovers(QLX_CobalithServer::GetLoginSaltPath().c_str());
    // A user configuration that cannot be loaded does not stop the server. The defaults are put in
    // place and saved at once; only a failure of that reset ends Init.
    if (!m_UserConfig.LoadConfig(&m_ProductConfig)) {
        CTRL_REPORT(4, "User configuration file is corrupted.\nReseting the current user profile to the default configuration.");
        if (!m_UserConfig.Init(nullptr) || !m_UserConfig.InitDefConfig() || !m_UserConfig.SaveConfig()) {
            CTRL_REPORT(5, "Unable to reset user configuration file.");
            *status = 108;
            return 0;
        }
    }
    // Comes after the user configuration is settled, because the four directories are read from
    // it.
    MakeWorkingDirectories();
    // Uptime counts from here, and a restart inside RunLoop does not reset it.
    m_StartTime = QLX_GetAbsTime();
    return 1;
}

// The log, state and report directories that lie under the configuration root
// are the server's own: a fresh root gets them, so the first run can log.
// Directories elsewhere are the operator's and are never created here.
void QLX_CobalithCtrl::MakeWorkingDirectories()
{
    char root[4096] = {0};
    if (!QLX_GetConfigRoot(root, sizeof(root)) || !root[0])
        return;
    // The slash keeps a sibling from matching: with the root "/srv/q", "/srv/q/logs" lies below it
    // but "/srv/q2/logs" does not. The comparison is of text only, so links are not resolved.
    std::string prefix = std::string(root) + "/";
    const char *dirs[] = {m_UserConfig.GetErrorLogsDirectory(), m_UserConfig.GetSyncLogsDirectory(),
                          m_UserConfig.GetStateDirectory(), m_UserConfig.GetReportsDirectory()};
    for (const char *dir : dirs) {
        if (!dir || std::strncmp(dir, prefix.c_str(), prefix.size()) != 0 || QLX_IsPathExists(dir))
            continue;
        std::uint32_t err = 0;
        // A directory that cannot be created is a warning, not a failure, and the remaining ones
        // are still tried. Mode 0700 limits access to the server's own account.
        if (!QLX_CreateDirectoryTree(dir, 0700, &err))
            CTRL_REPORT(4, "Cannot create directory - %s: error %" PRIu32, dir, err);
    }
}

// The caller must hold the root lock, or temporary files that another server is still writing
// could be deleted. Files already removed are reported even when the search of their directory
// failed.
void QLX_CobalithCtrl::RemoveLeftoverTemps(const char *root)
{
    // Running out of memory ends the cleanup without a report, and the start goes on, since
    // leftovers are no reason to refuse service.
    try {
        // state holds the two-way records, saved at every run's end.
        const std::string dirs[] = {root, std::string(root) + "/state", std::string(root) + "/state/downloads"};
        for (const std::string &dir : dirs) {
            std::vector<std::string> removed;
            std::uint32_t err = 0;
            if (!QLX_IsPathExists(dir.c_str()))
                continue;
            if (!PlatRemoveLeftoverTemps(dir.c_str(), "", removed, &err))
                CTRL_REPORT(4, "Cannot look for leftover temporary files in - %s: error %" PRIu32, dir.c_str(),
                            err);
            for (const std::string &path : removed)
                CTRL_REPORT(3, "Removed a leftover temporary file - %s", path.c_str());
        }
        RemoveLeftoverUploads(root);
    } catch (const std::bad_alloc &) {
    }
}

namespace {

// The name the HTTP body decoder gives an upload: "upload-" and the six
// letters or digits mkostemp puts in place of its XXXXXX.
bool IsUploadName(const std::string &name)
{
    static const char kPrefix[] = "upload-";
    // sizeof counts the terminating zero, so n is 7 and a matching name has exactly 13 characters:
    // "upload-a1B2c3" matches, "upload-a1B2c3.tmp" does not.
    const std::size_t n = sizeof(kPrefix) - 1;
    if (name.size() != n + 6 || name.compare(0, n, kPrefix) != 0)
        return false;
    for (std::size_t i = n; i < name.size(); ++i) {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

} // namespace

// An upload lives as long as its request; none is running yet (the root is
// locked and the web interface not started), so every one there is left
// by a crash. Only our own regular files go; links stay, and a link on the
// way to the directory means nothing there is ours.
void QLX_CobalithCtrl::RemoveLeftoverUploads(const char *root)
{
    const char *rel = "state/uploads";
    const std::string dir = PlatPathJoin(root, rel);
    if (!QLX_IsPathExists(dir.c_str()))
        return;
    std::vector<PlatDirEntry> entries;
    std::uint32_t err = 0;
    // The directories on the way are checked first, and the listing is tried only if they pass.
    // Either failure leaves its code in err for the report.
    if (!PlatCheckDirsBelow(root, rel, nullptr, &err) || !PlatListDir(dir.c_str(), entries, &err, true)) {
        CTRL_REPORT(4, "Cannot look for leftover uploads in - %s: error %" PRIu32, dir.c_str(), err);
        return;
    }
    for (const PlatDirEntry &e : entries) {
        // Anything that is not a regular file with a name of the decoder's form is passed over
        // without a report.
        if (e.Stat.Kind != PLAT_KIND_FILE || !IsUploadName(e.Name))
            continue;
        const std::string path = PlatPathJoin(dir, e.Name);
        if (PlatDeleteFile(path.c_str(), &err))
            CTRL_REPORT(3, "Removed a leftover upload - %s", path.c_str());
        else
            CTRL_REPORT(4, "Cannot remove a leftover upload - %s: error %" PRIu32, path.c_str(), err);
    }
}

// A configuration file that is a link is saved at the link's target, which may lie outside the
// directories RemoveLeftoverTemps looks through, so the temporaries beside the target are handled
// here. A null or empty path, or one that is no link, needs nothing.
void QLX_CobalithCtrl::RemoveLinkedSaveLeftovers(const char *path)
{
    if (!path || !path[0] || !PlatIsLink(path))
        return;
    char target[4096];
    std::uint32_t err = 0;
    // A link to no regular file gets no save, so nothing of one is there.
    if (!QLX_GetConfigSavePath(path, target, sizeof target, &err))
        return;
    try {
        std::vector<std::string> removed;
        if (!PlatRemoveLeftoverTempsOf(target, removed, &err))
            CTRL_REPORT(4, "Cannot look for leftover temporary files of - %s: error %" PRIu32, target, err);
        for (const std::string &p : removed)
            CTRL_REPORT(3, "Removed a leftover temporary file - %s", p.c_str());
    } catch (const std::bad_alloc &) {
    }
}

// Starts the thread and returns without waiting for the server; WaitStarted tells whether it came
// up.
int QLX_CobalithCtrl::StartProcess()
{
    if (m_State == QLX_RUN_ACTIVE) {
        CTRL_REPORT(5, "QLX_CobalithCtrl::StartProcess: already running");
        return 0;
    }
    // Both values must be set before Lock starts the thread. Set afterwards, they could overwrite
    // the result of a thread that failed quickly, and WaitStarted would then wait forever.
    m_Started = -1;
    m_State = QLX_RUN_ACTIVE;
    if (!Lock("QLX_CobalithCtrl::StartProcess")) {
        m_State = QLX_RUN_FAILED;
        m_Started = 0;
        return 0;
    }
    return 1;
}

// Returns 1 whether or not the thread was running, so stopping twice does no harm.
int QLX_CobalithCtrl::StopProcess()
{
    if (m_State == QLX_RUN_ACTIVE)
        Unlock(".\\QLX_CobalithCtrl");
    return 1;
}

// Waits without a time limit for m_Started to leave -1: 1 means the server is up, 0 that the start
// failed. RunLoop and ThreadFunc see to it that the value changes.
int QLX_CobalithCtrl::WaitStarted()
{
    while (m_Started == -1)
        QLX_Sleep(10);
    return m_Started == 1 ? 1 : 0;
}

bool QLX_CobalithCtrl::HasEnded() const
{
    // Read once, so that both comparisons see the same value while the thread may be changing it.
    std::uint32_t st = m_State;
    return st == 1 || st == 0;
}

// The command line wins over the user's custom port, and that over the product's port.
std::uint16_t QLX_CobalithCtrl::WorkOutControlPort()
{
    std::uint32_t port = m_UserConfig.GetUseCustomControlPort() ? m_UserConfig.GetServerControlPort()
                                                                : m_ProductConfig.GetControlPort();
    char text[32];
    // Init has already refused anything but one to five digits from 1 to 65535, so the text fits
    // the buffer and the cast loses nothing.
    if (m_Params.GetField("control_port", text, sizeof(text)))
        port = static_cast<std::uint16_t>(std::strtoul(text, nullptr, 10));
    return static_cast<std::uint16_t>(port);
}

// Builds the parts in the order they depend on each other, at the first start and again at each
// restart. A failure returns 0 and leaves the parts already built in place; RunLoop must then call
// StopAll to take them down.
int QLX_CobalithCtrl::StartServer()
{
    const std::uint16_t port = WorkOutControlPort();
    m_ControlPort = port;
    // Runs before the task manager and AutoStartCommands start anything new, so what it records
    // comes from earlier runs.
    m_TaskManager.RecordInterruptedRuns();
    if (!m_TaskManager.Start()) {
        if (m_Console)
            CTRL_REPORT(5, "Cannot start task manager.");
        else
            SystemLog(5, "Cannot start Cobalith task manager.");
        return 0;
    }
    m_Factory = new (std::nothrow) QLX_CobalithFact(&m_ProductConfig, &m_UserConfig, &m_DebugLog, this);
    if (!m_Factory || !m_Factory->IsValid()) {
        if (m_Console)
            CTRL_REPORT(5, "Cannot create server factory");
        else
            SystemLog(5, "Cannot create server factory");
        return 0;
    }
    std::uint32_t error = 0;
    // The throttle is a member of the controller, not of the server, so the same object serves the
    // next server after a restart.
    m_Server = new (std::nothrow) QLX_CobalithServer(m_Factory, port, &error, &m_LoginThrottle);
    if (!m_Server || !m_Server->IsValid()) {
        if (m_Console)
            CTRL_REPORT(5, "Cannot start server on port %d (ERR:%" PRIu32 ")", port, error);
        else
            SystemLog(5, "Cannot start server on port %d (ERR:%" PRIu32 ")", port, error);
        return 0;
    }
    // The server needs the factory to be built, so the factory can learn of the server only now.
    m_Factory->SetServer(m_Server);
    CTRL_REPORT(3, "%s v%s Started on - %s:%d", m_ProductConfig.GetProductName(), QLX_VERSION_STRING, m_HostName, port);
    WarnOfShippedLogin();
    // Neither a web interface that fails to start nor a command that fails to start makes the
    // server's own start fail; both are only reported.
    if (m_UserConfig.GetEnableWebServer())
        StartWebServer();
    AutoStartCommands();
    CTRL_REPORT(3, "%s Initialization Completed", m_ProductConfig.GetProductName());
    return 1;
}

void QLX_CobalithCtrl::WarnOfShippedLogin()
{
    // The login is compared under the configuration lock, and the result is kept so that the
    // report is written after the lock is released.
    bool shipped;
    {
        QLX_ConfigLockGuard hold(m_UserConfig.GetConfigLock());
        shipped = QLX_IsShippedLogin(m_UserConfig.GetServerUserName(), m_UserConfig.GetServerPassword());
    }
    if (shipped)
        CTRL_REPORT(4, "The server login is still the shipped one: it is accepted only from this host's root "
                       "account or the server's own account. Set a new login to administer the server from "
                       "other hosts or accounts.");
}

// Takes the parts down in the reverse of their building order, and the server before the factory
// it was given. It copes with a start that failed halfway, since missing parts are skipped and
// pointers are cleared.
int QLX_CobalithCtrl::StopAll()
{
    StopWebServer();
    if (m_Server) {
        m_Server->Destroy();
        m_Server = nullptr;
    }
    // No agent is left to set it now: a StopServer that came in during a
    // restart is carried over to the next factory's turn.
    if (m_Factory && m_Factory->GetStopEvent()->IsSet())
        m_StopPending = 1;
    if (m_Factory) {
        m_Factory->Destroy();
        m_Factory = nullptr;
    }
    m_TaskManager.Stop();
    return 1;
}

// Returns 0 only when a start or restart failed; a requested stop returns 1. m_Started is set on
// both ways out of the first start, on failure only after StopAll, so WaitStarted returns once the
// cleanup is over.
int QLX_CobalithCtrl::RunLoop()
{
    m_StopPending = 0;
    if (!StartServer()) {
        StopAll();
        m_Started = 0;
        return 0;
    }
    m_Started = 1;
    QLX_Event *factoryStop = m_Factory->GetStopEvent();
    bool clientStop = factoryStop->Wait(100) == 1;
    if (!clientStop) {
        for (std::uint32_t turn = 0;;) {
            if (GetStopEvent()->Wait(0) == 1)
                break;
            if (m_Console) {
                if (QLX_KbHit() && QLX_GetChar() == 27)
                    break;
                // In the console SIGTERM and SIGINT end the loop like Escape.
                if (PlatServiceHost::WaitControl(0) == PlatServiceHost::CONTROL_STOP)
                    break;
            }
            if (m_RestartRequest) {
                CTRL_REPORT(4, "------------ SERVER RESTART COMMAND ------------");
                // Cleared before the work, so a request that arrives during the restart is seen on
                // a later turn and not lost.
                m_RestartRequest = 0;
                QLX_Sleep(1000);
                StopAll();
                if (!StartServer()) {
                    StopAll();
                    return 0;
                }
                // The stop event belongs to the factory, and the old one was destroyed with it.
                // The pointer must be fetched again, or the wait below would use freed memory.
                factoryStop = m_Factory->GetStopEvent();
                if (m_StopPending)
                    break;
            }
            if (m_WebStartRequest) {
                m_WebStartRequest = 0;
                StartWebServer();
            }
            if (m_WebStopRequest) {
                m_WebStopRequest = 0;
                StopWebServer();
            }
            ++turn;
            // Each turn ends in a wait of up to 100 ms, so the report check runs about once a
            // second.
            if (turn % 10 == 0) {
                std::uint32_t uptime = static_cast<std::uint32_t>(GetUptime() / 1000);
                std::uint32_t interval;
                int send;
                {
                    QLX_ConfigLockGuard hold(m_UserConfig.GetConfigLock());
                    send = m_UserConfig.GetSendStatusReports();
                    interval = m_UserConfig.GetStatusReportsInterval();
                }
                // An interval of 0 hours means no periodic report.
                if (send && interval && uptime - m_LastStatusReport >= interval * 3600u) {
                    m_LastStatusReport = uptime;
                    SendStatusReport();
                }
            }
            // Paces the loop and at the same time wakes it at once when a client asks for the
            // stop.
            if (factoryStop->Wait(100) == 1) {
                clientStop = true;
                break;
            }
        }
    }
    // The client that asked for the stop is still waiting for its answer,
    // which its connection thread is sending right now: give it that moment
    // before the connections are shut down.
    if (clientStop)
        QLX_Sleep(200);
    StopAll();
    m_UserConfig.SaveConfig();
    return 1;
}

std::uint16_t QLX_CobalithCtrl::WorkOutWebAccessPort()
{
    std::uint32_t port;
    {
        // The control server is already running when the web interface starts, so its agents may
        // be changing the configuration.
        QLX_ConfigLockGuard hold(m_UserConfig.GetConfigLock());
        port = m_UserConfig.GetUseCustomWebAccessPort() ? m_UserConfig.GetWebAccessPort()
                                                        : m_ProductConfig.GetWebAccessPort();
    }
    char text[32];
    if (m_Params.GetField("web_access_port", text, sizeof(text)))
        port = static_cast<std::uint16_t>(std::strtoul(text, nullptr, 10));
    return static_cast<std::uint16_t>(port);
}

// Returns 1 even when the start fails: the failure is reported and m_WebServer goes back to null,
// so a later request can try again. A web server already running is left as it is.
int QLX_CobalithCtrl::StartWebServer()
{
    if (m_WebServer)
        return 1;
    const std::uint16_t port = WorkOutWebAccessPort();
    // Stays 0 in the report when the failure came before StartProcess could fill it.
    std::uint32_t error = 0;
    m_WebServer = new (std::nothrow) QLX_SyncWebSrv(this);
    if (!m_WebServer || !m_WebServer->IsValid() || !m_WebServer->InitCommands() ||
        !m_WebServer->StartProcess(port, &error)) {
        CTRL_REPORT(5, "Cannot start web server on port - %d (ERR:%" PRIu32 ")", port, error);
        QLX_Destroy(m_WebServer);
        m_WebServer = nullptr;
        return 1;
    }
    CTRL_REPORT(3, "%s Web Interface Started on - %s:%d", m_ProductConfig.GetProductName(), m_HostName, port);
    return 1;
}

int QLX_CobalithCtrl::StopWebServer()
{
    if (!m_WebServer)
        return 1;
    m_WebServer->Destroy();
    m_WebServer = nullptr;
    CTRL_REPORT(3, "%s Web Interface Stopped", m_ProductConfig.GetProductName());
    return 1;
}

int QLX_CobalithCtrl::AutoStartCommands()
{
    struct Pending {
        std::uint32_t Id;
        std::string Name;
    };
    // Ids and names are copied because a command may be changed or deleted once the lock is
    // released.
    std::vector<Pending> starts;
    {
        QLX_ConfigLockGuard hold(m_UserConfig.GetConfigLock());
        QLX_SyncCommandList *list = m_UserConfig.GetCommandList();
        for (auto *item = list->GetHead(); item; item = item->GetNext()) {
            QLX_SyncCommand *cmd = item->GetItem();
            if (cmd && cmd->GetAutoStart())
                starts.push_back({cmd->GetId(), cmd->GetName()});
        }
    }
    // No lock is held while the task manager starts them.
    for (const Pending &p : starts) {
        QLX_CommandService::Result r = m_Commands.RunTask(QLX_TASK_CMD_START, p.Id, 0, 0, QLX_TASK_START_WAIT);
        // Without a request object the whole pass ends, while a command that merely fails to start
        // is reported and the next one is tried.
        if (r.Code == QLX_CommandService::NO_REQUEST) {
            CTRL_REPORT(5, "QLX_CobalithCtrl::AutoStartCommands: Cannot get task data");
            return 0;
        }
        if (!r.Ok())
            CTRL_REPORT(5, "QLX_CobalithCtrl::AutoStartCommands: Cannot Start Command - %s", p.Name.c_str());
        else
            CTRL_REPORT(3, "%s - Start Command (TaskId=%" PRIu32 ")", p.Name.c_str(), p.Id);
    }
    return 1;
}

// Renders the history as HTML for the body and as a PDF for the attachment, then hands the mail
// over. It also returns 1 when e-mail is off or no address is set, as there is nothing to send.
// Until Post is called the mail belongs to this method, so each early return deletes it.
int QLX_CobalithCtrl::SendStatusReport()
{
    auto *mail = new (std::nothrow) QLX_MailMessage();
    if (!mail)
        return 0;
    char reportsDir[4096];
    {
        QLX_ConfigLockGuard hold(m_UserConfig.GetConfigLock());
        if (!m_UserConfig.GetEnableEmail() || !m_UserConfig.GetStatusNotificationsAddress()[0]) {
            delete mail;
            return 1;
        }
        mail->SetSettings(&m_UserConfig);
        mail->To = m_UserConfig.GetStatusNotificationsAddress();
        // The directory is copied since the pointer belongs to the configuration, which may change
        // after the lock is released.
        CopyBounded(reportsDir, sizeof(reportsDir), m_UserConfig.GetReportsDirectory());
    }
    tagQLX_DATE date;
    tagQLX_TIME time;
    QLX_GetCurrentDate(&date);
    QLX_GetCurrentTime(&time);
    const char *product = m_ProductConfig.GetProductName();
    char subject[512], title[512], pdf[4096 + 512];
    std::snprintf(subject, sizeof(subject), "%s Status Notification - %s", product, m_HostName);
    std::snprintf(title, sizeof(title), "%s Status Report - %s", product, m_HostName);
    // The date and time parts are padded with zeros, month 3 as "03", so the names for one host
    // sort by time. A path that does not fit is refused, as a cut one would name another file.
    int n = std::snprintf(pdf, sizeof(pdf), "%s/%s_status_%s_%.4u%.2u%.2u_%.2u%.2u%.2u.pdf", reportsDir,
                          m_ProductConfig.GetReportFilePrefix(), m_HostName, unsigned(date.Year),
                          unsigned(date.Month), unsigned(date.Day), unsigned(time.Hour), unsigned(time.Minute),
                          unsigned(time.Second));
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof(pdf)) {
        delete mail;
        CTRL_REPORT(5, "QLX_CobalithCtrl::SendStatusReport: Cannot save status PDF report - %s", reportsDir);
        return 0;
    }

    QLX_StringList html;
    {
        // Both reports are made under one hold of the lock, so the body and the attachment show
        // the same history.
        QLX_ConfigLockGuard hold(m_UserConfig.GetConfigLock());
        QLX_SyncHistory *history = m_UserConfig.GetSyncHistory();
        if (!history->SaveReport(&m_ProductConfig, &m_UserConfig, title, 0, 0, &html)) {
            delete mail;
            CTRL_REPORT(5, "QLX_CobalithCtrl::SendStatusReport: Cannot save status HTML report.");
            return 0;
        }
        if (!history->SaveReport(&m_ProductConfig, &m_UserConfig, title, 6, 1, pdf)) {
            delete mail;
            CTRL_REPORT(5, "QLX_CobalithCtrl::SendStatusReport: Cannot save status PDF report - %s", pdf);
            return 0;
        }
    }
    for (auto *item = html.GetHead(); item; item = item->GetNext())
        mail->Body.emplace_back(item->GetItem() ? item->GetItem() : "");
    mail->Subject = subject;
    mail->BodyKind = QLX_MAIL_BODY_HTML;
    mail->AttachmentPath = pdf;
    mail->AttachmentKind = QLX_MAIL_ATTACH_PDF;
    mail->DeleteAttachment = true;
    mail->ConnectFailed = "Cannot connect to the specified SMTP server.";
    mail->ConnectHint = "Open the options dialog and verify E-Mail settings.";
    mail->SendFailed = "Cannot send E-Mail notification to - %s";
    mail->SendHint = "Open the options dialog and verify E-Mail settings.";
    // The mailer sends it on its own thread (the main loop never waits on
    // an SMTP server) and deletes the PDF once done with it.
    QLX_Mailer *mailer = m_TaskManager.GetMailer();
    // Post takes the mail over even when it fails, so it is deleted here only when there is no
    // mailer. The PDF has to be deleted here in both cases, because no mail is left to do it.
    if (!mailer || !mailer->Post(mail)) {
        if (!mailer)
            delete mail;
        QLX_DeleteFileEx(pdf, nullptr);
        return 0;
    }
    return 1;
}

// For start failures outside the console. The text is cut to 255 characters, and the event id
// comes from the product type: 202 * 200 + 2 = 40402.
int QLX_CobalithCtrl::SystemLog(int level, const char *format, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    return QLX_SystemLog(QLX_GetProductName(m_ProductConfig.GetProductType()),
                         m_ProductConfig.GetProductType() * 200 + 2, level, text);
}

// In milliseconds: the clock counts 10000 steps to each, so a difference of 36000000000 gives
// 3600000, which RunLoop divides by 1000 to get 3600 seconds.
std::uint64_t QLX_CobalithCtrl::GetUptime()
{
    return (QLX_GetAbsTime() - m_StartTime) / 10000;
}

// Lets go of the task data kept under this agent's id; it returns 1 whether or not there was any.
int QLX_CobalithCtrl::ReleaseAgent(std::uint32_t agentId)
{
    m_TaskManager.ReleaseTaskData(agentId);
    return 1;
}

/*
 * Carries out the requests of one client session: login first, then queries and changes of
 * settings, commands, runs and logs. Requests answer 1 or 0 and test the login before any other
 * work; results go into out arguments or into a QLX_ConfigObj that passes to the caller on
 * success. Settings and the command list are read under ConfigGuard and changed through a
 * QLX_ConfigChange that is saved at the end. Runs are reached through the command service, either
 * by a Lookup held while their data is read or by a control call made without the configuration
 * lock.
 */
#include "server/QLX_CobalithAgent.h"
#include "common/config/QLX_ConfigChange.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "common/model/QLX_ConfigLockGuard.h"
#include "common/base/QLX_ConfigObj.h"
#include "common/log/QLX_DebugLog.h"
#include "common/threads/QLX_Event.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_SmtpClient.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/history/QLX_SyncHistory.h"
#include "common/history/QLX_SyncHistoryCmd.h"
#include "common/model/QLX_SyncTriggerList.h"
#include "common/base/QLX_System.h"
#include "common/base/QLX_Version.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_SyncManager.h"
#include "platform/PlatCrypto.h"
#include "server/QLX_CobalithCtrl.h"
#include "server/QLX_CobalithServer.h"
#include "server/QLX_CommandService.h"
#include "server/QLX_SyncTaskManager.h"

namespace {

const char kSource[] = "QLX_CobalithAgent";

// A macro and not a function, so that __LINE__ is the line of the report itself. It expands to the
// report function alone; the level, format and arguments follow in their own parentheses at the
// place of use.
#define AGENT_REPORT QLX_GetReportFunction(kSource, __LINE__)

// A null src becomes empty text, and a longer one is cut to size - 1 characters. The result is
// terminated either way, so size must be at least 1.
void CopyText(char *dst, std::size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

// Texts from the client go into log lines: no control characters.
void MaskControls(char *text)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be -61,
    // count as below 0x20 and be masked. Bytes from 0x80 up stay as they are.
    for (char *c = text; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            *c = '?';
}

// The configuration lock: every read or change of commands, triggers,
// history and settings holds it. Never held while waiting on the task
// manager.
class ConfigGuard : public QLX_ConfigLockGuard {
public:
    explicit ConfigGuard(QLX_SyncConfigUser *uc) : QLX_ConfigLockGuard(uc->GetConfigLock()) {}
};

// A new reply object, or null after the report "<failure>: <subject>"
// (failure alone when subject is null).
QLX_ConfigObj *NewObject(const char *name, const char *failure = nullptr, const char *subject = nullptr)
{
    auto *obj = new (std::nothrow) QLX_ConfigObj(name);
    // An object can be allocated and still be unusable. Both cases end as null here, so callers
    // have one thing to test.
    if (obj && !obj->IsValid()) {
        obj->Destroy();
        obj = nullptr;
    }
    // The two texts are joined with nothing between them, so a failure text meant to have a
    // subject brings its own separator, as in "Cannot create status object for command - ". With
    // failure null the caller gets null and no report.
    if (!obj && failure)
        QLX_GetReportFunction(kSource, __LINE__)(5, "%s%s", failure, subject ? subject : "");
    return obj;
}

// Gives the object to *out, or deletes it when out is null.
int HandOut(QLX_ConfigObj *obj, QLX_ConfigObj **out)
{
    // From here on the object belongs to whoever receives *out, and the agent must not touch it
    // again. The constant result 1 lets a request end with this call.
    if (out)
        *out = obj;
    else
        obj->Destroy();
    return 1;
}

// The counterpart of HandOut for a reply that could not be completed: the object is deleted and
// the constant 0 becomes the answer of the request, so no half-filled reply leaves the agent.
int FailObject(QLX_ConfigObj *obj)
{
    QLX_Destroy(obj);
    return 0;
}

// A new object named name filled by fill under the configuration lock and
// handed to *out; 0 (object deleted) when it cannot be made or filled.
int FillReply(QLX_SyncConfigUser *uc, const char *name, const char *failure, QLX_ConfigObj **out,
              const std::function<int(QLX_ConfigObj *)> &fill, const char *fillFailure = nullptr)
{
    QLX_ConfigObj *obj = NewObject(name, failure);
    if (!obj)
        return 0;
    // The object is made before the lock is taken, to keep the locked stretch short. The guard
    // then lasts to the end of the function, so fill may read the configuration freely but must
    // not wait on the task manager.
    ConfigGuard hold(uc);
    if (!fill(obj)) {
        if (fillFailure)
            QLX_GetReportFunction(kSource, __LINE__)(5, "%s", fillFailure);
        return FailObject(obj);
    }
    return HandOut(obj, out);
}

// Failed and aborted runs share the text "Failed"; the number that FormatStatus prints in front of
// it tells them apart. A status without a case here gives "INV", so the result is never null.
const char *EngineStatusText(std::uint32_t status)
{
    switch (status) {
    case QLX_RUN_FAILED:
    case QLX_RUN_ABORTED: return "Failed";
    case QLX_RUN_COMPLETED: return "Completed";
    case QLX_RUN_IDLE: return "Idle";
    case QLX_RUN_ACTIVE: return "Active";
    case QLX_RUN_PAUSED: return "Paused";
    case QLX_RUN_COMPLETED_WITH_ERRORS: return "Completed With Errors";
    default: return "INV";
    }
}

// A mode outside 0 to 2 is shown as "INV", so GetSmtpServerSetup has a text for whatever number is
// stored.
const char *ConnectModeText(std::uint32_t mode)
{
    switch (mode) {
    case 0: return "TLS, If Available";
    case 1: return "TLS";
    case 2: return "SSL";
    default: return "INV";
    }
}

// One trial connection with a client object that lives only for this call. Connecting can take as
// long as the network does, so both callers let go of the configuration lock first. The cast to 16
// bits loses nothing: one caller has refused ports above 65535, the other passes the stored port.
int TryConnectSmtp(const char *server, std::uint32_t port, const char *account, const char *password,
                   std::uint32_t login, std::uint32_t secure, std::uint32_t mode)
{
    QLX_SmtpClient smtp;
    return smtp.Connect(server, static_cast<std::uint16_t>(port), account, password, login, secure, mode);
}

} // namespace

// Takes pointers to the server's parts and owns none of them, so they must outlive the agent.
// userConfig and controller must not be null, since the command list, task manager and command
// service are fetched from them here. They are fetched once, and the session keeps using these
// same objects.
QLX_CobalithAgent::QLX_CobalithAgent(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                                     QLX_DebugLog *debugLog, QLX_Event *stopEvent,
                                     QLX_CobalithServer *server, QLX_CobalithCtrl *controller)
    : m_ProductConfig(productConfig),
      m_UserConfig(userConfig),
      m_CommandList(userConfig->GetCommandList()),
      m_DebugLog(debugLog),
      m_StopEvent(stopEvent),
      m_Server(server),
      m_Controller(controller),
      m_TaskManager(controller->GetTaskManager()),
      m_Commands(controller->GetCommandService())
{
    SetValid(1);
}

QLX_CobalithAgent::~QLX_CobalithAgent()
{
    // Both names are filled in by an accepted login and by nothing else here, so a session that
    // never logged in ends without a "Disconnected" line.
    if (m_UserName[0] && m_ClientHost[0])
        LogMessage("%s@%s - Disconnected", m_UserName, m_ClientHost);
}

// The message is formatted here first and then passed on through "%s", so a percent sign that came
// in with a name is not read as a format again. Texts longer than 4095 characters are cut. The
// level is 3, information.
int QLX_CobalithAgent::LogMessage(const char *format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    AGENT_REPORT(3, "%s", text);
    return 1;
}

// Gives the number and its name together, in the form "<number> (Idle)". out must have room for
// size bytes; a longer text is cut.
void QLX_CobalithAgent::FormatStatus(std::uint32_t status, char *out, std::uint32_t size)
{
    std::snprintf(out, size, "%" PRIu32 " (%s)", status, EngineStatusText(status));
}

// The gate at the top of nearly every request. Without a login it reports two error lines and the
// request answers 0 before it has read or changed anything, so a new request has to call it first.
int QLX_CobalithAgent::CheckLogin()
{
    if (m_LoggedIn)
        return 1;
    AGENT_REPORT(5, "Cobalith Server authentication failed.");
    AGENT_REPORT(5, "Please, login with a valid user name and password.");
    return 0;
}

// ---------------------------------------------------------------- login

bool QLX_CobalithAgent::GetLoginSecret(const char *userName, char *password, std::uint32_t size)
{
    ConfigGuard hold(m_UserConfig);
    const char *stored = m_UserConfig->GetServerPassword();
    // Three things give the same plain false: no name, no stored password, or a name that is not
    // exactly the configured one (case counts). An empty stored password therefore closes the
    // login altogether.
    if (!userName || !stored || !*stored || std::strcmp(userName, m_UserConfig->GetServerUserName()) != 0)
        return false;
    // This decision depends on where the client connects from, so the peer's address and uid must
    // be in place before a login is tried. With an empty address the report says "an unknown
    // address".
    if (QLX_IsShippedLoginRefused(m_UserConfig->GetServerUserName(), stored, m_PeerAddress, m_PeerUid)) {
        AGENT_REPORT(4, QLX_SHIPPED_LOGIN_REFUSED_TEXT, m_PeerAddress[0] ? m_PeerAddress : "an unknown address");
        return false;
    }
    // A password that does not fit is refused and not cut, because a shortened copy would be a
    // different password. With the 256 bytes that Login offers, 255 characters still fit.
    if (std::strlen(stored) >= size)
        return false;
    CopyText(password, size, stored);
    return true;
}

void QLX_CobalithAgent::LoginDone(const char *clientHost, const char *userName, int accepted)
{
    // Cleared before the outcome is looked at, so a failed attempt on a session that was already
    // logged in also ends that earlier login.
    m_LoggedIn = 0;
    if (!accepted) {
        AGENT_REPORT(5, "Cobalith Server authentication failed.");
        AGENT_REPORT(5, "Please, login with a valid user name and password.");
        // The debug log is bounded and flushed: guessing must leave a trace
        // where an administrator looks.
        char user[64], host[64];
        // The failed names go into local copies and not into m_UserName and m_ClientHost. Those
        // keep what the last accepted login set, and the destructor uses them for its
        // "Disconnected" line. Names longer than 63 characters are cut.
        CopyText(user, sizeof(user), userName);
        CopyText(host, sizeof(host), clientHost);
        MaskControls(user);
        MaskControls(host);
        // The line carries both the address recorded for the peer and the host name given with the
        // login, since the two need not agree.
        m_Controller->SystemLog(4, "Failed login - user \"%s\" from %s (%s)", user,
                                m_PeerAddress[0] ? m_PeerAddress : "unknown address", host);
        return;
    }
    CopyText(m_ClientHost, sizeof(m_ClientHost), clientHost);
    CopyText(m_UserName, sizeof(m_UserName), userName);
    // Masked once when stored, so the connect and disconnect lines can use both names as they are.
    MaskControls(m_ClientHost);
    MaskControls(m_UserName);
    LogMessage("%s@%s - Connected", m_UserName, m_ClientHost);
    m_LoggedIn = 1;
}

// To be called before the login: GetLoginSecret bases a decision on this address and LoginDone
// writes it into the line about a failed login. A null address is stored as empty text, which both
// treat as unknown.
void QLX_CobalithAgent::SetPeerAddress(const char *address)
{
    CopyText(m_PeerAddress, sizeof(m_PeerAddress), address);
    MaskControls(m_PeerAddress);
}

// Answers 1 for a refused login too; the outcome is in *loggedIn, which the caller has to read.
// Each out argument may be null. The path is GetLoginSecret for the stored password, the
// comparison, then LoginDone for the state and the log.
int QLX_CobalithAgent::Login(const char *clientHost, const char *userName, const char *password,
                             std::uint32_t *loggedIn, std::uint32_t *reserved1, char *reserved2)
{
    // The password is compared in constant time; an empty stored password
    // accepts no login.
    char stored[256];
    bool match = false;
    if (GetLoginSecret(userName, stored, sizeof(stored)) && password) {
        std::size_t a = std::strlen(stored), b = std::strlen(password);
        // PlatConstTimeEqual takes one length for both texts, so different lengths are settled
        // first; otherwise it would read past the end of the shorter one.
        match = a == b && PlatConstTimeEqual(stored, password, a);
    }
    std::memset(stored, 0, sizeof(stored));
    LoginDone(clientHost, userName, match ? 1 : 0);
    if (loggedIn)
        *loggedIn = m_LoggedIn ? 1 : 0;
    if (reserved1)
        *reserved1 = 0;
    if (reserved2)
        reserved2[0] = '\0';
    return 1;
}

int QLX_CobalithAgent::AreFileTransfersEnabled()
{
    // Tests the flag itself and not CheckLogin, so asking before the login reports no error. The
    // caller gets the same 0 as for a disabled option.
    if (!m_LoggedIn)
        return 0;
    ConfigGuard hold(m_UserConfig);
    return m_UserConfig->GetAdvancedOption(QLX_OPTION_STS_TRANSFERS) ? 1 : 0;
}

// ---------------------------------------------------------------- session and server

int QLX_CobalithAgent::GetDebugLog(std::uint32_t lastId, std::uint32_t maxCount, std::uint32_t *sessionId,
                                   QLX_ConfigObj **log)
{
    if (!CheckLogin())
        return 0;
    QLX_ConfigObj *obj = NewObject("DebugLog", "Cannot create debug log object");
    if (!obj)
        return 0;
    // 0xFFFFFFFF asks for everything held.
    if (!m_DebugLog->SerializeAfter(obj, lastId == 0xFFFFFFFF ? 0 : lastId, maxCount)) {
        AGENT_REPORT(5, "Cannot serialize debug log.");
        // The object is still owned here, so it is deleted before the request fails and *log is
        // left as it was.
        return FailObject(obj);
    }
    if (sessionId)
        *sessionId = m_DebugLog->GetSessionId();
    return HandOut(obj, log);
}

int QLX_CobalithAgent::ClearDebugLog()
{
    if (!CheckLogin())
        return 0;
    m_DebugLog->Clear();
    LogMessage("Clear Debug Log");
    return 1;
}

int QLX_CobalithAgent::GetStatus(std::uint32_t *status)
{
    if (!CheckLogin())
        return 0;
    // The value is fixed: that a logged-in client gets an answer at all is the information.
    if (status)
        *status = 1;
    return 1;
}

int QLX_CobalithAgent::GetStatusEx(QLX_ConfigObj **serverStatus, QLX_ConfigObj **commandsStatus)
{
    if (!CheckLogin())
        return 0;
    QLX_ConfigObj *st = NewObject("ServerStatus");
    QLX_ConfigObj *cs = NewObject("CommandsStatus");
    // Either both replies are made or neither: when one is missing, the other is deleted and both
    // out arguments stay untouched.
    if (!st || !cs) {
        QLX_Destroy(st);
        QLX_Destroy(cs);
        return 0;
    }
    std::uint32_t errorTasks = 0;
    std::uint32_t listStatus;
    {
        QLX_CommandService::Lookup hold(m_Commands);
        // Every run that ended in error: failed, with errors or aborted; for
        // a command not run since the start, its last recorded run.
        auto inError = [](std::uint32_t status) {
            return status == QLX_TASK_FAILED || status == QLX_TASK_COMPLETED_WITH_ERRORS || status == QLX_TASK_ABORTED;
        };
        // The count has two parts. This loop takes the tasks the manager holds, by their own
        // status. The next one takes commands without a task, by their shown status.
        for (auto *item = hold.GetTaskManager()->GetTaskList()->GetHead(); item; item = item->GetNext())
            if (inError(item->GetItem()->GetStatus()))
                ++errorTasks;
        for (auto *item = hold.GetCommandList()->GetHead(); item; item = item->GetNext()) {
            const std::uint32_t id = item->GetItem()->GetId();
            // The FindTask test keeps a command from being counted twice. With one failed task,
            // and one command without a task whose last recorded run was aborted, the sum is 2.
            if (!hold.FindTask(id) && inError(hold.GetShownStatus(id)))
                ++errorTasks;
        }
        // Copied out so that the Lookup can end with this block; BuildCommandStatus below opens
        // one of its own.
        listStatus = hold.GetCommandList()->GetCommandsStatus();
    }
    st->AddField("ServerStatus", static_cast<std::int32_t>(1));
    st->AddField("CommandsStatusId", listStatus);
    st->AddField("ErrorTasks", errorTasks);
    st->AddField("RunningTasks", m_TaskManager->GetRunningTaskCount());
    st->AddField("LastDebugMessageId", m_DebugLog->GetLastMessageId());
    st->AddField("ErrorMessages", m_DebugLog->GetErrorCount());
    // The rows are built before anything is handed out, so a failure can still delete both
    // objects.
    if (!BuildCommandStatus(cs)) {
        st->Destroy();
        cs->Destroy();
        return 0;
    }
    // HandOut deletes an object whose out argument is null, so a client may ask for just one of
    // the two.
    HandOut(st, serverStatus);
    return HandOut(cs, commandsStatus);
}

int QLX_CobalithAgent::GetStatusObj(QLX_ConfigObj **status)
{
    if (!CheckLogin())
        return 0;
    QLX_ConfigObj *obj = NewObject("ServerStatus");
    if (!obj)
        return 0;
    char host[256] = {0};
    QLX_GetHostName(host, sizeof(host));
    obj->AddField("Status", "Ok");
    obj->AddField("Version", QLX_VERSION_STRING);
    obj->AddField("HostName", host);
    return HandOut(obj, status);
}

// hostName and version, when given, must have room for 256 bytes, and reserved2 for one. Any out
// argument may be null. The two reserved values are cleared so that the caller never reads
// something undefined.
int QLX_CobalithAgent::GetServerInfo(char *hostName, char *version, std::uint32_t *productType,
                                     std::uint32_t *reserved1, char *reserved2)
{
    if (!CheckLogin())
        return 0;
    if (hostName)
        CopyText(hostName, 256, m_Controller->GetHostName());
    if (version)
        CopyText(version, 256, QLX_VERSION_STRING);
    if (productType)
        *productType = m_ProductConfig->GetProductType();
    if (reserved1)
        *reserved1 = 0;
    if (reserved2)
        reserved2[0] = '\0';
    return 1;
}

int QLX_CobalithAgent::GetServerCounters(std::uint32_t *actions, std::uint32_t *errors, std::uint32_t *dirs,
                                         std::uint32_t *files, std::uint64_t *bytes)
{
    if (!CheckLogin())
        return 0;
    // The manager gets the addresses of locals, so it always has somewhere to write, whichever of
    // the caller's out arguments are null.
    std::uint32_t a = 0, e = 0, d = 0, f = 0;
    std::uint64_t b = 0;
    m_TaskManager->GetCounters(&a, &e, &d, &f, &b);
    if (actions) *actions = a;
    if (errors) *errors = e;
    if (dirs) *dirs = d;
    if (files) *files = f;
    if (bytes) *bytes = b;
    return 1;
}

int QLX_CobalithAgent::GetServiceInfo(char *hostName, char *userName)
{
    if (!CheckLogin())
        return 0;
    if (hostName) {
        // Emptied first, so the caller finds terminated text even if the call below writes
        // nothing. Both buffers must hold 256 bytes.
        hostName[0] = '\0';
        QLX_GetHostName(hostName, 256);
    }
    if (userName) {
        userName[0] = '\0';
        QLX_GetUserName(userName, 256);
    }
    return 1;
}

int QLX_CobalithAgent::GetProductConfig(QLX_ConfigObj **config)
{
    if (!CheckLogin())
        return 0;
    // The lambda runs inside FillReply under the configuration lock; the references it captures
    // are used only during that call.
    return FillReply(m_UserConfig, "ProductConfig", "Cannot create config object", config,
                     [&](QLX_ConfigObj *obj) { return m_ProductConfig->Serialize(obj); });
}

int QLX_CobalithAgent::SetProductConfig(QLX_ConfigObj *config)
{
    if (!CheckLogin())
        return 0;
    // Opened before Deserialize touches the configuration, and given both configurations. The new
    // values count as accepted only once Save has succeeded; until then the client gets 0.
    QLX_ConfigChange change(m_ProductConfig, m_UserConfig);
    if (!config || !m_ProductConfig->Deserialize(config)) {
        AGENT_REPORT(5, "Cannot deserialize configuration object");
        return 0;
    }
    if (!change.Save()) {
        AGENT_REPORT(5, "Unable to save product configuration.");
        return 0;
    }
    LogMessage("Product Configuration File Saved");
    return 1;
}

int QLX_CobalithAgent::GetUserConfig(QLX_ConfigObj **config)
{
    if (!CheckLogin())
        return 0;
    // Stored secrets never leave the server.
    return FillReply(m_UserConfig, "UserConfig", "Cannot create config object", config,
                     [&](QLX_ConfigObj *obj) { return m_UserConfig->SerializeForClient(obj); });
}

int QLX_CobalithAgent::SetUserConfig(QLX_ConfigObj *config, std::uint32_t value)
{
    if (!CheckLogin())
        return 0;
    if (!config) {
        AGENT_REPORT(5, "Cannot deserialize configuration object");
        return 0;
    }
    // A new command list may drop or change commands that running tasks
    // work for: those runs are stopped first (without any lock held). Runs
    // of commands it leaves as they are go on, so a save of the options
    // alone stops nothing.
    if (QLX_ConfigObj *commands = config->GetConfigObj("Commands")) {
        // Just the ids are taken out of the locked block. They stay meaningful after the lock is
        // released, which pointers to commands would not.
        std::vector<std::uint32_t> changed;
        {
            ConfigGuard hold(m_UserConfig);
            if (!m_CommandList->GetChangedCommands(commands, &changed)) {
                AGENT_REPORT(5, "Cannot deserialize configuration object");
                return 0;
            }
        }
        for (std::uint32_t id : changed) {
            QLX_CommandService::Result r =
                m_Commands->Stop(QLX_CommandService::Target::WithId(id), m_AgentId, QLX_TASK_START_WAIT);
            // NOT_FOUND is no failure: the command may have been deleted since the ids were
            // collected, and then there is nothing left to stop. Any other failure ends the
            // request before the configuration is touched, though runs already stopped by then are
            // not started again.
            if (!r.Ok() && r.Code != QLX_CommandService::NOT_FOUND) {
                AGENT_REPORT(5, "Cannot stop the running commands.");
                return 0;
            }
        }
    }
    // Opened after the runs have stopped and before the first modification, because Undo must
    // bring back the state from before Deserialize.
    QLX_ConfigChange change(m_UserConfig);
    if (!m_UserConfig->Deserialize(m_ProductConfig, config)) {
        // The command list may already be replaced when the settings are
        // refused: a refused configuration changes nothing.
        change.Undo();
        AGENT_REPORT(5, "Cannot deserialize configuration object");
        return 0;
    }
    if (!change.Save()) {
        AGENT_REPORT(5, "Unable to save configuration.");
        return 0;
    }
    LogMessage("Product Configuration File Saved");
    return 1;
}

// The steps are: settle the password under the lock, try the connection without it, store
// everything under the lock again. An invalid port answers 0. A failed trial answers 1 with
// *success 0 and stores nothing. With test 0 the settings are stored without a trial.
int QLX_CobalithAgent::SetupSmtpServer(const char *server, const char *account, const char *password,
                                       const char *address, std::uint32_t port, std::uint32_t connectMode,
                                       std::uint32_t secure, std::uint32_t login, std::uint32_t test,
                                       std::uint32_t *success)
{
    if (!CheckLogin())
        return 0;
    // Stored as 16 bits: a larger number would quietly become another port.
    if (port > 65535) {
        // For example, 65561 cut to 16 bits would be 65561 - 65536 = 25, a valid but different
        // port.
        AGENT_REPORT(5, "Invalid SMTP server port - %" PRIu32, port);
        if (success)
            *success = 0;
        return 0;
    }
    // An empty password keeps the stored one (clients never see it), but
    // only for the same server and account: else any client could send the
    // stored password to a host of its own.
    char secret[256];
    {
        ConfigGuard hold(m_UserConfig);
        m_UserConfig->GetEmailPasswordFor(server, port, account, password, secret, sizeof(secret));
    }
    // The trial uses the settled password and not the argument, so a client that left the password
    // empty still tests with the one that will be stored.
    if (test && !TryConnectSmtp(server, port, account, secret, login, secure, connectMode)) {
        std::memset(secret, 0, sizeof(secret));
        AGENT_REPORT(5, "Cannot connect to the specified SMTP server.");
        if (success)
            *success = 0;
        return 1;
    }
    {
        // One lock over all the setters, so that TestSmtpServer and GetSmtpServerSetup, which read
        // these fields under the same lock, do not see a new server with an old account or
        // password.
        ConfigGuard hold(m_UserConfig);
        m_UserConfig->SetEmailServer(server ? server : "");
        m_UserConfig->SetEmailServerPort(static_cast<std::uint16_t>(port));
        m_UserConfig->SetEmailAccount(account ? account : "");
        m_UserConfig->SetEmailPassword(secret);
        m_UserConfig->SetEmailAddress(address ? address : "");
        m_UserConfig->SetEmailConnectMode(connectMode);
        m_UserConfig->SetEmailSecureConnect(static_cast<int>(secure));
        m_UserConfig->SetEmailLogin(static_cast<int>(login));
        // Storing a server also switches the notifications on. Without this TestSmtpServer would
        // go on answering that they are disabled.
        m_UserConfig->SetEnableEmail(1);
    }
    std::memset(secret, 0, sizeof(secret));
    LogMessage("SMTP server configuration updated");
    if (success)
        *success = 1;
    return 1;
}

int QLX_CobalithAgent::GetSmtpServerSetup(QLX_ConfigObj **config)
{
    if (!CheckLogin())
        return 0;
    QLX_ConfigObj *obj = NewObject("Config", "QLX_CobalithAgent::GetSmtpServerSetup: cannot create config object");
    if (!obj)
        return 0;
    ConfigGuard hold(m_UserConfig);
    obj->AddField("E-Mail Notifications", m_UserConfig->GetEnableEmail() ? "Enabled" : "Disabled");
    obj->AddField("Source E-Mail Address", m_UserConfig->GetEmailAddress());
    obj->AddField("SMTP Server", m_UserConfig->GetEmailServer());
    obj->AddField("SMTP Server Port", static_cast<std::uint32_t>(m_UserConfig->GetEmailServerPort()));
    obj->AddField("SMTP Server Login", m_UserConfig->GetEmailLogin() ? "Yes" : "No");
    obj->AddField("SMTP User Name", m_UserConfig->GetEmailAccount());
    // The field is kept but left empty, so the password does not go to the client. An empty
    // password sent back to SetupSmtpServer keeps the stored one for the same server and account.
    obj->AddField("SMTP Password", "");
    obj->AddField("SMTP Secure Connect", m_UserConfig->GetEmailSecureConnect() ? "Yes" : "No");
    obj->AddField("SMTP Connect Mode", ConnectModeText(m_UserConfig->GetEmailConnectMode()));
    return HandOut(obj, config);
}

int QLX_CobalithAgent::TestSmtpServer(std::uint32_t *success)
{
    if (!CheckLogin())
        return 0;
    char server[256], account[256], password[256];
    std::uint32_t port, login, secure, mode;
    int enabled;
    {
        ConfigGuard hold(m_UserConfig);
        enabled = m_UserConfig->GetEnableEmail();
        // The texts are copied because the configuration may change as soon as the lock is
        // released, while the connection below still needs them. Each is cut to 255 characters.
        CopyText(server, sizeof(server), m_UserConfig->GetEmailServer());
        CopyText(account, sizeof(account), m_UserConfig->GetEmailAccount());
        CopyText(password, sizeof(password), m_UserConfig->GetEmailPassword());
        port = m_UserConfig->GetEmailServerPort();
        login = static_cast<std::uint32_t>(m_UserConfig->GetEmailLogin());
        secure = static_cast<std::uint32_t>(m_UserConfig->GetEmailSecureConnect());
        mode = m_UserConfig->GetEmailConnectMode();
    }
    std::uint32_t ok = 0;
    // Disabled notifications are an answer, not a failed request: the result is 1 with *success 0,
    // an error line says why, and no connection is tried.
    if (!enabled) {
        AGENT_REPORT(5, "E-Mail Notifications are disabled");
    } else if (TryConnectSmtp(server, port, account, password, login, secure, mode)) {
        ok = 1;
    } else {
        AGENT_REPORT(5, "Cannot connect to the specified SMTP server.");
    }
    std::memset(password, 0, sizeof(password));
    if (success)
        *success = ok;
    return 1;
}

int QLX_CobalithAgent::StopServer()
{
    if (!CheckLogin())
        return 0;
    // This just raises the event and returns; the client gets its answer without waiting for the
    // server to end.
    m_StopEvent->Set();
    return 1;
}

int QLX_CobalithAgent::Suspend()
{
    if (!CheckLogin())
        return 0;
    LogMessage("%s Suspended", QLX_GetProductName(m_ProductConfig->GetProductType()));
    return 1;
}

int QLX_CobalithAgent::StartWebServer()
{
    if (!CheckLogin())
        return 0;
    // Leaves a request with the controller. The answer 1 means that the request was noted, not
    // that the web server is running.
    m_Controller->SetWebStartRequest(1);
    return 1;
}

int QLX_CobalithAgent::StopWebServer()
{
    if (!CheckLogin())
        return 0;
    m_Controller->SetWebStopRequest(1);
    return 1;
}

// Answers 1 with *success 0, so the client can tell an unsupported function from a missing login,
// which gives 0. The arguments for drive, share and account are not used. errorText must have room
// for 256 bytes.
int QLX_CobalithAgent::ConnectNetworkDrive(const char *drive, const char *share, const char *userName,
                                           const char *password, std::uint32_t *success, char *errorText)
{
    if (!CheckLogin())
        return 0;
    if (errorText)
        CopyText(errorText, 256, "Network drives are not supported on this platform.");
    if (success)
        *success = 0;
    return 1;
}

int QLX_CobalithAgent::GetAvailableDiskLetters(QLX_ConfigObj **letters)
{
    if (!CheckLogin())
        return 0;
    // No drive letters on this platform: the object is empty.
    QLX_ConfigObj *obj = NewObject("DiskLetters", "Cannot get available disk letters.");
    if (!obj)
        return 0;
    return HandOut(obj, letters);
}

// Reads the option and logs who asked; it does not switch anything on. *enabled gets the setting
// as it was while the lock was held.
int QLX_CobalithAgent::EnableFileTransfers(const char *requester, std::uint32_t *enabled)
{
    if (!CheckLogin())
        return 0;
    int on;
    {
        ConfigGuard hold(m_UserConfig);
        on = m_UserConfig->GetAdvancedOption(QLX_OPTION_STS_TRANSFERS) ? 1 : 0;
    }
    // The requester's text goes into a log line, so a masked copy is logged and the caller's text
    // stays unchanged.
    char who[256];
    CopyText(who, sizeof(who), requester);
    MaskControls(who);
    // A request that finds the option off is logged one level higher, as a warning.
    if (on)
        AGENT_REPORT(3, "Server-to-Server file transfers %s for - %s", "enabled", who);
    else
        AGENT_REPORT(4, "Server-to-Server file transfers %s for - %s", "disabled", who);
    if (enabled)
        *enabled = static_cast<std::uint32_t>(on);
    return 1;
}

// ---------------------------------------------------------------- status records

std::uint32_t QLX_CobalithAgent::TaskStatus(std::uint32_t commandId)
{
    // Opens a Lookup of its own, so GetCommandInfo calls it after its configuration guard has
    // ended.
    QLX_CommandService::Lookup hold(m_Commands);
    return hold.GetShownStatus(commandId);
}

// Adds one child per command to object, in list order; GetStatusEx and GetCommandStatusList both
// build their rows here. On 0 the object may already hold some rows, and the caller has to delete
// it. The Lookup spans the whole loop, so task and engine pointers are used while it is held.
int QLX_CobalithAgent::BuildCommandStatus(QLX_ConfigObj *object)
{
    QLX_CommandService::Lookup hold(m_Commands);
    for (auto *item = m_CommandList->GetHead(); item; item = item->GetNext()) {
        QLX_SyncCommand *cmd = item->GetItem();
        char name[32];
        // The child is named by the id in decimal, 12 giving "12", so renaming a command does not
        // change the name of its row.
        std::snprintf(name, sizeof(name), "%ld", static_cast<long>(cmd->GetId()));
        QLX_ConfigObj *child = object->AddConfigObj(name);
        if (!child) {
            AGENT_REPORT(5, "Cannot create command status object");
            return 0;
        }
        QLX_SyncTask *task = hold.FindTask(cmd->GetId());
        // Null both without a task and for a task that has no engine. The totals then come from
        // the command's own record, and the speed is "NA".
        QLX_SyncManager *engine = task ? task->GetEngine() : nullptr;
        char text[512];

        child->AddField("Id", cmd->GetId());
        child->AddField("Name", cmd->GetName());
        // Date and time go into one field with a line feed between them. An empty date means there
        // is no last run to show.
        if (cmd->GetLastSyncDate()[0])
            std::snprintf(text, sizeof(text), "%s\n%s", cmd->GetLastSyncDate(), cmd->GetLastSyncTime());
        else
            CopyText(text, sizeof(text), "NA");
        child->AddField("LastSync", text);

        std::uint32_t files = engine ? engine->GetTotalFiles() : cmd->GetTotalFiles();
        std::uint64_t space = engine ? engine->GetTotalSpace() : cmd->GetTotalSpace();
        // Zero files mean different things: with an engine it is a real count and shows as "0
        // Files", without one it shows as "NA". Exactly one file gives "1 File".
        if (engine || files) {
            char size[64];
            QLX_FormatSize(space, size, sizeof(size));
            std::snprintf(text, sizeof(text), "%" PRIu32 " File%s\n%s", files, files == 1 ? "" : "s", size);
        } else {
            CopyText(text, sizeof(text), "NA");
        }
        child->AddField("Data", text);

        std::uint32_t status = hold.GetShownStatus(cmd->GetId());
        child->AddField("Status", static_cast<std::int32_t>(status));
        if (engine)
            std::snprintf(text, sizeof(text), "%.2f Files/Sec", engine->GetFilesPerSec());
        else
            CopyText(text, sizeof(text), "NA");
        child->AddField("Performance", text);
        // The same number as in Status, this time passed as unsigned.
        child->AddField("StatusCode", status);

        QLX_SyncTriggerList *triggers = cmd->GetSyncTriggers();
        // A command that is neither active nor paused and has enabled triggers shows the text of
        // its triggers. In every other case, and so during a run, the name of the status is shown.
        if (status != QLX_TASK_ACTIVE && status != QLX_TASK_PAUSED && triggers->GetEnabledTriggerCount() > 0) {
            char triggerText[256] = {0};
            triggers->BuildStatusString(triggerText, sizeof(triggerText));
            child->AddField("StatusString", triggerText);
        } else {
            child->AddField("StatusString", QLX_GetTaskStatusName(status));
        }
    }
    return 1;
}

// ---------------------------------------------------------------- command requests

QLX_SyncCommand *QLX_CobalithAgent::FindCommand(const char *name, const char *prefix)
{
    // Neither tests the login nor takes the lock; that is up to the caller. The pointer belongs to
    // the list, so it must not be destroyed or kept beyond the time the list is protected from
    // change.
    QLX_SyncCommand *cmd = nullptr;
    if (name && m_CommandList->GetCommand(name, &cmd) && cmd)
        return cmd;
    ReportNotFound(name, prefix);
    return nullptr;
}

// The frame for requests about a command's stored data: login, lock, search by name, then body.
// body runs with the configuration lock held and so must not wait on the task manager. Its result
// becomes the answer of the request; an unknown name is reported and gives 0 without calling it.
int QLX_CobalithAgent::WithCommand(const char *name, const char *prefix,
                                   const std::function<int(QLX_SyncCommand *)> &body)
{
    if (!CheckLogin())
        return 0;
    ConfigGuard hold(m_UserConfig);
    QLX_SyncCommand *cmd = FindCommand(name, prefix);
    return cmd ? body(cmd) : 0;
}

// The frame for requests that look at a command together with its run. The Lookup stays open until
// body returns, so the command, task and engine pointers it gives must not leave body. The command
// is certain to exist there, but the task and the engine can be null.
int QLX_CobalithAgent::WithTask(const char *name, const char *prefix,
                                const std::function<int(QLX_CommandService::Lookup &)> &body)
{
    if (!CheckLogin())
        return 0;
    QLX_CommandService::Lookup look(m_Commands, QLX_CommandService::Target::Named(name));
    if (!look.GetCommand()) {
        ReportNotFound(name, prefix);
        return 0;
    }
    return body(look);
}

void QLX_CobalithAgent::ReportNotFound(const char *name, const char *prefix)
{
    // A null name is printed as empty text. prefix goes straight to "%s" and must not be null;
    // callers without one pass "".
    AGENT_REPORT(5, "%sInvalid command name - %s", prefix, name ? name : "");
}

// The last step of a change to the commands. The caller opens the change before it modifies
// anything and passes it in here; on 0 the error has already been reported, so the caller just
// returns.
int QLX_CobalithAgent::SaveCommands(QLX_ConfigChange &change)
{
    if (change.Save())
        return 1;
    AGENT_REPORT(5, "Error saving user configuration file.");
    return 0;
}

int QLX_CobalithAgent::GetCommandCount(std::uint32_t *count)
{
    if (!CheckLogin())
        return 0;
    ConfigGuard hold(m_UserConfig);
    if (count)
        *count = m_CommandList->Count();
    return 1;
}

int QLX_CobalithAgent::GetCommandInfo(std::uint32_t pos, char *name, std::uint32_t *status)
{
    if (!CheckLogin())
        return 0;
    // Carries the id out of the locked block, so that TaskStatus can be called without the
    // configuration lock.
    std::uint32_t id;
    {
        ConfigGuard hold(m_UserConfig);
        if (pos == 0xFFFFFFFF) {
            AGENT_REPORT(5, "Cannot get command by index - %ld", static_cast<long>(pos));
            return 0;
        }
        QLX_SyncCommand *cmd = nullptr;
        // Positions count from 0: with three commands, 0 to 2 are valid. A position holds only as
        // long as the list does not change, so a client walking the list should be ready for this
        // error.
        if (pos >= m_CommandList->Count() || !m_CommandList->GetItemByPos(pos, &cmd) || !cmd) {
            AGENT_REPORT(5, "Invalid command index - %ld", static_cast<long>(pos));
            return 0;
        }
        if (name)
            CopyText(name, 256, cmd->GetName());
        id = cmd->GetId();
    }
    if (status)
        *status = TaskStatus(id);
    return 1;
}

int QLX_CobalithAgent::GetCommandStatus(const char *name, std::uint32_t *status, std::uint32_t *errors)
{
    // Both variants share one body; the null says that the pending count is not wanted.
    return GetCommandStatusEx(name, status, errors, nullptr);
}

int QLX_CobalithAgent::GetCommandStatusEx(const char *name, std::uint32_t *status, std::uint32_t *errors,
                                          std::uint32_t *pending)
{
    return WithTask(name, "QLX_CobalithAgent::GetCommandStatus: ", [&](QLX_CommandService::Lookup &look) {
        // Null for a command that has no running engine. Errors and pending changes are then 0,
        // while the status still comes from GetShownStatus, which also covers commands without a
        // task.
        QLX_SyncManager *engine = look.GetEngine();
        if (status)
            *status = look.GetShownStatus(look.GetCommand()->GetId());
        if (errors)
            *errors = engine ? engine->GetSyncErrors() : 0;
        if (pending)
            *pending = engine ? engine->GetPendingCount() : 0;
        return 1;
    });
}

int QLX_CobalithAgent::GetCommandStatusObj(const char *name, QLX_ConfigObj **status)
{
    return WithTask(name, "", [&](QLX_CommandService::Lookup &look) {
        QLX_SyncCommand *cmd = look.GetCommand();
        QLX_ConfigObj *obj = NewObject("Status", "Cannot create status object for command - ", name);
        if (!obj)
            return 0;
        // The command's own fields go in first and those of the run are added to the same object.
        // If either part fails, the whole reply is deleted.
        if (!cmd->GetStatusInfo(obj)) {
            AGENT_REPORT(5, "Cannot get status info from sync  command - %s", name);
            return FailObject(obj);
        }
        QLX_SyncTask *task = look.GetTask();
        if (task) {
            if (!task->GetStatusObj(obj)) {
                AGENT_REPORT(5, "Cannot get status info from sync task - %" PRIu32, task->GetTaskId());
                return FailObject(obj);
            }
            return HandOut(obj, status);
        }
        // Without a task the fields of a run are filled in here: "NA" as the task id, the idle
        // status in three fields and zero in twelve counters. The client thus gets an answer and
        // not an error.
        char idle[64];
        FormatStatus(QLX_TASK_IDLE, idle, sizeof(idle));
        obj->AddField("TaskId", "NA");
        obj->AddField("TaskStatus", idle);
        obj->AddField("SyncStatus", idle);
        obj->AddField("MonitorStatus", idle);
        static const char *const kZeroCounters[] = {
            "SyncThreads", "TotalActions", "TotalErrors", "TotalDirs", "TotalFiles", "TotalSpace",
            "SyncDirs", "SyncFiles", "SyncSpace", "PendingChanges", "PendingActions", "PostponedActions",
        };
        for (const char *field : kZeroCounters)
            obj->AddField(field, static_cast<std::uint32_t>(0));
        return HandOut(obj, status);
    });
}

int QLX_CobalithAgent::GetCommandStatusFull(const char *name, std::uint32_t *sessionId, std::uint32_t *status,
                                            char *statusName, std::uint32_t *perfMode, std::uint32_t *errors,
                                            QLX_ConfigObj **columns)
{
    return WithTask(name, "QLX_CobalithAgent::GetCommandStatusFull: ", [&](QLX_CommandService::Lookup &look) {
        QLX_SyncCommand *cmd = look.GetCommand();
        QLX_ConfigObj *obj = NewObject("Status");
        if (!obj) {
            AGENT_REPORT(5, "QLX_CobalithAgent::GetCommandStatusFull: Cannot create status object for command - %s",
                         name);
            return 0;
        }
        if (sessionId)
            *sessionId = cmd->GetSessionId();
        QLX_SyncTask *task = look.GetTask();
        QLX_SyncManager *engine = look.GetEngine();
        // A command without an engine is still a success: the columns object stays empty, the name
        // is "NA" and the numbers are 0. The status is the task's own, or idle without a task;
        // unlike GetCommandStatusEx, the last recorded run is not consulted.
        if (!task || !engine) {
            if (status)
                *status = task ? task->GetStatus() : QLX_TASK_IDLE;
            if (statusName)
                CopyText(statusName, 256, "NA");
            if (perfMode)
                *perfMode = 0;
            if (errors)
                *errors = 0;
            return HandOut(obj, columns);
        }
        if (status)
            *status = task->GetStatus();
        if (statusName)
            CopyText(statusName, 256, engine->GetStatusName());
        if (perfMode)
            *perfMode = engine->GetSyncCommand() ? engine->GetSyncCommand()->GetPerfMode() : 0;
        if (errors)
            *errors = engine->GetSyncErrors();
        std::uint32_t count = engine->GetStatusColumnCount();
        // Each status column becomes a field with its title as name and its value as text, cut to
        // 255 characters. A missing title becomes an empty name.
        for (std::uint32_t i = 0; i < count; ++i) {
            char value[256] = {0};
            engine->GetStatusColumnValue(i, value, sizeof(value));
            const char *title = engine->GetStatusColumnTitle(i);
            // A column that cannot be added fails the whole request. The plain out arguments are
            // already written by then, so they count only when the answer is 1.
            if (!obj->AddField(title ? title : "", value)) {
                AGENT_REPORT(5, "QLX_CobalithAgent::GetCommandStatusFull: Cannot add status value - %" PRIu32, i);
                return FailObject(obj);
            }
        }
        return HandOut(obj, columns);
    });
}

int QLX_CobalithAgent::GetCommandStatusLabels(const char *name, QLX_ConfigObj **labels)
{
    return WithTask(name, "QLX_CobalithAgent::GetCommandStatusLabels: ", [&](QLX_CommandService::Lookup &look) {
        QLX_ConfigObj *obj = NewObject("StatusList", "QLX_CobalithAgent::GetCommandStatusLabels: cannot create status object");
        if (!obj)
            return 0;
        // The same columns as in GetCommandStatusFull, with the icon in place of the value.
        // Without an engine there are no columns, and the client gets an empty object with the
        // answer 1.
        if (QLX_SyncManager *engine = look.GetEngine()) {
            std::uint32_t count = engine->GetStatusColumnCount();
            for (std::uint32_t i = 0; i < count; ++i) {
                const char *title = engine->GetStatusColumnTitle(i);
                const char *icon = engine->GetStatusColumnIcon(i);
                obj->AddField(title ? title : "", icon ? icon : "");
            }
        }
        return HandOut(obj, labels);
    });
}

int QLX_CobalithAgent::GetCommandErrors(const char *name, QLX_ConfigObj **log)
{
    return WithTask(name, "", [&](QLX_CommandService::Lookup &look) {
        QLX_SyncManager *engine = look.GetEngine();
        // The process log belongs to the engine, so without one the request fails with a report.
        // This differs from the status requests, which answer with empty values.
        if (!engine) {
            AGENT_REPORT(5, "Command is not active - %s", name);
            return 0;
        }
        QLX_ConfigObj *obj = NewObject("ProcessLog", "Cannot create process log config object for - ", name);
        if (!obj)
            return 0;
        if (!engine->GetProcessLog()->Serialize(obj)) {
            AGENT_REPORT(5, "Cannot serialize process log for - %s", name);
            return FailObject(obj);
        }
        return HandOut(obj, log);
    });
}

int QLX_CobalithAgent::IsCommandExists(const char *name, std::uint32_t *exists)
{
    if (!CheckLogin())
        return 0;
    ConfigGuard hold(m_UserConfig);
    // A null name counts as a command that does not exist; the request itself still answers 1.
    if (exists)
        *exists = (name && m_CommandList->IsCommandExists(name)) ? 1 : 0;
    return 1;
}

int QLX_CobalithAgent::CopyCommand(const char *name, const char *newName)
{
    if (!CheckLogin())
        return 0;
    QLX_ConfigChange change(m_UserConfig);
    if (newName && m_CommandList->IsCommandExists(newName)) {
        AGENT_REPORT(5, "Duplicate command name - %s", newName);
        return 0;
    }
    // The order of the tests matters: null names stop before the list is called, and Save runs
    // only once the copy has been made.
    if (!name || !newName || !m_CommandList->CopyCommand(name, newName) || !change.Save())
        return 0;
    // Looks the copy up again by its new name, so success is logged only for a command that later
    // requests can find.
    if (!m_CommandList->IsCommandExists(newName)) {
        AGENT_REPORT(5, "Cannot access command copy - %s", newName);
        return 0;
    }
    AGENT_REPORT(3, "%s - copy command to - %s", name, newName);
    return 1;
}

int QLX_CobalithAgent::RenameCommand(const char *name, const char *newName)
{
    if (!CheckLogin())
        return 0;
    QLX_ConfigChange change(m_UserConfig);
    // The test does not leave out the command being renamed, so renaming a command to the name it
    // already has is refused as a duplicate.
    if (newName && m_CommandList->IsCommandExists(newName)) {
        AGENT_REPORT(5, "Duplicate command name - %s", newName);
        return 0;
    }
    // As in CopyCommand, null names stop before the list is called, and only a rename that the
    // list accepted is saved.
    if (!name || !newName || !m_CommandList->RenameCommand(name, newName) || !change.Save())
        return 0;
    AGENT_REPORT(3, "%s - rename command to - %s", name, newName);
    return 1;
}

int QLX_CobalithAgent::GetCommandList(QLX_ConfigObj **list)
{
    if (!CheckLogin())
        return 0;
    // The null in place of a failure text makes NewObject silent, so a failure here gives 0
    // without a report.
    return FillReply(m_UserConfig, "CommandListObj", nullptr, list,
                     [&](QLX_ConfigObj *obj) { return m_CommandList->Serialize(obj); });
}

int QLX_CobalithAgent::GetCommandStatusList(std::uint32_t *listStatus, QLX_ConfigObj **list)
{
    if (!CheckLogin())
        return 0;
    QLX_ConfigObj *obj = NewObject("StatusList");
    if (!obj)
        return 0;
    // Held over the rows and the list status alike, so both describe the same command list.
    ConfigGuard hold(m_UserConfig);
    if (!BuildCommandStatus(obj))
        return FailObject(obj);
    if (listStatus)
        *listStatus = m_CommandList->GetCommandsStatus();
    return HandOut(obj, list);
}

int QLX_CobalithAgent::AddCommand(const char *name, std::uint32_t type, std::uint32_t *value)
{
    if (!CheckLogin())
        return 0;
    std::uint32_t out = 0;
    // Cleared at the start and set only after the save, so a caller that ignores the result does
    // not take up a number for a command that was not added.
    if (value)
        *value = 0;
    QLX_ConfigChange change(m_UserConfig);
    if (name && m_CommandList->IsCommandExists(name)) {
        AGENT_REPORT(5, "Duplicate command name - %s", name);
        return 0;
    }
    if (!name || !m_CommandList->AddCommand(name, type, &out))
        return 0;
    // The save comes before the out argument and the log line, so neither speaks of a command that
    // did not reach the configuration file.
    if (!SaveCommands(change))
        return 0;
    if (value)
        *value = out;
    AGENT_REPORT(3, "%s - add command", name);
    return 1;
}

int QLX_CobalithAgent::DeleteCommand(const char *name)
{
    if (!CheckLogin())
        return 0;
    // No configuration lock is held around this call, since it may wait for the task manager. The
    // service does the whole deletion; what remains here is to turn its result code into a message
    // and an answer.
    const QLX_CommandService::Result r =
        m_Commands->Delete(QLX_CommandService::Target::Named(name), m_AgentId, QLX_TASK_CONTROL_WAIT);
    switch (r.Code) {
    case QLX_CommandService::DONE:
        AGENT_REPORT(3, "%s - delete command", name);
        return 1;
    case QLX_CommandService::NOT_FOUND:
    case QLX_CommandService::CHANGED:
        ReportNotFound(name, "");
        return 0;
    case QLX_CommandService::ACTIVE:
        AGENT_REPORT(5, "Cannot delete active command - %s", name);
        return 0;
    case QLX_CommandService::TASK_FAILED:
        // The message names the command by the id from the result, not by the name the client
        // sent.
        AGENT_REPORT(5, "Cannot Delete Task - %ld", static_cast<long>(r.CommandId));
        return 0;
    case QLX_CommandService::SAVE_FAILED:
        AGENT_REPORT(5, "Error saving user configuration file.");
        return 0;
    default:
        // No request object, or the list refused: 0 without a message.
        return 0;
    }
}

int QLX_CobalithAgent::MoveCommand(const char *name, bool up)
{
    if (!CheckLogin())
        return 0;
    QLX_ConfigChange change(m_UserConfig);
    // Called just for its report about an unknown name; the pointer is not needed, because the
    // list moves commands by name.
    if (!FindCommand(name, ""))
        return 0;
    // A move that the list refuses gives 0 without a report, and nothing is saved.
    if (!(up ? m_CommandList->MoveCommandUp(name) : m_CommandList->MoveCommandDown(name)))
        return 0;
    return SaveCommands(change);
}

int QLX_CobalithAgent::MoveCommandUp(const char *name)
{
    return MoveCommand(name, true);
}

int QLX_CobalithAgent::MoveCommandDown(const char *name)
{
    return MoveCommand(name, false);
}

int QLX_CobalithAgent::GetCommandObj(const char *name, QLX_ConfigObj **command)
{
    return WithCommand(name, "", [&](QLX_SyncCommand *cmd) {
        // The reply object carries the command's own name, taken from the list and not from the
        // request.
        QLX_ConfigObj *obj = NewObject(cmd->GetName());
        if (!obj)
            return 0;
        if (!cmd->Serialize(obj))
            return FailObject(obj);
        return HandOut(obj, command);
    });
}

int QLX_CobalithAgent::SetCommandObj(const char *name, QLX_ConfigObj *command)
{
    return WithCommand(name, "", [&](QLX_SyncCommand *cmd) {
        if (!command)
            return 0;
        // Read into a scratch copy so a refused object leaves the command whole.
        QLX_SyncCommand *scratch = cmd->Clone();
        if (!scratch)
            return 0;
        if (!scratch->Deserialize(command)) {
            scratch->Destroy();
            return 0;
        }
        // Opened only after the scratch copy has read the object successfully, so a refused object
        // never starts a change, and before SetContent makes the first one.
        QLX_ConfigChange change(m_UserConfig);
        std::uint32_t id = cmd->GetId();
        char keepName[256];
        // A copy and not the pointer from GetName, because SetContent is about to replace what the
        // command holds.
        CopyText(keepName, sizeof(keepName), cmd->GetName());
        cmd->SetContent(scratch);
        scratch->Destroy();
        // The content came from the client's object and may carry another id or name, so both are
        // put back. Tasks and history are found by id, and a new name has to go through
        // RenameCommand with its test for duplicates. An object named "B" sent for command "A"
        // leaves the command named "A".
        cmd->SetId(id);
        cmd->SetName(keepName);
        // Clients watch the list's change counter to know when to read it again.
        m_CommandList->Touch();
        if (!SaveCommands(change))
            return 0;
        AGENT_REPORT(3, "%s - save command", name);
        return 1;
    });
}

int QLX_CobalithAgent::StartCommand(const char *name, std::uint32_t debugLevel)
{
    if (!CheckLogin())
        return 0;
    // An active run is left alone and a paused one resumed.
    const QLX_CommandService::Result r =
        m_Commands->Start(QLX_CommandService::Target::Named(name), m_AgentId, debugLevel, true);
    // Posted tells which request the service really made, so a failure is described as a failed
    // resume when a paused run was found and as a failed start otherwise.
    return ControlDone(name, r, r.Posted == QLX_TASK_CMD_RESUME ? "Cannot Resume Command - " : "Cannot Start Command: ");
}

// Turns the service's result into the answer and a report. A missing request object gives 0
// silently. Otherwise the reason is added when there is one: failure "Cannot Stop Command: ", name
// "Docs" and reason "busy" give "Cannot Stop Command: Docs - busy".
int QLX_CobalithAgent::ControlDone(const char *name, const QLX_CommandService::Result &r, const char *failure)
{
    if (r.Ok())
        return 1;
    if (r.Code == QLX_CommandService::NOT_FOUND)
        ReportNotFound(name, "");
    else if (r.Code != QLX_CommandService::NO_REQUEST && !r.Reason.empty())
        AGENT_REPORT(5, "%s%s - %s", failure, name, r.Reason.c_str());
    else if (r.Code != QLX_CommandService::NO_REQUEST)
        AGENT_REPORT(5, "%s%s", failure, name);
    return 0;
}

// Pause, resume and stop are carried out only for a run in a state that
// calls for them; otherwise they answer 1 with nothing done.
int QLX_CobalithAgent::PauseCommand(const char *name)
{
    if (!CheckLogin())
        return 0;
    // May wait for the task manager, so no ConfigGuard is held here; the same goes for resume and
    // stop below.
    return ControlDone(name, m_Commands->Pause(QLX_CommandService::Target::Named(name), m_AgentId, QLX_TASK_CONTROL_WAIT),
                       "Cannot Pause Command - ");
}

int QLX_CobalithAgent::ResumeCommand(const char *name)
{
    if (!CheckLogin())
        return 0;
    return ControlDone(name, m_Commands->Resume(QLX_CommandService::Target::Named(name), m_AgentId, QLX_TASK_CONTROL_WAIT),
                       "Cannot Resume Command - ");
}

int QLX_CobalithAgent::StopCommand(const char *name)
{
    if (!CheckLogin())
        return 0;
    // Unlike SetUserConfig, which stops runs by id, this finds the command by the name the client
    // gave, so an unknown name ends as an error and not as nothing to stop.
    return ControlDone(name, m_Commands->Stop(QLX_CommandService::Target::Named(name), m_AgentId, QLX_TASK_CONTROL_WAIT),
                       "Cannot Stop Command: ");
}

int QLX_CobalithAgent::GetSyncHistory(QLX_ConfigObj **history)
{
    if (!CheckLogin())
        return 0;
    // The one use of FillReply that passes a text for a failed fill, so here a serialising error
    // is reported as well as an object that cannot be made.
    return FillReply(
        m_UserConfig, "History", "QLX_CobalithAgent::GetSyncHistory: Cannot create sync history config object", history,
        [&](QLX_ConfigObj *obj) { return m_UserConfig->GetSyncHistory()->Serialize(m_UserConfig, obj); },
        "QLX_CobalithAgent::GetSyncHistory: Cannot serialize sync  history");
}

int QLX_CobalithAgent::GetCommandHistory(const char *name, QLX_ConfigObj **history)
{
    return WithCommand(name, "", [&](QLX_SyncCommand *cmd) {
        std::uint32_t id = cmd->GetId();
        QLX_ConfigObj *obj = NewObject("History", "Cannot create command history config object");
        if (!obj)
            return 0;
        QLX_SyncHistoryCmd *record = nullptr;
        // A command without a record is no error: the reply then has its id and a SyncCount of 0,
        // so the client can tell it from an unknown name, which gives 0.
        if (m_UserConfig->GetSyncHistory()->GetCommandHistory(id, &record) && record) {
            if (!record->Serialize(obj, id)) {
                AGENT_REPORT(5, "Cannot serialize command history");
                return FailObject(obj);
            }
        } else {
            obj->AddField("CommandId", id);
            obj->AddField("SyncCount", static_cast<std::uint32_t>(0));
        }
        return HandOut(obj, history);
    });
}

int QLX_CobalithAgent::ClearCommandHistory(const char *name)
{
    return WithCommand(name, "", [&](QLX_SyncCommand *cmd) {
        std::uint32_t id = cmd->GetId();
        // Removes the history kept under this id, not the command. The result is not looked at, so
        // clearing a command that has no history also answers 1.
        m_UserConfig->GetSyncHistory()->DeleteCommand(id);
        AGENT_REPORT(3, "%s - clear command history", name);
        return 1;
    });
}

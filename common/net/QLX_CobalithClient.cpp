/*
 * Client side of the server's remote calls, one method per call and one request and reply per
 * method. Connect comes first, then Login; after that a method opens the request with BeginCall,
 * puts its arguments in order, sends it with Call and reads the outputs from the reply in order.
 * The request and reply messages are members shared by all methods, so calls on one object must
 * not overlap, and a reply lasts only until the next call. Methods return 1 only when the server's
 * "Result" is 1; a 0 may mean a failed exchange or a refusal.
 */
#include "common/net/QLX_CobalithClient.h"

#include <cstring>

#include "common/base/QLX_Heap.h"
#include "common/net/QLX_NetArgs.h"
#include "common/base/QLX_Report.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatErrors.h"
#include "platform/PlatSystem.h"

namespace {

// Takes the next object out of the reply and passes its ownership to the caller, who must delete
// it. With a null obj it is still taken, then deleted, so a later take in the same reply gets the
// object meant for it: GetStatusEx with a null serverStatus still delivers commandsStatus.
void TakeReplyObj(QLX_NetArgs *out, QLX_ConfigObj **obj)
{
    QLX_ConfigObj *o = out->TakeObj();
    if (obj)
        *obj = o;
    else
        delete o;
}

} // namespace

QLX_CobalithClient::QLX_CobalithClient()
{
    QLX_CopyText(m_Name, sizeof(m_Name), "QLX_CobalithClient");
    // The client is usable only if the transport and both shared messages were set up, since the
    // calls need all three.
    m_Valid = m_Transport.IsValid() && m_Request.IsValid() && m_Reply.IsValid() ? 1 : 0;
}

QLX_CobalithClient::~QLX_CobalithClient() { m_Transport.Disconnect(); }

// Opens the connection only; logging in is a separate step. err may be null, and otherwise
// receives 0 on success or the reason for the failure.
int QLX_CobalithClient::Connect(const char *host, std::uint16_t port, std::uint32_t timeoutMs, std::uint32_t *err)
{
    std::uint32_t e = 0;
    if (!host || !*host) {
        if (err)
            *err = CBL_ERR_BAD_ARGUMENT;
        return 0;
    }
    if (!m_Transport.Connect(host, port, timeoutMs, &e)) {
        if (err)
            *err = e;
        return 0;
    }
    // Host and port are recorded only once the connection stands, so a failed attempt leaves the
    // earlier values as they were.
    QLX_CopyText(m_FullName, sizeof(m_FullName), host);
    m_Port = port;
    if (err)
        *err = 0;
    return 1;
}

// Starts a request and returns a writer for its arguments. The writer works on the data of
// m_Request, which Call resets, so all arguments must be put before Call and the writer must not
// be used after it.
QLX_NetArgs QLX_CobalithClient::BeginCall()
{
    // Drops whatever an earlier request left, as arguments go by position and a leftover would
    // shift those that follow.
    m_Request.Reset();
    m_Request.SetControlCode(QLX_NET_CODE_REQUEST);
    return QLX_NetArgs(m_Request.GetData());
}

// Sends the request begun by BeginCall and waits for the reply in m_Reply. Two outcomes are kept
// apart: *traveled says that a reply came back, the return value that the server reported success.
// Callers with outputs check *traveled first and read the outputs even when the result is 0, so a
// refused call can still deliver values.
int QLX_CobalithClient::Call(const char *name, bool *traveled)
{
    *traveled = false;
    m_Request.SetCommandName(name);
    m_Reply.Reset();
    // The transport's error code stops here; callers learn only that the exchange failed.
    std::uint32_t e = 0;
    if (!m_Transport.Execute(&m_Request, &m_Reply, &e)) {
        m_Request.Reset();
        return 0;
    }
    // The request is reset on both paths, so arguments, among them passwords in some calls, do not
    // stay in the message until the next call.
    m_Request.Reset();
    *traveled = true;
    // Starting at 0 makes a reply without "Result" count as a refusal; so does any value other
    // than 1.
    std::uint32_t result = 0;
    m_Reply.GetData()->GetField("Result", &result);
    return result == 1 ? 1 : 0;
}

// Proves knowledge of the password to the server and turns on sealing of the connection. It drives
// the link itself instead of using Call, because the sealing has to be prepared between sending
// the request and receiving the reply. The return value and *loggedIn are separate answers and a
// caller needs both: a reply with "Result" 1 and "LoggedIn" 1 on a link that did not become sealed
// returns 1 with *loggedIn 0.
int QLX_CobalithClient::Login(const char *clientHost, const char *userName, const char *password,
                              std::uint32_t *loggedIn, std::uint32_t *reserved1, char *reserved2)
{
    // Outputs are cleared before anything can fail, so an early return never leaves an old login
    // flag behind. The two reserved outputs get nothing more than this.
    if (loggedIn)
        *loggedIn = 0;
    if (reserved1)
        *reserved1 = 0;
    if (reserved2)
        reserved2[0] = 0;
    QLX_NetLink *link = m_Transport.GetLink();
    // The salt, iteration count and server nonce used below belong to the link, so without a live
    // connection there is nothing to compute from.
    if (!link || !m_Transport.Connected())
        return 0;
    // The password never travels: the server checks a hash of its own
    // nonce and ours keyed by the stretched password (slow to guess from a
    // recorded login), and the same key seals the connection after.
    std::uint8_t nonce[QLX_NET_NONCE_SIZE], mac[32], key[QLX_NET_KEY_SIZE];
    // A null password is handled as an empty one.
    const char *pw = password ? password : "";
    // The nonce comes first: if no random bytes can be had, the login stops before a key is
    // derived or anything is sent.
    if (!PlatRandomBytes(nonce, sizeof(nonce)) ||
        !QLX_NetLink::DeriveLoginKey(pw, link->GetLoginSalt(), link->GetLoginIterations(), key))
        return 0;
    // Covers both nonces, the server's before the client's, so the value fits this one login and
    // not another with different nonces.
    QLX_NetLink::CalcLoginMac(key, link->GetServerNonce(), nonce, mac);
    // The returned writer is not needed, because the login fields are added by name and not by
    // position.
    BeginCall();
    QLX_ConfigObj *o = m_Request.GetData();
    // A null or empty client host is replaced by this machine's own name.
    std::string host = clientHost && *clientHost ? clientHost : PlatGetHostName();
    o->AddField("Host", host.c_str());
    o->AddField("User", userName ? userName : "");
    // Nonce and hash are binary, so they are sent as upper-case hex text; the 32 bytes of the hash
    // become 64 characters.
    o->AddField("Nonce", PlatHexUpper(nonce, sizeof(nonce)).c_str());
    o->AddField("Mac", PlatHexUpper(mac, sizeof(mac)).c_str());
    m_Request.SetCommandName("Login");
    m_Reply.Reset();
    std::uint32_t e = 0;
    if (!link->Send(&m_Request, &e)) {
        m_Request.Reset();
        std::memset(key, 0, sizeof(key));
        return 0;
    }
    m_Request.Reset();
    // Must come after Send and before Receive: the request goes out before sealing is prepared,
    // while the reply may already be sealed with this key.
    link->PrepareSealing(key, nonce);
    std::memset(key, 0, sizeof(key));
    // A message counts as the answer only if it arrives within the reply timeout, carries the
    // request code and is named "Login". The && order matters, since m_Reply is looked at only
    // after a successful Receive.
    int ok = link->Receive(&m_Reply, m_Transport.GetReplyTimeout(), &e) &&
             m_Reply.GetControlCode() == QLX_NET_CODE_REQUEST && std::strcmp(m_Reply.GetCommandName(), "Login") == 0;
    // Runs whether or not an answer came, so the preparation made above does not outlast this
    // login.
    link->CancelSealing();
    if (!ok) {
        // Without a matching answer the two ends may be out of step, and a late reply could be
        // taken for the answer to the next call, so the connection is given up.
        link->Shutdown();
        return 0;
    }
    // Both start at 0, so a field absent from the reply reads as failure or as not logged in.
    std::uint32_t result = 0, flag = 0;
    m_Reply.GetData()->GetField("Result", &result);
    m_Reply.GetData()->GetField("LoggedIn", &flag);
    // Only a server that knows the password can seal its answer.
    if (flag && !link->IsSealed())
        flag = 0;
    if (loggedIn)
        *loggedIn = flag;
    return result == 1 ? 1 : 0;
}

// Shows the pattern of the calls below: object outputs are set to null at once, so the caller can
// delete or test them after any failure, while number outputs are written only from a reply and
// keep their old value when the exchange fails.
int QLX_CobalithClient::GetDebugLog(std::uint32_t first, std::uint32_t second, std::uint32_t *sessionId, QLX_ConfigObj **log)
{
    if (log)
        *log = nullptr;
    QLX_NetArgs in = BeginCall();
    in.Put(first);
    in.Put(second);
    bool traveled = false;
    int result = Call("GetDebugLog", &traveled);
    if (!traveled)
        return 0;
    // The reply is read in the order the server wrote it, first the session id and then the log;
    // changing the order on one side only would mix the values up.
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(sessionId);
    TakeReplyObj(&out, log);
    return result;
}

// There are no outputs to protect, so traveled is not looked at, and a 0 does not tell a lost
// exchange from a refusal. The other calls without outputs work alike.
int QLX_CobalithClient::ClearDebugLog()
{
    BeginCall();
    bool traveled = false;
    return Call("ClearDebugLog", &traveled);
}

int QLX_CobalithClient::GetStatus(std::uint32_t *status)
{
    BeginCall();
    bool traveled = false;
    int result = Call("GetStatus", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(status);
    return result;
}

// Fetches two objects in one exchange. Each belongs to the caller, and either pointer may be null
// if that part is not wanted.
int QLX_CobalithClient::GetStatusEx(QLX_ConfigObj **serverStatus, QLX_ConfigObj **commandsStatus)
{
    if (serverStatus)
        *serverStatus = nullptr;
    if (commandsStatus)
        *commandsStatus = nullptr;
    BeginCall();
    bool traveled = false;
    int result = Call("GetStatusEx", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, serverStatus);
    TakeReplyObj(&out, commandsStatus);
    return result;
}

int QLX_CobalithClient::GetStatusObj(QLX_ConfigObj **status)
{
    if (status)
        *status = nullptr;
    BeginCall();
    bool traveled = false;
    int result = Call("GetStatusObj", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, status);
    return result;
}

// Each text buffer must have room for 256 bytes, the size passed to GetText; the method has no way
// to check it.
int QLX_CobalithClient::GetServerInfo(char *hostName, char *version, std::uint32_t *productType, std::uint32_t *reserved1, char *reserved2)
{
    BeginCall();
    bool traveled = false;
    int result = Call("GetServerInfo", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.GetText(hostName, 256);
    out.GetText(version, 256);
    out.Get(productType);
    out.Get(reserved1);
    out.GetText(reserved2, 256);
    return result;
}

// The first four totals are 32-bit and the byte total is 64-bit. The pointer type selects how a
// value is read, so a changed parameter type has to be matched by what the server writes.
int QLX_CobalithClient::GetServerCounters(std::uint32_t *totalActions, std::uint32_t *totalErrors, std::uint32_t *totalDirs, std::uint32_t *totalFiles, std::uint64_t *totalBytes)
{
    BeginCall();
    bool traveled = false;
    int result = Call("GetServerCounters", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(totalActions);
    out.Get(totalErrors);
    out.Get(totalDirs);
    out.Get(totalFiles);
    out.Get(totalBytes);
    return result;
}

int QLX_CobalithClient::GetServiceInfo(char *hostName, char *userName)
{
    BeginCall();
    bool traveled = false;
    int result = Call("GetServiceInfo", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.GetText(hostName, 256);
    out.GetText(userName, 256);
    return result;
}

int QLX_CobalithClient::GetProductConfig(QLX_ConfigObj **config)
{
    if (config)
        *config = nullptr;
    BeginCall();
    bool traveled = false;
    int result = Call("GetProductConfig", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, config);
    return result;
}

// The method sends the contents of config and does not delete it.
int QLX_CobalithClient::SetProductConfig(QLX_ConfigObj *config)
{
    QLX_NetArgs in = BeginCall();
    in.PutCopy(config);
    bool traveled = false;
    return Call("SetProductConfig", &traveled);
}

int QLX_CobalithClient::GetUserConfig(QLX_ConfigObj **config)
{
    if (config)
        *config = nullptr;
    BeginCall();
    bool traveled = false;
    int result = Call("GetUserConfig", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, config);
    return result;
}

// The object goes first and the number second, the order in which the server has to read them.
int QLX_CobalithClient::SetUserConfig(QLX_ConfigObj *config, std::uint32_t value)
{
    QLX_NetArgs in = BeginCall();
    in.PutCopy(config);
    in.Put(value);
    bool traveled = false;
    return Call("SetUserConfig", &traveled);
}

// Four texts and then five numbers go out by position. Neighbours of the same type can be swapped
// without a compiler error, so this order must be kept in step with the server. *success is a
// value of its own in the reply, apart from the returned result, and is not set if the exchange
// fails.
int QLX_CobalithClient::SetupSmtpServer(const char *server, const char *account, const char *password, const char *senderAddress, std::uint32_t port, std::uint32_t connectMode, std::uint32_t secureConnect, std::uint32_t login, std::uint32_t testFirst, std::uint32_t *success)
{
    QLX_NetArgs in = BeginCall();
    in.Put(server);
    in.Put(account);
    in.Put(password);
    in.Put(senderAddress);
    in.Put(port);
    in.Put(connectMode);
    in.Put(secureConnect);
    in.Put(login);
    in.Put(testFirst);
    bool traveled = false;
    int result = Call("SetupSmtpServer", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(success);
    return result;
}

int QLX_CobalithClient::GetSmtpServerSetup(QLX_ConfigObj **setup)
{
    if (setup)
        *setup = nullptr;
    BeginCall();
    bool traveled = false;
    int result = Call("GetSmtpServerSetup", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, setup);
    return result;
}

// Takes no settings, so the server has to use those it already holds. The returned 1 tells that
// the call was carried out; the outcome of the test is in *success.
int QLX_CobalithClient::TestSmtpServer(std::uint32_t *success)
{
    BeginCall();
    bool traveled = false;
    int result = Call("TestSmtpServer", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(success);
    return result;
}

// A 1 means that the server answered with "Result" 1. Nothing here waits for it to end or closes
// this side's connection.
int QLX_CobalithClient::StopServer()
{
    BeginCall();
    bool traveled = false;
    return Call("StopServer", &traveled);
}

int QLX_CobalithClient::Suspend()
{
    BeginCall();
    bool traveled = false;
    return Call("Suspend", &traveled);
}

int QLX_CobalithClient::StartWebServer()
{
    BeginCall();
    bool traveled = false;
    return Call("StartWebServer", &traveled);
}

int QLX_CobalithClient::StopWebServer()
{
    BeginCall();
    bool traveled = false;
    return Call("StopWebServer", &traveled);
}

int QLX_CobalithClient::GetCommandCount(std::uint32_t *count)
{
    BeginCall();
    bool traveled = false;
    int result = Call("GetCommandCount", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(count);
    return result;
}

// The position is sent unchecked, so a bad one shows only in the server's answer. name needs room
// for 256 bytes.
int QLX_CobalithClient::GetCommandInfo(std::uint32_t position, char *name, std::uint32_t *status)
{
    QLX_NetArgs in = BeginCall();
    in.Put(position);
    bool traveled = false;
    int result = Call("GetCommandInfo", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.GetText(name, 256);
    out.Get(status);
    return result;
}

int QLX_CobalithClient::GetCommandStatus(const char *name, std::uint32_t *status, std::uint32_t *errorCount)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    int result = Call("GetCommandStatus", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(status);
    out.Get(errorCount);
    return result;
}

// Same request as GetCommandStatus under another call name, with the pending count as a third
// value in the reply.
int QLX_CobalithClient::GetCommandStatusEx(const char *name, std::uint32_t *status, std::uint32_t *errorCount, std::uint32_t *pendingCount)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    int result = Call("GetCommandStatusEx", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(status);
    out.Get(errorCount);
    out.Get(pendingCount);
    return result;
}

int QLX_CobalithClient::GetCommandStatusObj(const char *name, QLX_ConfigObj **status)
{
    if (status)
        *status = nullptr;
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    int result = Call("GetCommandStatusObj", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, status);
    return result;
}

// The reply mixes numbers, a text and an object, and the reads below follow its order. statusText
// needs 256 bytes, and columns passes to the caller.
int QLX_CobalithClient::GetCommandStatusFull(const char *name, std::uint32_t *sessionId, std::uint32_t *status, char *statusText, std::uint32_t *perfMode, std::uint32_t *errorCount, QLX_ConfigObj **columns)
{
    if (columns)
        *columns = nullptr;
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    int result = Call("GetCommandStatusFull", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(sessionId);
    out.Get(status);
    out.GetText(statusText, 256);
    out.Get(perfMode);
    out.Get(errorCount);
    TakeReplyObj(&out, columns);
    return result;
}

int QLX_CobalithClient::GetCommandStatusLabels(const char *name, QLX_ConfigObj **labels)
{
    if (labels)
        *labels = nullptr;
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    int result = Call("GetCommandStatusLabels", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, labels);
    return result;
}

int QLX_CobalithClient::GetCommandErrors(const char *name, QLX_ConfigObj **errors)
{
    if (errors)
        *errors = nullptr;
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    int result = Call("GetCommandErrors", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, errors);
    return result;
}

// The answer is in *exists. A return of 1 means only that the question was answered, so it must
// not be taken for "exists".
int QLX_CobalithClient::IsCommandExists(const char *name, std::uint32_t *exists)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    int result = Call("IsCommandExists", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(exists);
    return result;
}

// Source first, new name second; both are texts, so a swap would compile and reach the server
// unnoticed. RenameCommand has the same order, old name before new.
int QLX_CobalithClient::CopyCommand(const char *sourceName, const char *newName)
{
    QLX_NetArgs in = BeginCall();
    in.Put(sourceName);
    in.Put(newName);
    bool traveled = false;
    return Call("CopyCommand", &traveled);
}

int QLX_CobalithClient::RenameCommand(const char *oldName, const char *newName)
{
    QLX_NetArgs in = BeginCall();
    in.Put(oldName);
    in.Put(newName);
    bool traveled = false;
    return Call("RenameCommand", &traveled);
}

int QLX_CobalithClient::GetCommandList(QLX_ConfigObj **list)
{
    if (list)
        *list = nullptr;
    BeginCall();
    bool traveled = false;
    int result = Call("GetCommandList", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, list);
    return result;
}

// The number is read before the object because it comes first in the reply; listStatus is
// untouched if the exchange fails, whereas *list is null.
int QLX_CobalithClient::GetCommandStatusList(std::uint32_t *listStatus, QLX_ConfigObj **list)
{
    if (list)
        *list = nullptr;
    BeginCall();
    bool traveled = false;
    int result = Call("GetCommandStatusList", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(listStatus);
    TakeReplyObj(&out, list);
    return result;
}

// *outValue is filled from the reply even when the result is 0, so the return value has to be
// checked before it is used.
int QLX_CobalithClient::AddCommand(const char *name, std::uint32_t commandType, std::uint32_t *outValue)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    in.Put(commandType);
    bool traveled = false;
    int result = Call("AddCommand", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(outValue);
    return result;
}

int QLX_CobalithClient::DeleteCommand(const char *name)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    return Call("DeleteCommand", &traveled);
}

int QLX_CobalithClient::MoveCommandUp(const char *name)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    return Call("MoveCommandUp", &traveled);
}

int QLX_CobalithClient::MoveCommandDown(const char *name)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    return Call("MoveCommandDown", &traveled);
}

// Hands the caller an object of its own: changing it has no effect on the server until it is sent
// with SetCommandObj.
int QLX_CobalithClient::GetCommandObj(const char *name, QLX_ConfigObj **command)
{
    if (command)
        *command = nullptr;
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    int result = Call("GetCommandObj", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, command);
    return result;
}

// The name travels beside the object, so the server is told which command is meant separately from
// the object's contents. command is not deleted here.
int QLX_CobalithClient::SetCommandObj(const char *name, QLX_ConfigObj *command)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    in.PutCopy(command);
    bool traveled = false;
    return Call("SetCommandObj", &traveled);
}

// Returns when the server has answered the request; how the command fares afterwards has to be
// asked for with the status calls.
int QLX_CobalithClient::StartCommand(const char *name, std::uint32_t debugLevel)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    in.Put(debugLevel);
    bool traveled = false;
    return Call("StartCommand", &traveled);
}

int QLX_CobalithClient::PauseCommand(const char *name)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    return Call("PauseCommand", &traveled);
}

int QLX_CobalithClient::ResumeCommand(const char *name)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    return Call("ResumeCommand", &traveled);
}

int QLX_CobalithClient::StopCommand(const char *name)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    return Call("StopCommand", &traveled);
}

int QLX_CobalithClient::GetSyncHistory(QLX_ConfigObj **history)
{
    if (history)
        *history = nullptr;
    BeginCall();
    bool traveled = false;
    int result = Call("GetSyncHistory", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, history);
    return result;
}

int QLX_CobalithClient::GetCommandHistory(const char *name, QLX_ConfigObj **history)
{
    if (history)
        *history = nullptr;
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    int result = Call("GetCommandHistory", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, history);
    return result;
}

int QLX_CobalithClient::ClearCommandHistory(const char *name)
{
    QLX_NetArgs in = BeginCall();
    in.Put(name);
    bool traveled = false;
    return Call("ClearCommandHistory", &traveled);
}

// Success of the call and of the connection are separate: a return of 1 can come with *success 0,
// and errorText, a buffer of at least 256 bytes, is read in either case.
int QLX_CobalithClient::ConnectNetworkDrive(const char *drive, const char *share, const char *userName, const char *password, std::uint32_t *success, char *errorText)
{
    QLX_NetArgs in = BeginCall();
    in.Put(drive);
    in.Put(share);
    in.Put(userName);
    in.Put(password);
    bool traveled = false;
    int result = Call("ConnectNetworkDrive", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(success);
    out.GetText(errorText, 256);
    return result;
}

int QLX_CobalithClient::GetAvailableDiskLetters(QLX_ConfigObj **letters)
{
    if (letters)
        *letters = nullptr;
    BeginCall();
    bool traveled = false;
    int result = Call("GetAvailableDiskLetters", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    TakeReplyObj(&out, letters);
    return result;
}

// enabled is an output, the state the server reports back, and not a switch passed in; the request
// carries only the requester's name.
int QLX_CobalithClient::EnableFileTransfers(const char *requesterName, std::uint32_t *enabled)
{
    QLX_NetArgs in = BeginCall();
    in.Put(requesterName);
    bool traveled = false;
    int result = Call("EnableFileTransfers", &traveled);
    if (!traveled)
        return 0;
    QLX_NetArgs out(m_Reply.GetData());
    out.Get(enabled);
    return result;
}

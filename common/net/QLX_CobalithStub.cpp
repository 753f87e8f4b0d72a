/*
 * Dispatches control requests on the server: a command name picks an entry from a fixed table, and
 * the entry's function calls the matching method of the agent. Serve opens one QLX_NetArgs on the
 * request and one on the reply; the function reads the inputs in sequence, calls the agent with
 * zeroed outputs, and writes those outputs back in the order of the method's parameters. Serve
 * then adds a Result field. GetCommandNames gives the names of the same table as a null-ended
 * list, so a new entry shows up there without further work.
 */
#include "common/net/QLX_CobalithStub.h"

#include <cstring>
#include <memory>

#include "common/net/QLX_NetArgs.h"
#include "common/base/QLX_Report.h"

namespace {

// One callable request: the name it is matched by and the function that unpacks, calls and
// repacks. The functions are lambdas without captures, which is what lets them convert to the
// plain pointer in Run.
struct Slot {
    const char *Name;
    // Gives the agent's own result, not yet cut down to 0 or 1. Serve calls it only with a
    // non-null agent, so the entries use agent without a test.
    int (*Run)(QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out);
};

// Argument order is the contract of this table: inputs are taken by position, so an entry must
// read in the order the sender wrote. Names must stay unique, since Serve stops at the first
// match. Login has no entry, so a request of that name ends in the invalid-command path of Serve.
const Slot kSlots[] = {
    {"IsServerAgent", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         return agent->IsServerAgent();
     }},
    {"GetDebugLog", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         std::uint32_t first = 0;
         // Each read is a statement of its own because C++ does not fix the order in which the
         // arguments of one call are evaluated; reading inside the call below could swap first and
         // second.
         in.Get(&first);
         std::uint32_t second = 0;
         in.Get(&second);
         // Outputs start at zero or null, and they are written to the reply even when the agent
         // gives 0. A refused call therefore sends sessionId 0 and a null log unless the agent set
         // them.
         std::uint32_t sessionId = 0;
         QLX_ConfigObj *log = nullptr;
         int result = agent->GetDebugLog(first, second, &sessionId, &log);
         out.Put(sessionId);
         // The object is handed over to the reply here, so the entry must not delete or use it
         // afterwards.
         out.PutOwned(log);
         return result;
     }},
    {"ClearDebugLog", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         int result = agent->ClearDebugLog();
         return result;
     }},
    {"GetStatus", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         std::uint32_t status = 0;
         int result = agent->GetStatus(&status);
         // The status goes back as an argument, separate from the result, so a status of 0 can be
         // told apart from a failed call.
         out.Put(status);
         return result;
     }},
    {"GetStatusEx", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         QLX_ConfigObj *serverStatus = nullptr;
         QLX_ConfigObj *commandsStatus = nullptr;
         int result = agent->GetStatusEx(&serverStatus, &commandsStatus);
         out.PutOwned(serverStatus);
         out.PutOwned(commandsStatus);
         return result;
     }},
    {"GetStatusObj", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         QLX_ConfigObj *status = nullptr;
         int result = agent->GetStatusObj(&status);
         out.PutOwned(status);
         return result;
     }},
    {"GetServerInfo", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         // The agent gets bare pointers with no size, so it has to keep each text within 255
         // characters and the ending null. The empty initial value gives Put a terminated text
         // when the agent writes nothing.
         char hostName[256] = "";
         char version[256] = "";
         std::uint32_t productType = 0;
         std::uint32_t reserved1 = 0;
         char reserved2[256] = "";
         int result = agent->GetServerInfo(hostName, version, &productType, &reserved1, reserved2);
         out.Put(hostName);
         out.Put(version);
         out.Put(productType);
         out.Put(reserved1);
         out.Put(reserved2);
         return result;
     }},
    {"GetServerCounters", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         std::uint32_t totalActions = 0;
         std::uint32_t totalErrors = 0;
         std::uint32_t totalDirs = 0;
         std::uint32_t totalFiles = 0;
         // The byte total is 64 bits wide, unlike the four counts: 4294967296 bytes is already one
         // more than a 32-bit value can hold. Reader and writer must agree on that width.
         std::uint64_t totalBytes = 0;
         int result = agent->GetServerCounters(&totalActions, &totalErrors, &totalDirs, &totalFiles, &totalBytes);
         out.Put(totalActions);
         out.Put(totalErrors);
         out.Put(totalDirs);
         out.Put(totalFiles);
         out.Put(totalBytes);
         return result;
     }},
    {"GetServiceInfo", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         char hostName[256] = "";
         char userName[256] = "";
         int result = agent->GetServiceInfo(hostName, userName);
         out.Put(hostName);
         out.Put(userName);
         return result;
     }},
    {"GetProductConfig", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         QLX_ConfigObj *config = nullptr;
         int result = agent->GetProductConfig(&config);
         out.PutOwned(config);
         return result;
     }},
    {"SetProductConfig", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         // TakeObj gives the request's object to this entry, which frees it after the call. The
         // agent only borrows it and must copy what it wants to keep.
         std::unique_ptr<QLX_ConfigObj> config(in.TakeObj());
         int result = agent->SetProductConfig(config.get());
         return result;
     }},
    {"GetUserConfig", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         QLX_ConfigObj *config = nullptr;
         int result = agent->GetUserConfig(&config);
         out.PutOwned(config);
         return result;
     }},
    {"SetUserConfig", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         std::unique_ptr<QLX_ConfigObj> config(in.TakeObj());
         std::uint32_t value = 0;
         in.Get(&value);
         int result = agent->SetUserConfig(config.get(), value);
         return result;
     }},
    {"SetupSmtpServer", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         // Four texts come first, then five numbers. The texts share one type, so swapping two of
         // these lines would still compile and would, for example, pass the account as the server.
         const char *server = in.GetText();
         const char *account = in.GetText();
         const char *password = in.GetText();
         const char *senderAddress = in.GetText();
         std::uint32_t port = 0;
         in.Get(&port);
         std::uint32_t connectMode = 0;
         in.Get(&connectMode);
         std::uint32_t secureConnect = 0;
         in.Get(&secureConnect);
         std::uint32_t login = 0;
         in.Get(&login);
         std::uint32_t testFirst = 0;
         in.Get(&testFirst);
         std::uint32_t success = 0;
         int result = agent->SetupSmtpServer(server, account, password, senderAddress, port, connectMode, secureConnect, login, testFirst, &success);
         out.Put(success);
         return result;
     }},
    {"GetSmtpServerSetup", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         QLX_ConfigObj *setup = nullptr;
         int result = agent->GetSmtpServerSetup(&setup);
         out.PutOwned(setup);
         return result;
     }},
    {"TestSmtpServer", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         std::uint32_t success = 0;
         int result = agent->TestSmtpServer(&success);
         out.Put(success);
         return result;
     }},
    {"StopServer", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         // Result is added only after this returns, so the agent has to come back from StopServer
         // for the reply to be completed.
         int result = agent->StopServer();
         return result;
     }},
    {"Suspend", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         int result = agent->Suspend();
         return result;
     }},
    {"StartWebServer", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         int result = agent->StartWebServer();
         return result;
     }},
    {"StopWebServer", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         int result = agent->StopWebServer();
         return result;
     }},
    {"GetCommandCount", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         std::uint32_t count = 0;
         int result = agent->GetCommandCount(&count);
         out.Put(count);
         return result;
     }},
    {"GetCommandInfo", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         // Here name is an output, unlike in the entries below that take a command by name; the
         // only input is position.
         std::uint32_t position = 0;
         in.Get(&position);
         char name[256] = "";
         std::uint32_t status = 0;
         int result = agent->GetCommandInfo(position, name, &status);
         out.Put(name);
         out.Put(status);
         return result;
     }},
    {"GetCommandStatus", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         std::uint32_t status = 0;
         std::uint32_t errorCount = 0;
         int result = agent->GetCommandStatus(name, &status, &errorCount);
         out.Put(status);
         out.Put(errorCount);
         return result;
     }},
    {"GetCommandStatusEx", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         std::uint32_t status = 0;
         std::uint32_t errorCount = 0;
         std::uint32_t pendingCount = 0;
         int result = agent->GetCommandStatusEx(name, &status, &errorCount, &pendingCount);
         out.Put(status);
         out.Put(errorCount);
         out.Put(pendingCount);
         return result;
     }},
    {"GetCommandStatusObj", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         QLX_ConfigObj *status = nullptr;
         int result = agent->GetCommandStatusObj(name, &status);
         out.PutOwned(status);
         return result;
     }},
    {"GetCommandStatusFull", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         std::uint32_t sessionId = 0;
         std::uint32_t status = 0;
         char statusText[256] = "";
         std::uint32_t perfMode = 0;
         std::uint32_t errorCount = 0;
         QLX_ConfigObj *columns = nullptr;
         int result = agent->GetCommandStatusFull(name, &sessionId, &status, statusText, &perfMode, &errorCount, &columns);
         out.Put(sessionId);
         out.Put(status);
         out.Put(statusText);
         out.Put(perfMode);
         out.Put(errorCount);
         out.PutOwned(columns);
         return result;
     }},
    {"GetCommandStatusLabels", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         QLX_ConfigObj *labels = nullptr;
         int result = agent->GetCommandStatusLabels(name, &labels);
         out.PutOwned(labels);
         return result;
     }},
    {"GetCommandErrors", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         // QLX_CobalithInterface::GetStartRefusal relies on this list to explain a refused start;
         // it reads the last entry as the newest.
         const char *name = in.GetText();
         QLX_ConfigObj *errors = nullptr;
         int result = agent->GetCommandErrors(name, &errors);
         out.PutOwned(errors);
         return result;
     }},
    {"IsCommandExists", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         // The answer travels in exists rather than in result, because a result of 0 also stands
         // for a call that failed.
         std::uint32_t exists = 0;
         int result = agent->IsCommandExists(name, &exists);
         out.Put(exists);
         return result;
     }},
    {"CopyCommand", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         // The existing name is read first and the new one second; both are plain texts, so only
         // this order tells them apart.
         const char *sourceName = in.GetText();
         const char *newName = in.GetText();
         int result = agent->CopyCommand(sourceName, newName);
         return result;
     }},
    {"RenameCommand", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *oldName = in.GetText();
         const char *newName = in.GetText();
         int result = agent->RenameCommand(oldName, newName);
         return result;
     }},
    {"GetCommandList", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         QLX_ConfigObj *list = nullptr;
         int result = agent->GetCommandList(&list);
         out.PutOwned(list);
         return result;
     }},
    {"GetCommandStatusList", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         std::uint32_t listStatus = 0;
         QLX_ConfigObj *list = nullptr;
         int result = agent->GetCommandStatusList(&listStatus, &list);
         out.Put(listStatus);
         out.PutOwned(list);
         return result;
     }},
    {"AddCommand", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         std::uint32_t commandType = 0;
         in.Get(&commandType);
         std::uint32_t outValue = 0;
         int result = agent->AddCommand(name, commandType, &outValue);
         out.Put(outValue);
         return result;
     }},
    {"DeleteCommand", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         int result = agent->DeleteCommand(name);
         return result;
     }},
    {"MoveCommandUp", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         int result = agent->MoveCommandUp(name);
         return result;
     }},
    {"MoveCommandDown", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         int result = agent->MoveCommandDown(name);
         return result;
     }},
    {"GetCommandObj", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         QLX_ConfigObj *command = nullptr;
         int result = agent->GetCommandObj(name, &command);
         out.PutOwned(command);
         return result;
     }},
    {"SetCommandObj", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         // The name travels on its own, ahead of the object, even though
         // QLX_CobalithInterface::SetCommand also builds the object with that name.
         const char *name = in.GetText();
         std::unique_ptr<QLX_ConfigObj> command(in.TakeObj());
         int result = agent->SetCommandObj(name, command.get());
         return result;
     }},
    {"StartCommand", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         std::uint32_t debugLevel = 0;
         in.Get(&debugLevel);
         int result = agent->StartCommand(name, debugLevel);
         return result;
     }},
    {"PauseCommand", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         int result = agent->PauseCommand(name);
         return result;
     }},
    {"ResumeCommand", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         int result = agent->ResumeCommand(name);
         return result;
     }},
    {"StopCommand", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         int result = agent->StopCommand(name);
         return result;
     }},
    {"GetSyncHistory", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         QLX_ConfigObj *history = nullptr;
         int result = agent->GetSyncHistory(&history);
         out.PutOwned(history);
         return result;
     }},
    {"GetCommandHistory", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         QLX_ConfigObj *history = nullptr;
         int result = agent->GetCommandHistory(name, &history);
         out.PutOwned(history);
         return result;
     }},
    {"ClearCommandHistory", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *name = in.GetText();
         int result = agent->ClearCommandHistory(name);
         return result;
     }},
    {"ConnectNetworkDrive", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *drive = in.GetText();
         const char *share = in.GetText();
         const char *userName = in.GetText();
         const char *password = in.GetText();
         // success and errorText both go back whatever the result, so errorText is empty when the
         // agent wrote no message.
         std::uint32_t success = 0;
         char errorText[256] = "";
         int result = agent->ConnectNetworkDrive(drive, share, userName, password, &success, errorText);
         out.Put(success);
         out.Put(errorText);
         return result;
     }},
    {"GetAvailableDiskLetters", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         QLX_ConfigObj *letters = nullptr;
         int result = agent->GetAvailableDiskLetters(&letters);
         out.PutOwned(letters);
         return result;
     }},
    {"EnableFileTransfers", [](QLX_CobalithVirtual *agent, QLX_NetArgs &in, QLX_NetArgs &out) {
         const char *requesterName = in.GetText();
         std::uint32_t enabled = 0;
         int result = agent->EnableFileTransfers(requesterName, &enabled);
         out.Put(enabled);
         return result;
     }},
};

// Copies the name pointers out of kSlots. The texts are literals, so only pointers are stored and
// nothing has to be freed.
const char *const *BuildNames()
{
    // One place more than the table has entries: for 3 entries the array would have 4, names at 0
    // to 2 and the null at 3. static keeps it alive after the return.
    static const char *names[sizeof(kSlots) / sizeof(kSlots[0]) + 1];
    for (std::size_t i = 0; i < sizeof(kSlots) / sizeof(kSlots[0]); ++i)
        names[i] = kSlots[i].Name;
    names[sizeof(kSlots) / sizeof(kSlots[0])] = nullptr;
    return names;
}

} // namespace

const char *const *QLX_CobalithStub::GetCommandNames()
{
    // The function-local static makes BuildNames run once, on the first call; C++ guarantees that
    // threads arriving together wait for it. Callers share the one array and walk it up to the
    // null.
    static const char *const *names = BuildNames();
    return names;
}

// Runs one request on agent and fills reply, outputs first and Result last. The return value is
// the agent's raw result, while the reply holds just 0 or 1: an agent giving 5 puts Result 1 and
// returns 5.
int QLX_CobalithStub::Serve(QLX_CobalithVirtual *agent, QLX_NetMessage *request, QLX_NetMessage *reply)
{
    for (const Slot &s : kSlots) {
        // Names must match in full and in case, so getstatus does not find GetStatus.
        if (std::strcmp(s.Name, request->GetCommandName()) != 0)
            continue;
        QLX_NetArgs in(request->GetData());
        QLX_NetArgs out(reply->GetData());
        // Without an agent the entry is not run: the reply then gets Result 0 and no outputs.
        int result = agent ? s.Run(agent, in, out) : 0;
        reply->GetData()->AddField("Result", static_cast<std::uint32_t>(result ? 1 : 0));
        return result;
    }
    // Reached when no name matched. The report uses the printable form of the name, as the raw one
    // came from the request.
    QLX_GetReportFunction("QLX_CobalithStub", __LINE__)(5, "Invalid command - %s", request->GetPrintableName().Text);
    // The sender still gets an answer in the usual form. The explicit type keeps Result the same
    // unsigned 32-bit field as in the matched case.
    reply->GetData()->AddField("Result", std::uint32_t(0));
    return 0;
}

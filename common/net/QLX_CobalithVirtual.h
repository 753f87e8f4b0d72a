#pragma once
#include <cstdint>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Object.h"

// The control interface: one virtual operation per control request, in a
// fixed slot order. The server's agent implements it in-process, and
// QLX_CobalithClient carries every slot to the agent of its connection.
//
// Conventions of every slot: the result is 1 for success and 0 for failure;
// results come back through the pointer arguments; a text out-argument is a
// caller buffer of 256 bytes; a QLX_ConfigObj** out-argument receives a new
// object that the caller owns and deletes (null on failure); a
// QLX_ConfigObj* in-argument stays the caller's. Command names match
// exactly and case-sensitively. The base answers 0 to every request.
// Reserved slots (3 to 6) and reserved outputs keep their places; they are
// left 0 and empty.
class QLX_CobalithVirtual : public QLX_Object {
public:
    QLX_CobalithVirtual() = default;
    ~QLX_CobalithVirtual() override {}

    // slot 2: 1 in the server's agent, 0 in the base and in the client.
    virtual int IsServerAgent() { return 0; }
    // slots 3 to 6: reserved.
    virtual int Reserved3() { return 0; }
    virtual int Reserved4() { return 0; }
    virtual int Reserved5() { return 0; }
    virtual int Reserved6() { return 0; }
    // 7: messages of the server's message log.
    virtual int GetDebugLog(std::uint32_t first, std::uint32_t second, std::uint32_t *sessionId,
                            QLX_ConfigObj **log) { return 0; }
    // 8
    virtual int ClearDebugLog() { return 0; }
    // 9: *loggedIn 1 or 0; the result is 1 when the request went through.
    virtual int Login(const char *clientHost, const char *userName, const char *password,
                      std::uint32_t *loggedIn, std::uint32_t *reserved1, char *reserved2) { return 0; }
    // 10
    virtual int GetStatus(std::uint32_t *status) { return 0; }
    // 11
    virtual int GetStatusEx(QLX_ConfigObj **serverStatus, QLX_ConfigObj **commandsStatus) { return 0; }
    // 12
    virtual int GetStatusObj(QLX_ConfigObj **status) { return 0; }
    // 13
    virtual int GetServerInfo(char *hostName, char *version, std::uint32_t *productType,
                              std::uint32_t *reserved1, char *reserved2) { return 0; }
    // 14
    virtual int GetServerCounters(std::uint32_t *totalActions, std::uint32_t *totalErrors,
                                  std::uint32_t *totalDirs, std::uint32_t *totalFiles,
                                  std::uint64_t *totalBytes) { return 0; }
    // 15
    virtual int GetServiceInfo(char *hostName, char *userName) { return 0; }
    // 16
    virtual int GetProductConfig(QLX_ConfigObj **config) { return 0; }
    // 17
    virtual int SetProductConfig(QLX_ConfigObj *config) { return 0; }
    // 18
    virtual int GetUserConfig(QLX_ConfigObj **config) { return 0; }
    // 19
    virtual int SetUserConfig(QLX_ConfigObj *config, std::uint32_t value) { return 0; }
    // 20
    virtual int SetupSmtpServer(const char *server, const char *account, const char *password,
                                const char *senderAddress, std::uint32_t port, std::uint32_t connectMode,
                                std::uint32_t secureConnect, std::uint32_t login, std::uint32_t testFirst,
                                std::uint32_t *success) { return 0; }
    // 21
    virtual int GetSmtpServerSetup(QLX_ConfigObj **setup) { return 0; }
    // 22
    virtual int TestSmtpServer(std::uint32_t *success) { return 0; }
    // 23
    virtual int StopServer() { return 0; }
    // 24
    virtual int Suspend() { return 0; }
    // 25
    virtual int StartWebServer() { return 0; }
    // 26
    virtual int StopWebServer() { return 0; }
    // 27
    virtual int GetCommandCount(std::uint32_t *count) { return 0; }
    // 28
    virtual int GetCommandInfo(std::uint32_t position, char *name, std::uint32_t *status) { return 0; }
    // 29
    virtual int GetCommandStatus(const char *name, std::uint32_t *status, std::uint32_t *errorCount) { return 0; }
    // 30
    virtual int GetCommandStatusEx(const char *name, std::uint32_t *status, std::uint32_t *errorCount,
                                   std::uint32_t *pendingCount) { return 0; }
    // 31
    virtual int GetCommandStatusObj(const char *name, QLX_ConfigObj **status) { return 0; }
    // 32
    virtual int GetCommandStatusFull(const char *name, std::uint32_t *sessionId, std::uint32_t *status,
                                     char *statusText, std::uint32_t *perfMode, std::uint32_t *errorCount,
                                     QLX_ConfigObj **columns) { return 0; }
    // 33
    virtual int GetCommandStatusLabels(const char *name, QLX_ConfigObj **labels) { return 0; }
    // 34
    virtual int GetCommandErrors(const char *name, QLX_ConfigObj **errors) { return 0; }
    // 35
    virtual int IsCommandExists(const char *name, std::uint32_t *exists) { return 0; }
    // 36
    virtual int CopyCommand(const char *sourceName, const char *newName) { return 0; }
    // 37
    virtual int RenameCommand(const char *oldName, const char *newName) { return 0; }
    // 38
    virtual int GetCommandList(QLX_ConfigObj **list) { return 0; }
    // 39
    virtual int GetCommandStatusList(std::uint32_t *listStatus, QLX_ConfigObj **list) { return 0; }
    // 40
    virtual int AddCommand(const char *name, std::uint32_t commandType, std::uint32_t *outValue) { return 0; }
    // 41
    virtual int DeleteCommand(const char *name) { return 0; }
    // 42
    virtual int MoveCommandUp(const char *name) { return 0; }
    // 43
    virtual int MoveCommandDown(const char *name) { return 0; }
    // 44
    virtual int GetCommandObj(const char *name, QLX_ConfigObj **command) { return 0; }
    // 45
    virtual int SetCommandObj(const char *name, QLX_ConfigObj *command) { return 0; }
    // 46
    virtual int StartCommand(const char *name, std::uint32_t debugLevel) { return 0; }
    // 47
    virtual int PauseCommand(const char *name) { return 0; }
    // 48
    virtual int ResumeCommand(const char *name) { return 0; }
    // 49
    virtual int StopCommand(const char *name) { return 0; }
    // 50
    virtual int GetSyncHistory(QLX_ConfigObj **history) { return 0; }
    // 51
    virtual int GetCommandHistory(const char *name, QLX_ConfigObj **history) { return 0; }
    // 52
    virtual int ClearCommandHistory(const char *name) { return 0; }
    // 53
    virtual int ConnectNetworkDrive(const char *drive, const char *share, const char *userName,
                                    const char *password, std::uint32_t *success, char *errorText) { return 0; }
    // 54
    virtual int GetAvailableDiskLetters(QLX_ConfigObj **letters) { return 0; }
    // 55
    virtual int EnableFileTransfers(const char *requesterName, std::uint32_t *enabled) { return 0; }

protected:
    std::uint64_t m_Reserved64 = 0;
};

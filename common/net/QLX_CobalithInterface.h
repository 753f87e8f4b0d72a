#pragma once
#include <cstdint>

#include "common/net/QLX_CobalithClient.h"

class QLX_SyncCommand;
class QLX_ProcessLog;
class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_SyncHistory;
class QLX_SyncHistoryCmd;
class QLX_DebugLog;

// The client that every program creates to reach a server, with typed
// record operations that fill or send the shared records instead of
// configuration objects. Each typed operation gives 1 when the record was
// filled (or stored) from the matching request's reply, 0 otherwise (the
// record is then left as it was or partly filled; do not use it).
class QLX_CobalithInterface : public QLX_CobalithClient {
public:
    // An unconnected client.
    QLX_CobalithInterface();
    ~QLX_CobalithInterface() override;

    // GetCommandObj + QLX_SyncCommand::Deserialize.
    int GetCommand(const char *name, QLX_SyncCommand *command);
    // QLX_SyncCommand::Serialize + SetCommandObj.
    int SetCommand(const char *name, QLX_SyncCommand *command);
    // GetCommandErrors into a run's error log.
    int GetCommandErrors(const char *name, QLX_ProcessLog *log);
    // After a refused start: why, from the newest error the refused run
    // recorded (GetCommandErrors), into reason (size bytes). 0 and reason
    // empty when the server gives no error.
    int GetStartRefusal(const char *name, char *reason, std::uint32_t size);
    int GetProductConfig(QLX_OrvConfig *config);
    int SetProductConfig(QLX_OrvConfig *config);
    // product: the configuration the user configuration belongs to.
    int GetUserConfig(QLX_OrvConfig *product, QLX_SyncConfigUser *config);
    int SetUserConfig(QLX_SyncConfigUser *config, std::uint32_t value);
    int GetSyncHistory(QLX_SyncHistory *history);
    int GetCommandHistory(const char *name, QLX_SyncHistoryCmd *history);
    int GetDebugLog(std::uint32_t first, std::uint32_t second, std::uint32_t *sessionId, QLX_DebugLog *log);

    // The slots of the same names stay reachable.
    using QLX_CobalithClient::GetCommandErrors;
    using QLX_CobalithClient::GetDebugLog;
    using QLX_CobalithClient::GetProductConfig;
    using QLX_CobalithClient::GetSyncHistory;
    using QLX_CobalithClient::GetCommandHistory;
    using QLX_CobalithClient::GetUserConfig;
    using QLX_CobalithClient::SetProductConfig;
    using QLX_CobalithClient::SetUserConfig;
};

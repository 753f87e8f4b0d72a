#pragma once
#include <cstdint>
#include <mutex>

#include "common/threads/QLX_Mutex.h"
#include "common/config/QLX_OrvConfigUser.h"
#include "common/model/QLX_SyncCommandList.h"

class QLX_ConfigObj;
class QLX_OrvConfig;
class QLX_SyncHistory;

// The run history a user record owns. It lives with the history, which reads
// this configuration, so the configuration reaches it only through these,
// defined beside QLX_SyncHistory. New: null when memory runs out.
QLX_SyncHistory *QLX_NewSyncHistory();
void QLX_DestroySyncHistory(QLX_SyncHistory *history);
void QLX_ClearSyncHistory(QLX_SyncHistory *history);
// 1 or 0, as QLX_SyncHistory::Deserialize and Serialize.
int QLX_LoadSyncHistory(QLX_SyncHistory *history, QLX_ConfigObj *obj);
class QLX_SyncConfigUser;
int QLX_SaveSyncHistory(QLX_SyncHistory *history, QLX_SyncConfigUser *user, QLX_ConfigObj *obj);

// Why the last LoadConfig failed.
enum : std::uint32_t {
    QLX_LOAD_OK = 0,
    // The profile could not be decoded (bad key, changed or cut bytes, bad
    // content). It was kept aside as "<profile>.corrupt-<time>", unless
    // LoadConfig was told to leave it: then nothing was moved, and
    // SaveConfig refuses to overwrite it until a LoadConfig succeeds.
    QLX_LOAD_CORRUPT = 1,
    // The profile could not be read for a system reason (permissions, I/O,
    // not a file, a link to nowhere). Nothing was moved, and SaveConfig refuses to overwrite it
    // until a LoadConfig succeeds.
    QLX_LOAD_SYSTEM_ERROR = 2,
    // Init was not called (no profile selected).
    QLX_LOAD_NO_PROFILE = 3,
};

// The server's user configuration: the settings of QLX_OrvConfigUser plus
// the command list, retry and action settings, state and report directories
// and the sync history.
//
// Stored as one encrypted, authenticated profile (QLX_ConfigObj::Save/Load
// under QLX_GetProfileKey()), written atomically with mode 0600; the secrets
// exist on disk only there.
//
// Start-up use:
//   cfg.Init(nullptr);
//   if (!cfg.LoadConfig(&product)) {       // report "corrupted", then
//       cfg.Init(nullptr); cfg.InitDefConfig();
//       if (!cfg.SaveConfig()) stop;       // refused after a system error
//   }
//
// Thread safety: the configuration lock (GetConfigLock) guards every read
// and change; the record itself does no locking, except SaveConfig, which
// takes the lock to copy the configuration and writes the copy without it.
class QLX_SyncConfigUser : public QLX_OrvConfigUser {
public:
    explicit QLX_SyncConfigUser(QLX_OrvConfig *productConfig);
    ~QLX_SyncConfigUser() override;

    // Writes the profile (settings, commands with triggers and rules, sync
    // history). 0 with a level-5 report on failure, and always 0 after a
    // LoadConfig that failed for a system reason. A symbolic link in the
    // profile's place is saved through (QLX_GetConfigSavePath); one that
    // leads to no regular file is refused.
    int SaveConfig() override;
    // Every setting to its default, the command list and history emptied,
    // the advanced options to GetDefaultAdvancedOptions, the login to
    // QLX_DEFAULT_LOGIN_USER / QLX_DEFAULT_LOGIN_PASSWORD, directories under
    // the configuration root. 1 for success.
    int InitDefConfig() override;
    int GetDefaultAdvancedOptions(tagQLX_ADVANCED_OPTION *table, std::uint32_t capacity,
                                  std::uint32_t *count) override;

    // Reads the selected profile with its commands and history. A missing
    // profile (no name at all; a link to nowhere is a system error) is a
    // first start: defaults are filled in and saved (only held
    // in memory when writeMissing is 0, for a reader such as the utility),
    // result 1. 0 when it cannot be read; GetLoadError tells why (see
    // above). A profile that cannot be decoded is kept aside unless
    // keepCorrupt is 0 (it may be another process's, written under another
    // key). The product configuration may be null (the one given at
    // construction is then kept).
    int LoadConfig(QLX_OrvConfig *productConfig, int writeMissing = 1, int keepCorrupt = 1);
    std::uint32_t GetLoadError() const { return m_LoadError; }

    // The whole configuration (settings with their secrets, commands and
    // triggers; not the sync history, which has its own request) into obj.
    // For encrypted stores only (profile, backup). 1 for success.
    int Serialize(QLX_ConfigObj *obj);
    // As Serialize, with every secret field written empty: what the server
    // sends to clients.
    int SerializeForClient(QLX_ConfigObj *obj);
    // Reads a configuration: only the sections present are replaced
    // ("Settings", "Commands", "Sync"); an empty secret keeps the stored one.
    // 0 (nothing changed) when the content is bad.
    int Deserialize(QLX_OrvConfig *productConfig, QLX_ConfigObj *obj);
    // Puts back what Serialize wrote: as Deserialize, with an empty secret
    // read as empty. 0 (nothing changed) when the content is bad.
    int Restore(QLX_ConfigObj *obj);

    // The one recursive configuration lock (the command list's mutex).
    QLX_Mutex *GetConfigLock() { return m_CommandList.GetMutex(); }

    QLX_SyncCommandList *GetCommandList() { return &m_CommandList; }
    QLX_VALUE_PROPERTY(ActionTimeout, std::uint32_t, m_ActionTimeout)
    QLX_VALUE_PROPERTY(DefRetryDelay, std::uint32_t, m_DefRetryDelay)
    QLX_VALUE_PROPERTY(MaxRetryDelay, std::uint32_t, m_MaxRetryDelay)
    QLX_VALUE_PROPERTY(MaxRetryCount, std::uint32_t, m_MaxRetryCount)
    QLX_TEXT_PROPERTY(StateDirectory, m_StateDirectory)
    QLX_TEXT_PROPERTY(ReportsDirectory, m_ReportsDirectory)
    // Never null for a valid record; owned by it.
    QLX_SyncHistory *GetSyncHistory() { return m_SyncHistory; }
    QLX_VALUE_PROPERTY(CommandHistoryTasks, std::uint32_t, m_CommandHistoryTasks)

private:
    template <class V> void VisitFields(V &visit);
    int SerializeImpl(QLX_ConfigObj *obj, int withSecrets);
    int DeserializeImpl(QLX_ConfigObj *obj, int keepSecrets);
    int KeepCorruptProfile();

    QLX_SyncCommandList m_CommandList;
    std::uint32_t m_ActionTimeout = 0;
    std::uint32_t m_DefRetryDelay = 0;
    std::uint32_t m_MaxRetryDelay = 0;
    std::uint32_t m_MaxRetryCount = 0;
    char m_StateDirectory[4096] = {};
    char m_ReportsDirectory[4096] = {};
    QLX_SyncHistory *m_SyncHistory = nullptr;
    std::uint32_t m_CommandHistoryTasks = 0;
    std::uint32_t m_LoadError = QLX_LOAD_OK;
    int m_SaveBlocked = 0;
    std::uint64_t m_SaveSeq = 0;    // snapshots taken (configuration lock)
    std::mutex m_SaveLock;          // one write of the profile at a time
    std::uint64_t m_StoredSeq = 0;  // the snapshot on disk (save lock)
};

#pragma once
#include <cstdint>

#include "common/base/QLX_List.h"
#include "common/threads/QLX_Mutex.h"
#include "common/base/QLX_Object.h"
#include "common/model/QLX_SyncTriggerList.h"
#include "common/base/QLX_TextField.h"
#include "common/model/QLX_RunState.h"

class QLX_ConfigObj;
class QLX_OrvConfig;
class QLX_SearchRuleList;
class QLX_SyncConfigUser;

// Command types.
enum : std::uint32_t {
    QLX_COMMAND_RTF = 0,
    QLX_COMMAND_RTD = 1,
    QLX_COMMAND_FSD = 2,
    QLX_COMMAND_STS = 3,
};

// Sync modes.
enum : std::uint32_t {
    QLX_SYNC_MODE_SYNCHRONIZE = 0,
    QLX_SYNC_MODE_UPDATE = 1,
    QLX_SYNC_MODE_ACCUMULATE = 2,
    QLX_SYNC_MODE_TWO_WAY = 3,
    QLX_SYNC_MODE_TWO_WAY_ACCUMULATE = 4,
};

// Copy-metadata bits of a command (on this platform: 0x1 permission bits,
// 0x2 owner and group, 0x4 file times, 0x8 POSIX ACLs, 0x20 extended
// attributes, 0x100 directory times).
enum : std::uint32_t {
    QLX_COPY_ATTRIBUTES = 0x1,
    QLX_COPY_OWNER = 0x2,
    QLX_COPY_TIMES = 0x4,
    QLX_COPY_DACL = 0x8,
    QLX_COPY_SACL = 0x20,
    QLX_COPY_VERIFY = 0x80,
    QLX_COPY_DIR_TIMES = 0x100,
    QLX_COPY_BIT_LEVEL = 0x800,
    QLX_COPY_SKIP_SYSTEM = 0x1000,  // "Skip System Files and Directories"
    QLX_COPY_SKIP_HIDDEN = 0x2000,  // "Skip Hidden Files and Directories"
    QLX_COPY_VERIFY_BLOCKS = 0x8000,
    QLX_COPY_COMPRESS_BLOCKS = 0x10000,
    QLX_COPY_ENCRYPT_BLOCKS = 0x20000,
};

// Command states: the run states under the names the commands' readers use.
inline constexpr QLX_RunState QLX_STATE_FAILED = QLX_RUN_FAILED;
inline constexpr QLX_RunState QLX_STATE_COMPLETED = QLX_RUN_COMPLETED;
inline constexpr QLX_RunState QLX_STATE_IDLE = QLX_RUN_IDLE;
inline constexpr QLX_RunState QLX_STATE_ACTIVE = QLX_RUN_ACTIVE;
inline constexpr QLX_RunState QLX_STATE_PAUSED = QLX_RUN_PAUSED;
inline constexpr QLX_RunState QLX_STATE_PENDING = QLX_RUN_PENDING;
inline constexpr QLX_RunState QLX_STATE_CANCELED = QLX_RUN_CANCELED;
inline constexpr QLX_RunState QLX_STATE_COMPLETED_ERRORS = QLX_RUN_COMPLETED_WITH_ERRORS;
inline constexpr QLX_RunState QLX_STATE_ABORTED = QLX_RUN_ABORTED;

// Defaults of a new command. Worker counts are tuned for an 8-core machine
// (the pages allow 1..16); the action queue takes the engines' largest ring
// (64; 0 could never queue an action); directory copies descend the whole
// tree; the real-time engines compare a directory after 1000 ms of quiet or
// 1000 changes; an initial sync pauses above 1000 pending actions and
// resumes below 500.
inline constexpr std::uint32_t QLX_DEFAULT_SCAN_WORKERS = 8;
inline constexpr std::uint32_t QLX_DEFAULT_SYNC_WORKERS = 16;
inline constexpr std::uint32_t QLX_DEFAULT_ACTION_QUEUE_LENGTH = 64;
inline constexpr std::uint32_t QLX_SYNC_LEVELS_ALL = 0xFFFFFFFFu;

// One stored sync job. Duplicated only with Clone and SetContent (deep).
// No locking of its own: the server guards the user configuration's
// commands with the configuration lock; an engine works on its own clone.
class QLX_SyncCommand : public QLX_Object {
public:
    // An empty command bound to owner (may be null for a free command);
    // check IsValid().
    explicit QLX_SyncCommand(QLX_SyncConfigUser *owner);
    ~QLX_SyncCommand() override;

    // Copies other's whole content (lists, rules and triggers included) into
    // this one; the owner stays. 1 for success, 0 for null or a failed copy.
    virtual int SetContent(const QLX_SyncCommand *other);
    // A new command equal to this one, owned by the caller; null on failure.
    virtual QLX_SyncCommand *Clone() const;
    // Adds the command's status fields (none of them reuses a task or
    // engine field name): "CommandId", "CommandName", "CommandType",
    // "CommandTypeName", "SessionId", "LastSyncDate", "LastSyncTime",
    // "CommandTotalFiles", "CommandTotalSpace", "EnabledTriggers",
    // "TriggerStatus". 1 for success.
    virtual int GetStatusInfo(QLX_ConfigObj *obj);
    // Every setting, the excluded directories ("ExcludeDirs"), the rules
    // ("SearchRules") and the triggers ("Triggers") as fields and children
    // of obj. 1 for success.
    virtual int Serialize(QLX_ConfigObj *obj) const;
    // Reads what obj holds: settings present replace this command's, a
    // section present replaces the whole list (triggers that keep their id
    // and schedule keep their firing state). 0 and nothing changed for bad
    // content: a type above 3, a sync mode above 4, a number that does not
    // convert, a text longer than its member, a bad section.
    virtual int Deserialize(QLX_ConfigObj *obj);

    QLX_SyncConfigUser *GetOwner() const { return m_Owner; }
    void SetOwner(QLX_SyncConfigUser *owner) { m_Owner = owner; }
    QLX_VALUE_PROPERTY(Id, std::uint32_t, m_Id)
    QLX_VALUE_PROPERTY(Type, std::uint32_t, m_Type)
    QLX_TEXT_PROPERTY(Name, m_Name)
    QLX_TEXT_PROPERTY(SourceDirectory, m_SourceDirectory)
    QLX_TEXT_PROPERTY(DestDirectory, m_DestDirectory)
    QLX_TEXT_PROPERTY(DestHostName, m_DestHostName)
    QLX_VALUE_PROPERTY(SyncMode, std::uint32_t, m_SyncMode)
    QLX_VALUE_PROPERTY(ParseFlags, std::uint32_t, m_ParseFlags)
    QLX_VALUE_PROPERTY(ActionQueueLength, std::uint32_t, m_ActionQueueLength)
    QLX_VALUE_PROPERTY(PreviewMode, int, m_PreviewMode)
    QLX_SyncTriggerList *GetSyncTriggers() { return &m_Triggers; }
    const QLX_SyncTriggerList *GetSyncTriggers() const { return &m_Triggers; }
    // Items named by the directory path, element 0, in the user's order.
    QLX_List<std::uint32_t> *GetExcludeDirs() { return &m_ExcludeDirs; }
    // Never null for a valid command; owned by the command.
    QLX_SearchRuleList *GetSearchRules() const { return m_SearchRules; }
    QLX_VALUE_PROPERTY(CopyMetaData, std::uint32_t, m_CopyMetaData)
    QLX_VALUE_PROPERTY(SyncLevels, std::uint32_t, m_SyncLevels)
    QLX_VALUE_PROPERTY(SyncWorkers, std::uint32_t, m_SyncWorkers)
    QLX_VALUE_PROPERTY(ScanWorkers, std::uint32_t, m_ScanWorkers)
    QLX_VALUE_PROPERTY(PerfMode, std::uint32_t, m_PerfMode)
    QLX_VALUE_PROPERTY(SaveSyncLog, int, m_SaveSyncLog)
    QLX_TEXT_PROPERTY(SyncLogDirectory, m_SyncLogDirectory)
    QLX_VALUE_PROPERTY(SaveErrorLog, int, m_SaveErrorLog)
    QLX_TEXT_PROPERTY(ErrorLogDirectory, m_ErrorLogDirectory)
    QLX_VALUE_PROPERTY(ExecPreSyncAction, int, m_ExecPreSyncAction)
    QLX_TEXT_PROPERTY(PreSyncAction, m_PreSyncAction)
    QLX_VALUE_PROPERTY(ExecPostSyncAction, int, m_ExecPostSyncAction)
    QLX_TEXT_PROPERTY(PostSyncAction, m_PostSyncAction)
    QLX_VALUE_PROPERTY(SendNotifications, int, m_SendNotifications)
    QLX_TEXT_PROPERTY(DestAddress, m_DestAddress)
    QLX_VALUE_PROPERTY(SendStatusNotifications, int, m_SendStatusNotifications)
    QLX_TEXT_PROPERTY(StatusNotificationsAddress, m_StatusNotificationsAddress)
    QLX_VALUE_PROPERTY(AutoStart, int, m_AutoStart)
    QLX_VALUE_PROPERTY(SyncPendingTime, std::uint32_t, m_SyncPendingTime)
    QLX_VALUE_PROPERTY(SyncPendingChanges, std::uint32_t, m_SyncPendingChanges)
    QLX_VALUE_PROPERTY(InitialSync, int, m_InitialSync)
    QLX_VALUE_PROPERTY(InitialSyncStartLimit, std::uint32_t, m_InitialSyncStartLimit)
    QLX_VALUE_PROPERTY(InitialSyncStopLimit, std::uint32_t, m_InitialSyncStopLimit)
    QLX_VALUE_PROPERTY(SessionId, std::uint32_t, m_SessionId)
    QLX_TEXT_PROPERTY(LastSyncDate, m_LastSyncDate)
    QLX_TEXT_PROPERTY(LastSyncTime, m_LastSyncTime)
    QLX_VALUE_PROPERTY(TotalFiles, std::uint32_t, m_TotalFiles)
    QLX_VALUE_PROPERTY(TotalSpace, std::uint64_t, m_TotalSpace)
    QLX_Mutex *GetReady() { return &m_Ready; }

    // Display names of the type: short (0 "Real-Time File Sync",
    // 1 "Real-Time Dir Sync", 2 "Periodic File Sync", 3 "Server-To-Server")
    // and long (0 "Real-Time File Synchronization", 1 "Real-Time Dir
    // Synchronization", 2 "Periodic File Synchronization", 3 "Server-To-Server
    // Synchronization"); "INV" for any other type.
    const char *GetShortTypeName() const;
    const char *GetTypeName() const;
    // 1 when owner, ACL or extended-attribute copying (0x2, 0x8, 0x20) is on.
    int AreAdminPrivilegesRequired() const;

    // Appends an excluded directory (null or empty refused; a path already
    // in the list is not added twice but answers 1).
    int AddExcludeDir(const char *path);
    // Begins a run's session: the session id grows by one. 1.
    int OpenSession();
    // Ends it: the totals of the run and the current date and time become
    // the last sync ("YYYY/MM/DD", "HH:MM:SS"). 1.
    int CloseSession(std::uint32_t totalFiles, std::uint64_t totalSpace);

    // One command to and from an XML file (root element "SyncCommand").
    // Export writes atomically. Import refuses a document with a DOCTYPE
    // (so no entity is ever expanded) or a bad structure, with a level-5
    // report, and leaves the command unchanged; it keeps this command's id
    // and owner. 1 for success.
    int ExportXml(QLX_OrvConfig *productConfig, const char *path) const;
    int ImportXml(QLX_OrvConfig *productConfig, const char *path);
    // Non-zero for a server-to-server command (its destination is a remote
    // server); local paths are never network locations on this platform.
    int UsesNetworkLocations() const;

private:
    template <class V> void VisitFields(V &visit);

    QLX_SyncConfigUser *m_Owner = nullptr;
    std::uint32_t m_Id = 0;
    std::uint32_t m_Type = QLX_COMMAND_FSD;
    char m_Name[256] = {};
    char m_SourceDirectory[4096] = {};
    char m_DestDirectory[4096] = {};
    char m_DestHostName[256] = {};
    std::uint32_t m_SyncMode = QLX_SYNC_MODE_SYNCHRONIZE;
    std::uint32_t m_ParseFlags = 0;
    std::uint32_t m_ActionQueueLength = QLX_DEFAULT_ACTION_QUEUE_LENGTH;
    int m_PreviewMode = 0;
    QLX_SyncTriggerList m_Triggers;
    QLX_List<std::uint32_t> m_ExcludeDirs;
    QLX_SearchRuleList *m_SearchRules = nullptr;
    std::uint32_t m_CopyMetaData = 0;
    std::uint32_t m_SyncLevels = QLX_SYNC_LEVELS_ALL;
    std::uint32_t m_SyncWorkers = QLX_DEFAULT_SYNC_WORKERS;
    std::uint32_t m_ScanWorkers = QLX_DEFAULT_SCAN_WORKERS;
    std::uint32_t m_PerfMode = 0;
    int m_SaveSyncLog = 0;
    char m_SyncLogDirectory[4096] = {};
    int m_SaveErrorLog = 0;
    char m_ErrorLogDirectory[4096] = {};
    int m_ExecPreSyncAction = 0;
    char m_PreSyncAction[256] = {};
    int m_ExecPostSyncAction = 0;
    char m_PostSyncAction[256] = {};
    int m_SendNotifications = 0;
    char m_DestAddress[256] = {};
    int m_SendStatusNotifications = 0;
    char m_StatusNotificationsAddress[256] = {};
    int m_AutoStart = 0;
    std::uint32_t m_SyncPendingTime = 1000;
    std::uint32_t m_SyncPendingChanges = 1000;
    int m_InitialSync = 0;
    std::uint32_t m_InitialSyncStartLimit = 500;
    std::uint32_t m_InitialSyncStopLimit = 1000;
    std::uint32_t m_SessionId = 0;
    char m_LastSyncDate[64] = {};
    char m_LastSyncTime[64] = {};
    std::uint32_t m_TotalFiles = 0;
    std::uint64_t m_TotalSpace = 0;
    QLX_Mutex m_Ready;
};

// Display name of a command type (GetShortTypeName's table).
const char *QLX_GetSyncCommandTypeName(std::uint32_t type);
// Display name of a sync mode ("Synchronize Destination Directory", ...;
// "INV" above 4).
const char *QLX_GetSyncModeName(std::uint32_t mode);
// One line on what a two-way mode (3, 4) does with an item only one side
// has; null for the other modes.
const char *QLX_GetSyncModeHint(std::uint32_t mode);
// Run-state text: 0 and 24 "Failed", 1 "Completed", 10 "Idle", 11 "Active",
// 12 "Paused", 14 "Pending", 17 "Canceled", 22 "Completed With Errors",
// other "INV".
const char *QLX_GetRunStateName(std::uint32_t state);
// Label of one copy-metadata bit (the options page's texts; 0x4 "Sync File
// Times", 0x100 "Sync Directory Times"); "INV" for a value that is not one
// known bit.
const char *QLX_GetCopyMetaDataName(std::uint32_t bit);
// What a copy option does on this platform, for the label beside the name
// ("POSIX ACLs" for the access-control-list bit); "" when the name says it
// all. A static text, never null.
const char *QLX_GetCopyMetaDataNote(std::uint32_t bit);
// The copy-metadata bits that mean something for a command type: the
// metadata, skip and bit-level bits for every type, verify after sync for
// the local types (0 to 2), the transferred-block bits for server-to-server
// (3); 0 for an unknown type. An options form keeps the bits it does not
// offer and clears those outside this mask.
std::uint32_t QLX_GetCopyMetaDataTypeMask(std::uint32_t type);
// The copy-metadata word after one interface's options form was saved: the
// bits the form offers (offered) are taken from its boxes (chosen), the bits
// it does not offer keep their value in current (another interface's), and
// bits outside the type's mask are cleared.
std::uint32_t QLX_MergeCopyMetaData(std::uint32_t current, std::uint32_t chosen, std::uint32_t offered,
                                    std::uint32_t type);

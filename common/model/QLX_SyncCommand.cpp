/*
 * Keeps the settings of a sync job and moves them between memory, a config object tree and an XML
 * file. One field list, VisitFields, serves both writing and reading, and SetContent, Clone,
 * ExportXml and ImportXml all go through Serialize and Deserialize instead of copying members one
 * by one. Deserialize works in two stages: it checks and builds the new parts in local objects,
 * then commits them. The free functions towards the end turn type, mode, state and option numbers
 * into display texts, and work out which copy options apply to a command type.
 */
#include "common/model/QLX_SyncCommand.h"

#include <cstring>
#include <new>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_ConfigXml.h"
#include "common/base/QLX_FieldVisitor.h"
#include "common/base/QLX_Report.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/base/QLX_Time.h"

namespace {

constexpr const char kExcludeDirs[] = "ExcludeDirs";
constexpr const char kSearchRules[] = "SearchRules";
constexpr const char kTriggers[] = "Triggers";
constexpr const char kXmlRoot[] = "SyncCommand";

#define REPORT QLX_GetReportFunction("QLX_SyncCommand", __LINE__)

} // namespace

// The visitor decides the direction: Serialize passes a writer, Deserialize a reader. A new plain
// setting must be listed here, or it is lost in copies, clones and XML files. The names are the
// stored field names, so renaming one cuts it off from data already saved. The excluded
// directories, rules and triggers are handled as child sections instead, and the owner is left out
// so that it never travels with the content.
template <class V> void QLX_SyncCommand::VisitFields(V &visit)
{
    visit("Id", m_Id);
    visit("Type", m_Type);
    visit("Name", m_Name);
    visit("SourceDirectory", m_SourceDirectory);
    visit("DestDirectory", m_DestDirectory);
    visit("DestHostName", m_DestHostName);
    visit("SyncMode", m_SyncMode);
    visit("ParseFlags", m_ParseFlags);
    visit("ActionQueueLength", m_ActionQueueLength);
    visit("PreviewMode", m_PreviewMode);
    visit("CopyMetaData", m_CopyMetaData);
    visit("SyncLevels", m_SyncLevels);
    visit("SyncWorkers", m_SyncWorkers);
    visit("ScanWorkers", m_ScanWorkers);
    visit("PerfMode", m_PerfMode);
    visit("SaveSyncLog", m_SaveSyncLog);
    visit("SyncLogDirectory", m_SyncLogDirectory);
    visit("SaveErrorLog", m_SaveErrorLog);
    visit("ErrorLogDirectory", m_ErrorLogDirectory);
    visit("ExecPreSyncAction", m_ExecPreSyncAction);
    visit("PreSyncAction", m_PreSyncAction);
    visit("ExecPostSyncAction", m_ExecPostSyncAction);
    visit("PostSyncAction", m_PostSyncAction);
    visit("SendNotifications", m_SendNotifications);
    visit("DestAddress", m_DestAddress);
    visit("SendStatusNotifications", m_SendStatusNotifications);
    visit("StatusNotificationsAddress", m_StatusNotificationsAddress);
    visit("AutoStart", m_AutoStart);
    visit("SyncPendingTime", m_SyncPendingTime);
    visit("SyncPendingChanges", m_SyncPendingChanges);
    visit("InitialSync", m_InitialSync);
    visit("InitialSyncStartLimit", m_InitialSyncStartLimit);
    visit("InitialSyncStopLimit", m_InitialSyncStopLimit);
    visit("SessionId", m_SessionId);
    visit("LastSyncDate", m_LastSyncDate);
    visit("LastSyncTime", m_LastSyncTime);
    visit("TotalFiles", m_TotalFiles);
    visit("TotalSpace", m_TotalSpace);
}

QLX_SyncCommand::QLX_SyncCommand(QLX_SyncConfigUser *owner) : m_Owner(owner)
{
    m_SearchRules = new (std::nothrow) QLX_SearchRuleList();
    // A constructor returns no result and the allocation above yields null instead of throwing, so
    // the outcome is recorded here for IsValid().
    m_Valid = m_SearchRules && m_Triggers.IsValid() && m_Ready.IsValid() ? 1 : 0;
}

QLX_SyncCommand::~QLX_SyncCommand()
{
    QLX_Destroy(m_SearchRules);
}

// The copy goes through a temporary config object, so it passes the same checks as stored data.
// The id, session number and last-sync values come along because they are in the field list.
int QLX_SyncCommand::SetContent(const QLX_SyncCommand *other)
{
    if (!other)
        return 0;
    if (other == this)
        return 1;
    QLX_ConfigObj copy("Command");
    if (!copy.IsValid() || !other->Serialize(&copy) || !Deserialize(&copy))
        return 0;
    // The serialised form leaves out the periodic arming; copy it exactly.
    return m_Triggers.SetContent(&other->m_Triggers);
}

QLX_SyncCommand *QLX_SyncCommand::Clone() const
{
    // The clone points to the same owner, but its lists and rules are its own, rebuilt by
    // SetContent. A half-made copy is deleted below, so the caller gets a complete command or
    // null.
    QLX_SyncCommand *copy = new (std::nothrow) QLX_SyncCommand(m_Owner);
    if (!copy)
        return nullptr;
    if (!copy->IsValid() || !copy->SetContent(this)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

int QLX_SyncCommand::GetStatusInfo(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    char triggers[256];
    m_Triggers.BuildStatusString(triggers, sizeof triggers);
    // The chain stops at the first field that cannot be added; the fields before it stay in obj
    // even though the result is 0.
    return obj->AddField("CommandId", m_Id) && obj->AddField("CommandName", m_Name) &&
           obj->AddField("CommandType", m_Type) && obj->AddField("CommandTypeName", GetShortTypeName()) &&
           obj->AddField("SessionId", m_SessionId) && obj->AddField("LastSyncDate", m_LastSyncDate) &&
           obj->AddField("LastSyncTime", m_LastSyncTime) &&
           obj->AddField("CommandTotalFiles", m_TotalFiles) &&
           obj->AddField("CommandTotalSpace", m_TotalSpace) &&
           obj->AddField("EnabledTriggers", m_Triggers.GetEnabledTriggerCount()) &&
           obj->AddField("TriggerStatus", triggers);
}

int QLX_SyncCommand::Serialize(QLX_ConfigObj *obj) const
{
    if (!obj)
        return 0;
    QLX_FieldWriter writer(obj, 1);
    // VisitFields is not const because the reader assigns through the same list, so a const
    // command has to be cast to use it for writing.
    const_cast<QLX_SyncCommand *>(this)->VisitFields(writer);
    if (!writer.ok)
        return 0;
    // The section is added even when the list is empty. Deserialize replaces a list only if its
    // section is present, so without this, copying from a command with no excluded directories
    // would leave the target's old ones in place.
    QLX_ConfigObj *dirs = obj->AddConfigObj(kExcludeDirs);
    if (!dirs)
        return 0;
    for (auto *p = m_ExcludeDirs.GetHead(); p; p = p->GetNext())
        if (!dirs->AddField("Dir", p->GetName() ? p->GetName() : ""))
            return 0;
    QLX_ConfigObj *rules = obj->AddConfigObj(kSearchRules);
    QLX_ConfigObj *triggers = obj->AddConfigObj(kTriggers);
    return rules && triggers && m_SearchRules && m_SearchRules->Serialize(rules) &&
           m_Triggers.Serialize(triggers);
}

int QLX_SyncCommand::Deserialize(QLX_ConfigObj *obj)
{
    if (!obj || !m_SearchRules)
        return 0;
    // Check everything first so that bad content changes nothing.
    QLX_FieldReader check(obj, 0, 1);
    VisitFields(check);
    // Preset with the command's own values, so that these are what gets judged when obj lacks the
    // fields. The reader's check covers conversion, not meaning, hence the range test: type 4 or
    // mode 5 is refused here.
    std::uint32_t type = m_Type, mode = m_SyncMode;
    obj->GetField("Type", &type);
    obj->GetField("SyncMode", &mode);
    if (check.bad || type > QLX_COMMAND_STS || mode > QLX_SYNC_MODE_TWO_WAY_ACCUMULATE)
        return 0;

    QLX_List<std::uint32_t> dirs;
    QLX_ConfigObj *dirSection = obj->GetConfigObj(kExcludeDirs);
    if (dirSection) {
        for (QLX_Field *f = dirSection->GetFieldList()->GetHead(); f; f = f->GetNext()) {
            const char *path = f->GetValue() ? f->GetValue() : "";
            // Field names are not looked at: each plain field of the section counts as a
            // directory. A nested section, an empty path or one of 4096 characters or more rejects
            // the whole content; 4095 is the longest accepted.
            if (f->IsConfigObj() || !path[0] || std::strlen(path) >= 4096 || !dirs.AddItemToTail(0u, path))
                return 0;
        }
    } else if (obj->IsFieldExists(kExcludeDirs)) {
        // The name exists but is not a section. A plain value in that place is bad content, unlike
        // a missing section, which keeps the current list. Rules and triggers below are treated
        // the same way.
        return 0;
    }

    // Stays null when obj has no rules section, which the commit uses as its sign to keep the
    // current rules. Until then this function owns the new list, so each failing return from here
    // on must destroy it.
    QLX_SearchRuleList *rules = nullptr;
    if (QLX_ConfigObj *ruleSection = obj->GetConfigObj(kSearchRules)) {
        rules = new (std::nothrow) QLX_SearchRuleList();
        if (!rules || !rules->Deserialize(ruleSection)) {
            QLX_Destroy(rules);
            return 0;
        }
    } else if (obj->IsFieldExists(kSearchRules)) {
        return 0;
    }

    QLX_SyncTriggerList triggers;
    QLX_ConfigObj *triggerSection = obj->GetConfigObj(kTriggers);
    if (triggerSection) {
        // The local list starts as a copy of the current triggers so that Deserialize can find
        // those whose id and schedule are unchanged and keep their firing state. Read into an
        // empty list, they would all look new.
        if (!triggers.SetContent(&m_Triggers) || !triggers.Deserialize(triggerSection)) {
            QLX_Destroy(rules);
            return 0;
        }
    } else if (obj->IsFieldExists(kTriggers)) {
        QLX_Destroy(rules);
        return 0;
    }

    // Commit.
    QLX_FieldReader reader(obj, 0);
    // Second pass over the same fields, now storing the values. They passed the check above, so
    // the result is not tested again.
    VisitFields(reader);
    if (dirSection) {
        m_ExcludeDirs.Clear();
        for (auto *p = dirs.GetHead(); p; p = p->GetNext())
            m_ExcludeDirs.AddItemToTail(0u, p->GetName());
    }
    if (rules) {
        QLX_Destroy(m_SearchRules);
        // Ownership moves from the local pointer to the member; the old list was destroyed just
        // before, so pointers obtained earlier from GetSearchRules() no longer hold.
        m_SearchRules = rules;
    }
    if (triggerSection) {
        // The id counter is read from the loaded list and set again after the copy, so numbering
        // goes on from that list's value whatever SetContent does with the counter.
        std::uint32_t next = triggers.GetNextItemId();
        m_Triggers.SetContent(&triggers);
        m_Triggers.SetNextItemId(next);
    }
    return 1;
}

const char *QLX_SyncCommand::GetShortTypeName() const
{
    return QLX_GetSyncCommandTypeName(m_Type);
}

const char *QLX_SyncCommand::GetTypeName() const
{
    // Indexed by the type value, so the order must follow the command type enum. A new type needs
    // an entry here and in QLX_GetSyncCommandTypeName, and the bounds that use QLX_COMMAND_STS as
    // the highest type must move with it.
    static const char *const names[] = {"Real-Time File Synchronization", "Real-Time Dir Synchronization",
                                        "Periodic File Synchronization", "Server-To-Server Synchronization"};
    return m_Type <= QLX_COMMAND_STS ? names[m_Type] : "INV";
}

int QLX_SyncCommand::AreAdminPrivilegesRequired() const
{
    // One of the three bits is enough: 0x9 (permission bits and ACLs) gives 1, 0x5 (permission
    // bits and file times) gives 0.
    return m_CopyMetaData & (QLX_COPY_OWNER | QLX_COPY_DACL | QLX_COPY_SACL) ? 1 : 0;
}

int QLX_SyncCommand::AddExcludeDir(const char *path)
{
    // The same limits as in Deserialize. A path accepted here but refused there would make every
    // later copy, clone or import of this command fail.
    if (!path || !path[0] || std::strlen(path) >= 4096)
        return 0;
    if (m_ExcludeDirs.GetListItem(path))
        return 1;
    return m_ExcludeDirs.AddItemToTail(0u, path);
}

int QLX_SyncCommand::OpenSession()
{
    // The counter is unsigned and wraps to 0 after 4294967295.
    ++m_SessionId;
    return 1;
}

int QLX_SyncCommand::CloseSession(std::uint32_t totalFiles, std::uint64_t totalSpace)
{
    // The totals replace those of the previous run; nothing is summed. The session id is left as
    // OpenSession set it.
    m_TotalFiles = totalFiles;
    m_TotalSpace = totalSpace;
    QLX_GetDateStringEx(m_LastSyncDate, sizeof m_LastSyncDate, "/");
    QLX_GetTimeStringEx(m_LastSyncTime, sizeof m_LastSyncTime, ":");
    return 1;
}

int QLX_SyncCommand::ExportXml(QLX_OrvConfig *, const char *path) const
{
    QLX_ConfigObj obj(kXmlRoot);
    std::uint32_t err = 0;
    if (!obj.IsValid() || !Serialize(&obj)) {
        REPORT(5, "QLX_SyncCommand::ExportXml: Cannot serialize command - %s", m_Name);
        return 0;
    }
    // Mode 0600 gives read and write access to the file's owner alone.
    if (!QLX_SaveConfigXml(&obj, path, 0600, &err)) {
        REPORT(5, "QLX_SyncCommand::ExportXml: Cannot write file - %s (error %u)", path ? path : "", err);
        return 0;
    }
    return 1;
}

int QLX_SyncCommand::ImportXml(QLX_OrvConfig *, const char *path)
{
    QLX_ConfigObj obj(kXmlRoot);
    std::uint32_t err = 0;
    if (!obj.IsValid() || !QLX_LoadConfigXml(path, &obj, &err)) {
        REPORT(5, "QLX_SyncCommand::ImportXml: Cannot read file - %s (error %u)", path ? path : "", err);
        return 0;
    }
    // The file is read into a fresh command, so a setting it lacks takes the default. Reading
    // straight into this command would keep the old value there and mix two configurations.
    QLX_SyncCommand scratch(m_Owner);
    if (!obj.GetName() || std::strcmp(obj.GetName(), kXmlRoot) || !scratch.IsValid() ||
        !scratch.Deserialize(&obj)) {
        REPORT(5, "QLX_SyncCommand::ImportXml: Invalid sync command file - %s", path ? path : "");
        return 0;
    }
    // SetContent copies the id too, so the scratch command takes this one's id first: importing a
    // file with id 7 into command 3 leaves it command 3.
    scratch.SetId(m_Id);
    return SetContent(&scratch);
}

int QLX_SyncCommand::UsesNetworkLocations() const
{
    return m_Type == QLX_COMMAND_STS ? 1 : 0;
}

const char *QLX_GetSyncCommandTypeName(std::uint32_t type)
{
    static const char *const names[] = {"Real-Time File Sync", "Real-Time Dir Sync", "Periodic File Sync",
                                        "Server-To-Server"};
    return type <= QLX_COMMAND_STS ? names[type] : "INV";
}

const char *QLX_GetSyncModeName(std::uint32_t mode)
{
    static const char *const names[] = {"Synchronize Destination Directory", "Update Destination Directory",
                                        "Accumulate and Update Files in Destination",
                                        "Two-Way File Synchronization", "Two-Way Accumulation and Update"};
    return mode <= QLX_SYNC_MODE_TWO_WAY_ACCUMULATE ? names[mode] : "INV";
}

const char *QLX_GetSyncModeHint(std::uint32_t mode)
{
    // The literals are QLX_SYNC_MODE_TWO_WAY and QLX_SYNC_MODE_TWO_WAY_ACCUMULATE and must stay in
    // step with them.
    switch (mode) {
    case 3:
        return "Two-Way File Synchronization: an item only one side has is copied to the other side, "
               "unless the source deleted it after the last run, when it is deleted on the destination too.";
    case 4:
        return "Two-Way Accumulation and Update: an item only one side has is copied to the other side; "
               "nothing is deleted.";
    default:
        return nullptr;
    }
}

const char *QLX_GetRunStateName(std::uint32_t state)
{
    // A switch, not a table, because the state numbers have gaps. Failed and aborted share one
    // text, so the state cannot be recovered from its name.
    switch (state) {
    case QLX_STATE_FAILED:
    case QLX_STATE_ABORTED:
        return "Failed";
    case QLX_STATE_COMPLETED:
        return "Completed";
    case QLX_STATE_IDLE:
        return "Idle";
    case QLX_STATE_ACTIVE:
        return "Active";
    case QLX_STATE_PAUSED:
        return "Paused";
    case QLX_STATE_PENDING:
        return "Pending";
    case QLX_STATE_CANCELED:
        return "Canceled";
    case QLX_STATE_COMPLETED_ERRORS:
        return "Completed With Errors";
    default:
        return "INV";
    }
}

std::uint32_t QLX_GetCopyMetaDataTypeMask(std::uint32_t type)
{
    // Bits valid for all four types; the cases add the checking and transfer bits that differ. A
    // new copy bit has to be entered in this function, or QLX_MergeCopyMetaData clears it on each
    // save.
    const std::uint32_t common = QLX_COPY_ATTRIBUTES | QLX_COPY_OWNER | QLX_COPY_TIMES | QLX_COPY_DACL |
                                 QLX_COPY_SACL | QLX_COPY_DIR_TIMES | QLX_COPY_BIT_LEVEL |
                                 QLX_COPY_SKIP_SYSTEM | QLX_COPY_SKIP_HIDDEN;
    switch (type) {
    case QLX_COMMAND_RTF:
    case QLX_COMMAND_RTD:
    case QLX_COMMAND_FSD:
        return common | QLX_COPY_VERIFY;
    case QLX_COMMAND_STS:
        return common | QLX_COPY_VERIFY_BLOCKS | QLX_COPY_COMPRESS_BLOCKS | QLX_COPY_ENCRYPT_BLOCKS;
    default:
        return 0;
    }
}

std::uint32_t QLX_MergeCopyMetaData(std::uint32_t current, std::uint32_t chosen, std::uint32_t offered,
                                    std::uint32_t type)
{
    // Example: current 0x8001, offered 0x5, chosen 0x4. The unoffered 0x8000 is kept, 0x1 is
    // cleared and 0x4 set, giving 0x8004 for type 3. For type 2 the mask also drops 0x8000,
    // leaving 0x4. An unknown type gives 0.
    return ((current & ~offered) | (chosen & offered)) & QLX_GetCopyMetaDataTypeMask(type);
}

const char *QLX_GetCopyMetaDataNote(std::uint32_t bit)
{
    // Compares the whole value, not single bits, so a combination such as 0x3 gets "" just like a
    // bit without a note.
    switch (bit) {
    case QLX_COPY_ATTRIBUTES:
        return "permission bits";
    case QLX_COPY_OWNER:
        return "owner and group";
    case QLX_COPY_DACL:
        return "POSIX ACLs";
    case QLX_COPY_SACL:
        return "extended attributes";
    case QLX_COPY_SKIP_HIDDEN:
        return "names beginning with a dot";
    case QLX_COPY_BIT_LEVEL:
        return "changed blocks only";
    default:
        return "";
    }
}

const char *QLX_GetCopyMetaDataName(std::uint32_t bit)
{
    // Also an exact match: to label a full option word, ask for one bit at a time, since 0x3 as a
    // whole gives "INV".
    switch (bit) {
    case QLX_COPY_ATTRIBUTES:
        return "Sync File Attributes";
    case QLX_COPY_OWNER:
        return "Sync User/Group Security Descriptor";
    case QLX_COPY_TIMES:
        return "Sync File Times";
    case QLX_COPY_DACL:
        return "Sync Discretionary Access Control List (DACL)";
    case QLX_COPY_SACL:
        return "Sync System Access Control List (SACL)";
    case QLX_COPY_VERIFY:
        return "Verify Files After Sync";
    case QLX_COPY_DIR_TIMES:
        return "Sync Directory Times";
    case QLX_COPY_BIT_LEVEL:
        return "Bit-Level File Synchronization";
    case QLX_COPY_SKIP_SYSTEM:
        return "Skip System Files and Directories";
    case QLX_COPY_SKIP_HIDDEN:
        return "Skip Hidden Files and Directories";
    case QLX_COPY_VERIFY_BLOCKS:
        return "Verify Transferred Data Blocks";
    case QLX_COPY_COMPRESS_BLOCKS:
        return "Compress Transferred Data Blocks";
    case QLX_COPY_ENCRYPT_BLOCKS:
        return "Encrypt Transferred Data Blocks";
    default:
        return "INV";
    }
}

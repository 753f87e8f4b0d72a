/*
 * Extends the operator's settings with retry values, a command list and a sync history, and moves
 * the whole record between memory and the encrypted profile. LoadConfig fills in defaults and then
 * lays the stored tree over them; SaveConfig takes a snapshot under the configuration lock and
 * writes it to disk after releasing that lock. The two share m_SaveBlocked, which stops a save
 * from overwriting a profile that could not be read. A profile has to be selected with Init before
 * either of them can work.
 */
#include "common/config/QLX_SyncConfigUser.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/model/QLX_ConfigLockGuard.h"
#include "common/base/QLX_ConfigObj.h"
#include "common/config/QLX_ConfigRoot.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/base/QLX_FieldVisitor.h"
#include "common/files/QLX_FileSys.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_Time.h"

namespace {

constexpr const char kSettings[] = "Settings";
constexpr const char kCommands[] = "Commands";
// Written by SaveConfig and read by LoadConfig alone. Serialize and SerializeForClient leave the
// history out.
constexpr const char kHistory[] = "SyncHistory";
constexpr const char kProfileRoot[] = "UserProfile";

// A macro and not a function, so that __LINE__ gives the line of the report itself.
#define REPORT QLX_GetReportFunction("QLX_SyncConfigUser", __LINE__)

} // namespace

// These fields go into the same "Settings" object as those of the base class, so a name added here
// must not be in use there.
template <class V> void QLX_SyncConfigUser::VisitFields(V &visit)
{
    visit("ActionTimeout", m_ActionTimeout);
    visit("DefRetryDelay", m_DefRetryDelay);
    visit("MaxRetryDelay", m_MaxRetryDelay);
    visit("MaxRetryCount", m_MaxRetryCount);
    visit("StateDirectory", m_StateDirectory);
    visit("ReportsDirectory", m_ReportsDirectory);
    visit("CommandHistoryTasks", m_CommandHistoryTasks);
}

QLX_SyncConfigUser::QLX_SyncConfigUser(QLX_OrvConfig *productConfig)
    : QLX_OrvConfigUser(productConfig), m_CommandList(this)
{
    m_SyncHistory = QLX_NewSyncHistory();
    m_Valid = m_Valid && m_SyncHistory && m_CommandList.IsValid() ? 1 : 0;
}

QLX_SyncConfigUser::~QLX_SyncConfigUser()
{
    QLX_DestroySyncHistory(m_SyncHistory);
}

// The base class calls this through the virtual table both when it sets defaults and when it adds
// missing options to a loaded profile, so an option added here would take effect in both places.
int QLX_SyncConfigUser::GetDefaultAdvancedOptions(tagQLX_ADVANCED_OPTION *table, std::uint32_t capacity,
                                                  std::uint32_t *count)
{
    return QLX_OrvConfigUser::GetDefaultAdvancedOptions(table, capacity, count);
}

int QLX_SyncConfigUser::InitDefConfig()
{
    // LoadConfig calls this while it already holds the same lock, and SaveConfig does likewise
    // with Serialize. The configuration lock therefore has to let one thread enter it again.
    QLX_ConfigLockGuard lock(GetConfigLock());
    if (!QLX_OrvConfigUser::InitDefConfig())
        return 0;
    char root[4096] = {};
    QLX_GetConfigRoot(root, sizeof root);
    std::string base = root;
    // Idle poll of the real-time file workers (ms): short, so a change is
    // picked up at once.
    m_ActionTimeout = 100;
    m_DefRetryDelay = 5;
    m_MaxRetryDelay = 300;
    m_MaxRetryCount = 100;
    SetStateDirectory((base + "/state").c_str());
    SetReportsDirectory((base + "/reports").c_str());
    m_CommandHistoryTasks = 100;
    m_CommandList.ClearAll();
    if (m_SyncHistory)
        QLX_ClearSyncHistory(m_SyncHistory);
    return 1;
}

// The type fields written here are the ones DeserializeImpl tests, so the two must change
// together. On failure obj may be partly filled.
int QLX_SyncConfigUser::SerializeImpl(QLX_ConfigObj *obj, int withSecrets)
{
    if (!obj)
        return 0;
    QLX_ConfigLockGuard lock(GetConfigLock());
    // The format is this product's whatever the record was built on (the
    // utility builds on a product configuration without a type).
    if (!obj->AddField("FileType", static_cast<std::uint32_t>(2001)) ||
        !obj->AddField("ProductType", QLX_PRODUCT_TYPE_COBALITH))
        return 0;
    QLX_ConfigObj *settings = obj->AddConfigObj(kSettings);
    QLX_ConfigObj *commands = obj->AddConfigObj(kCommands);
    if (!settings || !commands || !SerializeSettings(settings, withSecrets))
        return 0;
    // Adds this class's fields to the object that the base class has just filled.
    QLX_FieldWriter writer(settings, withSecrets);
    VisitFields(writer);
    return writer.ok && m_CommandList.Serialize(commands);
}

int QLX_SyncConfigUser::Serialize(QLX_ConfigObj *obj)
{
    return SerializeImpl(obj, 1);
}

int QLX_SyncConfigUser::SerializeForClient(QLX_ConfigObj *obj)
{
    return SerializeImpl(obj, 0);
}

// Common reader for client data, restores and the profile. It checks everything it can before it
// changes anything: first the type, then the shape of the two children, then this class's fields.
// A child that is absent is accepted and leaves that part of the record as it is.
int QLX_SyncConfigUser::DeserializeImpl(QLX_ConfigObj *obj, int keepSecrets)
{
    if (!obj)
        return 0;
    // Preset to the accepted values, so a tree without these fields is not refused for lacking
    // them.
    std::uint32_t fileType = 2001, productType = QLX_PRODUCT_TYPE_COBALITH;
    obj->GetField("FileType", &fileType);
    obj->GetField("ProductType", &productType);
    if (fileType != 2001 || productType != QLX_PRODUCT_TYPE_COBALITH) {
        REPORT(5, "QLX_SyncConfigUser::Deserialize: Invalid configuration type - %u/%u", fileType,
               productType);
        return 0;
    }
    QLX_ConfigLockGuard lock(GetConfigLock());
    QLX_ConfigObj *settings = obj->GetConfigObj(kSettings);
    QLX_ConfigObj *commands = obj->GetConfigObj(kCommands);
    // A name that exists but does not yield an object means a malformed tree, which is different
    // from a child that is simply absent.
    if ((!settings && obj->IsFieldExists(kSettings)) || (!commands && obj->IsFieldExists(kCommands)))
        return 0;
    if (settings) {
        QLX_FieldReader check(settings, keepSecrets, 1);
        VisitFields(check);
        if (check.bad)
            return 0;
    }
    // The command list replaces itself only when all of it reads well.
    if (commands && !m_CommandList.Deserialize(commands))
        return 0;
    // Settings come after the commands, so a command list that fails to read leaves them
    // unchanged.
    if (settings) {
        if (!DeserializeSettings(settings, keepSecrets))
            return 0;
        QLX_FieldReader reader(settings, keepSecrets);
        VisitFields(reader);
    }
    return 1;
}

int QLX_SyncConfigUser::Deserialize(QLX_OrvConfig *productConfig, QLX_ConfigObj *obj)
{
    (void)productConfig; // the record stays bound to the one it was built on
    // Secrets are kept because SerializeForClient sends passwords out empty: a client that returns
    // the record unchanged must not wipe them.
    return DeserializeImpl(obj, 1);
}

int QLX_SyncConfigUser::Restore(QLX_ConfigObj *obj)
{
    // Takes the tree as it stands, so an empty password field here clears the stored password.
    return DeserializeImpl(obj, 0);
}

// Renames the profile by adding ".corrupt-" and a time stamp to its full path; a second copy
// within the same second gets "-1" at the end, a third "-2". Returns 1 only when the file has
// really moved, which is what lets LoadConfig permit saves again.
int QLX_SyncConfigUser::KeepCorruptProfile()
{
    char stamp[64];
    tagQLX_DATE d{};
    tagQLX_TIME t{};
    QLX_GetCurrentDate(&d);
    QLX_GetCurrentTime(&t);
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", d.Year, d.Month, d.Day, t.Hour,
                  t.Minute, t.Second);
    std::string aside = std::string(m_ProfilePath) + ".corrupt-" + stamp;
    // Never replace an earlier copy taken in the same second.
    for (int n = 1; QLX_IsFileExists(aside.c_str()) && n < 1000; ++n)
        aside = std::string(m_ProfilePath) + ".corrupt-" + stamp + "-" + std::to_string(n);
    std::uint32_t err = 0;
    if (!QLX_MoveFileEx(m_ProfilePath, aside.c_str(), &err)) {
        REPORT(5, "QLX_SyncConfigUser::LoadConfig: Cannot keep the corrupt profile aside - %s (error %u)",
               m_ProfilePath, err);
        return 0;
    }
    REPORT(4, "QLX_SyncConfigUser::LoadConfig: Corrupt profile kept as - %s", aside.c_str());
    return 1;
}

// Returns 1 when usable settings are in memory and leaves the reason for a 0 in m_LoadError. Apart
// from the missing profile name, each outcome also decides whether SaveConfig may write.
int QLX_SyncConfigUser::LoadConfig(QLX_OrvConfig *productConfig, int writeMissing, int keepCorrupt)
{
    (void)productConfig;
    if (!m_ProfilePath[0]) {
        m_LoadError = QLX_LOAD_NO_PROFILE;
        REPORT(5, "QLX_SyncConfigUser::LoadConfig: No user profile selected");
        return 0;
    }
    QLX_ConfigObj profile(kProfileRoot);
    std::uint32_t err = 0;
    if (!profile.Load(m_ProfilePath, QLX_GetProfileKey(), &err)) {
        // A name that leads nowhere (a link whose file is gone) is no first
        // start: defaults would hide that the operator's profile is missing.
        if (err == ENOENT && !QLX_IsFileExists(m_ProfilePath)) {
            // First start.
            m_LoadError = QLX_LOAD_OK;
            // Must be cleared before SaveConfig is called below, which refuses to write while it
            // is set. With writeMissing at 0 the defaults stay in memory only.
            m_SaveBlocked = 0;
            if (!InitDefConfig())
                return 0;
            return writeMissing ? SaveConfig() : 1;
        }
        // Nothing has been read into the members at this point, so they keep their values. With
        // keepCorrupt at 0 the file is not moved and saving stays blocked.
        if (err == QLX_CONFIG_ERR_FORMAT || err == QLX_CONFIG_ERR_TOOBIG) {
            m_LoadError = QLX_LOAD_CORRUPT;
            // Keep it aside so that writing the defaults loses nothing; when
            // it stays in place, refuse to overwrite it.
            m_SaveBlocked = keepCorrupt && KeepCorruptProfile() ? 0 : 1;
            return 0;
        }
        m_LoadError = QLX_LOAD_SYSTEM_ERROR;
        // The file may be intact and only unreadable for now, for example for lack of permission,
        // so it is neither moved nor overwritten.
        m_SaveBlocked = 1;
        REPORT(5, "QLX_SyncConfigUser::LoadConfig: Cannot read user profile - %s (error %u)", m_ProfilePath,
               err);
        return 0;
    }
    // Taken after the file has been read, so the disk does not hold up others. It then covers both
    // the reset and the read, so that no other holder of the lock sees bare defaults in between.
    QLX_ConfigLockGuard lock(GetConfigLock());
    // Defaults go first because absent fields keep their value: a profile without "MaxRetryCount"
    // ends up with 100. Secrets are taken from the profile as stored.
    if (!InitDefConfig() || !DeserializeImpl(&profile, 0)) {
        m_LoadError = QLX_LOAD_CORRUPT;
        m_SaveBlocked = keepCorrupt && KeepCorruptProfile() ? 0 : 1;
        // The read may have failed after changing some members, so the defaults are put back to
        // avoid a mixture.
        InitDefConfig();
        return 0;
    }
    // An unreadable history costs only the history, not the settings, so the load still succeeds.
    if (QLX_ConfigObj *history = profile.GetConfigObj(kHistory))
        if (!QLX_LoadSyncHistory(m_SyncHistory, history))
            REPORT(4, "QLX_SyncConfigUser::LoadConfig: Sync history could not be read and starts empty");
    // The profile saved at first start holds the value 1, so it is cleared here after each
    // successful load.
    SetFirstStart(0);
    m_LoadError = QLX_LOAD_OK;
    m_SaveBlocked = 0;
    return 1;
}

// Works in two stages, a snapshot under the configuration lock and then the write under
// m_SaveLock, so a slow disk does not block the configuration.
int QLX_SyncConfigUser::SaveConfig()
{
    if (!m_ProfilePath[0]) {
        REPORT(5, "QLX_SyncConfigUser::SaveConfig: No user profile selected");
        return 0;
    }
    if (m_SaveBlocked) {
        REPORT(5, "QLX_SyncConfigUser::SaveConfig: The stored profile could not be read; it is not replaced - %s",
               m_ProfilePath);
        return 0;
    }
    char root[4096];
    if (!QLX_MakeConfigRoot(root, sizeof root)) {
        REPORT(5, "QLX_SyncConfigUser::SaveConfig: Cannot create the configuration directory");
        return 0;
    }
    QLX_ConfigObj profile(kProfileRoot);
    std::uint64_t seq = 0;
    {
        QLX_ConfigLockGuard lock(GetConfigLock());
        QLX_ConfigObj *history = nullptr;
        if (!profile.IsValid() || !Serialize(&profile) || !(history = profile.AddConfigObj(kHistory)) ||
            !QLX_SaveSyncHistory(m_SyncHistory, this, history)) {
            REPORT(5, "QLX_SyncConfigUser::SaveConfig: Cannot serialize the user configuration");
            return 0;
        }
        // Numbered while the configuration lock is still held, so a higher number always means a
        // later snapshot.
        seq = ++m_SaveSeq;
    }
    char target[4096];
    std::uint32_t err = 0;
    if (!QLX_GetConfigSavePath(m_ProfilePath, target, sizeof target, &err)) {
        REPORT(5,
               "QLX_SyncConfigUser::SaveConfig: The profile is a symbolic link to no regular file; it is not "
               "replaced - %s (error %u)",
               m_ProfilePath, err);
        return 0;
    }
    // The write's flush can wait long behind other data on the disk; only
    // the saves wait for it, not the readers of the configuration (status
    // requests). Snapshots taken in one order reach the disk in that order.
    std::lock_guard<std::mutex> saving(m_SaveLock);
    // If snapshots 7 and 8 wait here and 8 is written first, 7 finds m_StoredSeq at 8 and returns
    // success without putting older settings over newer ones.
    if (seq <= m_StoredSeq)
        return 1;  // a later snapshot is already stored
    if (!profile.Save(target, QLX_GetProfileKey()))
        return 0;
    // Advanced only after a successful write: if 8 fails, a waiting 7 is still written.
    m_StoredSeq = seq;
    return 1;
}

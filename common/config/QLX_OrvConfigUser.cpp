/*
 * Gives an operator's settings their defaults, writes them into a tree of named fields and reads
 * them back. VisitFields is the one list of the plain fields, and both SerializeSettings and
 * DeserializeSettings walk it, so the two directions agree on names. Advanced options, EXIF tags
 * and plug-ins are embedded objects that travel as children beside those fields. Init selects the
 * profile path that loading and saving depend on. InitDefConfig has to run before a stored tree is
 * read, because a field absent from the tree keeps the value it already has.
 */
#include "common/config/QLX_OrvConfigUser.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/config/QLX_ConfigRoot.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/base/QLX_FieldVisitor.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_Version.h"

namespace {

// Profile name that Init uses for a null argument, which gives the path "<root>/cblith.profile".
constexpr const char kDefaultProfile[] = "cblith";

// File transfers let a logged-in peer read and write any path this server can
// reach, so an operator switches them on for the servers that need them.
const tagQLX_ADVANCED_OPTION kAdvancedOptions[] = {
    {QLX_OPTION_STS_TRANSFERS, 0},
};

struct ExifTag {
    const char *Name;
    std::int32_t Tag;
};
// Seeds m_ExifTags in InitDefConfig, where the numbers are the standard EXIF/TIFF tag ids. A
// stored profile that has an "ExifTags" child replaces the whole set, so an entry added here
// reaches new profiles but is not merged into such a stored one.
const ExifTag kExifTags[] = {
    {"Image Width", 256},         {"Image Length", 257},     {"Make", 271},
    {"Model", 272},               {"Orientation", 274},      {"Date Time", 306},
    {"Artist", 315},              {"Copyright", 33432},      {"Exposure Time", 33434},
    {"F Number", 33437},          {"ISO Speed Ratings", 34855}, {"Date Time Original", 36867},
    {"Focal Length", 37386},
};

} // namespace

// The strings are the stored keys: renaming one makes the value in existing profiles look absent,
// and the default then stays in force. A new member has to be listed here to be saved and loaded.
// Fields marked QLX_FIELD_SECRET are the ones that the withSecrets and keepSecrets arguments
// affect. The profile path and the product configuration pointer are left out because they belong
// to the running process.
template <class V> void QLX_OrvConfigUser::VisitFields(V &visit)
{
    visit("FirstStart", m_FirstStart);
    visit("ConfigFileName", m_ConfigFileName);
    visit("SavedProductVersion", m_SavedProductVersion);
    visit("DataDirectory", m_DataDirectory);
    visit("MaxLogMessage", m_MaxLogMessage);
    visit("MaxTotalErrors", m_MaxTotalErrors);
    visit("MaxConsErrors", m_MaxConsErrors);
    visit("CopyVerifyMode", m_CopyVerifyMode);
    visit("HttpConnectMode", m_HttpConnectMode);
    visit("HttpProxyServer", m_HttpProxyServer);
    visit("HttpProxyPort", m_HttpProxyPort);
    visit("WebAccessPort", m_WebAccessPort);
    visit("UseCustomWebAccessPort", m_UseCustomWebAccessPort);
    visit("EnableWebServer", m_EnableWebServer);
    visit("ServerUserName", m_ServerUserName);
    visit("ServerPassword", m_ServerPassword, QLX_FIELD_SECRET);
    visit("ServerControlPort", m_ServerControlPort);
    visit("UseCustomControlPort", m_UseCustomControlPort);
    visit("ConnectHostName", m_ConnectHostName);
    visit("ConnectUserName", m_ConnectUserName);
    visit("ConnectPassword", m_ConnectPassword, QLX_FIELD_SECRET);
    visit("ConnectControlPort", m_ConnectControlPort);
    visit("EnableEmail", m_EnableEmail);
    visit("EmailServer", m_EmailServer);
    visit("EmailServerPort", m_EmailServerPort);
    visit("EmailAccount", m_EmailAccount);
    visit("EmailPassword", m_EmailPassword, QLX_FIELD_SECRET);
    visit("EmailAddress", m_EmailAddress);
    visit("EmailConnectMode", m_EmailConnectMode);
    visit("EmailSecureConnect", m_EmailSecureConnect);
    visit("EmailLogin", m_EmailLogin);
    visit("EnableOdbc", m_EnableOdbc);
    visit("OdbcDataSource", m_OdbcDataSource);
    visit("OdbcUser", m_OdbcUser);
    visit("OdbcPassword", m_OdbcPassword, QLX_FIELD_SECRET);
    visit("SaveErrorLogs", m_SaveErrorLogs);
    visit("ErrorLogsDirectory", m_ErrorLogsDirectory);
    visit("SaveSyncLogs", m_SaveSyncLogs);
    visit("SyncLogsDirectory", m_SyncLogsDirectory);
    visit("SendNotifications", m_SendNotifications);
    visit("NotificationsAddress", m_NotificationsAddress);
    visit("SendStatusNotifications", m_SendStatusNotifications);
    visit("StatusNotificationsAddress", m_StatusNotificationsAddress);
    visit("SendStatusReports", m_SendStatusReports);
    visit("StatusReportsInterval", m_StatusReportsInterval);
    visit("MaxReportFile", m_MaxReportFile);
    visit("MaxDatabaseReport", m_MaxDatabaseReport);
    visit("SaveCompressedReports", m_SaveCompressedReports);
    visit("GuiGeometry", m_GuiGeometry);
}

// Keeps the product configuration as a plain pointer that the destructor does not free, so it has
// to outlive this object. Null is allowed: the ports then take the built-in defaults and
// GetProductType reports no type.
QLX_OrvConfigUser::QLX_OrvConfigUser(QLX_OrvConfig *productConfig)
    : m_ProductConfig(productConfig), m_AdvancedOptions("AdvancedOptions"), m_ExifTags("ExifTags")
{
    // The derived constructor combines this result with its own checks, so it must be set here
    // first.
    m_Valid = m_AdvancedOptions.IsValid() && m_ExifTags.IsValid() ? 1 : 0;
}

QLX_OrvConfigUser::~QLX_OrvConfigUser()
{
    m_PluginList.ClearAll();
}

int QLX_OrvConfigUser::Init(const char *profileName)
{
    if (!profileName)
        profileName = kDefaultProfile;
    // Checks the name and builds the full path in one step. On failure the configuration file name
    // keeps its previous value.
    if (!QLX_BuildConfigPath(profileName, ".profile", m_ProfilePath, sizeof m_ProfilePath)) {
        QLX_GetReportFunction("QLX_OrvConfigUser", __LINE__)(
            5, "QLX_OrvConfigUser::Init: Invalid profile name or no configuration directory - %s", profileName);
        return 0;
    }
    // InitDefConfig does not touch this name, so a profile first written from the defaults carries
    // the name selected here.
    SetConfigFileName(profileName);
    return 1;
}

// Resets the settings in memory only; nothing is written to disk. The directories are derived from
// the configuration root, so a root of "/x" gives "/x/data" and "/x/logs/errors". It returns 0
// when the option or tag tables cannot be filled, by which time the plain fields already hold
// their defaults.
int QLX_OrvConfigUser::InitDefConfig()
{
    char root[4096] = {};
    QLX_GetConfigRoot(root, sizeof root);
    std::string base = root;
    std::uint16_t controlPort = QLX_DEFAULT_CONTROL_PORT;
    std::uint16_t webPort = QLX_DEFAULT_WEB_ACCESS_PORT;
    // A port of 0 in the product configuration means "not set" and leaves the built-in default in
    // place. The result goes into both the server's control port and the connect port, so a
    // default client setup on the same host reaches this server.
    if (m_ProductConfig) {
        if (m_ProductConfig->GetControlPort())
            controlPort = m_ProductConfig->GetControlPort();
        if (m_ProductConfig->GetWebAccessPort())
            webPort = m_ProductConfig->GetWebAccessPort();
    }

    m_FirstStart = 1;
    SetSavedProductVersion(QLX_VERSION_STRING);
    SetDataDirectory((base + "/data").c_str());
    m_MaxLogMessage = 500;
    m_MaxTotalErrors = 1000000;
    m_MaxConsErrors = 100;
    m_CopyVerifyMode = 0;
    m_HttpConnectMode = 0;
    SetHttpProxyServer("");
    m_HttpProxyPort = 8080;
    m_WebAccessPort = webPort;
    // With the custom flags at 0 the stored port is not the deciding one:
    // QLX_GetServerControlPort, for instance, skips the user's control port until its flag is set.
    m_UseCustomWebAccessPort = 0;
    // On: a headless server is administered from a browser (the shipped
    // login is taken from loopback clients only).
    m_EnableWebServer = 1;
    SetServerUserName(QLX_DEFAULT_LOGIN_USER);
    SetServerPassword(QLX_DEFAULT_LOGIN_PASSWORD);
    m_ServerControlPort = controlPort;
    m_UseCustomControlPort = 0;
    SetConnectHostName("localhost");
    SetConnectUserName(QLX_DEFAULT_LOGIN_USER);
    SetConnectPassword(QLX_DEFAULT_LOGIN_PASSWORD);
    m_ConnectControlPort = controlPort;
    m_EnableEmail = 0;
    SetEmailServer("");
    m_EmailServerPort = 25;
    SetEmailAccount("");
    SetEmailPassword("");
    SetEmailAddress("");
    m_EmailConnectMode = 0;
    m_EmailSecureConnect = 0;
    m_EmailLogin = 0;
    m_EnableOdbc = 0;
    SetOdbcDataSource("");
    SetOdbcUser("");
    SetOdbcPassword("");
    m_SaveErrorLogs = 1;
    SetErrorLogsDirectory((base + "/logs/errors").c_str());
    m_SaveSyncLogs = 1;
    SetSyncLogsDirectory((base + "/logs/sync").c_str());
    m_SendNotifications = 0;
    SetNotificationsAddress("");
    m_SendStatusNotifications = 0;
    SetStatusNotificationsAddress("");
    m_SendStatusReports = 0;
    m_StatusReportsInterval = 24;
    m_MaxReportFile = 100;
    m_MaxDatabaseReport = 100;
    m_SaveCompressedReports = 0;
    SetGuiGeometry("");

    // Cleared before filling, so that a second call does not add the same names again.
    m_AdvancedOptions.Clear();
    tagQLX_ADVANCED_OPTION table[64];
    std::uint32_t count = 0;
    // This call is virtual, so a derived class decides which options are filled in. A table of
    // more than 64 entries would make it return 0 and the whole reset fail.
    if (!GetDefaultAdvancedOptions(table, 64, &count))
        return 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!m_AdvancedOptions.AddField(table[i].Name, table[i].Value))
            return 0;
    m_ExifTags.Clear();
    for (const ExifTag &t : kExifTags)
        if (!m_ExifTags.AddField(t.Name, t.Tag))
            return 0;
    m_PluginList.ClearAll();
    return 1;
}

// Copies all entries or none: with too little room nothing is written and count is left alone. The
// copied Name pointers refer to static text, so the caller does not free them.
int QLX_OrvConfigUser::GetDefaultAdvancedOptions(tagQLX_ADVANCED_OPTION *table, std::uint32_t capacity,
                                                 std::uint32_t *count)
{
    std::uint32_t n = sizeof kAdvancedOptions / sizeof kAdvancedOptions[0];
    if (!table || !count || capacity < n)
        return 0;
    for (std::uint32_t i = 0; i < n; ++i)
        table[i] = kAdvancedOptions[i];
    *count = n;
    return 1;
}

// Shared lookup of the three option methods below. It turns a null name, an empty name and an
// unknown name into the same null result, so those methods need just one test.
QLX_Field *QLX_OrvConfigUser::FindAdvancedOption(const char *name)
{
    QLX_Field *f = nullptr;
    if (!name || !name[0] || !m_AdvancedOptions.GetFieldByName(name, &f))
        return nullptr;
    return f;
}

int QLX_OrvConfigUser::GetAdvancedOption(const char *name)
{
    QLX_Field *f = FindAdvancedOption(name);
    // Text that does not start with a number reads as 0 and so as off: "2" gives 1, while "yes"
    // gives 0.
    return f && f->GetValue() && std::atol(f->GetValue()) != 0 ? 1 : 0;
}

int QLX_OrvConfigUser::SetAdvancedOption(const char *name, std::int32_t value)
{
    QLX_Field *f = FindAdvancedOption(name);
    if (!f)
        return 0;
    f->SetIntValue(value);
    return 1;
}

int QLX_OrvConfigUser::ToggleAdvancedOption(const char *name)
{
    QLX_Field *f = FindAdvancedOption(name);
    if (!f)
        return 0;
    // A missing value counts as 0 and therefore toggles to 1. A value such as 5 becomes 0, and the
    // next toggle gives 1, not 5.
    long value = f->GetValue() ? std::atol(f->GetValue()) : 0;
    f->SetIntValue(value == 0 ? 1 : 0);
    return 1;
}

const char *QLX_OrvConfigUser::GetExifTagDescription(std::uint32_t tag)
{
    // Values are stored as text and parsed on each comparison, so tag 274 matches the field whose
    // value is "274" and gives "Orientation". The search is linear and stops at the first match.
    // Fields without a name or value are skipped.
    for (QLX_Field *f = m_ExifTags.GetFieldList()->GetHead(); f; f = f->GetNext())
        if (f->GetValue() && f->GetName() &&
            static_cast<std::uint32_t>(std::strtoul(f->GetValue(), nullptr, 10)) == tag)
            return f->GetName();
    return "Unknown";
}

std::uint32_t QLX_OrvConfigUser::GetProductType() const
{
    return m_ProductConfig ? m_ProductConfig->GetProductType() : QLX_PRODUCT_TYPE_NONE;
}

// Writes the plain fields first and then one child object for each embedded collection. A return
// of 0 can leave obj partly filled, so the caller should discard it.
int QLX_OrvConfigUser::SerializeSettings(QLX_ConfigObj *obj, int withSecrets)
{
    if (!obj)
        return 0;
    QLX_FieldWriter writer(obj, withSecrets);
    VisitFields(writer);
    if (!writer.ok)
        return 0;
    QLX_ConfigObj *advanced = obj->AddConfigObj("AdvancedOptions");
    QLX_ConfigObj *exif = obj->AddConfigObj("ExifTags");
    QLX_ConfigObj *plugins = obj->AddConfigObj("Plugins");
    // The destination is the first argument of QLX_ReplaceChildren; DeserializeSettings passes the
    // same pair the other way round. The three null tests come first because the calls after them
    // use those children.
    return advanced && exif && plugins && QLX_ReplaceChildren(advanced, &m_AdvancedOptions) &&
           QLX_ReplaceChildren(exif, &m_ExifTags) && m_PluginList.Serialize(plugins);
}

// Reads in two passes over the same field list. The first only looks for bad values, so a bad
// plain field is refused before the plug-in list or a setting has changed.
int QLX_OrvConfigUser::DeserializeSettings(QLX_ConfigObj *obj, int keepSecrets)
{
    if (!obj)
        return 0;
    QLX_FieldReader check(obj, keepSecrets, 1);
    VisitFields(check);
    if (check.bad)
        return 0;
    QLX_ConfigObj *plugins = obj->GetConfigObj("Plugins");
    // Replaced before the plain fields are read, because this step can fail and the settings
    // should then still be as they were.
    if (plugins && !m_PluginList.Deserialize(plugins))
        return 0;
    QLX_FieldReader reader(obj, keepSecrets);
    VisitFields(reader);
    // Without this child the current options stay. With it the stored set replaces them, and the
    // loop below adds just the names that are missing, so a stored value of 1 is not reset to its
    // default of 0.
    if (QLX_ConfigObj *advanced = obj->GetConfigObj("AdvancedOptions")) {
        if (!QLX_ReplaceChildren(&m_AdvancedOptions, advanced))
            return 0;
        // Options added by a newer version appear with their defaults.
        tagQLX_ADVANCED_OPTION table[64];
        std::uint32_t count = 0;
        if (GetDefaultAdvancedOptions(table, 64, &count))
            for (std::uint32_t i = 0; i < count; ++i)
                if (!m_AdvancedOptions.IsFieldExists(table[i].Name))
                    m_AdvancedOptions.AddField(table[i].Name, table[i].Value);
    }
    if (QLX_ConfigObj *exif = obj->GetConfigObj("ExifTags"))
        if (!QLX_ReplaceChildren(&m_ExifTags, exif))
            return 0;
    return 1;
}

std::uint16_t QLX_GetServerControlPort(QLX_OrvConfig *productConfig, QLX_OrvConfigUser *userConfig)
{
    // A port of 0 counts as unset at both levels. With the custom flag on and a user port of 0,
    // the product configuration's port is used, and if that is 0 too, the built-in default. Either
    // pointer may be null.
    if (userConfig && userConfig->GetUseCustomControlPort() && userConfig->GetServerControlPort())
        return userConfig->GetServerControlPort();
    if (productConfig && productConfig->GetControlPort())
        return productConfig->GetControlPort();
    return QLX_DEFAULT_CONTROL_PORT;
}

void QLX_OrvConfigUser::GetEmailPasswordFor(const char *server, std::uint32_t port, const char *account,
                                            const char *password, char *out, std::uint32_t size) const
{
    // The texts must match exactly, including letter case, and null counts as empty. The port is
    // compared at 32 bits without narrowing, so 65561 does not match a stored port 25 although its
    // low 16 bits are 25.
    bool same = std::strcmp(server ? server : "", m_EmailServer) == 0 && port == m_EmailServerPort &&
                std::strcmp(account ? account : "", m_EmailAccount) == 0;
    QLX_CopyText(out, size, (password && *password) ? password : (same ? m_EmailPassword : ""));
}

#pragma once
#include <cstdint>

#include "common/config/QLX_ClsModuleList.h"
#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Object.h"
#include "common/base/QLX_TextField.h"

class QLX_OrvConfig;

// One default advanced option: display name and value.
struct tagQLX_ADVANCED_OPTION {
    const char *Name;
    std::int32_t Value;
};

// Advanced option that the server reads before it serves a peer's
// server-to-server transfers.
inline constexpr const char QLX_OPTION_STS_TRANSFERS[] = "Enable Server-To-Server File Transfers";

// The settings an operator changes. QLX_SyncConfigUser adds what the sync
// server keeps; programs use that class. Not copyable.
//
// Secrets (server password, connect password, e-mail password, ODBC
// password) are kept only in the encrypted profile: see
// QLX_SyncConfigUser::SerializeForClient and Deserialize.
//
// Thread safety: the server guards every read and change with the
// configuration lock (QLX_SyncConfigUser::GetConfigLock()).
class QLX_OrvConfigUser : public QLX_Object {
public:
    explicit QLX_OrvConfigUser(QLX_OrvConfig *productConfig);
    ~QLX_OrvConfigUser() override;
    QLX_OrvConfigUser(const QLX_OrvConfigUser &) = delete;
    QLX_OrvConfigUser &operator=(const QLX_OrvConfigUser &) = delete;

    // Writes the selected profile; 1 for success.
    virtual int SaveConfig() = 0;
    // Fills every member with its default; 1 for success.
    virtual int InitDefConfig();
    // Copies the default advanced options into table (capacity entries);
    // count receives the number filled. 0 when the capacity is too small.
    virtual int GetDefaultAdvancedOptions(tagQLX_ADVANCED_OPTION *table, std::uint32_t capacity,
                                          std::uint32_t *count);

    // Selects the profile "<root>/<name>.profile" in the configuration root;
    // null selects "cblith". 0 for a name that is not one safe file name or
    // when no configuration root can be found.
    int Init(const char *profileName);
    // Full path of the selected profile (empty before Init).
    const char *GetProfilePath() const { return m_ProfilePath; }

    int GetFirstStart() const { return m_FirstStart; }
    void SetFirstStart(int value) { m_FirstStart = value; }
    QLX_TEXT_PROPERTY(ConfigFileName, m_ConfigFileName)
    QLX_OrvConfig *GetProductConfig() const { return m_ProductConfig; }
    QLX_TEXT_PROPERTY(SavedProductVersion, m_SavedProductVersion)
    QLX_TEXT_PROPERTY(DataDirectory, m_DataDirectory)
    QLX_VALUE_PROPERTY(MaxLogMessage, std::uint32_t, m_MaxLogMessage)
    QLX_VALUE_PROPERTY(MaxTotalErrors, std::uint32_t, m_MaxTotalErrors)
    QLX_VALUE_PROPERTY(MaxConsErrors, std::uint32_t, m_MaxConsErrors)
    QLX_VALUE_PROPERTY(CopyVerifyMode, std::uint32_t, m_CopyVerifyMode)
    QLX_VALUE_PROPERTY(HttpConnectMode, std::uint32_t, m_HttpConnectMode)
    QLX_TEXT_PROPERTY(HttpProxyServer, m_HttpProxyServer)
    QLX_VALUE_PROPERTY(HttpProxyPort, std::uint16_t, m_HttpProxyPort)
    QLX_VALUE_PROPERTY(WebAccessPort, std::uint16_t, m_WebAccessPort)
    QLX_VALUE_PROPERTY(UseCustomWebAccessPort, int, m_UseCustomWebAccessPort)
    QLX_VALUE_PROPERTY(EnableWebServer, int, m_EnableWebServer)
    QLX_TEXT_PROPERTY(ServerUserName, m_ServerUserName)
    QLX_TEXT_PROPERTY(ServerPassword, m_ServerPassword)
    QLX_VALUE_PROPERTY(ServerControlPort, std::uint16_t, m_ServerControlPort)
    QLX_VALUE_PROPERTY(UseCustomControlPort, int, m_UseCustomControlPort)
    QLX_TEXT_PROPERTY(ConnectHostName, m_ConnectHostName)
    QLX_TEXT_PROPERTY(ConnectUserName, m_ConnectUserName)
    QLX_TEXT_PROPERTY(ConnectPassword, m_ConnectPassword)
    QLX_VALUE_PROPERTY(ConnectControlPort, std::uint16_t, m_ConnectControlPort)
    QLX_VALUE_PROPERTY(EnableEmail, int, m_EnableEmail)
    QLX_TEXT_PROPERTY(EmailServer, m_EmailServer)
    QLX_VALUE_PROPERTY(EmailServerPort, std::uint16_t, m_EmailServerPort)
    QLX_TEXT_PROPERTY(EmailAccount, m_EmailAccount)
    QLX_TEXT_PROPERTY(EmailPassword, m_EmailPassword)
    // The SMTP password to use with server, port and account: password when
    // it is given (not empty); else the stored one, but only while server,
    // port and account are the stored ones (otherwise a client that never
    // saw the password could send it to a host of its own), else "". The
    // one rule of every door; copies at most size-1 bytes into out.
    void GetEmailPasswordFor(const char *server, std::uint32_t port, const char *account, const char *password,
                             char *out, std::uint32_t size) const;
    QLX_TEXT_PROPERTY(EmailAddress, m_EmailAddress)
    QLX_VALUE_PROPERTY(EmailConnectMode, std::uint32_t, m_EmailConnectMode)
    QLX_VALUE_PROPERTY(EmailSecureConnect, int, m_EmailSecureConnect)
    QLX_VALUE_PROPERTY(EmailLogin, int, m_EmailLogin)
    QLX_VALUE_PROPERTY(EnableOdbc, int, m_EnableOdbc)
    QLX_TEXT_PROPERTY(OdbcDataSource, m_OdbcDataSource)
    QLX_TEXT_PROPERTY(OdbcUser, m_OdbcUser)
    QLX_TEXT_PROPERTY(OdbcPassword, m_OdbcPassword)
    QLX_VALUE_PROPERTY(SaveErrorLogs, int, m_SaveErrorLogs)
    QLX_TEXT_PROPERTY(ErrorLogsDirectory, m_ErrorLogsDirectory)
    QLX_VALUE_PROPERTY(SaveSyncLogs, int, m_SaveSyncLogs)
    QLX_TEXT_PROPERTY(SyncLogsDirectory, m_SyncLogsDirectory)
    QLX_VALUE_PROPERTY(SendNotifications, int, m_SendNotifications)
    QLX_TEXT_PROPERTY(NotificationsAddress, m_NotificationsAddress)
    QLX_VALUE_PROPERTY(SendStatusNotifications, int, m_SendStatusNotifications)
    QLX_TEXT_PROPERTY(StatusNotificationsAddress, m_StatusNotificationsAddress)
    QLX_VALUE_PROPERTY(SendStatusReports, int, m_SendStatusReports)
    QLX_VALUE_PROPERTY(StatusReportsInterval, std::uint32_t, m_StatusReportsInterval)
    QLX_VALUE_PROPERTY(MaxReportFile, std::uint32_t, m_MaxReportFile)
    QLX_VALUE_PROPERTY(MaxDatabaseReport, std::uint32_t, m_MaxDatabaseReport)
    QLX_VALUE_PROPERTY(SaveCompressedReports, int, m_SaveCompressedReports)
    QLX_TEXT_PROPERTY(GuiGeometry, m_GuiGeometry)
    QLX_ConfigObj *GetAdvancedOptions() { return &m_AdvancedOptions; }
    QLX_ClsModuleList *GetPluginList() { return &m_PluginList; }
    QLX_ConfigObj *GetExifTags() { return &m_ExifTags; }

    // 1 when the option exists and its value (read as atol reads it) is not
    // 0; 0 for a null or empty name or a missing option.
    int GetAdvancedOption(const char *name);
    // Stores the decimal text of value in an existing option; 0 for a null
    // or empty name or a missing option (nothing is created).
    int SetAdvancedOption(const char *name, std::int32_t value);
    // 0 becomes 1, anything else 0; 0 for a null, empty or missing name.
    int ToggleAdvancedOption(const char *name);
    // Name of the first EXIF-tag field whose decimal value equals tag;
    // "Unknown" when none does.
    const char *GetExifTagDescription(std::uint32_t tag);
    // The product type of the product configuration this record was built on
    // (4294967295 without one).
    std::uint32_t GetProductType() const;

protected:
    // The settings of this class as fields of obj (children "Advanced",
    // "Plugins", "ExifTags" for the embedded objects). Without secrets every
    // password field is written empty. 1 for success.
    int SerializeSettings(QLX_ConfigObj *obj, int withSecrets);
    // Reads the settings present in obj; absent fields keep their value.
    // With keepSecrets an empty password field keeps the stored password.
    int DeserializeSettings(QLX_ConfigObj *obj, int keepSecrets);

    char m_ProfilePath[4096] = {};

private:
    template <class V> void VisitFields(V &visit);
    QLX_Field *FindAdvancedOption(const char *name);

    int m_FirstStart = 1;
    char m_ConfigFileName[256] = {};
    QLX_OrvConfig *m_ProductConfig = nullptr;
    char m_SavedProductVersion[256] = {};
    char m_DataDirectory[4096] = {};
    std::uint32_t m_MaxLogMessage = 0;
    std::uint32_t m_MaxTotalErrors = 0;
    std::uint32_t m_MaxConsErrors = 0;
    std::uint32_t m_CopyVerifyMode = 0;
    std::uint32_t m_HttpConnectMode = 0;
    char m_HttpProxyServer[256] = {};
    std::uint16_t m_HttpProxyPort = 0;
    std::uint16_t m_WebAccessPort = 0;
    int m_UseCustomWebAccessPort = 0;
    int m_EnableWebServer = 0;
    char m_ServerUserName[256] = {};
    char m_ServerPassword[256] = {};
    std::uint16_t m_ServerControlPort = 0;
    int m_UseCustomControlPort = 0;
    char m_ConnectHostName[256] = {};
    char m_ConnectUserName[256] = {};
    char m_ConnectPassword[256] = {};
    std::uint16_t m_ConnectControlPort = 0;
    int m_EnableEmail = 0;
    char m_EmailServer[256] = {};
    std::uint16_t m_EmailServerPort = 0;
    char m_EmailAccount[256] = {};
    char m_EmailPassword[256] = {};
    char m_EmailAddress[256] = {};
    std::uint32_t m_EmailConnectMode = 0;
    int m_EmailSecureConnect = 0;
    int m_EmailLogin = 0;
    int m_EnableOdbc = 0;
    char m_OdbcDataSource[256] = {};
    char m_OdbcUser[256] = {};
    char m_OdbcPassword[256] = {};
    int m_SaveErrorLogs = 0;
    char m_ErrorLogsDirectory[4096] = {};
    int m_SaveSyncLogs = 0;
    char m_SyncLogsDirectory[4096] = {};
    int m_SendNotifications = 0;
    char m_NotificationsAddress[256] = {};
    int m_SendStatusNotifications = 0;
    char m_StatusNotificationsAddress[256] = {};
    int m_SendStatusReports = 0;
    std::uint32_t m_StatusReportsInterval = 0;
    std::uint32_t m_MaxReportFile = 0;
    std::uint32_t m_MaxDatabaseReport = 0;
    int m_SaveCompressedReports = 0;
    char m_GuiGeometry[256] = {};
    QLX_ConfigObj m_AdvancedOptions;
    QLX_ClsModuleList m_PluginList;
    QLX_ConfigObj m_ExifTags;
};

// The control port in effect: the user configuration's server control port
// when its custom flag is set, else the product configuration's.
std::uint16_t QLX_GetServerControlPort(QLX_OrvConfig *productConfig, QLX_OrvConfigUser *userConfig);

#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"
#include "common/base/QLX_TextField.h"

class QLX_ConfigObj;

// This product's type; a product configuration of another type is refused.
inline constexpr std::uint32_t QLX_PRODUCT_TYPE_COBALITH = 202;
// No type until a configuration is loaded (the command-line utility).
inline constexpr std::uint32_t QLX_PRODUCT_TYPE_NONE = 4294967295u;

// Default ports of a new product configuration.
inline constexpr std::uint16_t QLX_DEFAULT_CONTROL_PORT = 9152;
inline constexpr std::uint16_t QLX_DEFAULT_WEB_ACCESS_PORT = 9180;

// The product configuration: the fixed facts of an installation. Stored as
// readable XML named after the configuration name ("<root>/<name>.xml" in the
// configuration root); it holds no secret.
//
// Not thread-safe: load it once at start, then share it read-only (the
// server's SetProductConfig request is the only writer and holds the
// configuration lock of the user configuration).
class QLX_OrvConfig : public QLX_Object {
public:
    explicit QLX_OrvConfig(std::uint32_t productType = QLX_PRODUCT_TYPE_NONE);
    // Copies every member, the valid flag included.
    QLX_OrvConfig(const QLX_OrvConfig &other);
    QLX_OrvConfig &operator=(const QLX_OrvConfig &other);
    ~QLX_OrvConfig() override;

    QLX_VALUE_PROPERTY(ProductType, std::uint32_t, m_F.m_ProductType)
    QLX_VALUE_PROPERTY(CommandMode, std::int32_t, m_F.m_CommandMode)
    QLX_TEXT_PROPERTY(ConfigFileName, m_F.m_ConfigFileName)
    QLX_TEXT_PROPERTY(SavedProductVersion, m_F.m_SavedProductVersion)
    QLX_TEXT_PROPERTY(RootDir, m_F.m_RootDir)
    QLX_TEXT_PROPERTY(HttpdDir, m_F.m_HttpdDir)
    QLX_TEXT_PROPERTY(PluginsDir, m_F.m_PluginsDir)
    QLX_TEXT_PROPERTY(WebServerName, m_F.m_WebServerName)
    QLX_TEXT_PROPERTY(WebDirectory, m_F.m_WebDirectory)
    QLX_VALUE_PROPERTY(WebPortNumber, std::uint16_t, m_F.m_WebPortNumber)
    QLX_TEXT_PROPERTY(OnlineHelpUrl, m_F.m_OnlineHelpUrl)
    QLX_TEXT_PROPERTY(ReleaseNotesUrl, m_F.m_ReleaseNotesUrl)
    QLX_TEXT_PROPERTY(ProductPageUrl, m_F.m_ProductPageUrl)
    QLX_VALUE_PROPERTY(ControlPort, std::uint16_t, m_F.m_ControlPort)
    QLX_VALUE_PROPERTY(WebAccessPort, std::uint16_t, m_F.m_WebAccessPort)
    QLX_TEXT_PROPERTY(OemProductName, m_F.m_OemProductName)
    QLX_TEXT_PROPERTY(OemProductUrl, m_F.m_OemProductUrl)
    QLX_TEXT_PROPERTY(OemVendorName, m_F.m_OemVendorName)
    QLX_TEXT_PROPERTY(OemVendorUrl, m_F.m_OemVendorUrl)

    // Selects the configuration by name ("cblith", or the "conf_name"
    // option): the file becomes "<root>/<name>.xml". Null selects "cblith".
    // 0 for a name that is not a single safe file name, or when no
    // configuration root can be found.
    int Init(const char *name);

    // Reads the selected file. A missing file (no name at all; a link to
    // nowhere is a file that cannot be read) is a first start: the defaults
    // (ports 9152 and 9180, directories under the configuration root) are
    // filled in and written (only held in memory when writeMissing is 0, for
    // a reader such as the utility), and the result is 1. 0 (with a level-5 report)
    // when the file cannot be read or parsed, or holds a product type other
    // than 202 or than this record's (GetProductType() then gives the stored
    // type, so a caller can tell the two refusals apart).
    int LoadConfig(int writeMissing = 1);
    // Writes the selected file atomically (temporary file, sync, rename;
    // mode 0600). A symbolic link in its place is saved through
    // (QLX_GetConfigSavePath); one that leads to no regular file is refused.
    // 1 for success.
    int SaveConfig();
    // Fills every member with its default for this installation.
    void InitDefConfig();

    // Display name of the product ("Cobalith" unless an OEM name is set).
    const char *GetProductName() const;
    // Prefix of generated report and download file names.
    const char *GetReportFilePrefix() const;

    // To and from a configuration object. Deserialize reads only the fields
    // present (no "ProductType" field is this product's, 202) and refuses a
    // product type other than 202 (nothing changed).
    int Serialize(QLX_ConfigObj *obj) const;
    int Deserialize(QLX_ConfigObj *obj);

    // Full path of the selected file (empty before Init).
    const char *GetConfigPath() const { return m_ConfigPath; }

private:
    template <class V> void VisitFields(V &visit);

    struct Fields {
        std::uint32_t m_ProductType = QLX_PRODUCT_TYPE_NONE;
        std::int32_t m_CommandMode = 0;
        char m_ConfigFileName[256] = {};
        char m_SavedProductVersion[256] = {};
        char m_RootDir[256] = {};
        char m_HttpdDir[256] = {};
        char m_PluginsDir[256] = {};
        char m_WebServerName[256] = {};
        char m_WebDirectory[256] = {};
        std::uint16_t m_WebPortNumber = 0;
        char m_OnlineHelpUrl[256] = {};
        char m_ReleaseNotesUrl[256] = {};
        char m_ProductPageUrl[256] = {};
        std::uint16_t m_ControlPort = 0;
        std::uint16_t m_WebAccessPort = 0;
        char m_OemProductName[256] = {};
        char m_OemProductUrl[256] = {};
        char m_OemVendorName[256] = {};
        char m_OemVendorUrl[256] = {};
    } m_F;
    char m_ConfigPath[4096] = {};
};

// Display name of a product type ("Cobalith" for 202, "INV" for others).
const char *QLX_GetProductName(std::uint32_t productType);
// Default control port of a product type (9152 for 202, 0 for others).
std::uint16_t QLX_GetServerControlPort(std::uint32_t productType);

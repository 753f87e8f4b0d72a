#include "common/config/QLX_OrvConfig.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/config/QLX_ConfigRoot.h"
#include "common/base/QLX_ConfigXml.h"
#include "common/base/QLX_FieldVisitor.h"
#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_Version.h"

namespace {

constexpr const char kDefaultName[] = "cblith";
constexpr const char kProductName[] = "Cobalith";
constexpr const char kInstalledResources[] = "/usr/share/cobalith/web";
// The help site named by configurations written before the help shipped.
constexpr const char kFormerHelpServer[] = "cobalith.example";

// The web resources of a source-tree build: server/web/resources under the
// tree this file's common/ folder sits in. The build names the tree: a
// compiler cache may hand the compiler a relative path, and __FILE__ with it.
std::string SourceTreeResources()
{
#ifdef CBL_SOURCE_TREE
    return std::string(CBL_SOURCE_TREE) + "/server/web/resources";
#endif
    std::string here = __FILE__;
    std::size_t common = here.rfind("/common/");
    if (common == std::string::npos)
        return std::string();
    return here.substr(0, common) + "/server/web/resources";
}

#define REPORT QLX_GetReportFunction("QLX_OrvConfig", __LINE__)

} // namespace

template <class V> void QLX_OrvConfig::VisitFields(V &visit)
{
    visit("ProductType", m_F.m_ProductType);
    visit("CommandMode", m_F.m_CommandMode);
    visit("ConfigFileName", m_F.m_ConfigFileName);
    visit("SavedProductVersion", m_F.m_SavedProductVersion);
    visit("RootDir", m_F.m_RootDir);
    visit("HttpdDir", m_F.m_HttpdDir);
    visit("PluginsDir", m_F.m_PluginsDir);
    visit("WebServerName", m_F.m_WebServerName);
    visit("WebDirectory", m_F.m_WebDirectory);
    visit("WebPortNumber", m_F.m_WebPortNumber);
    visit("OnlineHelpUrl", m_F.m_OnlineHelpUrl);
    visit("ReleaseNotesUrl", m_F.m_ReleaseNotesUrl);
    visit("ProductPageUrl", m_F.m_ProductPageUrl);
    visit("ControlPort", m_F.m_ControlPort);
    visit("WebAccessPort", m_F.m_WebAccessPort);
    visit("OemProductName", m_F.m_OemProductName);
    visit("OemProductUrl", m_F.m_OemProductUrl);
    visit("OemVendorName", m_F.m_OemVendorName);
    visit("OemVendorUrl", m_F.m_OemVendorUrl);
}

QLX_OrvConfig::QLX_OrvConfig(std::uint32_t productType)
{
    m_F.m_ProductType = productType;
    m_Valid = 1;
}

QLX_OrvConfig::QLX_OrvConfig(const QLX_OrvConfig &other) : QLX_Object()
{
    *this = other;
}

QLX_OrvConfig &QLX_OrvConfig::operator=(const QLX_OrvConfig &other)
{
    if (this != &other) {
        m_F = other.m_F;
        std::memcpy(m_ConfigPath, other.m_ConfigPath, sizeof m_ConfigPath);
        m_Valid = other.m_Valid;
    }
    return *this;
}

QLX_OrvConfig::~QLX_OrvConfig() = default;

int QLX_OrvConfig::Init(const char *name)
{
    if (!name)
        name = kDefaultName;
    if (!QLX_BuildConfigPath(name, ".xml", m_ConfigPath, sizeof m_ConfigPath)) {
        REPORT(5, "QLX_OrvConfig::Init: Invalid configuration name or no configuration directory - %s", name);
        return 0;
    }
    SetConfigFileName(name);
    return 1;
}

void QLX_OrvConfig::InitDefConfig()
{
    std::uint32_t type = m_F.m_ProductType == QLX_PRODUCT_TYPE_NONE ? QLX_PRODUCT_TYPE_COBALITH
                                                                     : m_F.m_ProductType;
    char name[256];
    QLX_CopyText(name, sizeof name, m_F.m_ConfigFileName[0] ? m_F.m_ConfigFileName : kDefaultName);
    m_F = Fields();
    m_F.m_ProductType = type;
    SetConfigFileName(name);
    SetSavedProductVersion(QLX_VERSION_STRING);

    char root[4096] = {};
    QLX_GetConfigRoot(root, sizeof root);
    SetRootDir(root);
    std::string resources = SourceTreeResources();
    if (resources.empty() || !QLX_IsPathExists(resources.c_str()))
        resources = kInstalledResources;
    SetHttpdDir(resources.c_str());
    SetPluginsDir((std::string(root) + "/plugins").c_str());
    // The help topics ship with the pages this server serves (HttpdDir):
    // no server name makes the help links point at this server.
    SetWebServerName("");
    SetWebDirectory("resources");
    m_F.m_WebPortNumber = QLX_DEFAULT_WEB_ACCESS_PORT;
    SetOnlineHelpUrl("https://cobalith.example/help");
    SetReleaseNotesUrl("https://cobalith.example/release-notes");
    SetProductPageUrl("https://cobalith.example/");
    m_F.m_ControlPort = QLX_DEFAULT_CONTROL_PORT;
    m_F.m_WebAccessPort = QLX_DEFAULT_WEB_ACCESS_PORT;
}

int QLX_OrvConfig::LoadConfig(int writeMissing)
{
    if (!m_ConfigPath[0]) {
        REPORT(5, "QLX_OrvConfig::LoadConfig: No configuration selected");
        return 0;
    }
    QLX_ConfigObj obj("ProductConfig");
    std::uint32_t err = 0;
    if (!QLX_LoadConfigXml(m_ConfigPath, &obj, &err)) {
        // A name that leads nowhere (a link whose file is gone) is no first
        // start: defaults would hide that the operator's file is missing.
        if (err == ENOENT && !QLX_IsFileExists(m_ConfigPath)) {
            // First start: write the defaults.
            InitDefConfig();
            if (!writeMissing)
                return 1;
            char root[4096];
            if (!QLX_MakeConfigRoot(root, sizeof root)) {
                REPORT(5, "QLX_OrvConfig::LoadConfig: Cannot create the configuration directory - %s", root);
                return 0;
            }
            return SaveConfig();
        }
        REPORT(5, "QLX_OrvConfig::LoadConfig: Cannot read product configuration - %s (error %u)",
               m_ConfigPath, err);
        return 0;
    }
    if (!Deserialize(&obj)) {
        // Keep the stored type visible so the caller can tell this refusal
        // from an unreadable file.
        std::uint32_t stored = 0;
        if (obj.GetField("ProductType", &stored) && stored != QLX_PRODUCT_TYPE_COBALITH)
            m_F.m_ProductType = stored;
        return 0;
    }
    return 1;
}

int QLX_OrvConfig::SaveConfig()
{
    if (!m_ConfigPath[0]) {
        REPORT(5, "QLX_OrvConfig::SaveConfig: No configuration selected");
        return 0;
    }
    QLX_ConfigObj obj("ProductConfig");
    if (!Serialize(&obj))
        return 0;
    std::uint32_t err = 0;
    char target[4096];
    if (!QLX_GetConfigSavePath(m_ConfigPath, target, sizeof target, &err)) {
        REPORT(5,
               "QLX_OrvConfig::SaveConfig: The product configuration is a symbolic link to no regular file; "
               "it is not replaced - %s (error %u)",
               m_ConfigPath, err);
        return 0;
    }
    if (!QLX_SaveConfigXml(&obj, target, 0600, &err)) {
        REPORT(5, "QLX_OrvConfig::SaveConfig: Cannot write product configuration - %s (error %u)",
               m_ConfigPath, err);
        return 0;
    }
    return 1;
}

const char *QLX_OrvConfig::GetProductName() const
{
    return m_F.m_OemProductName[0] ? m_F.m_OemProductName : kProductName;
}

const char *QLX_OrvConfig::GetReportFilePrefix() const
{
    return kDefaultName;
}

int QLX_OrvConfig::Serialize(QLX_ConfigObj *obj) const
{
    if (!obj)
        return 0;
    QLX_FieldWriter writer(obj, 1);
    const_cast<QLX_OrvConfig *>(this)->VisitFields(writer);
    return writer.ok;
}

int QLX_OrvConfig::Deserialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // Read into a scratch record so that bad content changes nothing.
    QLX_OrvConfig scratch(*this);
    QLX_FieldReader reader(obj, 0);
    scratch.VisitFields(reader);
    if (reader.bad) {
        REPORT(5, "QLX_OrvConfig::Deserialize: Invalid product configuration");
        return 0;
    }
    // Without a stored type the configuration is this product's: so the
    // server, built with the type, has always taken it, and a reader with no
    // type yet (the utility) must agree.
    if (!obj->IsFieldExists("ProductType"))
        scratch.m_F.m_ProductType = QLX_PRODUCT_TYPE_COBALITH;
    std::uint32_t expected = m_F.m_ProductType;
    if (scratch.m_F.m_ProductType != QLX_PRODUCT_TYPE_COBALITH ||
        (expected != QLX_PRODUCT_TYPE_NONE && scratch.m_F.m_ProductType != expected)) {
        REPORT(5, "QLX_OrvConfig::Deserialize: Invalid product type - %u", scratch.m_F.m_ProductType);
        return 0;
    }
    // Earlier configurations named a help site that does not exist: such
    // links lead to the help this server ships instead.
    if (!std::strcmp(scratch.m_F.m_WebServerName, kFormerHelpServer)) {
        QLX_CopyText(scratch.m_F.m_WebServerName, sizeof scratch.m_F.m_WebServerName, "");
        QLX_CopyText(scratch.m_F.m_WebDirectory, sizeof scratch.m_F.m_WebDirectory, "resources");
    }
    m_F = scratch.m_F;
    return 1;
}

const char *QLX_GetProductName(std::uint32_t productType)
{
    return productType == QLX_PRODUCT_TYPE_COBALITH ? kProductName : "INV";
}

std::uint16_t QLX_GetServerControlPort(std::uint32_t productType)
{
    return productType == QLX_PRODUCT_TYPE_COBALITH ? QLX_DEFAULT_CONTROL_PORT : 0;
}

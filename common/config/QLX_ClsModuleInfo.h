#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"
#include "common/base/QLX_TextField.h"

class QLX_ConfigObj;

// One plug-in module record of the user configuration.
class QLX_ClsModuleInfo : public QLX_Object {
public:
    QLX_ClsModuleInfo() { m_Valid = 1; }
    QLX_ClsModuleInfo(const QLX_ClsModuleInfo &other);
    QLX_ClsModuleInfo &operator=(const QLX_ClsModuleInfo &other);
    ~QLX_ClsModuleInfo() override = default;

    // 1 when the record names a module (name and file name not empty).
    virtual int Validate();

    QLX_VALUE_PROPERTY(MinVersionType, std::uint32_t, m_F.m_MinVersionType)
    QLX_VALUE_PROPERTY(MatchCount, std::uint32_t, m_F.m_MatchCount)
    QLX_VALUE_PROPERTY(AbsModuleVersion, std::uint32_t, m_F.m_AbsModuleVersion)
    QLX_VALUE_PROPERTY(AbsTambVersion, std::uint32_t, m_F.m_AbsTambVersion)
    QLX_VALUE_PROPERTY(Platform, std::uint32_t, m_F.m_Platform)
    QLX_TEXT_PROPERTY(ModuleName, m_F.m_ModuleName)
    QLX_TEXT_PROPERTY(ModuleVersion, m_F.m_ModuleVersion)
    QLX_TEXT_PROPERTY(TambVersion, m_F.m_TambVersion)
    QLX_TEXT_PROPERTY(ModuleDate, m_F.m_ModuleDate)
    QLX_TEXT_PROPERTY(ModuleTime, m_F.m_ModuleTime)
    QLX_TEXT_PROPERTY(ModuleStatus, m_F.m_ModuleStatus)
    QLX_TEXT_PROPERTY(ModuleAuthor, m_F.m_ModuleAuthor)
    QLX_TEXT_PROPERTY(IconName, m_F.m_IconName)
    QLX_TEXT_PROPERTY(FileName, m_F.m_FileName)
    int IsProtected() const { return m_F.m_Protected; }
    void SetProtected(int value) { m_F.m_Protected = value; }
    QLX_VALUE_PROPERTY(Mode, std::uint32_t, m_F.m_Mode)
    QLX_VALUE_PROPERTY(ModuleId, std::uint32_t, m_F.m_ModuleId)

    // Every member as a field of obj / read back from the fields present
    // (nothing changed on bad content). 1 for success.
    int Serialize(QLX_ConfigObj *obj);
    int Deserialize(QLX_ConfigObj *obj);

    // 0 "ALL", 1 "WINDOWS", 2 "UNIX", any other "ALL".
    static const char *GetPlatformName(std::uint32_t platform);
    // 0 "MANUAL", 1 "AUTO-EXTENSION", 2 "AUTO-USER", any other "MANUAL".
    static const char *GetModeName(std::uint32_t mode);

private:
    template <class V> void VisitFields(V &visit);

    struct Fields {
        std::uint32_t m_MinVersionType = 0;
        std::uint32_t m_MatchCount = 0;
        std::uint32_t m_AbsModuleVersion = 0;
        std::uint32_t m_AbsTambVersion = 0;
        std::uint32_t m_Platform = 0;
        char m_ModuleName[256] = {};
        char m_ModuleVersion[256] = {};
        char m_TambVersion[256] = {};
        char m_ModuleDate[256] = {};
        char m_ModuleTime[256] = {};
        char m_ModuleStatus[256] = {};
        char m_ModuleAuthor[256] = {};
        char m_IconName[256] = {};
        char m_FileName[256] = {};
        int m_Protected = 0;
        std::uint32_t m_Mode = 0;
        std::uint32_t m_ModuleId = 0;
    } m_F;
};

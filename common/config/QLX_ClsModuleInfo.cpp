/*
 * Holds one module record as a plain struct of numbers and fixed text buffers, and moves it to and
 * from a configuration object. VisitFields is the single list of stored names, driven by a writer
 * in Serialize and by a reader in Deserialize, so both directions stay in step.
 */
#include "common/config/QLX_ClsModuleInfo.h"

#include "common/base/QLX_FieldVisitor.h"

QLX_ClsModuleInfo::QLX_ClsModuleInfo(const QLX_ClsModuleInfo &other) : QLX_Object()
{
    *this = other;
}

QLX_ClsModuleInfo &QLX_ClsModuleInfo::operator=(const QLX_ClsModuleInfo &other)
{
    if (this != &other) {
        m_F = other.m_F;
        m_Valid = other.m_Valid;
    }
    return *this;
}

int QLX_ClsModuleInfo::Validate()
{
    return m_F.m_ModuleName[0] && m_F.m_FileName[0] ? 1 : 0;
}

const char *QLX_ClsModuleInfo::GetPlatformName(std::uint32_t platform)
{
    switch (platform) {
    case 1:
        return "WINDOWS";
    case 2:
        return "UNIX";
    default:
        return "ALL";
    }
}

const char *QLX_ClsModuleInfo::GetModeName(std::uint32_t mode)
{
    switch (mode) {
    case 1:
        return "AUTO-EXTENSION";
    case 2:
        return "AUTO-USER";
    default:
        return "MANUAL";
    }
}

// A new member needs a line here to be stored and read back; changing a quoted name makes the
// reader miss that field in configurations already saved.
template <class V> void QLX_ClsModuleInfo::VisitFields(V &visit)
{
    visit("MinVersionType", m_F.m_MinVersionType);
    visit("MatchCount", m_F.m_MatchCount);
    visit("AbsModuleVersion", m_F.m_AbsModuleVersion);
    visit("AbsTambVersion", m_F.m_AbsTambVersion);
    visit("Platform", m_F.m_Platform);
    visit("ModuleName", m_F.m_ModuleName);
    visit("ModuleVersion", m_F.m_ModuleVersion);
    visit("TambVersion", m_F.m_TambVersion);
    visit("ModuleDate", m_F.m_ModuleDate);
    visit("ModuleTime", m_F.m_ModuleTime);
    visit("ModuleStatus", m_F.m_ModuleStatus);
    visit("ModuleAuthor", m_F.m_ModuleAuthor);
    visit("IconName", m_F.m_IconName);
    visit("FileName", m_F.m_FileName);
    visit("Protected", m_F.m_Protected);
    visit("Mode", m_F.m_Mode);
    visit("ModuleId", m_F.m_ModuleId);
}

int QLX_ClsModuleInfo::Serialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    QLX_FieldWriter writer(obj, 1);
    VisitFields(writer);
    return writer.ok;
}

int QLX_ClsModuleInfo::Deserialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // Reading into a copy of this record keeps bad content out of it, and fields absent from obj
    // keep their current values when the whole struct is assigned back.
    QLX_ClsModuleInfo scratch(*this);
    QLX_FieldReader reader(obj, 0);
    scratch.VisitFields(reader);
    if (reader.bad)
        return 0;
    m_F = scratch.m_F;
    return 1;
}

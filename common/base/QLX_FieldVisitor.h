#pragma once
#include <cstdint>
#include <cstring>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Heap.h"

// Visitors that carry a record's settings to and from a configuration
// object. A record lists its settings once, as calls
//   visit("FieldName", m_Member, flags);
// for fixed texts (char[N]), std::uint16_t, std::uint32_t, std::int32_t and
// std::uint64_t members; both visitors below accept that list.

// Flag of a setting that holds a secret (a password).
inline constexpr unsigned QLX_FIELD_SECRET = 1;

// Writes every visited setting as a field of the object. A secret is
// written empty unless withSecrets. ok stays 1 while every add succeeded.
class QLX_FieldWriter {
public:
    QLX_FieldWriter(QLX_ConfigObj *obj, int withSecrets) : m_Obj(obj), m_WithSecrets(withSecrets) {}

    template <std::size_t N> void operator()(const char *name, const char (&text)[N], unsigned flags = 0)
    {
        Done(m_Obj->AddField(name, (flags & QLX_FIELD_SECRET) && !m_WithSecrets ? "" : text));
    }
    void operator()(const char *name, const std::uint16_t &v, unsigned = 0) { Done(m_Obj->AddField(name, v)); }
    void operator()(const char *name, const std::uint32_t &v, unsigned = 0) { Done(m_Obj->AddField(name, v)); }
    void operator()(const char *name, const std::int32_t &v, unsigned = 0) { Done(m_Obj->AddField(name, v)); }
    void operator()(const char *name, const std::uint64_t &v, unsigned = 0) { Done(m_Obj->AddField(name, v)); }

    int ok = 1;

private:
    void Done(int r)
    {
        if (!r)
            ok = 0;
    }
    QLX_ConfigObj *m_Obj;
    int m_WithSecrets;
};

// Reads every visited setting that the object holds; absent fields keep the
// member's value. A present number that does not convert sets bad (the
// member is left alone). With keepSecrets an empty secret keeps the member.
// A text longer than its member sets bad (never cut silently).
// A dry reader only checks (bad tells whether a real read would fail) and
// changes nothing.
class QLX_FieldReader {
public:
    QLX_FieldReader(const QLX_ConfigObj *obj, int keepSecrets, int dry = 0)
        : m_Obj(obj), m_KeepSecrets(keepSecrets), m_Dry(dry)
    {
    }

    template <std::size_t N> void operator()(const char *name, char (&text)[N], unsigned flags = 0)
    {
        QLX_Field *f = nullptr;
        if (!m_Obj->GetFieldByName(name, &f) || !f || f->IsConfigObj())
            return;
        const char *value = f->GetValue() ? f->GetValue() : "";
        if ((flags & QLX_FIELD_SECRET) && m_KeepSecrets && !value[0])
            return;
        if (std::strlen(value) >= N)
            bad = 1;
        else if (!m_Dry)
            QLX_CopyText(text, N, value);
    }
    template <class T> void operator()(const char *name, T &v, unsigned = 0)
    {
        if (!m_Obj->IsFieldExists(name))
            return;
        T value{};
        if (!m_Obj->GetField(name, &value))
            bad = 1;
        else if (!m_Dry)
            v = value;
    }

    int bad = 0;

private:
    const QLX_ConfigObj *m_Obj;
    int m_KeepSecrets;
    int m_Dry;
};

// Replaces dst's children with a deep copy of src's (dst keeps its name).
// 0 and dst unchanged when memory ran out.
inline int QLX_ReplaceChildren(QLX_ConfigObj *dst, const QLX_ConfigObj *src)
{
    if (!dst || !src)
        return 0;
    QLX_ConfigObj copy(*src);
    if (!copy.IsValid())
        return 0;
    dst->Clear();
    while (QLX_Field *f = copy.GetFieldList()->GetHead()) {
        copy.GetFieldList()->RemoveListItem(f);
        dst->AddField(f);
    }
    return 1;
}

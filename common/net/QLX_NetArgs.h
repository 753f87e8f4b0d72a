#pragma once
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Heap.h"

// The arguments of one control request or reply, kept in order in a
// message's payload: numbers and texts as fields "A0", "A1", ...; a
// configuration object as a nested object "An" holding it as its only child
// (empty for a null object). A null text is left out, so it reads back null.
// Both ends write and read the same sequence.
class QLX_NetArgs {
public:
    explicit QLX_NetArgs(QLX_ConfigObj *obj) : m_pObj(obj) {}

    int Put(std::uint32_t v) { return m_pObj->AddField(Next().c_str(), v); }
    int Put(std::uint64_t v) { return m_pObj->AddField(Next().c_str(), v); }
    int Put(const char *text)
    {
        std::string name = Next();
        return text ? m_pObj->AddField(name.c_str(), text) : 1;
    }
    // Writes a copy of obj (which stays the caller's).
    int PutCopy(const QLX_ConfigObj *obj)
    {
        QLX_ConfigObj *holder = m_pObj->AddConfigObj(Next().c_str());
        if (!holder)
            return 0;
        if (!obj)
            return 1;
        QLX_ConfigObj *copy = new (std::nothrow) QLX_ConfigObj(*obj);
        if (!copy || !copy->IsValid() || !holder->AddField(copy)) {
            delete copy;
            return 0;
        }
        return 1;
    }
    // Moves obj into the payload, which then owns it (deleted here on failure).
    int PutOwned(QLX_ConfigObj *obj)
    {
        QLX_ConfigObj *holder = m_pObj->AddConfigObj(Next().c_str());
        if (!holder) {
            delete obj;
            return 0;
        }
        if (obj && !holder->AddField(obj)) {
            delete obj;
            return 0;
        }
        return 1;
    }

    void Get(std::uint32_t *v)
    {
        std::uint32_t x = 0;
        m_pObj->GetField(Next().c_str(), &x);
        if (v)
            *v = x;
    }
    void Get(std::uint64_t *v)
    {
        std::uint64_t x = 0;
        m_pObj->GetField(Next().c_str(), &x);
        if (v)
            *v = x;
    }
    // The next text, or null when it was null; valid while this object lives.
    const char *GetText()
    {
        std::string name = Next();
        QLX_Field *f = nullptr;
        if (!m_pObj->GetFieldByName(name.c_str(), &f) || f->IsConfigObj())
            return nullptr;
        return f->GetValue() ? f->GetValue() : "";
    }
    // Copies the next text into a caller buffer of size bytes (cut to fit).
    void GetText(char *buffer, std::uint32_t size)
    {
        const char *t = GetText();
        if (buffer && size)
            QLX_CopyText(buffer, size, t ? t : "");
    }
    // Takes the next object out of the payload; the caller owns it (null
    // when none was sent).
    QLX_ConfigObj *TakeObj()
    {
        QLX_ConfigObj *holder = m_pObj->GetConfigObj(Next().c_str());
        if (!holder)
            return nullptr;
        QLX_Field *f = holder->GetFieldList()->GetHead();
        if (!f || !f->IsConfigObj())
            return nullptr;
        holder->GetFieldList()->RemoveListItem(f);
        f->SetParent(nullptr);
        return static_cast<QLX_ConfigObj *>(f);
    }

private:
    std::string Next()
    {
        char name[16];
        std::snprintf(name, sizeof(name), "A%" PRIu32, m_Index++);
        return name;
    }

    QLX_ConfigObj *m_pObj;
    std::uint32_t m_Index = 0;
};

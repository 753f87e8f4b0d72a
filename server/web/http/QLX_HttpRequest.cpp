/*
 * Holds the parsed request for the handlers, sorts repeated form names into groups and reads
 * single values back as numbers or text. The number and text readers look at plain fields only, so
 * a name sent twice counts as absent for them. Parts added to the request are freed with it.
 */
#include "server/web/http/QLX_HttpRequest.h"

#include <cctype>
#include <cstring>

QLX_HttpRequest::QLX_HttpRequest()
{
    SetValid(m_PostData.IsValid());
}

QLX_HttpRequest::~QLX_HttpRequest()
{
    for (auto *item = m_Parts.GetHead(); item; item = item->GetNext())
        delete item->GetItem();
    m_Parts.Clear();
}

int QLX_HttpRequest::AddPart(QLX_HttpPart *part)
{
    if (!part)
        return 0;
    return m_Parts.AddItemToTail(part);
}

int QLX_HttpRequest::AddPostValue(const char *name, const char *value)
{
    if (!name || !name[0])
        return 0;
    QLX_Field *first = m_PostData.GetFieldList()->GetListItem(name);
    if (!first)
        return m_PostData.AddField(name, value ? value : "");
    if (first->IsConfigObj())
        return static_cast<QLX_ConfigObj *>(first)->AddField(name, value ? value : "");
    // Second value of a name: the plain field becomes a group of values.
    std::string old = first->GetValue() ? first->GetValue() : "";
    // The old text was copied first because this ends the field that held it. Sending a=1, a=2,
    // a=3 makes a plain field, then a group of 1 and 2, then adds 3 to that group.
    m_PostData.GetFieldList()->DeleteListItem(first);
    QLX_ConfigObj *group = m_PostData.AddConfigObj(name);
    if (!group)
        return 0;
    return group->AddField(name, old.c_str()) && group->AddField(name, value ? value : "");
}

void QLX_HttpRequest::SetContentType(const std::string &v)
{
    m_ContentType = v;
    m_Boundary.clear();
    std::string lower = v;
    for (char &ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Searched in the lower-case copy but cut from the original, since the case of a boundary
    // matters: Boundary="aB1" gives aB1.
    std::size_t at = lower.find("boundary=");
    if (at != std::string::npos) {
        std::string s = v.substr(at + 9);
        if (!s.empty() && s[0] == '"') {
            s.erase(0, 1);
            std::size_t q = s.find('"');
            if (q != std::string::npos)
                s.erase(q);
        } else {
            std::size_t e = s.find(';');
            if (e != std::string::npos)
                s.erase(e);
        }
        m_Boundary = s;
    }
}

int QLX_HttpRequest::GetPostNumber(const char *name, std::uint64_t low, std::uint64_t high, std::uint64_t *out)
{
    QLX_Field *f = name ? m_PostData.GetFieldList()->GetListItem(name) : nullptr;
    if (!f || f->IsConfigObj())
        return 0;
    const char *text = f->GetValue() ? f->GetValue() : "";
    if (!*text)
        return -1;
    std::uint64_t v = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return -1;
        unsigned d = static_cast<unsigned>(*c - '0');
        // Refuses before v * 10 + d could pass high or overflow; testing d first keeps high - d
        // from wrapping. With high 255 and v 25, digit 5 passes (250 / 10 = 25) and digit 6 does
        // not (249 / 10 = 24).
        if (d > high || v > (high - d) / 10)
            return -1;
        v = v * 10 + d;
    }
    if (v < low || v > high)
        return -1;
    *out = v;
    return 1;
}

int QLX_HttpRequest::GetPostNumber(const char *name, std::uint32_t low, std::uint32_t high, std::uint32_t *out)
{
    std::uint64_t v = 0;
    int r = GetPostNumber(name, static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(high), &v);
    // The range was given in 32 bits, so an accepted value fits.
    if (r == 1)
        *out = static_cast<std::uint32_t>(v);
    return r;
}

std::string QLX_HttpRequest::GetPostText(const char *name)
{
    QLX_Field *f = name ? m_PostData.GetFieldList()->GetListItem(name) : nullptr;
    return f && !f->IsConfigObj() && f->GetValue() ? f->GetValue() : "";
}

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

/*
 * Builds an HTML page as a list of lines and joins them into one string at the end. Title, style
 * sheet, scripts and body attributes must be set before OpenPage, which writes them into the head
 * line; later changes no longer show. The nonzero length recorded by OpenPage marks the page as
 * open, and the append methods refuse until then. A redirect is stored apart from the lines.
 */
#include "server/web/http/QLX_HttpPage.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "server/web/http/QLX_WebEscape.h"

namespace {

std::string Bounded(const char *text)
{
    std::string s = text ? text : "";
    if (s.size() > 255)
        s.resize(255);
    return s;
}

} // namespace

QLX_HttpPage::QLX_HttpPage()
{
    SetValid(m_Config.IsValid() && m_Scripts.IsValid());
}

QLX_HttpPage::~QLX_HttpPage() = default;

int QLX_HttpPage::SetTitle(const char *title)
{
    m_Title = Bounded(title);
    return 1;
}

int QLX_HttpPage::SetCssFile(const char *path)
{
    m_CssFile = Bounded(path);
    return 1;
}

int QLX_HttpPage::SetBodyTags(const char *tags)
{
    m_BodyTags = Bounded(tags);
    return 1;
}

int QLX_HttpPage::AddScript(const char *path, const char *type)
{
    if (!path || !path[0])
        return 0;
    return m_Scripts.AddField(path, type ? type : "text/javascript");
}

int QLX_HttpPage::OpenPage(const char *caption)
{
    // The head is written only once; a second call changes nothing.
    if (m_DataLength)
        return 0;
    std::string head = "<!DOCTYPE html>\n<html><head><meta charset='utf-8'>";
    head += "<meta name='viewport' content='width=device-width, initial-scale=1'>";
    std::string title = caption && caption[0] ? std::string(caption) : std::string();
    // Caption "Jobs" with base title "Main" gives "Jobs - Main"; if either is empty, the other
    // stands alone without the dash.
    if (!m_Title.empty())
        title = title.empty() ? m_Title : title + " - " + m_Title;
    head += "<title>" + QLX_EscHtml(title.c_str()) + "</title>";
    head += "<link rel='icon' href='/favicon.ico'>";
    if (!m_CssFile.empty())
        head += "<link rel='stylesheet' type='text/css' href='" + QLX_EscHtml(m_CssFile.c_str()) + "'>";
    for (std::uint32_t i = 0; i < m_Scripts.GetFieldCount(); ++i) {
        QLX_Field *f = nullptr;
        if (!m_Scripts.GetFieldByIndex(i, &f) || !f)
            continue;
        head += "<script type='" + QLX_EscHtml(f->GetValue()) + "' src='" + QLX_EscHtml(f->GetName()) +
                "'></script>";
    }
    head += "</head>";
    head += m_BodyTags.empty() ? std::string("<body>") : "<body " + m_BodyTags + ">";
    // The length is recorded only after the line is stored, so a failed call leaves the page
    // closed.
    if (!m_Lines.AddString(head.c_str()))
        return 0;
    m_DataLength = m_Lines.GetDataLength();
    return 1;
}

int QLX_HttpPage::AddString(const char *format, ...)
{
    if (!m_DataLength || !format)
        return 0;
    va_list ap;
    va_start(ap, format);
    // Measuring the text uses up an argument list, so the first pass runs on a copy and the second
    // on the original.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(ap);
        return 0;
    }
    // vsnprintf counts without the ending zero, which needs the extra byte.
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, ap);
    va_end(ap);
    if (!m_Lines.AddString(buf.data()))
        return 0;
    m_DataLength = m_Lines.GetDataLength();
    return 1;
}

int QLX_HttpPage::AddText(const char *text)
{
    if (!m_DataLength || !text)
        return 0;
    // No formatting here, so a percent sign in text stays as it is.
    if (!m_Lines.AddString(text))
        return 0;
    m_DataLength = m_Lines.GetDataLength();
    return 1;
}

int QLX_HttpPage::RedirectTo(const char *url)
{
    if (!url || !url[0])
        return 0;
    m_Redirect = url;
    return 1;
}

std::string QLX_HttpPage::GetDocument() const
{
    std::string out;
    out.reserve(m_DataLength + m_Lines.Count() + 32);
    for (auto *item = m_Lines.GetHead(); item; item = item->GetNext()) {
        if (item->GetItem())
            out += item->GetItem();
        out += '\n';
    }
    out += "</body></html>\n";
    return out;
}

#pragma once
#include <cstdint>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Object.h"
#include "common/base/QLX_StringList.h"

// One HTML page under construction: the document head (title, style sheet,
// scripts, body attributes) and the lines of the body. OpenPage writes the
// head; AddString appends; the HTTP core closes the document when it sends
// it. A page may instead carry a redirect (RedirectTo), which is sent as
// 303 with a relative Location. One request's page; not thread-safe.
class QLX_HttpPage : public QLX_Object {
public:
    QLX_HttpPage();
    ~QLX_HttpPage() override;
    QLX_HttpPage(const QLX_HttpPage &) = delete;
    QLX_HttpPage &operator=(const QLX_HttpPage &) = delete;

    // The page's base title (the dispatcher sets "product @ HOST"); at most
    // 255 bytes kept.
    int SetTitle(const char *title);
    const char *GetTitle() const { return m_Title.c_str(); }
    int SetCssFile(const char *path);
    const char *GetCssFile() const { return m_CssFile.c_str(); }
    // Raw attributes of the body tag, written as given: program text only,
    // never data.
    int SetBodyTags(const char *tags);
    const char *GetBodyTags() const { return m_BodyTags.c_str(); }
    // Scripts loaded by the head, in order: field name = path, value = type.
    int AddScript(const char *path, const char *type);
    QLX_ConfigObj *GetScripts() { return &m_Scripts; }
    QLX_ConfigObj *GetPageConfig() { return &m_Config; }

    // Writes the document head with caption as the window title ("caption -
    // base title"). 0 when already open or out of memory.
    int OpenPage(const char *caption);
    int IsOpen() const { return m_DataLength != 0; }
    // Appends one formatted line (printf rules: program formats only; data
    // goes in through "%s" with an escaped value). 0 when the page is not
    // open or memory ran out.
    int AddString(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Appends text as it stands (already escaped or program text).
    int AddText(const char *text);

    // Makes the reply a 303 redirect to url (relative, program text and
    // escaped values only).
    int RedirectTo(const char *url);
    const char *GetRedirect() const { return m_Redirect.c_str(); }
    int IsRedirect() const { return !m_Redirect.empty(); }

    QLX_StringList *GetStringList() { return &m_Lines; }
    std::uint32_t GetDataLength() const { return m_DataLength; }
    // The whole document, closed ("</body></html>").
    std::string GetDocument() const;

private:
    std::string m_Title;
    std::string m_CssFile;
    std::string m_BodyTags;
    std::string m_Redirect;
    QLX_ConfigObj m_Config{"Page"};
    QLX_ConfigObj m_Scripts{"Scripts"};
    QLX_StringList m_Lines;
    std::uint32_t m_DataLength = 0;
};

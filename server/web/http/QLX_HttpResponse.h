#pragma once
#include <cstdint>
#include <string>

#include "server/web/http/QLX_HttpData.h"
#include "server/web/http/QLX_HttpPage.h"

// Reply kinds.
enum : std::uint32_t { QLX_HTTP_REPLY_PAGE = 0, QLX_HTTP_REPLY_DATA = 1, QLX_HTTP_REPLY_FILE = 2 };

// What the request handler answers: the page (kind 0), the raw data (kind 1)
// or a file (kind 2: the plain file name inside a directory, opened safely by
// the core when it sends it; a missing file is answered with 404).
class QLX_HttpResponse {
public:
    QLX_HttpResponse() = default;
    QLX_HttpResponse(const QLX_HttpResponse &) = delete;
    QLX_HttpResponse &operator=(const QLX_HttpResponse &) = delete;

    std::uint32_t GetReplyKind() const { return m_Kind; }
    void SetReplyKind(std::uint32_t kind) { m_Kind = kind; }
    QLX_HttpPage *GetPage() { return &m_Page; }
    QLX_HttpData *GetData() { return &m_Data; }
    // Kind 2: the file name inside dir; the download name of the
    // attachment when disposition is not empty.
    void SetFile(const char *dir, const char *name)
    {
        m_FileDir = dir ? dir : "";
        m_FileName = name ? name : "";
        m_Kind = QLX_HTTP_REPLY_FILE;
    }
    const char *GetFileDir() const { return m_FileDir.c_str(); }
    const char *GetFileName() const { return m_FileName.c_str(); }
    // 1: the reply carries Content-Security-Policy: sandbox, so a stored
    // file shown inline (an HTML report) runs no script and reaches nothing.
    std::uint32_t GetSandbox() const { return m_Sandbox; }
    void SetSandbox(std::uint32_t v) { m_Sandbox = v; }
    // Set to 1 by the XML feeds.
    std::uint32_t GetXmlFlag() const { return m_Xml; }
    void SetXmlFlag(std::uint32_t v) { m_Xml = v; }

private:
    std::uint32_t m_Kind = QLX_HTTP_REPLY_PAGE;
    QLX_HttpPage m_Page;
    QLX_HttpData m_Data;
    std::string m_FileDir;
    std::string m_FileName;
    std::uint32_t m_Xml = 0;
    std::uint32_t m_Sandbox = 0;
};

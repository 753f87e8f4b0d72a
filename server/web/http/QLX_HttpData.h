#pragma once
#include <cstdint>
#include <string>

#include "common/base/QLX_Object.h"

class QLX_StringList;

// The raw body of a reply (reply kind 1): bytes, content type and content
// disposition. One request's; not thread-safe.
class QLX_HttpData : public QLX_Object {
public:
    QLX_HttpData() { SetValid(1); }
    ~QLX_HttpData() override = default;
    QLX_HttpData(const QLX_HttpData &) = delete;
    QLX_HttpData &operator=(const QLX_HttpData &) = delete;

    // Loads the plain file name of directory dir (no link, regular files
    // only, at most 64 MiB) and sets the content type from the extension
    // (css, js, png, gif, ico, jpg, svg, html, xml, txt, pdf, csv; others
    // application/octet-stream). 0 with *err on failure.
    int LoadFile(const char *dir, const char *name, int *err = nullptr);
    // Joins the lines, each ended by "\n", into the body. 0 when out of memory.
    int SetData(const QLX_StringList *lines);
    int SetData(const void *data, std::uint32_t length);

    const char *GetData() const { return m_Data.data(); }
    std::uint32_t GetDataLength() const { return static_cast<std::uint32_t>(m_Data.size()); }
    const std::string &GetBytes() const { return m_Data; }
    const char *GetContentType() const { return m_ContentType.c_str(); }
    void SetContentType(const char *v) { m_ContentType = v ? v : ""; }
    const char *GetContentDisposition() const { return m_Disposition.c_str(); }
    void SetContentDisposition(const char *v) { m_Disposition = v ? v : ""; }

private:
    std::string m_Data;
    std::string m_ContentType;
    std::string m_Disposition;
};

// Content type of a file name by its extension (as LoadFile sets it).
const char *QLX_HttpContentType(const char *name);

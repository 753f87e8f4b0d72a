/*
 * Fills the body of a raw reply from a file, a list of lines or a block of bytes. A loader
 * replaces the stored body only once the new content is complete, so a failed call leaves the
 * earlier one in place. Only the file loader sets a content type; SetData leaves the type as it
 * was.
 */
#include "server/web/http/QLX_HttpData.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/base/QLX_StringList.h"
#include "platform/PlatHttp.h"

const char *QLX_HttpContentType(const char *name)
{
    static const struct {
        const char *Ext;
        const char *Type;
    } kTypes[] = {
        {"css", "text/css"},        {"js", "text/javascript"}, {"png", "image/png"},
        {"gif", "image/gif"},       {"ico", "image/x-icon"},   {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},     {"svg", "image/svg+xml"},  {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"}, {"xml", "text/xml"}, {"txt", "text/plain; charset=utf-8"},
        {"pdf", "application/pdf"}, {"csv", "text/csv"},
    };
    const char *dot = name ? std::strrchr(name, '.') : nullptr;
    if (!dot)
        return "application/octet-stream";
    // Holds 15 characters and a zero; a longer extension is cut and matches no entry. "Photo.JPG"
    // gives "jpg"; "a.tar.gz" gives "gz" and falls through to the default.
    char ext[16] = {0};
    std::size_t n = 0;
    for (const char *p = dot + 1; *p && n + 1 < sizeof(ext); ++p)
        ext[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    for (const auto &t : kTypes)
        if (std::strcmp(ext, t.Ext) == 0)
            return t.Type;
    return "application/octet-stream";
}

int QLX_HttpData::LoadFile(const char *dir, const char *name, int *err)
{
    std::string data;
    if (!PlatHttpReadFile(dir, name, &data, 64u << 20, err))
        return 0;
    m_Data.swap(data);
    m_ContentType = QLX_HttpContentType(name);
    return 1;
}

int QLX_HttpData::SetData(const QLX_StringList *lines)
{
    if (!lines)
        return 0;
    try {
        std::string out;
        // One extra byte per item for its newline.
        out.reserve(lines->GetDataLength() + lines->Count());
        for (auto *item = lines->GetHead(); item; item = item->GetNext()) {
            // An item without text still becomes an empty line.
            if (item->GetItem())
                out += item->GetItem();
            out += '\n';
        }
        m_Data.swap(out);
    } catch (...) {
        return 0;
    }
    return 1;
}

int QLX_HttpData::SetData(const void *data, std::uint32_t length)
{
    try {
        m_Data.assign(static_cast<const char *>(data), length);
    } catch (...) {
        return 0;
    }
    return 1;
}

/*
 * Builds escaped copies of text, one byte at a time, for HTML, URL components and XML. The
 * functions share no state and each returns a new string. Bytes from 0x80 up pass through the HTML
 * and XML forms unchanged, so UTF-8 text survives, while the URL form encodes each such byte
 * separately.
 */
#include "server/web/http/QLX_WebEscape.h"

#include <cstdio>

std::string QLX_EscHtml(const char *text)
{
    std::string out;
    if (!text)
        return out;
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p; break;
        }
    }
    return out;
}

std::string QLX_EscUrl(const char *text)
{
    std::string out;
    if (!text)
        return out;
    // Read as unsigned so that byte 0xE9 prints as %E9; a negative char would widen to int and
    // print as FFFFFFE9.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        unsigned char ch = *p;
        bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '.' || ch == '_' || ch == '~';
        if (keep) {
            out += static_cast<char>(ch);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", ch);
            out += hex;
        }
    }
    return out;
}

std::string QLX_EscXml(const char *text)
{
    std::string out;
    if (!text)
        return out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        unsigned char ch = *p;
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Tab, line feed and carriage return stay; 0x01, for one, is replaced.
            if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r')
                out += '?';
            else
                out += static_cast<char>(ch);
            break;
        }
    }
    return out;
}

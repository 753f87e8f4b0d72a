/*
 * Bounded copying, tokenizing, ASCII case changes, shortening and name checks on UTF-8 byte
 * strings. The functions share no changing state: the tokenizer keeps its place in the caller's
 * position variable, and output goes to caller buffers whose size includes the terminator.
 * QLX_StrCopy does the bounded copying for the upper-casing and shortening functions.
 */
#include "common/base/QLX_String.h"

#include <cstring>

const char *const QLX_TOKEN_SEPARATORS = " \t,;\r\n";

int QLX_StrCopy(char *dst, const char *src, std::size_t size)
{
    if (!dst || size == 0)
        return 0;
    if (!src)
        src = "";
    std::size_t n = std::strlen(src);
    // The terminator needs a byte of its own, so equality does not fit: with size 4, "abc" is
    // copied whole, while "abcd" becomes "abc" and returns 0.
    int fits = n < size ? 1 : 0;
    if (!fits)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return fits;
}

// Start with *position 0 and pass the same variable again for each further token. With separator
// ',' the text "a,,b" gives "a" and position 2, then "b" and position 4, then 0.
int QLX_GetToken(const char *text, std::uint32_t *position, char *token, const char *separators, std::size_t size)
{
    if (token && size)
        token[0] = '\0';
    if (!text || !position || !token || size == 0)
        return 0;
    if (!separators)
        separators = QLX_TOKEN_SEPARATORS;
    std::size_t len = std::strlen(text);
    std::size_t p = *position;
    // A position beyond the text is pulled back to its end, so the scan cannot start outside the
    // string.
    if (p > len)
        p = len;
    while (p < len && std::strchr(separators, text[p]))
        ++p;
    if (p >= len) {
        *position = static_cast<std::uint32_t>(len);
        return 0;
    }
    std::size_t start = p;
    while (p < len && !std::strchr(separators, text[p]))
        ++p;
    std::size_t n = p - start;
    if (p < len)
        ++p;  // past the separator
    *position = static_cast<std::uint32_t>(p);
    if (n >= size)
        return 0;
    std::memcpy(token, text + start, n);
    token[n] = '\0';
    return 1;
}

int QLX_GetToken(const char *text, std::uint32_t *position, char *token, char separator, std::size_t size)
{
    char seps[2] = {separator, '\0'};
    return QLX_GetToken(text, position, token, seps, size);
}

char *QLX_StrToLower(char *text)
{
    if (text)
        for (char *p = text; *p; ++p)
            if (*p >= 'A' && *p <= 'Z')
                *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

char *QLX_StrToUpper(char *text)
{
    if (text)
        for (char *p = text; *p; ++p)
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}

char *QLX_StrCopyToUpper(char *dst, const char *src, std::size_t size)
{
    // A cut copy returns 0 but still leaves terminated text in dst, so the second condition has
    // that upper-cased too.
    if (QLX_StrCopy(dst, src, size) || (dst && size))
        QLX_StrToUpper(dst);
    return dst;
}

char *QLX_BuildShortName(const char *text, std::uint32_t maxChars, char *out, std::size_t size)
{
    if (!out || size == 0)
        return out;
    if (!text)
        text = "";
    // Count characters (UTF-8 lead bytes).
    std::size_t chars = 0;
    for (const char *p = text; *p; ++p)
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80)
            ++chars;
    if (chars <= maxChars) {
        QLX_StrCopy(out, text, size);
        return out;
    }
    // Three characters are set aside for the dots: with maxChars 10, a text of 14 characters keeps
    // its first 7.
    std::size_t keep = maxChars > 3 ? maxChars - 3 : 0;
    std::size_t bytes = 0, seen = 0;
    while (text[bytes]) {
        // Only bytes that begin a character are counted, so the loop stops at the start of the
        // first character to drop, after all bytes of the last one kept.
        if ((static_cast<unsigned char>(text[bytes]) & 0xC0) != 0x80) {
            if (seen == keep)
                break;
            ++seen;
        }
        ++bytes;
    }
    if (bytes + 4 > size)
        bytes = size >= 4 ? size - 4 : 0;
    // The limit set by the buffer size may fall inside a multi-byte character; stepping back to
    // its lead byte drops that character whole.
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    std::memcpy(out, text, bytes);
    QLX_StrCopy(out + bytes, "...", size - bytes);
    return out;
}

int QLX_ValidateFileName(const char *name)
{
    if (!name || !*name)
        return 0;
    for (const char *p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Bytes from 0x80 up pass, so names with non-ASCII UTF-8 characters are accepted.
        if (c < 0x20 || c == 0x7F || std::strchr("\\/.:*?<>\"", c))
            return 0;
    }
    return 1;
}

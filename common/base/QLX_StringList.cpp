/*
 * Keeps heap-allocated text lines in the inherited linked list and can write them to a file. Both
 * add methods hand a finished heap copy to AddOwned, which appends it and updates the byte total.
 * The inherited list does not free text, so Clear and the destructor release the lines first.
 */
#include "common/base/QLX_StringList.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/PlatFile.h"

QLX_StringList::QLX_StringList()
{
    m_Valid = 1;
}

QLX_StringList::~QLX_StringList()
{
    FreeLines();
}

// Releases the texts but leaves the items linked; each pointer is nulled so that a second pass
// finds nothing left to free.
void QLX_StringList::FreeLines()
{
    for (Item *p = m_pHead; p; p = p->m_pNext) {
        QLX_HeapFree(p->m_Item);
        p->m_Item = nullptr;
    }
}

int QLX_StringList::Clear()
{
    FreeLines();
    m_DataLength = 0;
    return QLX_List<char *>::Clear();
}

// Takes ownership of line in every case: if it cannot be appended it is freed here, so callers
// need no clean-up. Null means their allocation or formatting failed.
int QLX_StringList::AddOwned(char *line)
{
    if (!line)
        return 0;
    if (!AddItemToTail(line)) {
        QLX_HeapFree(line);
        return 0;
    }
    m_DataLength += static_cast<std::uint32_t>(std::strlen(line));
    return 1;
}

int QLX_StringList::AddString(const char *text)
{
    return AddOwned(QLX_HeapStrDup(text));
}

int QLX_StringList::AddStringEx(const char *format, ...)
{
    if (!format)
        return 0;
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    int len = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    char *line = nullptr;
    if (len >= 0) {
        line = static_cast<char *>(QLX_HeapAlloc(static_cast<std::size_t>(len) + 1));
        if (line)
            std::vsnprintf(line, static_cast<std::size_t>(len) + 1, format, again);
    }
    va_end(again);
    return AddOwned(line);
}

int QLX_StringList::SaveToFile(const char *path, std::uint32_t *err) const
{
    if (!path) {
        if (err)
            *err = EINVAL;
        return 0;
    }
    try {
        std::string text;
        // One extra byte per item covers its newline: "ab" and "cde" need 5 + 2 = 7 bytes.
        text.reserve(std::size_t(m_DataLength) + m_Count);
        for (const Item *p = m_pHead; p; p = p->m_pNext) {
            if (p->m_Item)
                text += p->m_Item;
            text += '\n';
        }
        return PlatWriteFileAtomic(path, text.data(), text.size(), 0600, err) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        if (err)
            *err = ENOMEM;
        return 0;
    }
}

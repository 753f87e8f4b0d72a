#pragma once
#include <cstdint>

#include "common/base/QLX_List.h"

// A list of text lines (heap copies owned by the list) with the running
// length of the text held. Lines come out in the order they were added.
// Destroying the list frees its lines; a caller never frees a line.
//
// Only AddString and AddStringEx keep the data length; the other list
// operations (inherited) neither update the length nor free the text of an
// item they delete. Every line still held when the list is cleared or
// destroyed is freed with QLX_HeapFree, so an item added through an inherited
// add must hold a QLX_HeapAlloc'd text. Not copied; no locking of its own.
class QLX_StringList : public QLX_List<char *> {
public:
    QLX_StringList();
    ~QLX_StringList() override;

    // Frees every line and item; data length 0. Always 1.
    int Clear();

    // Appends a copy of text as the new last line. 0 when text is null or the
    // copy cannot be allocated (nothing added).
    int AddString(const char *text);
    // Formats printf-style into a line of its own and appends it; 0 when
    // formatting or allocation fails (nothing added).
    int AddStringEx(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // Sum of the byte lengths of the lines added by AddString/AddStringEx
    // (terminators and line ends are not counted).
    std::uint32_t GetDataLength() const { return m_DataLength; }

    // Writes every line, each ended by "\n", to path: a temporary file
    // beside it, synced and renamed over it, mode 0600. 1 for success; else
    // 0 with the error code in *err (when not null) and path unchanged.
    int SaveToFile(const char *path, std::uint32_t *err) const;

private:
    int AddOwned(char *line);
    void FreeLines();

    std::uint32_t m_DataLength = 0;
};

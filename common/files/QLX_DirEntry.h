/*
 * Holds one directory entry's path, kind, size and modification time, set at construction and only
 * read afterwards. The path is stored once and the name is a position inside it, so the pointers
 * from GetFullPath and GetName must not outlive the entry.
 */
#pragma once
#include <cstdint>
#include <string>

#include "common/base/QLX_Object.h"
#include "common/base/QLX_Time.h"

// One entry of a QLX_Dir walk. Kind: 0 file, 1 directory, 2 link (a link
// is never followed).
class QLX_DirEntry : public QLX_Object {
public:
    QLX_DirEntry(const std::string &fullPath, std::uint32_t kind, std::uint64_t size,
                 const tagQLX_DATE_TIME &modified);

    const char *GetFullPath() const { return m_FullPath.c_str(); }
    // The name part of the full path.
    const char *GetName() const { return m_FullPath.c_str() + m_NamePos; }
    std::uint32_t GetKind() const { return m_Kind; }
    std::uint64_t GetSize() const { return m_Size; }
    // Modification date and time (UTC).
    const tagQLX_DATE_TIME &GetDateTime() const { return m_Modified; }
    std::int16_t GetYear() const { return static_cast<std::int16_t>(m_Modified.Date.Year); }
    std::int16_t GetMonth() const { return static_cast<std::int16_t>(m_Modified.Date.Month); }
    std::int16_t GetDay() const { return static_cast<std::int16_t>(m_Modified.Date.Day); }
    std::int16_t GetHour() const { return static_cast<std::int16_t>(m_Modified.Time.Hour); }
    std::int16_t GetMinute() const { return static_cast<std::int16_t>(m_Modified.Time.Minute); }
    std::int16_t GetSecond() const { return static_cast<std::int16_t>(m_Modified.Time.Second); }

private:
    std::string m_FullPath;
    // Index of the first character after the last slash; for a path ending in a slash it equals
    // the length, and the name is empty.
    std::size_t m_NamePos = 0;
    std::uint32_t m_Kind = 0;
    // QLX_Dir passes 0 for a directory.
    std::uint64_t m_Size = 0;
    tagQLX_DATE_TIME m_Modified{};
};

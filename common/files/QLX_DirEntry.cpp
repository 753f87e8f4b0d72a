/*
 * Stores where the name starts in the path: "/a/b.txt" gives 3, a path without a slash 0.
 */
#include "common/files/QLX_DirEntry.h"

QLX_DirEntry::QLX_DirEntry(const std::string &fullPath, std::uint32_t kind, std::uint64_t size,
                           const tagQLX_DATE_TIME &modified)
    : m_FullPath(fullPath), m_Kind(kind), m_Size(size), m_Modified(modified)
{
    std::size_t slash = m_FullPath.rfind('/');
    m_NamePos = slash == std::string::npos ? 0 : slash + 1;
    m_Valid = 1;
}

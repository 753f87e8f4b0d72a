/*
 * Reads one directory in the constructor and keeps a heap-allocated QLX_DirEntry for each entry
 * that passes the filter. The list holds plain pointers, so the destructor must free the entries
 * itself.
 */
#include "common/files/QLX_Dir.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_String.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"

QLX_Dir::QLX_Dir(const char *path, const char *filter, int option, std::uint32_t word1, std::uint32_t word2)
    : m_Mode(static_cast<std::uint32_t>(option)), m_Word1(word1), m_Word2(word2)
{
    // Stays 0 until the last line, so each early return leaves the walk invalid.
    m_Valid = 0;
    if (!path || !QLX_StrCopy(m_Path, path, sizeof m_Path)) {
        m_Error = CBL_ERR_DIR_PATH_TOO_LONG;
        return;
    }
    QLX_StrCopy(m_Filter, filter ? filter : "*", sizeof m_Filter);
    // A null filter counts as matching all, which also keeps it from reaching PlatMatchName.
    bool matchAll = !filter || !*filter || std::strcmp(filter, "*") == 0;
    std::vector<PlatDirEntry> entries;
    if (!PlatListDir(path, entries, &m_Error))
        return;
    for (const auto &e : entries) {
        std::uint32_t kind = e.Stat.Kind == PLAT_KIND_DIR ? QLX_KIND_DIR
                             : e.Stat.Kind == PLAT_KIND_LINK ? QLX_KIND_LINK
                                                             : QLX_KIND_FILE;
        if (kind != QLX_KIND_DIR && !matchAll && !PlatMatchName(filter, e.Name.c_str()))
            continue;
        tagQLX_DATE_TIME modified;
        QLX_UnixNsToDateTime(e.Stat.MtimeNs, &modified);
        std::uint64_t size = kind == QLX_KIND_DIR ? 0 : e.Stat.Size;
        auto *entry = new (std::nothrow) QLX_DirEntry(PlatPathJoin(path, e.Name), kind, size, modified);
        if (!entry || !AddItemToTail(entry, e.Name.c_str())) {
            // This entry is not in the list yet, so the destructor would miss it; those added
            // earlier are left to the destructor.
            delete entry;
            m_Error = CBL_ERR_NO_MEMORY;
            return;
        }
        if (kind == QLX_KIND_FILE)
            m_Size += static_cast<std::int64_t>(size);
    }
    m_Valid = 1;
}

QLX_Dir::~QLX_Dir()
{
    // Entries are deleted before Clear, because the walk needs the list's items to find them.
    for (auto *item = GetHead(); item; item = item->GetNext())
        delete item->GetItem();
    Clear();
}

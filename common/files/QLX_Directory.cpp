/*
 * Builds a listing of one directory as two linked chains, subdirectories and everything else,
 * whose items and names live in one memory pool. Parse fills the chains from the file system, and
 * AddEntry appends entries obtained elsewhere. Lookups scan the chains and hand out pointers into
 * the pool, so Clear, which Parse also calls first, ends the life of every item handed out.
 */
#include "common/files/QLX_Directory.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"

QLX_Directory::QLX_Directory(QLX_Directory *parent)
{
    m_Valid = 1;
}

QLX_Directory::~QLX_Directory()
{
    Clear();
}

// The chains are reset along with the pool because their heads point into it. Path, filter, flags
// and match callback are kept.
void QLX_Directory::Clear()
{
    m_DirList = tagQLX_DIR_LIST{};
    m_FileList = tagQLX_DIR_LIST{};
    m_Pool.ClearAll();
}

void QLX_Directory::SetUserName(const char *name)
{
    QLX_StrCopy(m_UserName, name, sizeof m_UserName);
}

void QLX_Directory::SetFullPath(const char *path)
{
    QLX_StrCopy(m_FullPath, path, sizeof m_FullPath);
}

void QLX_Directory::SetFileFilter(const char *filter)
{
    QLX_StrCopy(m_FileFilter, filter, sizeof m_FileFilter);
}

int QLX_Directory::Parse(const char *path, const char *filter, std::uint32_t flags, std::uint32_t levels,
                         std::uint32_t *err, int rootFd, const char *rel)
{
    // Comes before the argument checks, so that even a refused call leaves empty lists and not the
    // previous directory's.
    Clear();
    if (!path || !*path) {
        if (err)
            *err = CBL_ERR_BAD_ARGUMENT;
        return 0;
    }
    if (!QLX_StrCopy(m_FullPath, path, sizeof m_FullPath)) {
        // Emptied so that GetFullPath does not return a cut path, which could name another
        // directory.
        m_FullPath[0] = '\0';
        if (err)
            *err = CBL_ERR_DIR_PATH_TOO_LONG;
        return 0;
    }
    SetFileFilter(filter ? filter : "*");
    m_ParseFlags = flags;

    tagQLX_FILE_INFO self;
    // A failure here does not end Parse; the listing calls below decide the result.
    if (QLX_GetFileInfo(path, 0, &self, nullptr)) {
        m_Date = self.FileDate;
        m_Attributes = self.Attributes;
    }
    std::vector<PlatDirEntry> entries;
    std::vector<std::string> removed;
    // The directory named is all this listing knows of its tree.
    const bool sweep = flags & QLX_PARSE_REMOVE_LEFTOVERS;
    // An open root takes precedence over the flag: that branch sweeps only when given the removed
    // list. Without a root, the flag chooses between the sweeping and the plain listing.
    if (!(rootFd >= 0 ? PlatListDirBeneath(rootFd, rel ? rel : "", path, entries, sweep ? &removed : nullptr, err)
          : sweep     ? PlatListDirSweep(path, "", entries, removed, err)
                      : PlatListDir(path, entries, err)))
        return 0;
    for (const std::string &r : removed)
        QLX_GetReportFunction("QLX_Directory", __LINE__)(
            QLX_LEVEL_INFO, "QLX_Directory::Parse: removed an interrupted copy's temporary file - %s", r.c_str());
    if (!m_Pool.Init()) {
        if (err)
            *err = CBL_ERR_NO_MEMORY;
        return 0;
    }
    bool matchAll = !filter || !*filter || std::strcmp(filter, "*") == 0;
    // Each tail points at the link to fill next: first Head, then the Next of the last item.
    // Appending needs no walk and keeps the order of the entries.
    tagQLX_DIR_ITEM **dirTail = &m_DirList.Head;
    tagQLX_DIR_ITEM **fileTail = &m_FileList.Head;
    for (const auto &e : entries) {
        std::uint32_t kind = e.Stat.Kind == PLAT_KIND_DIR ? QLX_KIND_DIR
                             : e.Stat.Kind == PLAT_KIND_LINK ? QLX_KIND_LINK
                                                             : QLX_KIND_FILE;
        std::uint32_t attrs = QLX_MakeAttributes(e.Name.c_str(), kind, e.Stat.Mode);
        // Subdirectories skip both tests. For the rest the pattern comes first, so the callback is
        // not asked about names it rejects.
        if (kind != QLX_KIND_DIR) {
            if (!matchAll && !PlatMatchName(filter, e.Name.c_str()))
                continue;
            if (m_MatchCallback && !m_MatchCallback(m_FullPath, e.Name.c_str(), attrs, m_MatchUserData))
                continue;
        }
        auto *item = static_cast<tagQLX_DIR_ITEM *>(m_Pool.AllocBuffer(sizeof(tagQLX_DIR_ITEM)));
        auto *name = static_cast<char *>(m_Pool.AllocBuffer(static_cast<std::uint32_t>(e.Name.size() + 1)));
        if (!item || !name) {
            // Drops the entries linked so far, so a failed Parse does not leave a partial listing.
            Clear();
            if (err)
                *err = CBL_ERR_NO_MEMORY;
            return 0;
        }
        std::memcpy(name, e.Name.c_str(), e.Name.size() + 1);
        // Also sets Next to null, which ends the chain at this item until another is linked.
        std::memset(item, 0, sizeof *item);
        item->Name = name;
        item->Attributes = attrs;
        item->Size = kind == QLX_KIND_DIR ? 0 : e.Stat.Size;
        QLX_UnixNsToDateTime(e.Stat.CtimeNs, &item->FileDate.Creation);
        QLX_UnixNsToDateTime(e.Stat.MtimeNs, &item->FileDate.Modification);
        QLX_UnixNsToDateTime(e.Stat.AtimeNs, &item->FileDate.Access);
        item->Kind = kind;
        item->Mode = e.Stat.Mode;
        item->MtimeNs = e.Stat.MtimeNs;
        item->Uid = e.Stat.Uid;
        item->Gid = e.Stat.Gid;
        item->CtimeNs = e.Stat.CtimeNs;
        if (kind == QLX_KIND_DIR) {
            *dirTail = item;
            dirTail = &item->Next;
            ++m_DirList.Count;
        } else {
            *fileTail = item;
            fileTail = &item->Next;
            ++m_FileList.Count;
        }
    }
    return 1;
}

// Links are printed and counted among the files.
void QLX_Directory::Show() const
{
    std::printf("Directory: %s\n", m_FullPath);
    for (const tagQLX_DIR_ITEM *d = m_DirList.Head; d; d = d->Next)
        std::printf("  <DIR>  %s\n", d->Name);
    for (const tagQLX_DIR_ITEM *f = m_FileList.Head; f; f = f->Next) {
        const tagQLX_DATE_TIME &m = f->FileDate.Modification;
        std::printf("  %12" PRIu64 "  %04u-%02u-%02u %02u:%02u:%02u  %s\n", f->Size, unsigned(m.Date.Year),
                    unsigned(m.Date.Month), unsigned(m.Date.Day), unsigned(m.Time.Hour), unsigned(m.Time.Minute),
                    unsigned(m.Time.Second), f->Name);
    }
    std::printf("%u directories, %u files\n", m_DirList.Count, m_FileList.Count);
}

// Linear search for an exact, case-sensitive match; a null name finds nothing.
const tagQLX_DIR_ITEM *QLX_Directory::Find(const tagQLX_DIR_LIST &list, const char *name)
{
    if (!name)
        return nullptr;
    for (const tagQLX_DIR_ITEM *p = list.Head; p; p = p->Next)
        if (std::strcmp(p->Name, name) == 0)
            return p;
    return nullptr;
}

int QLX_Directory::IsDirExists(const char *name) const
{
    return Find(m_DirList, name) ? 1 : 0;
}

int QLX_Directory::IsFileExists(const char *name) const
{
    return Find(m_FileList, name) ? 1 : 0;
}

// The item is the listing's own, not a copy, so changes made through entry show up in the listing.
int QLX_Directory::GetDir(const char *name, tagQLX_DIR_ITEM **entry) const
{
    const tagQLX_DIR_ITEM *p = Find(m_DirList, name);
    if (entry)
        *entry = const_cast<tagQLX_DIR_ITEM *>(p);
    return p ? 1 : 0;
}

int QLX_Directory::GetFile(const char *name, tagQLX_DIR_ITEM **entry) const
{
    const tagQLX_DIR_ITEM *p = Find(m_FileList, name);
    if (entry)
        *entry = const_cast<tagQLX_DIR_ITEM *>(p);
    return p ? 1 : 0;
}

// The cut at position means fields must be read from last to first. With "2024-05-17", position 8
// gives 17, then 5 gives 5, then 0 gives 2024. Starting at 0 would empty the text, and position 5
// would then lie past its end and give 0. Values above 65535 wrap: 70000 becomes 4464.
std::uint16_t QLX_Directory::GetDateTimeValue(char *text, std::uint32_t position)
{
    if (!text)
        return 0;
    std::size_t len = std::strlen(text);
    if (position > len)
        return 0;
    long v = std::atol(text + position);
    text[position] = '\0';
    return static_cast<std::uint16_t>(v);
}

// Neither the filter nor the match callback is applied here, and the order of names is not
// checked.
int QLX_Directory::AddEntry(const char *name, std::uint32_t kind, std::uint32_t attributes, std::uint64_t size,
                            std::int64_t ctimeNs, std::int64_t mtimeNs, std::int64_t atimeNs, std::uint32_t mode)
{
    if (!name)
        return 0;
    // The first entry after a Clear may find the pool not ready; later ones share it.
    if (!m_Pool.IsReady() && !m_Pool.Init())
        return 0;
    std::size_t len = std::strlen(name);
    auto *item = static_cast<tagQLX_DIR_ITEM *>(m_Pool.AllocBuffer(sizeof(tagQLX_DIR_ITEM)));
    auto *copy = static_cast<char *>(m_Pool.AllocBuffer(static_cast<std::uint32_t>(len + 1)));
    // Nothing is linked yet, so the lists stay as they were.
    if (!item || !copy)
        return 0;
    std::memcpy(copy, name, len + 1);
    // Leaves Uid and Gid at 0, as no owner is passed in, and Next null.
    std::memset(item, 0, sizeof *item);
    item->Name = copy;
    item->Attributes = attributes;
    item->Size = kind == QLX_KIND_DIR ? 0 : size;
    QLX_UnixNsToDateTime(ctimeNs, &item->FileDate.Creation);
    QLX_UnixNsToDateTime(mtimeNs, &item->FileDate.Modification);
    QLX_UnixNsToDateTime(atimeNs, &item->FileDate.Access);
    item->Kind = kind;
    item->Mode = mode;
    item->MtimeNs = mtimeNs;
    item->CtimeNs = ctimeNs;
    tagQLX_DIR_LIST &list = kind == QLX_KIND_DIR ? m_DirList : m_FileList;
    // Walks to the end on each call, so the cost of an append grows with the length of the list.
    tagQLX_DIR_ITEM **tail = &list.Head;
    while (*tail)
        tail = &(*tail)->Next;
    *tail = item;
    ++list.Count;
    return 1;
}

/*
 * Collects the matching regular files of one directory as heap records, then orders, trims or
 * deletes them. Update fills the list and the other operations work on what it left, so a cleanup
 * sorts newest first, takes the files to keep off the head and lets DeleteFiles remove the rest
 * from disk. The nodes hold plain pointers, so whatever drops a node must also delete its record.
 */
#include "server/QLX_FileList.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/PlatDir.h"

QLX_FileList::~QLX_FileList() { DeleteAll(); }

void QLX_FileList::DeleteAll()
{
    // The records are freed while the nodes still lead to them; until Clear has run, the nodes
    // hold dangling pointers.
    for (Item *p = GetHead(); p; p = p->GetNext())
        delete p->GetItem();
    Clear();
}

int QLX_FileList::MatchPattern(const char *pattern, const char *name)
{
    // Iterative glob with backtracking to the last '*'.
    const char *star = nullptr, *resume = nullptr;
    while (*name) {
        // Tested before the literal comparison, so a '*' in the pattern stays a wildcard even when
        // the name has a '*' at that place.
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star) {
            // On a mismatch the last star takes one more byte and the rest of the pattern is tried
            // again. With "*.log" and "a.b.log" the first '.' matches, 'l' fails on 'b', and the
            // retries reach the second '.'.
            pattern = star + 1;
            name = ++resume;
        } else {
            return 0;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0 ? 1 : 0;
}

int QLX_FileList::Update(const char *directory, const char *pattern,
                         const std::function<bool(const char *name)> &accept)
{
    // Emptied before the arguments are checked, so a failed call leaves no entries from an earlier
    // directory.
    DeleteAll();
    std::vector<PlatDirEntry> entries;
    if (!directory || !pattern || !PlatListDir(directory, entries, nullptr))
        return 0;
    for (const PlatDirEntry &e : entries) {
        if (e.Stat.Kind != PLAT_KIND_FILE || !MatchPattern(pattern, e.Name.c_str()))
            continue;
        if (accept && !accept(e.Name.c_str()))
            continue;
        QLX_FileInfo *info = new (std::nothrow) QLX_FileInfo;
        if (!info) {
            DeleteAll();
            return 0;
        }
        try {
            info->Name = e.Name;
            info->Path = PlatPathJoin(directory, e.Name);
        } catch (const std::bad_alloc &) {
            delete info;
            DeleteAll();
            return 0;
        }
        info->Size = e.Stat.Size;
        info->MtimeNs = e.Stat.MtimeNs;
        // Until this succeeds the list does not know the record, so the failure paths delete it
        // separately from DeleteAll.
        if (!AddItemToTail(info)) {
            delete info;
            DeleteAll();
            return 0;
        }
    }
    return 1;
}

int QLX_FileList::Sort(std::uint32_t key, int descending)
{
    if (key != QLX_FILE_SORT_NAME && key != QLX_FILE_SORT_SIZE && key != QLX_FILE_SORT_MTIME)
        return 0;
    std::vector<QLX_FileInfo *> items;
    try {
        for (Item *p = GetHead(); p; p = p->GetNext())
            items.push_back(p->GetItem());
    } catch (const std::bad_alloc &) {
        return 0;
    }
    // Descending order swaps the arguments instead of negating the result: a negated comparison
    // would call equal items less than each other, which std::sort does not allow.
    auto less = [key](const QLX_FileInfo *a, const QLX_FileInfo *b) {
        if (key == QLX_FILE_SORT_SIZE && a->Size != b->Size)
            return a->Size < b->Size;
        if (key == QLX_FILE_SORT_MTIME && a->MtimeNs != b->MtimeNs)
            return a->MtimeNs < b->MtimeNs;
        return a->Name < b->Name;
    };
    if (descending)
        std::sort(items.begin(), items.end(), [&](auto *a, auto *b) { return less(b, a); });
    else
        std::sort(items.begin(), items.end(), less);
    // Same number of items: refill the existing items in the new order.
    std::size_t i = 0;
    for (Item *p = GetHead(); p; p = p->GetNext())
        p->SetItem(items[i++]);
    return 1;
}

int QLX_FileList::RemoveFilesFromHead(std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count && GetHead(); ++i) {
        delete GetHead()->GetItem();
        DeleteHeadItem();
    }
    return 1;
}

int QLX_FileList::DeleteFiles()
{
    int all = 1;
    for (Item *p = GetHead(); p; p = p->GetNext()) {
        std::uint32_t err = 0;
        // A failed delete does not end the loop; the remaining files are still tried.
        if (!PlatDeleteFile(p->GetItem()->Path.c_str(), &err) && PlatExists(p->GetItem()->Path.c_str()))
            all = 0;
    }
    DeleteAll();
    return all;
}

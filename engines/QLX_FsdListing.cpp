/*
 * Reads one directory level into two name-sorted lists, directories apart from everything else.
 * Parse and ParseSource differ only in where the raw entries come from: each hands ParseBy a
 * callback, and ParseBy clears, fetches, converts through Fill and sorts. Assign takes ready-made
 * entries and ends in the same sorted state, which Find needs for its binary search. Removal of
 * leftover temporary files first goes through BelowRoot or the source tree, so that it is tied to
 * a root.
 */
#include "engines/QLX_FsdListing.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/base/QLX_Report.h"
#include "common/files/QLX_FileSys.h"
#include "engines/QLX_SourceTree.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"

namespace {

bool ByName(const QLX_FsdEntry &a, const QLX_FsdEntry &b) { return a.Name < b.Name; }

void ReportRemoved(const char *reporter, const std::vector<std::string> &removed)
{
    for (const std::string &r : removed)
        QLX_GetReportFunction(reporter, __LINE__)(
            QLX_LEVEL_INFO, "%s: removed an interrupted copy's temporary file - %s", reporter, r.c_str());
}

}  // namespace

// The result points into path and lives only as long as path does; *root is written only on
// success. With treeRoot "/data/" and path "/data/a/b", n drops to 5, *root becomes "/data" and
// "a/b" is returned. Only the root is normalised, never path.
const char *QLX_FsdListing::BelowRoot(const char *treeRoot, const char *path, std::string *root)
{
    if (!treeRoot || !path)
        return nullptr;
    char normal[4096];
    for (int pass = 0; pass < 2; ++pass) {
        // The root as the command spells it, else normalised (the directory
        // engine builds its paths on that).
        const char *r = treeRoot;
        if (pass == 1 && !QLX_NormalizePath(r, normal, sizeof normal, 1))
            break;
        if (pass == 1)
            r = normal;
        if (!*r)
            continue;
        std::size_t n = std::strlen(r);
        // Trailing slashes go so that the byte after the prefix can be tested as a separator; a
        // lone "/" stays.
        while (n > 1 && r[n - 1] == '/')
            --n;
        if (std::strncmp(path, r, n) != 0)
            continue;
        const char *rest = path + n;
        if (n == 1 && r[0] == '/') {
            // Every absolute path is below "/".
        } else if (*rest == '/') {
            ++rest;
        } else if (*rest) {
            continue;  // a sibling whose name starts like the root
        }
        root->assign(r, n);
        return rest;
    }
    return nullptr;
}

template <class List>
int QLX_FsdListing::ParseBy(std::uint32_t *code, List &&list)
{
    Clear();
    std::vector<PlatDirEntry> raw;
    std::uint32_t err = 0;
    try {
        int listed = list(raw, &err);
        // Both 0 and -1 leave the listing empty, but only 0 sets *code. The -1 goes back to the
        // caller, which may list by another way.
        if (listed <= 0) {
            if (!listed && code)
                *code = err;
            return listed;
        }
        Fill(raw);
    } catch (const std::bad_alloc &) {
        // The failure may come halfway through Fill, and a partial listing would look like a
        // directory that has fewer entries.
        Clear();
        if (code)
            *code = CBL_ERR_NO_MEMORY;
        return 0;
    }
    Sort();
    return 1;
}

int QLX_FsdListing::Parse(const char *path, std::uint32_t *code, const char *reporter, const char *treeRoot)
{
    return ParseBy(code, [&](std::vector<PlatDirEntry> &raw, std::uint32_t *err) {
        // The sweep needs both a reporter and a tree root; with either one null the directory is
        // only read.
        return (reporter && treeRoot ? ListSwept(path, raw, err, reporter, treeRoot) : PlatListDir(path, raw, err)) ? 1
                                                                                                                 : 0;
    });
}

int QLX_FsdListing::ParseSource(QLX_SourceTree *tree, const char *sourceRoot, const char *path,
                                std::uint32_t *code, const char *reporter)
{
    std::vector<std::string> removed;
    int parsed = !tree ? -1 : ParseBy(code, [&](std::vector<PlatDirEntry> &raw, std::uint32_t *err) {
        int listed = tree->List(sourceRoot, path, raw, reporter ? &removed : nullptr, err);
        if (listed == 1 && reporter)
            ReportRemoved(reporter, removed);
        return listed;
    });
    // A negative result, from a null tree or from the tree's List, falls back to Parse. The root
    // is passed on only with a reporter, so without one nothing is removed there either.
    return parsed < 0 ? Parse(path, code, reporter, reporter ? sourceRoot : nullptr) : parsed;
}

void QLX_FsdListing::Fill(std::vector<PlatDirEntry> &raw)
{
    for (PlatDirEntry &e : raw) {
        QLX_FsdEntry entry;
        // Any kind other than directory or link is treated as a file.
        entry.Kind = e.Stat.Kind == PLAT_KIND_DIR    ? QLX_KIND_DIR
                     : e.Stat.Kind == PLAT_KIND_LINK ? QLX_KIND_LINK
                                                     : QLX_KIND_FILE;
        entry.Attributes = QLX_MakeAttributes(e.Name.c_str(), entry.Kind, e.Stat.Mode);
        // A link's own size is its target's length: it carries no data.
        entry.Size = entry.Kind == QLX_KIND_FILE ? e.Stat.Size : 0;
        entry.MtimeNs = e.Stat.MtimeNs;
        entry.CtimeNs = e.Stat.CtimeNs;
        entry.Mode = e.Stat.Mode;
        entry.Uid = e.Stat.Uid;
        entry.Gid = e.Stat.Gid;
        // The mark counts for files only; on a directory or link it is dropped.
        entry.Incomplete = e.Marked && entry.Kind == QLX_KIND_FILE;
        // Moved last, because QLX_MakeAttributes above still reads e.Name. The raw entries are
        // used up by this.
        entry.Name = std::move(e.Name);
        (entry.Kind == QLX_KIND_DIR ? m_Dirs : m_Files).push_back(std::move(entry));
    }
}

void QLX_FsdListing::RemoveLeftovers(const char *path, const char *reporter, const char *treeRoot)
{
    std::vector<std::string> removed;
    // Running out of memory ends this quietly: the caller gets no result, and a removal already
    // done may go unreported.
    try {
        std::string root;
        const char *rel = BelowRoot(treeRoot, path, &root);
        if (!rel)
            return;
        PlatRemoveLeftoverTemps(root.c_str(), rel, removed, nullptr);
        ReportRemoved(reporter, removed);
    } catch (const std::bad_alloc &) {
    }
}

bool QLX_FsdListing::ListSwept(const char *path, std::vector<PlatDirEntry> &out, std::uint32_t *err,
                               const char *reporter, const char *treeRoot)
{
    std::vector<std::string> removed;
    std::string root;
    const char *rel = nullptr;
    try {
        rel = BelowRoot(treeRoot, path, &root);
    } catch (const std::bad_alloc &) {
    }
    // Also reached when BelowRoot ran out of memory, since rel is then still null; the directory
    // is listed without a sweep.
    if (!rel)  // not in the tree as its root is spelt: nothing is removed
        return PlatListDir(path, out, err);
    if (!PlatListDirSweep(root.c_str(), rel, out, removed, err))
        return false;
    // The entries are already in out, so a failed report must not turn a good listing into an
    // error.
    try {
        ReportRemoved(reporter, removed);
    } catch (const std::bad_alloc &) {
    }
    return true;
}

void QLX_FsdListing::Assign(std::vector<QLX_FsdEntry> entries)
{
    Clear();
    // The vector was taken by value, so its entries can be moved out. Links land among the files,
    // as they do in Fill.
    for (QLX_FsdEntry &e : entries)
        (e.Kind == QLX_KIND_DIR ? m_Dirs : m_Files).push_back(std::move(e));
    Sort();
}

void QLX_FsdListing::Clear()
{
    m_Dirs.clear();
    m_Files.clear();
}

void QLX_FsdListing::Sort()
{
    // Lookups below rely on this order, whatever order the source gave.
    std::sort(m_Dirs.begin(), m_Dirs.end(), ByName);
    std::sort(m_Files.begin(), m_Files.end(), ByName);
}

const QLX_FsdEntry *QLX_FsdListing::Find(const std::vector<QLX_FsdEntry> &list,
                                         const std::string &name)
{
    // lower_bound gives the first entry not less than name, so equality must still be checked:
    // looking for "b" in "a", "c" stops at "c" and yields null. The pointer refers into the list
    // and is invalid once the listing is refilled or cleared.
    auto it = std::lower_bound(list.begin(), list.end(), name,
                               [](const QLX_FsdEntry &e, const std::string &n) { return e.Name < n; });
    return it != list.end() && it->Name == name ? &*it : nullptr;
}

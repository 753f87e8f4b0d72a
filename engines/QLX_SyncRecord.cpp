/*
 * Keeps, for a two-way run, a list of the items that source and destination had in common, so that
 * an item now found only at the destination can be told apart as deleted at the source or new.
 * Open loads the last list, the Find-based questions compare it with fresh listings, the Note
 * methods bring it up to date, and Close writes it back. Entries are keyed by path relative to
 * either root, so one key serves both sides. m_Lock guards the map, its seen count and the
 * unchanged flag. Missing or doubtful knowledge leads to keeping an item.
 */
#include "engines/QLX_SyncRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "common/base/QLX_Report.h"
#include "common/config/QLX_ConfigRoot.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/files/QLX_FileSys.h"
#include "engines/QLX_FsdListing.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"

namespace {

constexpr char kMagic[8] = {'C', 'B', 'L', 'T', 'W', 'R', '1', '\n'};
// A path or root longer than this is not ours.
constexpr std::uint32_t kMaxPath = 4096;

// The result depends on byte order as well as content. Changing either constant makes Load reject
// each record already on disk as damaged.
std::uint64_t Checksum(const char *data, std::size_t len)
{
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::size_t i = 0; i < len; ++i) {
        h ^= (unsigned char)data[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Appends the value's bytes as they lie in memory, so the record uses the machine's own byte order
// and Reader::Get must read the same type back.
template <typename T> void Put(std::string &out, T v) { out.append((const char *)&v, sizeof v); }

void PutText(std::string &out, const std::string &s)
{
    Put<std::uint32_t>(out, (std::uint32_t)s.size());
    out += s;
}

struct Reader {
    const char *P;
    const char *End;
    template <typename T> bool Get(T *v)
    {
        // Compares with the bytes left before touching P, so a short record fails the read and P
        // never passes End.
        if ((std::size_t)(End - P) < sizeof *v)
            return false;
        std::memcpy(v, P, sizeof *v);
        P += sizeof *v;
        return true;
    }
    bool GetText(std::string *s)
    {
        std::uint32_t n = 0;
        // The length is checked against both the path limit and the bytes left before the text is
        // copied, so a corrupt length cannot cause a large allocation or a read past End.
        if (!Get(&n) || n > kMaxPath || (std::size_t)(End - P) < n)
            return false;
        s->assign(P, n);
        P += n;
        return true;
    }
};

// Gives a root one spelling, so "/data//" and "/data" match when compared with the stored root.
// "/" keeps its slash, and null becomes an empty root, which RelativeTo matches with nothing.
std::string TrimRoot(const char *root)
{
    std::string r = root ? root : "";
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r;
}

// rel of path under root, or 0.
int RelativeTo(const std::string &root, const char *path, std::string *rel)
{
    // With root "/data", "/data/a/" gives "a", "/data" gives an empty rel with 1, and "/data2"
    // gives 0. Callers therefore test rel for empty when the root itself must not count as an
    // item.
    if (root.empty())
        return 0;
    std::size_t n = root.size();
    if (std::strncmp(path, root.c_str(), n) != 0)
        return 0;
    const char *rest = path + n;
    if (root == "/")
        ;  // every absolute path lies under it
    else if (*rest == '/')
        ++rest;
    else if (*rest)
        return 0;  // a sibling whose name starts like the root
    rel->assign(rest);
    while (!rel->empty() && rel->back() == '/')
        rel->pop_back();
    return 1;
}

// A listed file or link as the record kept it: kind, size and the time in
// the whole milliseconds the comparison uses. A link carries no data: a
// peer's listing gives it its target's length where ours gives 0.
bool IsSame(const QLX_SyncRecord::Entry &kept, const QLX_FsdEntry &entry)
{
    // The kept time goes into a temporary entry so that both sides pass through the same
    // GetMtimeMs conversion. Comparing nanoseconds directly would report a change where a side
    // keeps coarser times.
    QLX_FsdEntry at;
    at.MtimeNs = kept.MtimeNs;
    return kept.Kind == entry.Kind && (kept.Kind == QLX_KIND_LINK || kept.Size == entry.Size) &&
           at.GetMtimeMs() == entry.GetMtimeMs();
}

}  // namespace

std::string QLX_SyncRecord::GetRecordPath(const char *commandName)
{
    if (!commandName)
        return std::string();
    try {
        return QLX_GetStatePath((PlatSafeComponent(commandName) + ".twoway").c_str());
    } catch (const std::bad_alloc &) {
        return std::string();
    }
}

int QLX_SyncRecord::RemoveFor(const char *commandName)
{
    std::string path = GetRecordPath(commandName);
    if (path.empty())
        return 1;
    std::uint32_t err = 0;
    // A record that does not exist counts as removed, so only a real failure to delete gives 0.
    return PlatDeleteFile(path.c_str(), &err) || err == PlatErrorFromErrno(ENOENT);
}

int QLX_SyncRecord::Open(QLX_SyncCommand *command, const char *reporter, const char *sourceRoot,
                         const char *destRoot)
{
    // Everything of an earlier run is dropped before the mode is checked, so a refused Open leaves
    // no entries that could justify a deletion. m_FarFlush is reset here too, so it has to be set
    // after Open.
    m_Open = 0;
    Clear();
    m_FarFlush = nullptr;
    if (!command || command->GetSyncMode() != 3)
        return 0;
    m_Name = command->GetName();
    m_Preview = command->GetPreviewMode() ? 1 : 0;
    const char *source = sourceRoot ? sourceRoot : command->GetSourceDirectory();
    const char *dest = destRoot ? destRoot : command->GetDestDirectory();
    try {
        // A server-to-server command's destination is on the far server.
        m_LocalRoots.assign(1, source);
        if (command->GetType() != QLX_COMMAND_STS)
            m_LocalRoots.emplace_back(dest);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    // Only a damaged record is reported; a missing one is normal on a first run. Both leave the
    // map empty, and the run goes on with nothing known.
    if (Load(GetRecordPath(m_Name.c_str()), source, dest) == RECORD_DAMAGED)
        QLX_GetReportFunction(reporter, __LINE__)(
            QLX_LEVEL_WARNING,
            "%s - the record of the last two-way run cannot be used; this run deletes nothing that "
            "only the destination has and writes a new one",
            m_Name.c_str());
    m_Open = 1;
    return 1;
}

void QLX_SyncRecord::Close(bool complete, const char *reporter)
{
    if (!m_Open)
        return;
    // Cleared before saving, so a second Close does nothing even when the save failed. A preview
    // changes no files, so its record must stay as it was.
    m_Open = 0;
    if (m_Preview || Save(complete))
        return;
    QLX_GetReportFunction(reporter, __LINE__)(QLX_LEVEL_ERROR,
                                              "%s - cannot save the record of the two-way run - %s",
                                              m_Name.c_str(), m_File.c_str());
}

void QLX_SyncRecord::Clear()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Entries.clear();
    m_Unchanged = false;
    m_SeenCount = 0;
}

QLX_SyncRecord::LoadResult QLX_SyncRecord::Load(const std::string &file, const char *sourceRoot,
                                                const char *destRoot)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Entries.clear();
    m_Unchanged = false;
    m_SeenCount = 0;
    // The file name and roots are stored before any check, since Save needs them to write a new
    // record even when the old one is missing or damaged.
    m_File = file;
    m_SourceRoot = TrimRoot(sourceRoot);
    m_DestRoot = TrimRoot(destRoot);
    std::string data;
    std::uint32_t err = 0;
    if (file.empty() || !PlatReadWholeFile(file.c_str(), data, &err, std::size_t(1) << 30))
        return err == PlatErrorFromErrno(ENOENT) || file.empty() ? RECORD_MISSING : RECORD_DAMAGED;
    try {
        // The smallest size accepted here is 16 bytes: 8 of magic and 8 of checksum. This also
        // keeps the subtractions of 8 below from wrapping round.
        if (data.size() < sizeof kMagic + 8 || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0)
            return RECORD_DAMAGED;
        std::uint64_t sum = 0;
        std::memcpy(&sum, data.data() + data.size() - 8, 8);
        if (sum != Checksum(data.data(), data.size() - 8))
            return RECORD_DAMAGED;
        Reader r{data.data() + sizeof kMagic, data.data() + data.size() - 8};
        std::string source, dest;
        std::uint64_t count = 0;
        if (!r.GetText(&source) || !r.GetText(&dest) || !r.Get(&count))
            return RECORD_DAMAGED;
        // Written for other directories: of no use, and never a reason to delete.
        if (source != m_SourceRoot || dest != m_DestRoot)
            return RECORD_DAMAGED;
        // An entry takes at least 21 bytes: 1 for kind, 8 for size, 8 for time and 4 for the path
        // length. With 210 bytes left, a count above 10 is false and is refused before it reaches
        // reserve.
        if (count > (std::uint64_t)(r.End - r.P) / 21)
            return RECORD_DAMAGED;
        m_Entries.reserve((std::size_t)count);
        std::string path;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint8_t kind = 0;
            Entry e;
            if (!r.Get(&kind) || !r.Get(&e.Size) || !r.Get(&e.MtimeNs) || !r.GetText(&path) ||
                path.empty() || kind > QLX_KIND_LINK) {
                // Entries read so far are dropped, because a partly loaded record must not be used
                // to decide deletions.
                m_Entries.clear();
                return RECORD_DAMAGED;
            }
            e.Kind = kind;
            m_Entries.emplace(path, e);
        }
        // emplace ignores a path that is already present, so a duplicate leaves the map smaller
        // than count and the record is refused, as it is when bytes are left over.
        if (r.P != r.End || m_Entries.size() != count) {
            m_Entries.clear();
            return RECORD_DAMAGED;
        }
    } catch (const std::bad_alloc &) {
        m_Entries.clear();
        return RECORD_DAMAGED;
    }
    // Set only after the whole file has been accepted, because Save relies on it to skip writing.
    m_Unchanged = true;
    return RECORD_LOADED;
}

// For a path of unknown side, both roots are tried. If both contain it and they differ, as with
// "/" and "/data" for "/data/x", the key is ambiguous and the result is 0. rel may already be
// written then, so test the result first.
int QLX_SyncRecord::GetRelative(const char *path, Side side, std::string *rel) const
{
    if (!path)
        return 0;
    if (side == SOURCE_SIDE)
        return RelativeTo(m_SourceRoot, path, rel);
    if (side == DEST_SIDE)
        return RelativeTo(m_DestRoot, path, rel);
    std::string other;
    int inSource = RelativeTo(m_SourceRoot, path, rel);
    int inDest = RelativeTo(m_DestRoot, path, &other);
    if (inSource && inDest)
        return m_SourceRoot == m_DestRoot;  // one root: one meaning
    if (inDest)
        *rel = other;
    return inSource || inDest;
}

// Takes a destination path, as do the questions built on it. The destination root has no entry of
// its own, so it is never found. The entry is copied out because the map may change once the lock
// is released.
int QLX_SyncRecord::Find(const char *path, Entry *out) const
{
    std::string rel;
    if (!GetRelative(path, DEST_SIDE, &rel) || rel.empty())
        return 0;
    std::lock_guard<std::mutex> hold(m_Lock);
    auto it = m_Entries.find(rel);
    if (it == m_Entries.end())
        return 0;
    *out = it->second;
    return 1;
}

int QLX_SyncRecord::IsFileInStep(const char *path, const QLX_FsdEntry &entry) const
{
    Entry e;
    return Find(path, &e) && e.Kind != QLX_KIND_DIR && IsSame(e, entry);
}

QLX_SyncRecord::PairChange QLX_SyncRecord::WhichSideChanged(const char *path, const QLX_FsdEntry &source,
                                                            const QLX_FsdEntry &dest) const
{
    Entry e;
    if (!Find(path, &e) || e.Kind == QLX_KIND_DIR)
        return CHANGE_UNKNOWN;
    bool sourceSame = IsSame(e, source);
    // Equal answers mean that both sides still match the record or that both differ from it.
    // Neither case singles out one side, so the result is unknown.
    if (sourceSame == IsSame(e, dest))
        return CHANGE_UNKNOWN;
    return sourceSame ? CHANGE_DEST : CHANGE_SOURCE;
}

int QLX_SyncRecord::HasDir(const char *path) const
{
    Entry e;
    return Find(path, &e) && e.Kind == QLX_KIND_DIR;
}

QLX_SyncRecord::DestOnly QLX_SyncRecord::DecideDestOnlyFile(const char *path,
                                                            const QLX_FsdEntry &entry) const
{
    if (entry.Incomplete) {
        // An in-place copy into it did not finish: its content is neither
        // version. Only a deletion the record explains removes it.
        Entry e;
        return Find(path, &e) && e.Kind != QLX_KIND_DIR ? DEST_ONLY_DELETE : DEST_ONLY_KEEP;
    }
    // A file unchanged since it was last in step must have been deleted at the source, so it goes.
    // One that is new or was edited since then is copied back instead.
    return IsFileInStep(path, entry) ? DEST_ONLY_DELETE : DEST_ONLY_COPY_BACK;
}

// Gives 1 only if the directory and everything listed below it match the record, so a single new
// or edited file deep inside gives 0. A failed listing, a path too long for the buffer or a depth
// above 256 also gives 0. Recorded items that the listing lacks are not looked for.
int QLX_SyncRecord::IsTreeInStep(const char *dir,
                                 const std::function<int(const char *, QLX_FsdListing *)> &list,
                                 std::uint32_t depth) const
{
    if (depth > 256 || !HasDir(dir))
        return 0;
    QLX_FsdListing listing;
    if (!list(dir, &listing))
        return 0;
    std::vector<char> buffer(kMaxPath);  // on the heap: the walk recurses
    char *path = buffer.data();
    for (const QLX_FsdEntry &e : listing.GetFiles())
        if (!QLX_BuildPath(dir, e.Name.c_str(), path, kMaxPath) || !IsFileInStep(path, e))
            return 0;
    for (const QLX_FsdEntry &e : listing.GetDirs())
        if (!QLX_BuildPath(dir, e.Name.c_str(), path, kMaxPath) ||
            !IsTreeInStep(path, list, depth + 1))
            return 0;
    return 1;
}

int QLX_SyncRecord::IsSourceRootEmptied(const QLX_FsdListing &source, const QLX_FsdListing &dest) const
{
    if (!source.GetDirs().empty() || !source.GetFiles().empty())
        return 0;
    if (dest.GetDirs().empty() && dest.GetFiles().empty())
        return 0;  // nothing to delete
    // An empty source beside a filled destination, with entries on record, would make every
    // unchanged item look deleted at the source. This lets the caller tell that case from a first
    // run, where the record is empty.
    return GetCount() > 0;
}

void QLX_SyncRecord::NoteInStep(const char *path, std::uint32_t kind, std::uint64_t size,
                                std::int64_t mtimeNs, bool withParents, Side side)
{
    std::string rel;
    if (m_Preview || !GetRelative(path, side, &rel) || rel.empty())
        return;
    try {
        std::lock_guard<std::mutex> hold(m_Lock);
        auto note = [this](Entry &e, std::uint32_t k, std::uint64_t sz, std::int64_t mt) {
            // Noting the same values again leaves the flag alone, so a run that finds everything
            // as before need not rewrite the file.
            if (e.Kind != k || e.Size != sz || e.MtimeNs != mt)
                m_Unchanged = false;
            e.Kind = k;
            e.Size = sz;
            e.MtimeNs = mt;
            // Counts an entry once however often it is noted, which keeps m_SeenCount equal to the
            // number of entries with Seen set.
            if (!e.Seen)
                ++m_SeenCount;
            e.Seen = true;
        };
        auto added = m_Entries.try_emplace(rel);
        // A new entry needs its own test, since its noted values may equal those a fresh Entry
        // starts with.
        if (added.second)
            m_Unchanged = false;
        // Directories are stored with size and time 0, so a directory time that moves when its
        // content changes does not mark the record as changed.
        note(added.first->second, kind, kind == QLX_KIND_DIR ? 0 : size, kind == QLX_KIND_DIR ? 0 : mtimeNs);
        if (!withParents)
            return;
        // Walks up from the item: "a/b/c" notes "a/b" and then "a".
        for (std::size_t slash = rel.rfind('/'); slash != std::string::npos && slash > 0;
             slash = rel.rfind('/', slash - 1)) {
            auto dir = m_Entries.try_emplace(rel.substr(0, slash));
            Entry &d = dir.first->second;
            if (!dir.second && d.Seen && d.Kind == QLX_KIND_DIR)
                break;  // its own parents were noted with it
            if (dir.second)
                m_Unchanged = false;
            note(d, QLX_KIND_DIR, 0, 0);
        }
    } catch (const std::bad_alloc &) {
        // Not noted: the next run finds the item unknown and keeps it.
    }
}

void QLX_SyncRecord::NoteRemoved(const char *path, Side side)
{
    if (m_Preview || !path)
        return;
    std::string rel;
    if (side != EITHER_SIDE) {
        if (GetRelative(path, side, &rel) && !rel.empty())
            RemoveRelative(rel);
        return;
    }
    // Unknown side: forgetting too much only keeps items, never deletes them.
    if (RelativeTo(m_SourceRoot, path, &rel) && !rel.empty())
        RemoveRelative(rel);
    if (RelativeTo(m_DestRoot, path, &rel) && !rel.empty())
        RemoveRelative(rel);
}

// Forgetting a directory also forgets everything below it. Otherwise old child entries could later
// explain the deletion of new files with the same names.
void QLX_SyncRecord::RemoveRelative(const std::string &rel)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    auto it = m_Entries.find(rel);
    if (it == m_Entries.end())
        return;
    bool dir = it->second.Kind == QLX_KIND_DIR;
    m_Unchanged = false;
    m_SeenCount -= it->second.Seen ? 1 : 0;
    m_Entries.erase(it);
    if (!dir)
        return;
    // The slash keeps neighbours apart: removing "a" takes "a/x" but leaves "ab/x". The map is
    // unordered, so the whole of it has to be scanned.
    std::string prefix = rel + "/";
    for (auto i = m_Entries.begin(); i != m_Entries.end();) {
        if (i->first.compare(0, prefix.size(), prefix) == 0) {
            m_SeenCount -= i->second.Seen ? 1 : 0;
            i = m_Entries.erase(i);
        } else {
            ++i;
        }
    }
}

std::size_t QLX_SyncRecord::GetCount() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Entries.size();
}

// Writes the layout Load reads: magic, both roots, count, entries, then a checksum of all bytes
// before it. An entry for "a/b" takes 1 + 8 + 8 + 4 + 3 = 24 bytes. Any change here needs the same
// change in Load.
std::string QLX_SyncRecord::Encode(const std::string &sourceRoot, const std::string &destRoot,
                                   const std::unordered_map<std::string, Entry> &entries,
                                   bool onlySeen)
{
    std::vector<const std::pair<const std::string, Entry> *> list;
    list.reserve(entries.size());
    for (const auto &kv : entries)
        if (!onlySeen || kv.second.Seen)
            list.push_back(&kv);
    // Map order is arbitrary; sorting makes equal entries give equal files.
    std::sort(list.begin(), list.end(), [](const auto *a, const auto *b) { return a->first < b->first; });
    std::string out;
    out.reserve(64 + sourceRoot.size() + destRoot.size() + list.size() * 48);
    out.append(kMagic, sizeof kMagic);
    PutText(out, sourceRoot);
    PutText(out, destRoot);
    Put<std::uint64_t>(out, list.size());
    for (const auto *kv : list) {
        Put<std::uint8_t>(out, (std::uint8_t)kv->second.Kind);
        Put<std::uint64_t>(out, kv->second.Size);
        Put<std::int64_t>(out, kv->second.MtimeNs);
        PutText(out, kv->first);
    }
    Put<std::uint64_t>(out, Checksum(out.data(), out.size()));
    return out;
}

int QLX_SyncRecord::Save(bool complete)
{
    if (m_File.empty())
        return 0;
    std::string data;
    try {
        std::lock_guard<std::mutex> hold(m_Lock);
        // The file on disk already says it: a run with nothing to do writes nothing.
        if (m_Unchanged && (!complete || m_SeenCount == m_Entries.size()))
            return 1;
        data = Encode(m_SourceRoot, m_DestRoot, m_Entries, complete);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    std::string dir;
    char buffer[4096];
    if (QLX_GetDirName(m_File.c_str(), buffer, sizeof buffer))
        dir = buffer;
    std::uint32_t err = 0;
    if (!dir.empty() && !PlatIsDir(dir.c_str()) && !PlatMakeDirs(dir.c_str(), 0700, &err))
        return 0;
    // The copied files are flushed before the record that vouches for them. Were the record to
    // reach the disk first, a copy lost in a crash could look like a deletion in the next run.
    if (!PlatSyncFileSystems(m_LocalRoots, &err) || (m_FarFlush && !m_FarFlush(&err)))
        return 0;
    if (!PlatWriteFileAtomic(m_File.c_str(), data.data(), data.size(), 0600, &err))
        return 0;
    std::lock_guard<std::mutex> hold(m_Lock);
    if (complete) {
        // What was written is what is kept: the unseen entries are gone.
        for (auto i = m_Entries.begin(); i != m_Entries.end();)
            i = i->second.Seen ? std::next(i) : m_Entries.erase(i);
    }
    // Reached only after a successful write. The failures above leave the flag as it was, so a
    // later Save tries again.
    m_Unchanged = true;
    return 1;
}

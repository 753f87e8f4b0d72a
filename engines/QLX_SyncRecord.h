#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct QLX_FsdEntry;
class QLX_FsdListing;
class QLX_SyncCommand;

// What a two-way command (sync mode 3) knows of its last run: the items,
// by path relative to the two roots, that were present and equal on both
// sides. An item only the destination has is then told apart: in the record
// (and unchanged since) the source deleted it; not in it, it is new there.
//
// The record is loaded once per run, updated as the run finds or makes
// items equal and deletes them, and saved when the run ends. A save first
// writes out the local trees' file systems: after a power cut, a record
// that named a copy in step while the copy was still only in memory would
// vouch for a copy left empty, and take a copy whose name was lost (a tree
// on another file system than the record's) for a deletion on its side and
// delete the original. The file is
// binary, sorted by path, closed by a checksum, and names the two roots it
// belongs to: a missing, damaged or foreign file reads as an empty record,
// so nothing is deleted for it and the next complete run writes a new one.
//
// Safe for concurrent use by the threads of one run.
class QLX_SyncRecord {
public:
    struct Entry {
        std::uint32_t Kind = 0;  // QLX_KIND_FILE, QLX_KIND_LINK or QLX_KIND_DIR
        std::uint64_t Size = 0;
        std::int64_t MtimeNs = 0;
        bool Seen = false;       // found or made equal by this run
    };
    enum LoadResult : int { RECORD_LOADED = 1, RECORD_MISSING = 0, RECORD_DAMAGED = -1 };

    QLX_SyncRecord() = default;
    QLX_SyncRecord(const QLX_SyncRecord &) = delete;
    QLX_SyncRecord &operator=(const QLX_SyncRecord &) = delete;

    // "<configuration root>/state/<safe command name>.twoway"; empty when no
    // root can be found.
    static std::string GetRecordPath(const char *commandName);
    // Removes a command's record (the command was deleted). 1 when none is left.
    static int RemoveFor(const char *commandName);

    // For an engine at the start of a run: a command of sync mode 3 gets
    // its record (a damaged one is reported under reporter and read as
    // empty); any other keeps none. 1 when the run keeps a record. The
    // command must stay valid until Close.
    // The roots default to the command's directories as written.
    int Open(QLX_SyncCommand *command, const char *reporter, const char *sourceRoot = nullptr,
             const char *destRoot = nullptr);
    int IsOpen() const { return m_Open; }
    // A tree kept on another machine gets its copies written out there by
    // flush before a save (0 with *err: the save is not made). Open clears it.
    void SetFarFlush(std::function<int(std::uint32_t *err)> flush) { m_FarFlush = std::move(flush); }
    // At the end of the run: saves the record (not in preview mode), with
    // complete as in Save, and reports a failure. Nothing is kept open.
    void Close(bool complete, const char *reporter);

    // Empties the record and reads file, kept for Save. The roots are the
    // command's source and destination directories; a file written for
    // other roots is not used. Damaged or foreign files give RECORD_DAMAGED
    // and an empty record.
    LoadResult Load(const std::string &file, const char *sourceRoot, const char *destRoot);
    void Clear();

    // The tree a path lies in. One root may lie inside the other (the trees
    // of a server-to-server command are on two machines), so the path alone
    // does not always tell.
    enum Side : int {
        SOURCE_SIDE = 0,
        DEST_SIDE = 1,
        EITHER_SIDE = 2,  // the caller does not know: the one root it lies under
    };
    // The path relative to the root of side ("" for the root itself); 0
    // when it lies outside it. EITHER_SIDE: 0 as well when it lies under
    // both roots, where it could be either.
    int GetRelative(const char *path, Side side, std::string *rel) const;

    // The lookups below take destination paths.
    // A destination-only file (its listing entry at path): 1 when the record
    // holds it with the same kind, size and modification time (ms), i.e. it
    // was in step and has not changed since.
    int IsFileInStep(const char *path, const QLX_FsdEntry &entry) const;
    // 1 when the record holds a directory at path.
    int HasDir(const char *path) const;

    // What a two-way run does with a file only the destination has.
    enum DestOnly : int {
        DEST_ONLY_COPY_BACK = 0,  // new there (or changed since): to the source
        DEST_ONLY_DELETE = 1,     // in step at the last run: the source deleted it
        DEST_ONLY_KEEP = 2,       // an interrupted in-place copy: never a source
    };
    DestOnly DecideDestOnlyFile(const char *path, const QLX_FsdEntry &entry) const;
    // A file or link both sides have (the destination's at path): the side
    // that changed since the last run, when the record's entry still matches
    // the other one as IsFileInStep matches. CHANGE_UNKNOWN when it matches
    // neither (both changed) or the record lacks the path.
    enum PairChange : int { CHANGE_UNKNOWN = 0, CHANGE_SOURCE = 1, CHANGE_DEST = 2 };
    PairChange WhichSideChanged(const char *path, const QLX_FsdEntry &source, const QLX_FsdEntry &dest) const;
    // 1 when the directory tree at dir is in the record as a whole: the
    // directory itself, every directory below it and every file, unchanged.
    // list fills a listing of a directory of that tree (0 when it cannot).
    int IsTreeInStep(const char *dir, const std::function<int(const char *, QLX_FsdListing *)> &list,
                     std::uint32_t depth = 0) const;
    // The listings of the two roots: 1 when the source lists nothing while
    // the destination lists items and the record knows some. An unmounted
    // disk leaves such an empty mount point; the run must delete nothing.
    int IsSourceRootEmptied(const QLX_FsdListing &source, const QLX_FsdListing &dest) const;

    // The item at path, on side, is equal on both sides now (nothing happens
    // in preview mode). withParents: its
    // directories are noted too (a copy made them; a comparison noted them
    // when it found the pair). A path of EITHER_SIDE under both roots is
    // not noted: an unknown item is never deleted.
    void NoteInStep(const char *path, std::uint32_t kind, std::uint64_t size, std::int64_t mtimeNs,
                    bool withParents, Side side);
    // The item at path, on side, (and everything below it) is gone. A path
    // of EITHER_SIDE under both roots is removed as either.
    void NoteRemoved(const char *path, Side side);

    // Writes the record atomically. complete: the run compared every pair,
    // so items it did not see are gone from both sides and are dropped;
    // otherwise they are kept as they were. 0 when it cannot be written
    // (the old file stays).
    int Save(bool complete);

    std::size_t GetCount() const;
    // Reads and writes the file form; for tests and the loader.
    static std::string Encode(const std::string &sourceRoot, const std::string &destRoot,
                              const std::unordered_map<std::string, Entry> &entries, bool onlySeen);

private:
    int Find(const char *path, Entry *out) const;
    void RemoveRelative(const std::string &rel);

    mutable std::mutex m_Lock;
    std::unordered_map<std::string, Entry> m_Entries;
    int m_Open = 0;
    // The file as loaded still holds what a save would write: nothing was
    // added, changed or removed since (a save then writes nothing).
    bool m_Unchanged = false;
    std::size_t m_SeenCount = 0;  // entries with Seen set
    int m_Preview = 0;
    std::string m_Name;
    std::string m_File;
    std::string m_SourceRoot;
    std::string m_DestRoot;
    // The roots on this machine whose copies a save vouches for.
    std::vector<std::string> m_LocalRoots;
    std::function<int(std::uint32_t *err)> m_FarFlush;
};

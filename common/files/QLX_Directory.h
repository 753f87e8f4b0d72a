#pragma once
#include <cstdint>

#include "common/threads/QLX_MemPool1.h"
#include "common/base/QLX_Object.h"
#include "common/base/QLX_Time.h"

// One listed entry. Name points into the listing's pool and lives as long
// as the listing (until the next Parse or its destruction).
struct tagQLX_DIR_ITEM {
    char *Name;
    std::uint32_t Attributes;  // QLX_ATTR_* of common/files/QLX_FileSys.h
    std::uint64_t Size;        // 0 for directories
    tagQLX_FILE_DATE FileDate; // UTC; Modification is the one compared
    tagQLX_DIR_ITEM *Next;
    std::uint32_t Kind;        // QLX_KIND_FILE, QLX_KIND_DIR or QLX_KIND_LINK
    std::uint32_t Mode;        // permission bits
    std::int64_t MtimeNs;      // modification time, ns since 1970
    std::uint32_t Uid;         // owner and group (0 for entries added from elsewhere)
    std::uint32_t Gid;
    std::int64_t CtimeNs;      // status change time, ns since 1970
};

// Parse flag: removes leftover temporary files of interrupted copies on the
// way (PlatListDirSweep), each reported at the info level. The comparisons
// of a server-to-server run ask the destination server for it.
constexpr std::uint32_t QLX_PARSE_REMOVE_LEFTOVERS = 0x00010000;
// Parse flags of the transport's listing only (QLX_NetTransport): each entry
// also carries its owner, group and status change time; and, with the
// second, a digest of its ACLs and extended attributes (PlatMetaDigest of platform/PlatMeta.h), so
// that unchanged metadata is seen without asking for it.
constexpr std::uint32_t QLX_PARSE_OWNERS = 0x00020000;
constexpr std::uint32_t QLX_PARSE_META_DIGEST = 0x00040000;

// A chain of entries in bytewise name order.
struct tagQLX_DIR_LIST {
    tagQLX_DIR_ITEM *Head;
    std::uint32_t Count;
    std::uint32_t Reserved;
};

// Decides whether a file enters the listing: (directory path, entry name,
// attributes, user data) -> non-zero to keep it.
typedef int (*QLX_FILE_MATCH_CALLBACK)(const char *dirPath, const char *name, std::uint32_t attributes,
                                       void *userData);

// The parsed listing of one directory: its subdirectories and its files.
// Links (to anything) are listed as files with QLX_ATTR_LINK and never
// followed; FIFOs, sockets, devices and temporary names are left out. Both
// lists are in bytewise name order. One thread at a time.
class QLX_Directory : public QLX_Object {
public:
    explicit QLX_Directory(QLX_Directory *parent = nullptr);
    ~QLX_Directory() override;

    // Lists path. filter is a shell pattern ("*" or null: all) applied to
    // file names (not to subdirectories); the file-match callback, when
    // set, is asked for every file that passed the filter. flags are kept
    // (GetParseFlags); of them only QLX_PARSE_REMOVE_LEFTOVERS acts; levels are accepted and only
    // this one directory is listed. 1, or 0 with *err (the lists are then
    // empty).
    // With rootFd (an open directory, PlatOpenTreeRoot) the directory
    // listed is rel below it, reached as PlatListDirBeneath reaches one (a
    // link on the way fails with ELOOP); path still names it.
    int Parse(const char *path, const char *filter, std::uint32_t flags, std::uint32_t levels,
              std::uint32_t *err, int rootFd = -1, const char *rel = nullptr);
    // Prints the listing to standard output.
    void Show() const;

    // Appends one entry to the subdirectory list (kind QLX_KIND_DIR) or the
    // file list (any other kind), for listings that come from elsewhere
    // (a remote server's). Callers add entries in bytewise name order. The
    // listing must have been cleared (Clear) and named (SetFullPath) first.
    // 1, or 0 when memory ran out.
    int AddEntry(const char *name, std::uint32_t kind, std::uint32_t attributes, std::uint64_t size,
                 std::int64_t ctimeNs, std::int64_t mtimeNs, std::int64_t atimeNs, std::uint32_t mode);
    // Empties both lists and releases the pool.
    void Clear();

    // 1 when the subdirectory (file) list holds exactly that name.
    int IsDirExists(const char *name) const;
    int IsFileExists(const char *name) const;
    // First entry of that name; 1, or 0 (entry set to null) when none.
    int GetDir(const char *name, tagQLX_DIR_ITEM **entry) const;
    int GetFile(const char *name, tagQLX_DIR_ITEM **entry) const;

    // Reads the decimal number at position (as atol), writes a terminator
    // at position, and returns the number as 16 bits.
    static std::uint16_t GetDateTimeValue(char *text, std::uint32_t position);

    tagQLX_FILE_DATE *GetDate() { return &m_Date; }
    void SetDate(const tagQLX_FILE_DATE *date) { m_Date = *date; }
    std::uint32_t GetAttributes() const { return m_Attributes; }
    void SetAttributes(std::uint32_t a) { m_Attributes = a; }
    const char *GetUserName() const { return m_UserName; }
    void SetUserName(const char *name);
    const char *GetFullPath() const { return m_FullPath; }
    void SetFullPath(const char *path);
    const char *GetFileFilter() const { return m_FileFilter; }
    void SetFileFilter(const char *filter);
    std::uint32_t GetParseFlags() const { return m_ParseFlags; }
    void SetParseFlags(std::uint32_t f) { m_ParseFlags = f; }
    const unsigned char *GetSignature() const { return m_Signature; }
    tagQLX_DIR_LIST *GetDirList() { return &m_DirList; }
    tagQLX_DIR_LIST *GetFileList() { return &m_FileList; }
    const tagQLX_DIR_LIST *GetDirList() const { return &m_DirList; }
    const tagQLX_DIR_LIST *GetFileList() const { return &m_FileList; }
    void SetFileMatchCallback(QLX_FILE_MATCH_CALLBACK cb, void *userData)
    {
        m_MatchCallback = cb;
        m_MatchUserData = userData;
    }
    QLX_FILE_MATCH_CALLBACK GetFileMatchCallback() const { return m_MatchCallback; }
    void *GetFileMatchUserData() const { return m_MatchUserData; }

private:
    static const tagQLX_DIR_ITEM *Find(const tagQLX_DIR_LIST &list, const char *name);

    tagQLX_FILE_DATE m_Date{};
    std::uint32_t m_Attributes = 0;
    char m_UserName[256] = "";
    char m_FullPath[4096] = "";
    char m_FileFilter[256] = "";
    std::uint32_t m_ParseFlags = 0;
    unsigned char m_Signature[32] = {};
    std::uint32_t m_SignatureWord = 0;
    tagQLX_DIR_LIST m_DirList{};
    tagQLX_DIR_LIST m_FileList{};
    QLX_MemPool1 m_Pool;
    std::uint64_t m_Reserved = 0;
    QLX_FILE_MATCH_CALLBACK m_MatchCallback = nullptr;
    void *m_MatchUserData = nullptr;
};

#pragma once
#include <cstdint>

#include "common/files/QLX_DirEntry.h"
#include "common/base/QLX_List.h"

// The entries of one directory (no recursion, no "." or ".."), in bytewise
// name order, as a list of QLX_DirEntry objects that the walk owns.
// Links are entries of kind 2 and are never followed; FIFOs, sockets,
// devices and temporary names are left out. IsValid() is 0 when the
// directory could not be read. One thread at a time.
class QLX_Dir : public QLX_List<QLX_DirEntry *> {
public:
    // filter: shell pattern on file names ("*" or null: all). The three
    // option values are kept and otherwise unused: size and date are
    // always filled.
    QLX_Dir(const char *path, const char *filter, int option, std::uint32_t word1, std::uint32_t word2);
    ~QLX_Dir() override;

    // Total bytes of the files listed.
    std::int64_t GetSize() const { return m_Size; }
    std::uint32_t GetMode() const { return m_Mode; }
    void SetMode(std::uint32_t mode) { m_Mode = mode; }
    const char *GetPath() const { return m_Path; }
    // Error code of a failed read (0 when valid).
    std::uint32_t GetError() const { return m_Error; }

private:
    char m_Path[4096] = "";
    char m_Filter[256] = "";
    std::int64_t m_Size = 0;
    std::uint32_t m_Mode = 0;
    std::uint32_t m_Word1 = 0;
    std::uint32_t m_Word2 = 0;
    std::uint32_t m_Error = 0;
};

#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/PlatFd.h"

// A file being received: written under a temporary name beside its final
// path and renamed into place by Commit; dropped (temporary file removed)
// when not committed.
class QLX_NetRecvFile {
public:
    QLX_NetRecvFile() = default;
    ~QLX_NetRecvFile() { Drop(); }
    QLX_NetRecvFile(const QLX_NetRecvFile &) = delete;
    QLX_NetRecvFile &operator=(const QLX_NetRecvFile &) = delete;

    // Checks finalPath (QLX_NetFileOps::CheckTargetPath; an existing
    // directory there is refused with EISDIR) and creates the temporary file.
    int Create(const char *finalPath, std::uint64_t size, std::uint32_t *code);
    int Write(const void *data, std::size_t len, std::uint64_t offset, std::uint32_t *code);
    // Sets the modification time (and the permission bits when setMode)
    // and renames the file over the final path.
    int Commit(std::int64_t mtimeNs, std::uint32_t mode, bool setMode, std::uint32_t *code);
    void Drop();
    std::uint64_t GetSize() const { return m_Size; }
    bool IsOpen() const { return m_Fd.IsOpen(); }

private:
    PlatFd m_Fd;
    std::uint64_t m_Size = 0;
    std::uint64_t m_Written = 0;
    std::map<std::uint64_t, std::size_t> m_Blocks;  // offset -> length of each block written
    std::string m_Final;
    std::string m_Temp;
};

/*
 * Receives a file block by block under a temporary name and renames it over the final path only
 * when the bytes counted equal the announced size. Create opens the temporary file, Write puts
 * blocks at their offsets in whatever order they come, and Commit closes, stamps and renames it.
 * Drop abandons a transfer, and Create calls it first so that one object can serve several files
 * in turn.
 */
#include "common/QLX_NetRecvFile.h"

#include <cerrno>

#include "common/QLX_NetFileOps.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileMode.h"

namespace {

void SetCode(std::uint32_t *code, std::uint32_t v)
{
    if (code)
        *code = v;
}

} // namespace

int QLX_NetRecvFile::Create(const char *finalPath, std::uint64_t size, std::uint32_t *code)
{
    Drop();
    if (!QLX_NetFileOps::CheckTargetPath(finalPath, code))
        return 0;
    if (PlatIsDir(finalPath)) {
        SetCode(code, PlatErrorFromErrno(EISDIR));
        return 0;
    }
    m_Final = finalPath;
    m_Temp = PlatMakeTempPath(m_Final);
    PlatOpenSpec spec;
    spec.Read = false;
    spec.Write = true;
    spec.NoFollow = true;
    spec.Create = PLAT_CREATE_NEW;
    spec.Mode = 0600;
    if (!PlatFileOpen(m_Temp.c_str(), spec, m_Fd, code)) {
        // Forgetting the name keeps a later Drop from deleting a file that this object did not
        // create.
        m_Temp.clear();
        return 0;
    }
    m_Size = size;
    m_Written = 0;
    m_Blocks.clear();
    return 1;
}

int QLX_NetRecvFile::Write(const void *data, std::size_t len, std::uint64_t offset, std::uint32_t *code)
{
    // Subtracting avoids an overflow in offset + len. With size 100 and offset 90, len may be at
    // most 10. The offset is tested first, or the subtraction would wrap.
    if (!m_Fd.IsOpen() || offset > m_Size || len > m_Size - offset) {
        SetCode(code, PlatErrorFromErrno(EINVAL));
        return 0;
    }
    if (!PlatPwriteFull(m_Fd.Get(), data, len, offset, code))
        return 0;
    auto it = m_Blocks.find(offset);
    // A block sent again at the same offset is written again but adds nothing to m_Written.
    if (it == m_Blocks.end()) {
        m_Blocks[offset] = len;
        m_Written += len;
    }
    return 1;
}

int QLX_NetRecvFile::Commit(std::int64_t mtimeNs, std::uint32_t mode, bool setMode, std::uint32_t *code)
{
    if (!m_Fd.IsOpen()) {
        SetCode(code, PlatErrorFromErrno(EBADF));
        return 0;
    }
    // A file with blocks missing must never replace the old one.
    if (m_Written != m_Size) {
        SetCode(code, PlatErrorFromErrno(EIO));
        Drop();
        return 0;
    }
    // Time and mode are set before the rename, so the file appears at the final path with both
    // already in place.
    if (!PlatFileClose(m_Fd, code) || !PlatSetTimes(m_Temp.c_str(), mtimeNs, mtimeNs, code) ||
        (setMode && !PlatSetMode(m_Temp.c_str(), mode, code)) ||
        !PlatRename(m_Temp.c_str(), m_Final.c_str(), code)) {
        Drop();
        return 0;
    }
    m_Temp.clear();
    return 1;
}

void QLX_NetRecvFile::Drop()
{
    if (m_Fd.IsOpen()) {
        std::uint32_t e;
        PlatFileClose(m_Fd, &e);
    }
    if (!m_Temp.empty()) {
        PlatDeleteFile(m_Temp.c_str(), nullptr);
        m_Temp.clear();
    }
}

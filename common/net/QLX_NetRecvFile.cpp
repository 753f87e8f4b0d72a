#include "common/net/QLX_NetRecvFile.h"

#include <cerrno>
#include <cstring>

#include "common/net/QLX_NetBlockBudget.h"
#include "common/net/QLX_NetBlockPool.h"
#include "common/net/QLX_NetFileOps.h"
#include "common/net/QLX_NetMeta.h"
#include "common/net/QLX_NetTransport.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"
#include "platform/PlatMeta.h"

namespace {

// Blocks queued for the writer at most; the receiver waits beyond that.
// Past the first they come out of the process-wide budget.
constexpr std::size_t kMaxQueued = 4;

void SetCode(std::uint32_t *code, std::uint32_t v)
{
    if (code)
        *code = v;
}

// A block starts on a block boundary and is exactly one block long (the
// last one: the rest of the file), so distinct offsets cover the file
// exactly once and overlapping pieces cannot pass for a whole file.
bool IsWholeBlock(std::uint64_t size, std::uint64_t offset, std::size_t len)
{
    if (size == 0)
        return offset == 0 && len == 0;  // the empty block of an empty file
    if (offset >= size || offset % QLX_NET_BLOCK_SIZE != 0)
        return false;
    std::uint64_t rest = size - offset;
    return len == (rest < QLX_NET_BLOCK_SIZE ? rest : QLX_NET_BLOCK_SIZE);
}

} // namespace

int QLX_NetRecvFile::Create(const char *finalPath, std::uint64_t size, std::uint32_t *code)
{
    Drop();
    if (size <= QLX_NET_BLOCK_SIZE) {
        if (!QLX_NetFileOps::CheckTargetName(finalPath, code))
            return 0;
    } else {
        if (!QLX_NetFileOps::CheckTargetPath(finalPath, code))
            return 0;
        // Refused before a large file is sent, not at its end.
        if (PlatIsDir(finalPath)) {
            SetCode(code, PlatErrorFromErrno(EISDIR));
            return 0;
        }
    }
    m_Dir = PLAT_NO_DIR;
    m_Final = finalPath;
    return Start(size, code);
}

int QLX_NetRecvFile::CreateAt(int dirFd, const char *finalName, std::uint64_t size, std::uint32_t *code)
{
    Drop();
    if (dirFd < 0 || !finalName || !QLX_NetFileOps::IsValidName(finalName, std::strlen(finalName))) {
        SetCode(code, PlatErrorFromErrno(EINVAL));
        return 0;
    }
    PlatStat st;
    if (size > QLX_NET_BLOCK_SIZE && PlatLstatAt(dirFd, finalName, &st, nullptr) && st.Kind == PLAT_KIND_DIR) {
        SetCode(code, PlatErrorFromErrno(EISDIR));
        return 0;
    }
    m_Dir = dirFd;
    m_Final = finalName;
    return Start(size, code);
}

int QLX_NetRecvFile::Start(std::uint64_t size, std::uint32_t *code)
{
    // Locked until the rename, so a sweep never takes a live upload.
    if (!PlatCreateTempFileAt(m_Dir, m_Final, 0600, m_Fd, m_Temp, code))
        return 0;
    m_Size = size;
    m_Written = 0;
    m_Blocks.clear();
    m_Stop = false;
    m_WriteError = 0;
    // A file of one block is written inline: a thread per small file costs
    // more than the write it would overlap.
    if (size > QLX_NET_BLOCK_SIZE) {
        try {
            m_Writer = std::thread([this] { WriterLoop(); });
        } catch (...) {
            Drop();
            SetCode(code, CBL_ERR_NO_MEMORY);
            return 0;
        }
        QLX_NetBlockPool::Enter();
    }
    return 1;
}

void QLX_NetRecvFile::WriterLoop()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Cond.wait(lock, [this] { return m_Stop || !m_Queue.empty(); });
        if (m_Queue.empty())
            return;
        Block b = std::move(m_Queue.front());
        m_Queue.pop_front();
        m_Writing = true;
        bool skip = m_WriteError != 0;
        lock.unlock();
        std::uint32_t e = 0;
        bool ok = skip || PlatPwriteFull(m_Fd.Get(), b.Data.data(), b.Data.size(), b.Offset, &e);
        lock.lock();
        if (!ok && !m_WriteError)
            m_WriteError = e ? e : PlatErrorFromErrno(EIO);
        m_Writing = false;
        GiveBack();
        if (m_Spare.empty())  // one buffer for reuse here; more go to the pool
            m_Spare.push_back(std::move(b.Data));
        m_Cond.notify_all();
        if (b.Data.capacity()) {
            lock.unlock();
            QLX_NetBlockPool::Give(&b.Data);
            lock.lock();
        }
    }
}

void QLX_NetRecvFile::StopWriter()
{
    if (!m_Writer.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Stop = true;
    }
    m_Cond.notify_all();
    m_Writer.join();
    // Blocks left behind by a failed write are dropped with the file.
    for (Block &b : m_Queue)
        QLX_NetBlockPool::Give(&b.Data);
    m_Queue.clear();
    GiveBack();
    // Idle buffers are not kept past the file: the next file's stream (or
    // another's) takes them from the pool.
    for (std::vector<std::uint8_t> &buf : m_Spare)
        QLX_NetBlockPool::Give(&buf);
    m_Spare.clear();
    m_Spare.shrink_to_fit();
    QLX_NetBlockPool::Leave();
}

void QLX_NetRecvFile::GiveBack()
{
    // Places held: one per block queued or being written.
    std::size_t need = m_Queue.size() + (m_Writing ? 1 : 0);
    for (; m_Budget > need; --m_Budget)
        QLX_NetBlockBudget::Give();
}

int QLX_NetRecvFile::WaitForRoom(std::unique_lock<std::mutex> &lock, std::uint32_t *code)
{
    // A block is queued only with a place of the budget; without one it is
    // written at once by the caller, once the writer is idle (a resent
    // block must not be overtaken by an older copy of itself).
    bool queued = false;
    m_Cond.wait(lock, [&] {
        if (m_WriteError)
            return true;
        if (m_Queue.size() < kMaxQueued && QLX_NetBlockBudget::TryTake()) {
            ++m_Budget;
            queued = true;
            return true;
        }
        return m_Queue.empty() && !m_Writing;
    });
    if (m_WriteError) {
        SetCode(code, m_WriteError);
        return 0;
    }
    return queued ? 1 : 2;
}

void QLX_NetRecvFile::Queue(std::unique_lock<std::mutex> &lock, Block &&b)
{
    std::uint64_t offset = b.Offset;
    std::size_t len = b.Data.size();
    m_Queue.push_back(std::move(b));
    lock.unlock();
    m_Cond.notify_all();
    if (m_Blocks.emplace(offset, len).second)
        m_Written += len;
}

int QLX_NetRecvFile::WriteInline(const void *data, std::size_t len, std::uint64_t offset, std::uint32_t *code)
{
    if (m_WriteError) {
        SetCode(code, m_WriteError);
        return 0;
    }
    std::uint32_t e = 0;
    if (!PlatPwriteFull(m_Fd.Get(), data, len, offset, &e)) {
        m_WriteError = e ? e : PlatErrorFromErrno(EIO);
        SetCode(code, m_WriteError);
        return 0;
    }
    if (m_Blocks.emplace(offset, len).second)
        m_Written += len;
    return 1;
}

int QLX_NetRecvFile::Write(const void *data, std::size_t len, std::uint64_t offset, std::uint32_t *code)
{
    if (!m_Fd.IsOpen() || !IsWholeBlock(m_Size, offset, len)) {
        SetCode(code, PlatErrorFromErrno(EINVAL));
        return 0;
    }
    if (len == 0)
        return 1;
    if (!m_Writer.joinable())
        return WriteInline(data, len, offset, code);
    std::unique_lock<std::mutex> lock(m_Lock);
    int room = WaitForRoom(lock, code);
    if (room != 1) {
        lock.unlock();
        return room ? WriteInline(data, len, offset, code) : 0;
    }
    Block b{offset, {}};
    if (!m_Spare.empty()) {
        b.Data = std::move(m_Spare.back());
        m_Spare.pop_back();
    } else {
        QLX_NetBlockPool::Take(&b.Data);
    }
    b.Data.assign(static_cast<const std::uint8_t *>(data), static_cast<const std::uint8_t *>(data) + len);
    Queue(lock, std::move(b));
    return 1;
}

int QLX_NetRecvFile::WriteOwned(std::vector<std::uint8_t> *data, std::uint64_t offset, std::uint32_t *code)
{
    std::size_t len = data->size();
    if (!m_Fd.IsOpen() || !IsWholeBlock(m_Size, offset, len)) {
        SetCode(code, PlatErrorFromErrno(EINVAL));
        return 0;
    }
    if (len == 0)
        return 1;
    if (!m_Writer.joinable())
        return WriteInline(data->data(), len, offset, code);
    std::unique_lock<std::mutex> lock(m_Lock);
    int room = WaitForRoom(lock, code);
    if (room != 1) {
        lock.unlock();
        return room ? WriteInline(data->data(), len, offset, code) : 0;
    }
    Block b{offset, std::move(*data)};
    data->clear();
    bool spare = !m_Spare.empty();
    if (spare) {
        *data = std::move(m_Spare.back());
        m_Spare.pop_back();
    }
    Queue(lock, std::move(b));
    if (!spare)
        QLX_NetBlockPool::Take(data);
    return 1;
}

int QLX_NetRecvFile::Commit(std::int64_t mtimeNs, std::uint32_t mode, bool setMode, std::uint32_t *code)
{
    PlatMeta meta;
    meta.Mode = mode;
    meta.AtimeNs = meta.MtimeNs = mtimeNs;
    return Commit(meta, setMode ? std::uint32_t(PLAT_META_MODE) : 0u, code);
}

int QLX_NetRecvFile::Commit(const PlatMeta &meta, std::uint32_t bits, std::uint32_t *code, int *metaFailed)
{
    if (metaFailed)
        *metaFailed = 0;
    if (!m_Fd.IsOpen()) {
        SetCode(code, PlatErrorFromErrno(EBADF));
        return 0;
    }
    StopWriter();
    if (m_WriteError) {
        SetCode(code, m_WriteError);
        Drop();
        return 0;
    }
    // A file with blocks missing must never replace the old one.
    if (m_Written != m_Size) {
        SetCode(code, PlatErrorFromErrno(EIO));
        Drop();
        return 0;
    }
    // Checked and set on the descriptor, never by path: the temporary name
    // may have been swapped for a link meanwhile. Set-id bits are never
    // taken from the peer, owner or not.
    PlatStat st;
    if (!PlatFileStat(m_Fd.Get(), &st, code)) {
        Drop();
        return 0;
    }
    if (st.Size != m_Size) {
        SetCode(code, PlatErrorFromErrno(EIO));
        Drop();
        return 0;
    }
    PlatMeta apply = meta;
    apply.Bits = (meta.Bits | PLAT_META_MODE) & bits;
    apply.Bits |= PLAT_META_TIMES;
    QLX_NetMeta::DropGrantingAttrs(&apply);
    if (!PlatApplyMetaFd(m_Fd.Get(), apply, apply.Bits, 01777, code)) {
        if (metaFailed)
            *metaFailed = 1;
        Drop();
        return 0;
    }
    if (!PlatFileStat(m_Fd.Get(), &st, code)) {
        Drop();
        return 0;
    }
    m_CommittedMtimeNs = st.MtimeNs;
    PlatFd lock;  // the share lock lasts until the rename is done
    if (!PlatFileDup(m_Fd.Get(), lock, code) || !PlatFileClose(m_Fd, code) ||
        !PlatRenameAt(m_Dir, m_Temp.c_str(), m_Final.c_str(), code)) {
        Drop();
        return 0;
    }
    m_Temp.clear();
    return 1;
}

void QLX_NetRecvFile::Drop()
{
    StopWriter();
    m_Queue.clear();
    GiveBack();
    if (m_Fd.IsOpen()) {
        std::uint32_t e;
        PlatFileClose(m_Fd, &e);
    }
    if (!m_Temp.empty()) {
        PlatDeleteFileAt(m_Dir, m_Temp.c_str(), nullptr);
        m_Temp.clear();
    }
}

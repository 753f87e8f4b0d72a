#include "common/net/QLX_NetSendFile.h"

#include <cerrno>

#include "common/net/QLX_NetBlockBudget.h"
#include "common/net/QLX_NetBlockPool.h"
#include "platform/PlatCompress.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"

namespace {

// Places one stream holds at most (blocks read ahead, the one being read
// and spare buffers): enough to cover one send.
constexpr std::size_t kMaxAhead = 3;

void SetCode(std::uint32_t *code, std::uint32_t v)
{
    if (code)
        *code = v;
}

} // namespace

int QLX_NetSendFile::Start(int fd, std::uint64_t size, std::uint32_t blockSize, std::vector<std::uint64_t> offsets,
                           std::uint32_t *code, bool crc)
{
    Stop();
    m_Fd = fd;
    m_Crc = crc;
    m_Size = size;
    m_BlockSize = blockSize;
    m_Offsets = std::move(offsets);
    m_Ready.clear();
    m_Claimed = m_Taken = 0;
    m_Reading = m_Stop = m_Done = false;
    m_ReadError = 0;
    try {
        m_Reader = std::thread([this] { ReaderLoop(); });
    } catch (...) {
        SetCode(code, PlatErrorFromErrno(EAGAIN));
        return 0;
    }
    QLX_NetBlockPool::Enter();
    return 1;
}

bool QLX_NetSendFile::ReadBlock(std::uint64_t offset, std::vector<std::uint8_t> *data, std::uint32_t *crc,
                                std::uint32_t *code) const
{
    std::uint64_t left = offset < m_Size ? m_Size - offset : 0;
    std::size_t len = static_cast<std::size_t>(left < m_BlockSize ? left : m_BlockSize);
    data->resize(len);
    std::size_t got = 0;
    std::uint32_t e = 0;
    if (PlatPreadFull(m_Fd, data->data(), len, offset, &got, &e) && got == len) {
        // Taken while the block is still in the cache the read left it in.
        if (m_Crc)
            *crc = PlatCrc32(data->data(), len);
        return true;
    }
    SetCode(code, e ? e : PlatErrorFromErrno(EIO));  // the file shrank while it was sent
    return false;
}

void QLX_NetSendFile::ReaderLoop()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Cond.wait(lock, [this] {
            if (m_Stop || m_Claimed >= m_Offsets.size())
                return true;
            if (!m_Spare.empty())
                return true;  // a spare buffer holds its place already
            if (m_Budget >= kMaxAhead || !QLX_NetBlockBudget::TryTake())
                return false;
            ++m_Budget;
            m_Spare.emplace_back();
            QLX_NetBlockPool::Take(&m_Spare.back());
            return true;
        });
        if (m_Stop || m_Claimed >= m_Offsets.size())
            break;
        Block b{m_Offsets[m_Claimed++], std::move(m_Spare.back()), 0};
        m_Spare.pop_back();
        m_Reading = true;
        lock.unlock();
        std::uint32_t e = 0;
        bool ok = ReadBlock(b.Offset, &b.Data, &b.Crc, &e);
        lock.lock();
        m_Reading = false;
        if (!ok) {
            m_ReadError = e;
            m_Spare.push_back(std::move(b.Data));
            break;
        }
        m_Ready.push_back(std::move(b));
        m_Cond.notify_all();
    }
    m_Done = true;
    GiveBack();
    m_Cond.notify_all();
}

int QLX_NetSendFile::Next(std::vector<std::uint8_t> *data, std::uint64_t *offset, std::uint32_t *code,
                          std::uint32_t *crc)
{
    std::uint32_t sum = 0;
    std::unique_lock<std::mutex> lock(m_Lock);
    // With nothing read ahead, the block the reader is reading is the next one.
    m_Cond.wait(lock, [this] { return !m_Ready.empty() || !m_Reading; });
    if (!m_Ready.empty()) {
        Block b = std::move(m_Ready.front());
        m_Ready.pop_front();
        ++m_Taken;
        // The block's place goes over to the buffer it frees, for the reader's next block.
        if (data->capacity())
            m_Spare.push_back(std::move(*data));
        *data = std::move(b.Data);
        *offset = b.Offset;
        if (crc)
            *crc = b.Crc;
        GiveBack();
        m_Cond.notify_all();
        return 1;
    }
    if (m_ReadError || m_Claimed >= m_Offsets.size()) {
        SetCode(code, m_Taken < m_Offsets.size() ? m_ReadError : 0);
        return 0;
    }
    // No block ahead and the reader waits for a place: read this one here.
    std::uint64_t off = m_Offsets[m_Claimed++];
    // The reader tries for a place again (or ends once all are claimed).
    GiveBack();
    m_Cond.notify_all();
    lock.unlock();
    QLX_NetBlockPool::Take(data);
    if (!ReadBlock(off, data, &sum, code))
        return 0;
    lock.lock();
    ++m_Taken;
    *offset = off;
    if (crc)
        *crc = sum;
    return 1;
}

void QLX_NetSendFile::Stop()
{
    if (!m_Reader.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Stop = true;
    }
    m_Cond.notify_all();
    m_Reader.join();
    for (Block &b : m_Ready)
        QLX_NetBlockPool::Give(&b.Data);
    m_Ready.clear();
    DropSpares();
    GiveBack();
    m_Spare.shrink_to_fit();
    QLX_NetBlockPool::Leave();
}

void QLX_NetSendFile::DropSpares()
{
    for (std::vector<std::uint8_t> &buf : m_Spare)
        QLX_NetBlockPool::Give(&buf);
    m_Spare.clear();
}

void QLX_NetSendFile::GiveBack()
{
    // A spare buffer is of no use once every block is read or being read.
    if (m_Claimed >= m_Offsets.size() || m_Done)
        DropSpares();
    std::size_t need = m_Ready.size() + m_Spare.size() + (m_Reading ? 1 : 0);
    for (; m_Budget > need; --m_Budget)
        QLX_NetBlockBudget::Give();
}

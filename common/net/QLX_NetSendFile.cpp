#include "common/net/QLX_NetSendFile.h"

#include <cerrno>

#include "common/net/QLX_NetBlockBudget.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"

namespace {

// Blocks read ahead at most: enough to cover one send. Past the first they
// come out of the process-wide budget.
constexpr std::size_t kMaxAhead = 3;

void SetCode(std::uint32_t *code, std::uint32_t v)
{
    if (code)
        *code = v;
}

} // namespace

int QLX_NetSendFile::Start(int fd, std::uint64_t size, std::uint32_t blockSize, std::vector<std::uint64_t> offsets,
                           std::uint32_t *code)
{
    Stop();
    m_Fd = fd;
    m_Size = size;
    m_BlockSize = blockSize;
    m_Offsets = std::move(offsets);
    m_Ready.clear();
    m_Taken = 0;
    m_Stop = m_Done = false;
    m_ReadError = 0;
    try {
        m_Reader = std::thread([this] { ReaderLoop(); });
    } catch (...) {
        SetCode(code, PlatErrorFromErrno(EAGAIN));
        return 0;
    }
    return 1;
}

void QLX_NetSendFile::ReaderLoop()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (std::size_t i = 0; i < m_Offsets.size(); ++i) {
        m_Cond.wait(lock, [this] {
            if (m_Stop || m_Ready.empty())
                return true;
            if (m_Ready.size() >= kMaxAhead || !QLX_NetBlockBudget::TryTake())
                return false;
            ++m_Budget;
            return true;
        });
        if (m_Stop)
            break;
        Block b{m_Offsets[i], {}};
        if (!m_Spare.empty()) {
            b.Data = std::move(m_Spare.back());
            m_Spare.pop_back();
        }
        lock.unlock();
        std::uint64_t left = b.Offset < m_Size ? m_Size - b.Offset : 0;
        std::size_t len = static_cast<std::size_t>(left < m_BlockSize ? left : m_BlockSize);
        b.Data.resize(len);
        std::size_t got = 0;
        std::uint32_t e = 0;
        bool ok = PlatPreadFull(m_Fd, b.Data.data(), len, b.Offset, &got, &e) && got == len;
        lock.lock();
        if (!ok) {
            m_ReadError = e ? e : PlatErrorFromErrno(EIO);  // the file shrank while it was sent
            break;
        }
        m_Ready.push_back(std::move(b));
        m_Cond.notify_all();
    }
    m_Done = true;
    m_Cond.notify_all();
}

int QLX_NetSendFile::Next(std::vector<std::uint8_t> *data, std::uint64_t *offset, std::uint32_t *code)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Cond.wait(lock, [this] { return !m_Ready.empty() || m_Done; });
    if (m_Ready.empty()) {
        SetCode(code, m_Taken < m_Offsets.size() ? m_ReadError : 0);
        return 0;
    }
    Block b = std::move(m_Ready.front());
    m_Ready.pop_front();
    ++m_Taken;
    GiveBack();
    if (data->capacity())
        m_Spare.push_back(std::move(*data));
    *data = std::move(b.Data);
    *offset = b.Offset;
    m_Cond.notify_all();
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
    m_Ready.clear();
    GiveBack();
    // Idle buffers are not kept past the file.
    m_Spare.clear();
    m_Spare.shrink_to_fit();
}

void QLX_NetSendFile::GiveBack()
{
    // Places held: one per waiting block past the first.
    std::size_t need = m_Ready.empty() ? 0 : m_Ready.size() - 1;
    for (; m_Budget > need; --m_Budget)
        QLX_NetBlockBudget::Give();
}

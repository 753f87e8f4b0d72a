/*
 * Runs SHA-256 on a worker thread fed through a bounded queue, recycling block buffers between
 * producer and worker. One lock and one condition variable serve both sides; the worker hashes
 * unlocked, and m_Busy keeps the producer off m_Sha meanwhile. Run drains the queue before it
 * obeys m_Quit.
 */
#include "platform/PlatHashPipe.h"

namespace {
constexpr std::size_t kDepth = 4;
} // namespace

PlatHashPipe::PlatHashPipe()
{
    m_Sha.Reset();
    m_Thread = std::thread([this] { Run(); });
}

PlatHashPipe::~PlatHashPipe()
{
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Quit = true;
    }
    m_Wake.notify_all();
    m_Thread.join();
}

std::vector<unsigned char> PlatHashPipe::Take(std::size_t size)
{
    std::vector<unsigned char> buf;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        if (!m_Free.empty()) {
            buf = std::move(m_Free.back());
            m_Free.pop_back();
        }
    }
    // A reused buffer keeps its larger size and old bytes, so Push needs the real length.
    if (buf.size() < size)
        buf.resize(size);
    return buf;
}

void PlatHashPipe::Recycle(std::vector<unsigned char> &&buf)
{
    std::lock_guard<std::mutex> g(m_Lock);
    if (m_Free.size() < kDepth + 2)
        m_Free.push_back(std::move(buf));
}

void PlatHashPipe::Begin()
{
    std::unique_lock<std::mutex> g(m_Lock);
    // Blocks left from an unfinished stream are hashed out first, so none reaches the new digest.
    m_Wake.wait(g, [this] { return m_Queue.empty() && !m_Busy; });
    m_Sha.Reset();
}

void PlatHashPipe::Push(std::vector<unsigned char> &&buf, std::size_t offset, std::size_t length)
{
    std::unique_lock<std::mutex> g(m_Lock);
    // Four blocks may wait while a fifth is being hashed.
    m_Wake.wait(g, [this] { return m_Queue.size() < kDepth; });
    m_Queue.push_back(Item{std::move(buf), offset, length});
    m_Wake.notify_all();
}

void PlatHashPipe::Final(unsigned char out[PLAT_SHA256_LEN])
{
    std::unique_lock<std::mutex> g(m_Lock);
    m_Wake.wait(g, [this] { return m_Queue.empty() && !m_Busy; });
    m_Sha.Final(out);
    m_Sha.Reset();
}

void PlatHashPipe::Run()
{
    std::unique_lock<std::mutex> g(m_Lock);
    for (;;) {
        m_Wake.wait(g, [this] { return m_Quit || !m_Queue.empty(); });
        if (m_Queue.empty())
            return;
        Item item = std::move(m_Queue.front());
        m_Queue.pop_front();
        m_Busy = true;
        g.unlock();
        m_Sha.Update(item.Buf.data() + item.Offset, item.Length);
        g.lock();
        m_Busy = false;
        if (m_Free.size() < kDepth + 2)
            m_Free.push_back(std::move(item.Buf));
        // Wakes a producer waiting for room or for the pipe to run empty.
        m_Wake.notify_all();
    }
}

/*
 * Hands the outcome of one queued command from the thread that carried it out to the thread
 * waiting for it, matching the two by a sequence number.
 */
#include "server/QLX_SyncTaskData.h"

#include <chrono>

namespace {

std::uint64_t SteadyMs()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

} // namespace

QLX_SyncTaskData::QLX_SyncTaskData(std::uint32_t clientId) : m_ClientId(clientId)
{
    Reset();
    m_Valid = (m_Input.IsValid() && m_Output.IsValid()) ? 1 : 0;
}

QLX_SyncTaskData::~QLX_SyncTaskData() = default;

int QLX_SyncTaskData::Reset()
{
    std::lock_guard<std::mutex> hold(m_WaitLock);
    m_InUse.store(1);
    m_Result.store(-1);
    m_DebugLevel.store(0);
    m_Input.Clear();
    m_Output.Clear();
    // With 5 in a queued command and a reset to 6 since, Complete(5, ...) finds the mismatch and
    // leaves the new request's -1 alone. Under m_WaitLock the number and the result change
    // together.
    m_Sequence.fetch_add(1);
    m_ResetTime = SteadyMs();
    return 1;
}

void QLX_SyncTaskData::Complete(std::uint32_t sequence, int result)
{
    {
        std::lock_guard<std::mutex> hold(m_WaitLock);
        if (sequence != m_Sequence.load())
            return;
        m_Result.store(result ? 1 : 0);
    }
    m_Done.notify_all();
}

int QLX_SyncTaskData::WaitResult(std::uint32_t ms)
{
    std::unique_lock<std::mutex> hold(m_WaitLock);
    // Tested before the first wait as well, so a result stored earlier is not missed.
    auto done = [this] { return m_Result.load() != -1; };
    if (ms == 0xFFFFFFFFu)
        m_Done.wait(hold, done);
    else if (!m_Done.wait_for(hold, std::chrono::milliseconds(ms), done))
        return 0;
    return m_Result.load() == 1 ? 1 : 0;
}

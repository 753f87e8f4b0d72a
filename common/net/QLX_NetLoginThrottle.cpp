#include "common/net/QLX_NetLoginThrottle.h"

void QLX_NetLoginThrottle::Configure(const Settings &s)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Settings = s;
}

bool QLX_NetLoginThrottle::IsLocked(const std::string &address, std::uint64_t nowMs)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    auto it = m_Entries.find(address);
    return it != m_Entries.end() && nowMs < it->second.LockedUntilMs;
}

std::uint32_t QLX_NetLoginThrottle::Failed(const std::string &address, std::uint64_t nowMs)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    auto it = m_Entries.find(address);
    if (it == m_Entries.end()) {
        if (m_Entries.size() >= kMaxEntries) {
            auto oldest = m_Entries.begin();
            for (auto e = m_Entries.begin(); e != m_Entries.end(); ++e)
                if (e->second.LastMs < oldest->second.LastMs && nowMs >= e->second.LockedUntilMs)
                    oldest = e;
            m_Entries.erase(oldest);
        }
        it = m_Entries.emplace(address, Entry()).first;
    }
    Entry &e = it->second;
    if (e.Failures && nowMs - e.LastMs > m_Settings.WindowMs && nowMs >= e.LockedUntilMs)
        e.Failures = 0;
    ++e.Failures;
    e.LastMs = nowMs;
    if (e.Failures >= m_Settings.FailuresBeforeLockout)
        e.LockedUntilMs = nowMs + m_Settings.LockoutMs;
    std::uint64_t delay = m_Settings.BaseDelayMs;
    for (std::uint32_t i = 1; i < e.Failures && delay < m_Settings.MaxDelayMs; ++i)
        delay *= 2;
    return static_cast<std::uint32_t>(delay < m_Settings.MaxDelayMs ? delay : m_Settings.MaxDelayMs);
}

void QLX_NetLoginThrottle::Succeeded(const std::string &address)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Entries.erase(address);
}

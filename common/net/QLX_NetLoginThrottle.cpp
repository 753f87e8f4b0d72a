#include "common/net/QLX_NetLoginThrottle.h"

#include "common/config/QLX_DefaultLogin.h"

std::string QLX_NetLoginThrottle::KeyOf(const std::string &address, long peerUid)
{
    // No address has a space in it: an account's key is never an address's.
    if (peerUid >= 0 && QLX_IsLoopbackAddress(address.c_str()))
        return "loopback uid " + std::to_string(peerUid);
    return address;
}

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
        if (m_Entries.size() >= kMaxEntries)
            m_Entries.erase(Evictable(nowMs));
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

QLX_NetLoginThrottle::Table::iterator QLX_NetLoginThrottle::Evictable(std::uint64_t nowMs)
{
    // A locked-out entry goes only when every entry is locked out, and then
    // the one whose lock-out ends first: refusing new addresses instead
    // would let whoever locks out the whole table shut everyone out, and
    // the guesses that filled it outnumber those the freed one gets.
    auto free = m_Entries.end(), locked = m_Entries.end();
    for (auto e = m_Entries.begin(); e != m_Entries.end(); ++e) {
        if (nowMs >= e->second.LockedUntilMs) {
            if (free == m_Entries.end() || e->second.LastMs < free->second.LastMs)
                free = e;
        } else if (locked == m_Entries.end() || e->second.LockedUntilMs < locked->second.LockedUntilMs) {
            locked = e;
        }
    }
    return free != m_Entries.end() ? free : locked;
}

void QLX_NetLoginThrottle::Succeeded(const std::string &address)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Entries.erase(address);
}

#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Failed logins per peer (KeyOf): each failure makes the next answer to
// that peer wait longer, and a run of failures locks the peer out for a
// while (every login from it is refused, the right one too). A
// success clears the peer; failures older than the window are
// forgotten. Bounded: to make room the least recently failed address
// that is not locked out is dropped; only while every address held is
// locked out does the one whose lock-out ends first go. Every call may
// come from any thread.
class QLX_NetLoginThrottle {
public:
    struct Settings {
        std::uint32_t FailuresBeforeLockout = 10;
        std::uint32_t LockoutMs = 5 * 60 * 1000;
        std::uint32_t BaseDelayMs = 200;   // after the first failure
        std::uint32_t MaxDelayMs = 4000;   // the delay doubles up to this
        std::uint32_t WindowMs = 15 * 60 * 1000;
    };
    void Configure(const Settings &s);
    // The key of a peer: its address, or for a loopback peer whose account
    // is known (peerUid >= 0) that account on this host, so one local
    // account's guesses lock out only itself, from every loopback address.
    static std::string KeyOf(const std::string &address, long peerUid);
    // True while address is locked out at nowMs (a monotonic time).
    bool IsLocked(const std::string &address, std::uint64_t nowMs);
    // Counts a failed login; gives how long to wait before answering it.
    std::uint32_t Failed(const std::string &address, std::uint64_t nowMs);
    void Succeeded(const std::string &address);
    // Delay answering a login from a locked-out address.
    std::uint32_t LockedDelayMs() const { return m_Settings.MaxDelayMs; }
    // Addresses held at most.
    static constexpr std::size_t kMaxEntries = 4096;

private:
    struct Entry {
        std::uint32_t Failures = 0;
        std::uint64_t LastMs = 0;
        std::uint64_t LockedUntilMs = 0;
    };
    using Table = std::map<std::string, Entry>;
    // The entry to drop to make room at nowMs (the table is not empty).
    Table::iterator Evictable(std::uint64_t nowMs);
    std::mutex m_Lock;
    Settings m_Settings;
    Table m_Entries;
};

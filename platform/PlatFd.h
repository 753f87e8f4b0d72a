#pragma once
#include <utility>

// Owns one file descriptor and closes it when destroyed. Movable, not copyable.
class PlatFd {
public:
    PlatFd() = default;
    explicit PlatFd(int fd) : m_Fd(fd) {}
    PlatFd(const PlatFd &) = delete;
    PlatFd &operator=(const PlatFd &) = delete;
    PlatFd(PlatFd &&other) noexcept : m_Fd(other.Release()) {}
    PlatFd &operator=(PlatFd &&other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    ~PlatFd() { Reset(); }

    int Get() const { return m_Fd; }
    bool IsOpen() const { return m_Fd >= 0; }
    // Gives up ownership; the caller closes the descriptor.
    int Release() { return std::exchange(m_Fd, -1); }
    // Closes the owned descriptor (errors of close are ignored) and takes fd.
    void Reset(int fd = -1);

private:
    int m_Fd = -1;
};

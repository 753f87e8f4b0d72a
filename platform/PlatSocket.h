#pragma once
// TCP sockets: the only place that touches the socket API.
//
// Every operation returns true on success; on failure the out-argument err
// (when not null) receives the errno value of the failure (ETIMEDOUT for an
// expired time-out, ECONNRESET for a peer that closed the connection in the
// middle of a read). A PlatSocket is safe to Shutdown() from another thread
// while one thread is blocked in Send/Recv/Accept on it: the blocked call
// returns false soon after. Everything else needs external synchronisation.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>



class PlatSocket {
public:
    PlatSocket() = default;
    ~PlatSocket();
    PlatSocket(const PlatSocket &) = delete;
    PlatSocket &operator=(const PlatSocket &) = delete;
    PlatSocket(PlatSocket &&other) noexcept;
    PlatSocket &operator=(PlatSocket &&other) noexcept;

    // Opens a TCP connection to host:port. Every address the resolver gives
    // is tried in its order (IPv6 and IPv4) with a non-blocking connect that
    // waits at most timeoutMs for each. TCP_NODELAY is set. Replaces any
    // socket this object held.
    bool Connect(const char *host, std::uint16_t port, std::uint32_t timeoutMs, int *err);

    // Listens on every local address, IPv6 and IPv4 (dual-stack socket, or an
    // IPv4 socket when the system has no IPv6). With loopbackOnly the socket
    // is bound to the loopback address only. Port 0 takes a free port (read
    // it with GetLocalPort). SO_REUSEADDR is set.
    bool Listen(std::uint16_t port, bool loopbackOnly, int *err);

    // Waits at most timeoutMs for a connection on a listening socket. Gives
    // true with *client set to the new connection (TCP_NODELAY set), or false
    // with *err 0 when only the time-out passed, or false with an errno.
    bool Accept(PlatSocket *client, std::uint32_t timeoutMs, int *err);

    // Sends all len bytes, waiting at most timeoutMs for each step of
    // progress; with deadlineMs (PlatMonotonicMs, 0: none) failing with ETIME
    // once it passes, however slowly the peer takes the bytes.
    bool SendAll(const void *data, std::size_t len, std::uint32_t timeoutMs, int *err,
                 std::uint64_t deadlineMs = 0);
    // Sends two buffers back to back as one write where possible.
    bool SendAll2(const void *a, std::size_t alen, const void *b, std::size_t blen,
                  std::uint32_t timeoutMs, int *err, std::uint64_t deadlineMs = 0);
    // Receives exactly len bytes, waiting at most timeoutMs for each step of
    // progress. A peer that closes cleanly before the first byte gives false
    // with *err 0; a close in the middle gives ECONNRESET.
    bool RecvAll(void *data, std::size_t len, std::uint32_t timeoutMs, int *err);
    // The same, but failing with ETIME (and the socket marked down)
    // once the monotonic clock (PlatMonotonicMs) passes deadlineMs, however
    // the bytes trickle in; 0 means no deadline.
    bool RecvAllBy(void *data, std::size_t len, std::uint32_t timeoutMs, std::uint64_t deadlineMs, int *err);

    // Waits at most timeoutMs until data can be read (or the peer closed).
    // Gives 1 readable, 0 time-out, -1 error or shut down.
    int WaitReadable(std::uint32_t timeoutMs);

    // Ends both directions; blocked calls on the socket return. The
    // descriptor stays open until Close or destruction.
    void Shutdown();
    void Close();
    bool IsOpen() const { return m_Fd >= 0; }
    // The uid of the peer's process when the peer is on this host (see
    // PlatTcpPeerUid); -1 when it cannot be told.
    long GetLocalPeerUid() const;
    // True while the socket is open and neither Shutdown nor a failed
    // read or write marked it down.
    bool IsConnected() const { return m_Fd >= 0 && !m_Down; }

    // Numeric text of the peer's address ("127.0.0.1", "::1"; an IPv4
    // address mapped into IPv6 is shown as IPv4), empty when unknown.
    std::string GetPeerHost() const;
    // The same for this end of the connection.
    std::string GetLocalHost() const;
    std::uint16_t GetLocalPort() const;

private:
    // After a failed non-blocking call: true when errno was EAGAIN and the
    // socket became ready within timeoutMs; else false with *err set and the
    // socket marked down.
    bool WaitAfterAgain(short events, std::uint32_t timeoutMs, int *err);
    // WaitAfterAgain bounded by deadlineMs as well (0: none); ETIME past it.
    bool WaitBy(short events, std::uint32_t timeoutMs, std::uint64_t deadlineMs, int *err);

    int m_Fd = -1;
    std::atomic<bool> m_Down{false};
};




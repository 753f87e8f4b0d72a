#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"
#include "platform/PlatSocket.h"

// The socket operations of a TCP socket handle.
class QLX_VirtualTcpSock {
public:
    virtual ~QLX_VirtualTcpSock() {}
    virtual void Destroy() = 0;
    virtual int Connect(const char *host, std::uint16_t port, std::uint32_t timeoutMs, std::uint32_t *err) = 0;
    virtual int Listen(std::uint16_t port, std::uint32_t *err) = 0;
    virtual int Accept(QLX_VirtualTcpSock *client, std::uint32_t timeoutMs, std::uint32_t *err) = 0;
    virtual int Send(const void *data, std::uint32_t len, std::uint32_t timeoutMs, std::uint32_t *err) = 0;
    virtual int Receive(void *data, std::uint32_t len, std::uint32_t timeoutMs, std::uint32_t *err) = 0;
    virtual int WaitReadable(std::uint32_t timeoutMs) = 0;
    virtual void Shutdown() = 0;
    virtual void Close() = 0;
    virtual int IsConnected() = 0;
    virtual int GetPeerHost(char *host, std::uint32_t size) = 0;
};

// A TCP socket handle owning one platform socket; slots 2 to 11 pass their
// arguments to it unchanged. Results 1/0 with an errno code out. Same
// threading as PlatSocket.
class QLX_TcpSock : public QLX_VirtualTcpSock, public QLX_Object {
public:
    QLX_TcpSock();
    ~QLX_TcpSock() override;
    void Destroy() override { delete this; }

    int Connect(const char *host, std::uint16_t port, std::uint32_t timeoutMs, std::uint32_t *err) override;
    // Listens on every local address (dual-stack).
    int Listen(std::uint16_t port, std::uint32_t *err) override;
    // client must be a QLX_TcpSock.
    int Accept(QLX_VirtualTcpSock *client, std::uint32_t timeoutMs, std::uint32_t *err) override;
    int Send(const void *data, std::uint32_t len, std::uint32_t timeoutMs, std::uint32_t *err) override;
    int Receive(void *data, std::uint32_t len, std::uint32_t timeoutMs, std::uint32_t *err) override;
    int WaitReadable(std::uint32_t timeoutMs) override;
    void Shutdown() override;
    void Close() override;
    int IsConnected() override;
    int GetPeerHost(char *host, std::uint32_t size) override;

    PlatSocket *GetSocket() { return m_pSock; }

private:
    PlatSocket *m_pSock;
};

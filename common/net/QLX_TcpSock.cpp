/*
 * Wraps one heap-allocated platform socket behind the abstract socket interface. Calls that report
 * errors collect an errno value from that socket, convert it through the platform's error table
 * and return 1 or 0. The constructor may leave the pointer null, so the forwarding methods test it
 * before use.
 */
#include "common/net/QLX_TcpSock.h"

#include <new>

#include "common/base/QLX_Heap.h"
#include "platform/PlatErrors.h"

namespace {

// Runs after success too, so a non-null err is overwritten on every call, then with the conversion
// of 0.
void SetErr(std::uint32_t *err, int e)
{
    if (err)
        *err = PlatErrorFromErrno(e);
}

} // namespace

QLX_TcpSock::QLX_TcpSock()
{
    // A failed allocation gives null instead of throwing; m_Valid then tells the owner.
    m_pSock = new (std::nothrow) PlatSocket();
    m_Valid = m_pSock ? 1 : 0;
}

QLX_TcpSock::~QLX_TcpSock() { delete m_pSock; }

int QLX_TcpSock::Connect(const char *host, std::uint16_t port, std::uint32_t timeoutMs, std::uint32_t *err)
{
    int e = 0;
    bool ok = m_pSock && m_pSock->Connect(host, port, timeoutMs, &e);
    SetErr(err, e);
    return ok ? 1 : 0;
}

int QLX_TcpSock::Listen(std::uint16_t port, std::uint32_t *err)
{
    int e = 0;
    // false turns off the loopback-only restriction.
    bool ok = m_pSock && m_pSock->Listen(port, false, &e);
    SetErr(err, e);
    return ok ? 1 : 0;
}

int QLX_TcpSock::Accept(QLX_VirtualTcpSock *client, std::uint32_t timeoutMs, std::uint32_t *err)
{
    // Null or another implementation casts to null, so the call returns 0 without waiting for a
    // connection.
    auto *c = dynamic_cast<QLX_TcpSock *>(client);
    int e = 0;
    bool ok = m_pSock && c && c->m_pSock && m_pSock->Accept(c->m_pSock, timeoutMs, &e);
    SetErr(err, e);
    return ok ? 1 : 0;
}

int QLX_TcpSock::Send(const void *data, std::uint32_t len, std::uint32_t timeoutMs, std::uint32_t *err)
{
    int e = 0;
    bool ok = m_pSock && m_pSock->SendAll(data, len, timeoutMs, &e);
    SetErr(err, e);
    return ok ? 1 : 0;
}

int QLX_TcpSock::Receive(void *data, std::uint32_t len, std::uint32_t timeoutMs, std::uint32_t *err)
{
    int e = 0;
    bool ok = m_pSock && m_pSock->RecvAll(data, len, timeoutMs, &e);
    SetErr(err, e);
    return ok ? 1 : 0;
}

// No socket gives -1 here, not 0.
int QLX_TcpSock::WaitReadable(std::uint32_t timeoutMs) { return m_pSock ? m_pSock->WaitReadable(timeoutMs) : -1; }

void QLX_TcpSock::Shutdown()
{
    if (m_pSock)
        m_pSock->Shutdown();
}

void QLX_TcpSock::Close()
{
    if (m_pSock)
        m_pSock->Close();
}

int QLX_TcpSock::IsConnected() { return m_pSock && m_pSock->IsConnected() ? 1 : 0; }

int QLX_TcpSock::GetPeerHost(char *host, std::uint32_t size)
{
    // host stays unwritten on this path.
    if (!m_pSock)
        return 0;
    return QLX_CopyText(host, size, m_pSock->GetPeerHost().c_str());
}

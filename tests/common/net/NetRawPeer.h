#pragma once
// A client of the tests' own that speaks plain frames byte by byte: what a
// hostile peer can send before (or instead of) a proper login.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/net/QLX_NetLink.h"
#include "common/net/QLX_NetMessage.h"
#include "platform/PlatSocket.h"

class NetRawPeer {
public:
    // Connects and reads the greeting; Ok() tells whether both worked.
    explicit NetRawPeer(std::uint16_t port)
    {
        int e = 0;
        m_Ok = m_Sock.Connect("127.0.0.1", port, 2000, &e);
        QLX_NetMessage hello;
        m_Ok = m_Ok && Receive(&hello, 5000) && hello.GetControlCode() == QLX_NET_CODE_HELLO;
        if (m_Ok)
            m_Hello = hello.GetAttachment();
    }
    bool Ok() const { return m_Ok; }
    PlatSocket &Socket() { return m_Sock; }
    const std::vector<std::uint8_t> &Hello() const { return m_Hello; }

    // The whole plain frame of msg.
    static std::vector<std::uint8_t> Frame(const QLX_NetMessage &msg)
    {
        std::vector<std::uint8_t> inner;
        QLX_NetLink::EncodeInner(&msg, &inner);
        return FrameOf(inner);
    }
    static std::vector<std::uint8_t> FrameOf(const std::vector<std::uint8_t> &inner)
    {
        std::vector<std::uint8_t> f = {'C', 'B', 'L', 'F', 1, 0, 0, 0};
        std::uint32_t len = static_cast<std::uint32_t>(inner.size());
        for (int i = 0; i < 4; ++i)
            f.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
        f.insert(f.end(), inner.begin(), inner.end());
        return f;
    }
    bool SendBytes(const std::vector<std::uint8_t> &bytes)
    {
        int e = 0;
        return m_Sock.SendAll(bytes.data(), bytes.size(), 5000, &e);
    }
    bool Send(const QLX_NetMessage &msg) { return SendBytes(Frame(msg)); }
    // One plain frame; false on close, time-out or a bad frame.
    bool Receive(QLX_NetMessage *msg, std::uint32_t timeoutMs)
    {
        std::vector<std::uint8_t> f(12);
        int e = 0;
        if (!m_Sock.RecvAll(f.data(), 12, timeoutMs, &e))
            return false;
        std::uint32_t len = f[8] | (f[9] << 8) | (f[10] << 16) | (std::uint32_t(f[11]) << 24);
        if (len > (1u << 24))
            return false;
        f.resize(12 + len);
        return m_Sock.RecvAll(f.data() + 12, len, timeoutMs, &e) &&
               QLX_NetLink::DecodeFrame(f.data(), f.size(), msg) == 1;
    }
    // True when the server closes the connection within timeoutMs (data
    // sent before the close is skipped).
    bool ClosedWithin(std::uint32_t timeoutMs)
    {
        std::uint8_t b[4096];
        for (std::uint32_t waited = 0; waited < timeoutMs; waited += 100) {
            int e = 0;
            if (m_Sock.WaitReadable(100) == 1 && !m_Sock.RecvAll(b, 1, 100, &e) && e == 0)
                return true;
            if (!m_Sock.IsConnected())
                return true;
        }
        return false;
    }

private:
    PlatSocket m_Sock;
    bool m_Ok = false;
    std::vector<std::uint8_t> m_Hello;
};

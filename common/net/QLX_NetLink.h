#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "common/net/QLX_NetMessage.h"
#include "common/base/QLX_Object.h"
#include "platform/PlatGcmStream.h"
#include "platform/PlatSocket.h"

// Largest body of one frame; a frame that announces more closes the link.
constexpr std::uint32_t QLX_NET_MAX_FRAME = 128u * 1024u * 1024u;
// Largest body of one frame before a login: the login needs far less.
constexpr std::uint32_t QLX_NET_MAX_LOGIN_FRAME = 4096;
// Most fields and objects one received message may decode into, and the
// most its decoded payload may take per byte on the wire (plus 1 MiB); see
// SetReceiveLimits.
constexpr std::uint32_t QLX_NET_MAX_FIELDS = 4u << 20;
constexpr std::uint32_t QLX_NET_DECODE_FACTOR = 8;
// Size of the nonces of the login (server greeting and client response).
constexpr std::size_t QLX_NET_NONCE_SIZE = 32;
// The login key is PBKDF2-SHA256 of the password under the server's salt:
// its size, the salt's, the iterations a server asks for (about 30 ms on
// a current core) and the most a client agrees to.
constexpr std::size_t QLX_NET_KEY_SIZE = 32;
constexpr std::size_t QLX_NET_SALT_SIZE = 16;
constexpr std::uint32_t QLX_NET_LOGIN_ITERATIONS = 50000;
constexpr std::uint32_t QLX_NET_MIN_ITERATIONS = 1000;
constexpr std::uint32_t QLX_NET_MAX_ITERATIONS = 5000000;

// The framed, optionally sealed connection that a transport runs on (one per
// control connection, client or server side).
//
// Wire form of a frame (all numbers little-endian):
//   header, 12 bytes:  "CBLF" | version u16 (1) | kind u16 | body length u32
//   kind 0 (plain):    body = inner
//   kind 1 (sealed):   body = AES-256-GCM(inner) | tag (16 bytes); the
//                      header is the associated data; the 12-byte nonce is
//                      4 zero bytes and a 64-bit frame counter of the
//                      sending direction, so a replayed, dropped or
//                      reordered frame fails to open
//   greeting:          control code 12, attachment = server nonce (32) |
//                      login salt (16) | PBKDF2 iterations u32
//   inner:             control code u32 | control flags u32 |
//                      command name char[64] (zero-terminated, zero-padded) |
//                      payload length u32 | payload (the configuration
//                      object's one binary form) | attachment (the rest)
// A plain frame is refused once the link is sealed. A malformed, oversized
// or unopenable frame is reported at level 5 and shuts the link down;
// nothing is allocated before the announced length passed its cap.
//
// Threads: one thread sends and receives on a link at a time; Shutdown()
// may come from any thread.
class QLX_NetLink : public QLX_Object {
public:
    QLX_NetLink();
    ~QLX_NetLink() override;

    // Slot 2, client side: connects and reads the server's greeting.
    // 1 on success; 0 with *err (errno value or EPROTO for a bad greeting,
    // an iteration count outside [QLX_NET_MIN_ITERATIONS,
    // QLX_NET_MAX_ITERATIONS] included).
    virtual int Open(const char *host, std::uint16_t port, std::uint32_t timeoutMs,
                     std::uint32_t *err);
    // Slot 3, server side: sends the greeting with a fresh server nonce
    // on the accepted socket (see Adopt). 1 on success.
    virtual int Start();
    // The login salt and cost the server side greets with (before Start).
    void SetLoginSalt(const std::uint8_t *salt, std::uint32_t iterations);
    // Slot 4: sends one message (sealed when the link is sealed).
    virtual int Send(const QLX_NetMessage *msg, std::uint32_t *err);
    // Slot 5: receives one whole message, waiting at most timeoutMs for
    // each step of progress. 0 with *err on failure (0 for a clean close
    // by the peer); a protocol failure also shuts the link down.
    virtual int Receive(QLX_NetMessage *msg, std::uint32_t timeoutMs, std::uint32_t *err);
    // Slot 6: ends both directions; blocked calls return.
    virtual void Shutdown();
    // Slot 7: 1 while the connection is up.
    virtual int IsConnected();

    // Limits of received frames: the largest body (at most
    // QLX_NET_MAX_FRAME), and with bounded set the payload decodes into at
    // most QLX_NET_MAX_FIELDS nodes and QLX_NET_DECODE_FACTOR times its
    // wire size plus 1 MiB. A frame over a limit is reported at level 5 and
    // closes the link. The default: QLX_NET_MAX_FRAME, not bounded.
    void SetReceiveLimits(std::uint32_t maxBody, bool bounded);
    // Longest time one whole frame may take to arrive, from the call to
    // Receive on, or with fromFirstByte from the frame's first byte (0:
    // none); a frame of more than 1 MiB gets one second more per 64 KiB. A
    // late frame closes the link.
    void SetFrameDeadline(std::uint32_t ms, bool fromFirstByte = false)
    {
        m_FrameDeadlineMs = ms;
        m_DeadlineFromFirstByte = fromFirstByte;
    }
    // Server side: takes over an accepted connection.
    void Adopt(PlatSocket &&sock);
    const PlatSocket &GetSocket() const { return m_Sock; }
    // Waits at most timeoutMs for incoming data: 1 data, 0 time-out, -1 down.
    int WaitReadable(std::uint32_t timeoutMs) { return m_Sock.WaitReadable(timeoutMs); }
    // Gives back the frame buffers kept between frames (an idle link
    // holds none); the next frame makes them again.
    void ReleaseBuffers()
    {
        m_SendBuf.reset();
        m_SendCap = 0;
        m_RecvBuf.reset();
        m_RecvCap = 0;
    }

    // The server's greeting nonce, login salt and cost (either side, after
    // Open or Start).
    const std::uint8_t *GetServerNonce() const { return m_ServerNonce; }
    const std::uint8_t *GetLoginSalt() const { return m_Salt; }
    std::uint32_t GetLoginIterations() const { return m_Iterations; }
    // Derives both directions' keys from the login key (DeriveLoginKey)
    // and the two nonces (HKDF-SHA256) and seals every following frame. 1
    // on success.
    int EnableSealing(const std::uint8_t *loginKey, const std::uint8_t *clientNonce, bool serverSide);
    // Client side of the login: derives the keys but stays unsealed until
    // a sealed frame arrives (the server seals its reply to a login it
    // accepted); CancelSealing drops keys that were not taken into use.
    int PrepareSealing(const std::uint8_t *loginKey, const std::uint8_t *clientNonce);
    void CancelSealing();
    bool IsSealed() const { return m_Sealed; }
    std::string GetPeerHost() const { return m_Sock.GetPeerHost(); }
    std::string GetLocalHost() const { return m_Sock.GetLocalHost(); }

    // Counters of the link: frames and bytes on the wire, both directions.
    std::uint64_t GetBytesSent() const { return m_BytesSent; }
    std::uint64_t GetBytesReceived() const { return m_BytesReceived; }
    std::uint64_t GetFramesSent() const { return m_FramesSent; }
    std::uint64_t GetFramesReceived() const { return m_FramesReceived; }

    // Decodes the inner part of a frame (see above) into msg. 1 on success;
    // 0 for any malformed input, never reading outside [data, data+len).
    static int DecodeInner(const std::uint8_t *data, std::size_t len, QLX_NetMessage *msg,
                           bool bounded = false);
    // Encodes the inner part of msg after the end of *out; 0 when the
    // payload cannot be encoded or the frame would pass QLX_NET_MAX_FRAME.
    static int EncodeInner(const QLX_NetMessage *msg, std::vector<std::uint8_t> *out);
    // Size of msg's inner part, and its encoding into exactly that many bytes.
    static std::uint64_t InnerSize(const QLX_NetMessage *msg);
    static int EncodeInnerTo(const QLX_NetMessage *msg, std::uint8_t *out);
    // Decodes one whole plain frame (header and body) under the limits of
    // SetReceiveLimits; for the fuzzer and tests. 1 on success.
    static int DecodeFrame(const std::uint8_t *data, std::size_t len, QLX_NetMessage *msg,
                           std::uint32_t maxBody = QLX_NET_MAX_FRAME, bool bounded = false);

    // The login key of password under salt (QLX_NET_SALT_SIZE bytes) and
    // iterations into key (QLX_NET_KEY_SIZE bytes): PBKDF2-SHA256, slow on
    // purpose, so a recorded login cannot be tried against a dictionary
    // at speed. Each key is derived once per process and kept in memory
    // (a few dozen at most, one per salt and cost: a new password under a
    // salt drops the old one's key; all are wiped at exit); threads may
    // call it at once. 1 on success.
    static int DeriveLoginKey(const char *password, const std::uint8_t *salt, std::uint32_t iterations,
                              std::uint8_t *key);
    // How many keys this process has derived (not found in memory) so far.
    static std::uint64_t GetLoginKeyDerivations();
    // Computes the login response HMAC-SHA256(login key, server nonce |
    // client nonce) into mac (32 bytes).
    static int CalcLoginMac(const std::uint8_t *loginKey, const std::uint8_t *serverNonce,
                            const std::uint8_t *clientNonce, std::uint8_t *mac);

private:
    int Fail(const char *what, std::uint32_t *err, std::uint32_t code);
    std::uint8_t *SendBuffer(std::uint64_t size);
    // Grows the receive buffer to at least size bytes, keeping its first
    // keep bytes. False when there is no memory (the buffer is gone then).
    bool GrowRecvBuffer(std::size_t size, std::size_t keep);

    PlatSocket m_Sock;
    std::uint32_t m_MaxBody = QLX_NET_MAX_FRAME;
    bool m_Bounded = false;
    std::uint32_t m_FrameDeadlineMs = 0;
    bool m_DeadlineFromFirstByte = false;
    std::uint8_t m_ServerNonce[QLX_NET_NONCE_SIZE] = {};
    std::uint8_t m_Salt[QLX_NET_SALT_SIZE] = {};
    std::uint32_t m_Iterations = QLX_NET_LOGIN_ITERATIONS;
    bool m_Sealed = false;
    bool m_PendingSeal = false;
    std::uint8_t m_SendKey[32] = {};
    std::uint8_t m_RecvKey[32] = {};
    std::uint64_t m_SendCounter = 0;
    std::uint64_t m_RecvCounter = 0;
    std::uint64_t m_BytesSent = 0;
    std::uint64_t m_BytesReceived = 0;
    std::uint64_t m_FramesSent = 0;
    std::uint64_t m_FramesReceived = 0;
    std::unique_ptr<std::uint8_t[]> m_SendBuf;
    std::uint64_t m_SendCap = 0;
    std::unique_ptr<std::uint8_t[]> m_RecvBuf;
    std::uint64_t m_RecvCap = 0;
    PlatGcmStream m_SealCtx;
    PlatGcmStream m_OpenCtx;
};

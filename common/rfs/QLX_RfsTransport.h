#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatSocket.h"

// The remote file service's own wire: a connection of its own (not the
// control protocol) carrying frames of
//   magic u32 "CRFS" | version u16 | type u16 | request id u32 | flags u32 |
//   payload length u32 | CRC-32C of the payload u32 | payload
// all little-endian. A frame whose header is wrong ends the connection; a
// frame whose payload fails its CRC is read whole and reported as damaged,
// so the connection stays in step and only that request is refused.
//
// Payloads:
//   PING       none
//   SEND_BEGIN mode u32 | file length u64 | modification time ns i64 |
//              name length u16 | name (relative, '/'-separated)
//   SEND_DATA  offset u64 | raw length u32 | data (zstd frame when
//              QLX_RFS_FLAG_ZSTD, else the raw bytes)
//   SEND_END   SHA-256 of the whole content (32 bytes)
//   REPLY      status u32 (1 ok, 0 refused) | code u32 (PlatErrors code)
// Every length is checked against its type's bound before anything is
// allocated. The service answers each request exactly once, in the order
// the requests arrived.

constexpr std::uint32_t QLX_RFS_MAGIC = 0x53465243;  // "CRFS"
constexpr std::uint16_t QLX_RFS_VERSION = 1;
constexpr std::size_t QLX_RFS_HEADER_SIZE = 24;
constexpr std::uint32_t QLX_RFS_BLOCK_SIZE = 1u << 20;  // raw bytes of one data block
constexpr std::uint32_t QLX_RFS_MAX_NAME = 4095;

enum : std::uint16_t {
    QLX_RFS_FRAME_PING = 1,
    QLX_RFS_FRAME_SEND_BEGIN = 2,
    QLX_RFS_FRAME_SEND_DATA = 3,
    QLX_RFS_FRAME_SEND_END = 4,
    QLX_RFS_FRAME_REPLY = 0x81,
};

enum : std::uint32_t {
    QLX_RFS_FLAG_ZSTD = 0x1,
};

struct tagQLX_RFS_HEADER {
    std::uint16_t Type = 0;
    std::uint32_t RequestId = 0;
    std::uint32_t Flags = 0;
    std::uint32_t Length = 0;
    std::uint32_t Crc = 0;
};

struct tagQLX_RFS_BEGIN {
    std::uint32_t Mode = 0;
    std::uint64_t Length = 0;
    std::int64_t MtimeNs = 0;
    std::string Name;
};

struct tagQLX_RFS_DATA {
    std::uint64_t Offset = 0;
    std::uint32_t RawLength = 0;
    const unsigned char *Data = nullptr;  // points into the payload
    std::size_t DataLength = 0;
};

// Outcome of receiving one frame.
enum QLX_RfsRecvResult {
    QLX_RFS_RECV_OK = 0,
    QLX_RFS_RECV_TIMEOUT = 1,  // nothing arrived in time; the connection is fine
    QLX_RFS_RECV_DAMAGED = 2,  // header fine, payload failed its CRC (read whole)
    QLX_RFS_RECV_CLOSED = 3,   // peer closed, connection lost, or a bad header
};

// One end of a connection with its counters. Send and receive may run on
// two threads at once; each direction needs external synchronisation of
// its own. Stop() may be called from any thread.
class QLX_RfsTransport {
public:
    explicit QLX_RfsTransport(bool serverSide = false) : m_ServerSide(serverSide) {}
    QLX_RfsTransport(const QLX_RfsTransport &) = delete;
    QLX_RfsTransport &operator=(const QLX_RfsTransport &) = delete;

    // A stop flag polled by every wait; null for none. Not owned.
    void SetStopEvent(const std::atomic<bool> *stop) { m_Stop = stop; }
    bool IsServerSide() const { return m_ServerSide; }

    // Connects to host:port with the connect time-out, trying connect
    // retry count + 1 times. false with *err.
    bool Connect(const char *host, std::uint16_t port, std::uint32_t *err);
    // Takes over an accepted connection.
    void Attach(PlatSocket &&socket) { m_Socket = std::move(socket); }
    void Disconnect();
    bool IsConnected() const { return m_Socket.IsConnected(); }
    // Ends a blocked send or receive from another thread.
    void Shutdown() { m_Socket.Shutdown(); }
    std::string GetPeerHost() const { return m_Socket.GetPeerHost(); }

    // Sends one frame. false with *err when the connection failed.
    bool SendFrame(std::uint16_t type, std::uint32_t requestId, std::uint32_t flags,
                   const void *payload, std::size_t length, std::uint32_t *err);
    // Sends a frame whose payload CRC is given (test seam: a payload changed
    // after its CRC was taken reaches the peer as damaged).
    bool SendFrameWithCrc(std::uint16_t type, std::uint32_t requestId, std::uint32_t flags,
                          const void *payload, std::size_t length, std::uint32_t crc,
                          std::uint32_t *err);
    // Waits at most timeoutMs for the next frame. payload is resized to the
    // payload length (bounded by the type's limit).
    QLX_RfsRecvResult RecvFrame(tagQLX_RFS_HEADER *header, std::vector<unsigned char> &payload,
                                std::uint32_t timeoutMs);
    // True when a frame (or the peer's close) is waiting to be read.
    bool IsReadable(std::uint32_t timeoutMs);

    // Decoders, also used by the fuzz target. Each gives false for input
    // that is not exactly of its form.
    static bool ParseHeader(const unsigned char *buf, std::size_t len, tagQLX_RFS_HEADER *out);
    static bool ParseBegin(const unsigned char *buf, std::size_t len, tagQLX_RFS_BEGIN *out);
    static bool ParseData(const unsigned char *buf, std::size_t len, std::uint32_t flags,
                          tagQLX_RFS_DATA *out);
    static bool ParseReply(const unsigned char *buf, std::size_t len, std::uint32_t *status,
                           std::uint32_t *code);
    // Largest payload a frame of type may carry; 0 for an unknown type.
    static std::uint32_t MaxPayload(std::uint16_t type);
    // Encoders of the payloads above.
    static std::vector<unsigned char> MakeBegin(const tagQLX_RFS_BEGIN &begin);
    static void MakeDataHead(std::uint64_t offset, std::uint32_t rawLength, unsigned char out[12]);
    static void MakeReply(std::uint32_t status, std::uint32_t code, unsigned char out[8]);

    std::uint32_t GetConnectTimeout() const { return m_ConnectTimeout; }
    void SetConnectTimeout(std::uint32_t v) { m_ConnectTimeout = v; }
    std::uint32_t GetConnectRetryCount() const { return m_ConnectRetryCount; }
    void SetConnectRetryCount(std::uint32_t v) { m_ConnectRetryCount = v; }
    std::uint32_t GetReplyTimeout() const { return m_ReplyTimeout; }
    void SetReplyTimeout(std::uint32_t v) { m_ReplyTimeout = v; }
    std::uint32_t GetMaxReplyRetries() const { return m_MaxReplyRetries; }
    void SetMaxReplyRetries(std::uint32_t v) { m_MaxReplyRetries = v; }
    std::uint32_t GetReplyRetryCount() const { return m_ReplyRetryCount; }
    void SetReplyRetryCount(std::uint32_t v) { m_ReplyRetryCount = v; }
    std::uint32_t GetTickCount() const { return m_TickCount; }
    void SetTickCount(std::uint32_t v) { m_TickCount = v; }
    void UpdateTickCount() { ++m_TickCount; }
    std::uint32_t GetHungCheckCount() const { return m_HungCheckCount; }
    void SetHungCheckCount(std::uint32_t v) { m_HungCheckCount = v; }
    std::uint32_t GetSentBlocks() const { return m_SentBlocks; }
    void SetSentBlocks(std::uint32_t v) { m_SentBlocks = v; }
    std::uint32_t GetReceivedBlocks() const { return m_ReceivedBlocks; }
    void SetReceivedBlocks(std::uint32_t v) { m_ReceivedBlocks = v; }
    std::uint64_t GetSentBytes() const { return m_SentBytes; }
    void SetSentBytes(std::uint64_t v) { m_SentBytes = v; }
    std::uint64_t GetReceivedBytes() const { return m_ReceivedBytes; }
    void SetReceivedBytes(std::uint64_t v) { m_ReceivedBytes = v; }

private:
    bool Stopped() const { return m_Stop && m_Stop->load(); }

    PlatSocket m_Socket;
    const std::atomic<bool> *m_Stop = nullptr;
    bool m_ServerSide = false;
    std::uint32_t m_ConnectTimeout = 3000;
    std::uint32_t m_ConnectRetryCount = 0;
    std::uint32_t m_ReplyTimeout = 1000;
    std::uint32_t m_MaxReplyRetries = 5;
    std::uint32_t m_ReplyRetryCount = 0;
    std::uint32_t m_TickCount = 0;
    std::uint32_t m_HungCheckCount = 0;
    std::uint32_t m_SentBlocks = 0;
    std::uint32_t m_ReceivedBlocks = 0;
    std::uint64_t m_SentBytes = 0;
    std::uint64_t m_ReceivedBytes = 0;
};

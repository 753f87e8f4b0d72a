/*
 * Carries the file service's frames over a socket: a fixed header with magic, version, type,
 * request id, flags, payload length and CRC, followed by the payload. The Make and Parse functions
 * convert payloads to and from bytes without touching the socket, and all numbers are
 * little-endian. Sending checks the payload size against the limit for its type, and receiving
 * does the same before it allocates. A payload with a wrong CRC is reported as damaged and the
 * connection lives on, whereas a bad header or a broken read shuts it down.
 */
#include "common/rfs/QLX_RfsTransport.h"

#include <algorithm>
#include <cstring>

#include "platform/PlatCompress.h"
#include "platform/PlatErrors.h"
#include "platform/PlatTime.h"

namespace {

// A frame that has begun must go on arriving; a peer silent this long in
// the middle of one is gone.
constexpr std::uint32_t kFrameStepMs = 30000;
// The longest single wait for a frame to begin, and so about how long a stop request can go
// unnoticed there.
constexpr std::uint32_t kWaitStepMs = 100;

// Bytes are stored one by one, lowest first, so neither the host's byte order nor alignment
// matters: 0x1234 becomes 34 12.
void Put16(unsigned char *p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char *p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint16_t Get16(const unsigned char *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const unsigned char *p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
std::uint64_t Get64(const unsigned char *p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// A failed call may leave no errno; it is then reported as a reset, so that a failure never yields
// the code for errno 0.
std::uint32_t FromErrno(int e) { return e ? PlatErrorFromErrno(e) : PlatErrorFromErrno(ECONNRESET); }

} // namespace

// Bounds what a peer can make RecvFrame allocate, since the length in a header is checked against
// it. The begin payload is 22 fixed bytes plus the name.
std::uint32_t QLX_RfsTransport::MaxPayload(std::uint16_t type)
{
    switch (type) {
    case QLX_RFS_FRAME_PING: return 0;
    case QLX_RFS_FRAME_SEND_BEGIN: return 4 + 8 + 8 + 2 + QLX_RFS_MAX_NAME;
    // A zstd frame of one block is never much larger than the block; a
    // sender that cannot shrink a block sends it raw.
    case QLX_RFS_FRAME_SEND_DATA: return 12 + QLX_RFS_BLOCK_SIZE + 1024;
    case QLX_RFS_FRAME_SEND_END: return 32;
    case QLX_RFS_FRAME_REPLY: return 8;
    default: return 0;
    }
}

// Needed beside MaxPayload, which gives 0 for an unknown type as well as for a ping; an unknown
// type with no payload would otherwise pass.
static bool IsKnownType(std::uint16_t type)
{
    return type == QLX_RFS_FRAME_PING || type == QLX_RFS_FRAME_SEND_BEGIN || type == QLX_RFS_FRAME_SEND_DATA ||
           type == QLX_RFS_FRAME_SEND_END || type == QLX_RFS_FRAME_REPLY;
}

// The fields lie at bytes 0, 4, 6, 8, 12, 16 and 20. *out is written only when all checks pass.
bool QLX_RfsTransport::ParseHeader(const unsigned char *buf, std::size_t len, tagQLX_RFS_HEADER *out)
{
    if (!buf || len != QLX_RFS_HEADER_SIZE || Get32(buf) != QLX_RFS_MAGIC || Get16(buf + 4) != QLX_RFS_VERSION)
        return false;
    tagQLX_RFS_HEADER h;
    h.Type = Get16(buf + 6);
    h.RequestId = Get32(buf + 8);
    h.Flags = Get32(buf + 12);
    h.Length = Get32(buf + 16);
    h.Crc = Get32(buf + 20);
    if (!IsKnownType(h.Type) || h.Length > MaxPayload(h.Type))
        return false;
    if (out)
        *out = h;
    return true;
}

bool QLX_RfsTransport::ParseBegin(const unsigned char *buf, std::size_t len, tagQLX_RFS_BEGIN *out)
{
    if (!buf || len < 22)
        return false;
    std::uint16_t nameLen = Get16(buf + 20);
    // The name must fill the rest exactly: "a.txt" needs a payload of 27 bytes, and 26 or 28 is
    // refused. Its characters are not looked at here; the agent's IsValidName does that.
    if (nameLen == 0 || nameLen > QLX_RFS_MAX_NAME || len != 22u + nameLen)
        return false;
    if (out) {
        out->Mode = Get32(buf);
        out->Length = Get64(buf + 4);
        out->MtimeNs = static_cast<std::int64_t>(Get64(buf + 12));
        out->Name.assign(reinterpret_cast<const char *>(buf + 22), nameLen);
    }
    return true;
}

bool QLX_RfsTransport::ParseData(const unsigned char *buf, std::size_t len, std::uint32_t flags,
                                 tagQLX_RFS_DATA *out)
{
    if (!buf || len < 12)
        return false;
    std::uint32_t raw = Get32(buf + 8);
    // An empty block is refused, so each accepted one moves the file forward, and the upper limit
    // bounds the buffer that unpacking needs.
    if (raw == 0 || raw > QLX_RFS_BLOCK_SIZE)
        return false;
    // A raw block has to be as long as it says. For a packed one the two sizes differ, and the
    // receiver compares after unpacking.
    if (!(flags & QLX_RFS_FLAG_ZSTD) && len - 12 != raw)
        return false;
    if (out) {
        out->Offset = Get64(buf);
        out->RawLength = raw;
        // Points into buf and copies nothing, so it is good only while the caller keeps that
        // buffer.
        out->Data = buf + 12;
        out->DataLength = len - 12;
    }
    return true;
}

bool QLX_RfsTransport::ParseReply(const unsigned char *buf, std::size_t len, std::uint32_t *status,
                                  std::uint32_t *code)
{
    if (!buf || len != 8)
        return false;
    std::uint32_t s = Get32(buf);
    // Only 0 (failed, see the code) and 1 (done) are valid.
    if (s > 1)
        return false;
    if (status)
        *status = s;
    if (code)
        *code = Get32(buf + 4);
    return true;
}

std::vector<unsigned char> QLX_RfsTransport::MakeBegin(const tagQLX_RFS_BEGIN &begin)
{
    std::vector<unsigned char> out(22 + begin.Name.size());
    Put32(out.data(), begin.Mode);
    Put64(out.data() + 4, begin.Length);
    Put64(out.data() + 12, static_cast<std::uint64_t>(begin.MtimeNs));
    // The length field has 16 bits and is not checked here; a name over the limit makes the
    // payload too large, and SendFrame refuses it.
    Put16(out.data() + 20, static_cast<std::uint16_t>(begin.Name.size()));
    std::memcpy(out.data() + 22, begin.Name.data(), begin.Name.size());
    return out;
}

void QLX_RfsTransport::MakeDataHead(std::uint64_t offset, std::uint32_t rawLength, unsigned char out[12])
{
    Put64(out, offset);
    Put32(out + 8, rawLength);
}

void QLX_RfsTransport::MakeReply(std::uint32_t status, std::uint32_t code, unsigned char out[8])
{
    Put32(out, status);
    Put32(out + 4, code);
}

bool QLX_RfsTransport::Connect(const char *host, std::uint16_t port, std::uint32_t *err)
{
    int e = 0;
    // The retry count comes on top of the first try, so a count of 2 gives up to three attempts. A
    // stop request is looked at before each one.
    for (std::uint32_t attempt = 0; attempt <= m_ConnectRetryCount; ++attempt) {
        if (Stopped())
            break;
        if (m_Socket.Connect(host, port, m_ConnectTimeout, &e))
            return true;
    }
    if (err)
        *err = Stopped() ? CBL_ERR_STOP_REQUESTED : FromErrno(e);
    return false;
}

void QLX_RfsTransport::Disconnect()
{
    m_Socket.Shutdown();
    m_Socket.Close();
}

bool QLX_RfsTransport::SendFrame(std::uint16_t type, std::uint32_t requestId, std::uint32_t flags,
                                 const void *payload, std::size_t length, std::uint32_t *err)
{
    return SendFrameWithCrc(type, requestId, flags, payload, length, PlatCrc32c(payload, length), err);
}

// The CRC is sent as given, without a check, so it must be the CRC-32C of exactly these payload
// bytes or the receiver reports damage.
bool QLX_RfsTransport::SendFrameWithCrc(std::uint16_t type, std::uint32_t requestId, std::uint32_t flags,
                                        const void *payload, std::size_t length, std::uint32_t crc,
                                        std::uint32_t *err)
{
    // Refused before the first byte is sent, so the stream stays in step and the connection can be
    // used further.
    if (length > MaxPayload(type) || (length && !payload)) {
        if (err)
            *err = CBL_ERR_BAD_ARGUMENT;
        return false;
    }
    unsigned char head[QLX_RFS_HEADER_SIZE];
    Put32(head, QLX_RFS_MAGIC);
    Put16(head + 4, QLX_RFS_VERSION);
    Put16(head + 6, type);
    Put32(head + 8, requestId);
    Put32(head + 12, flags);
    Put32(head + 16, static_cast<std::uint32_t>(length));
    Put32(head + 20, crc);
    int e = 0;
    // After a failure part of the frame may have gone out, so no further frame can follow on this
    // connection.
    if (!m_Socket.SendAll2(head, sizeof head, payload, length, kFrameStepMs, &e)) {
        if (err)
            *err = FromErrno(e);
        return false;
    }
    m_SentBytes += sizeof head + length;
    if (type == QLX_RFS_FRAME_SEND_DATA)
        ++m_SentBlocks;
    return true;
}

bool QLX_RfsTransport::IsReadable(std::uint32_t timeoutMs)
{
    // A timeout and a socket error both give false.
    return m_Socket.WaitReadable(timeoutMs) == 1;
}

QLX_RfsRecvResult QLX_RfsTransport::RecvFrame(tagQLX_RFS_HEADER *header, std::vector<unsigned char> &payload,
                                              std::uint32_t timeoutMs)
{
    std::uint64_t deadline = PlatMonotonicMs() + timeoutMs;
    for (;;) {
        if (Stopped())
            return QLX_RFS_RECV_CLOSED;
        std::uint64_t now = PlatMonotonicMs();
        // The wait is cut into steps so that Stopped() is asked in between: a timeout of 250 ms
        // waits 100, 100 and 50. A timeout of 0 still polls the socket once.
        std::uint32_t step = now >= deadline ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, kWaitStepMs));
        int r = m_Socket.WaitReadable(step);
        if (r < 0)
            return QLX_RFS_RECV_CLOSED;
        if (r == 1)
            break;
        if (PlatMonotonicMs() >= deadline)
            return QLX_RFS_RECV_TIMEOUT;
    }
    unsigned char head[QLX_RFS_HEADER_SIZE];
    int e = 0;
    tagQLX_RFS_HEADER h;
    // From here on kFrameStepMs applies, not the caller's timeout. A header that does not parse
    // gives no way to find where the next frame starts, so the connection is given up.
    if (!m_Socket.RecvAll(head, sizeof head, kFrameStepMs, &e) || !ParseHeader(head, sizeof head, &h)) {
        m_Socket.Shutdown();
        return QLX_RFS_RECV_CLOSED;
    }
    payload.resize(h.Length);
    if (h.Length && !m_Socket.RecvAll(payload.data(), h.Length, kFrameStepMs, &e)) {
        m_Socket.Shutdown();
        return QLX_RFS_RECV_CLOSED;
    }
    m_ReceivedBytes += sizeof head + h.Length;
    if (h.Type == QLX_RFS_FRAME_SEND_DATA)
        ++m_ReceivedBlocks;
    if (header)
        *header = h;
    // The CRC covers the payload alone. For a damaged frame the header and payload are filled in
    // too, so the caller can refuse the right request; all its bytes have been read, and the next
    // call starts at a header.
    return PlatCrc32c(payload.data(), payload.size()) == h.Crc ? QLX_RFS_RECV_OK : QLX_RFS_RECV_DAMAGED;
}

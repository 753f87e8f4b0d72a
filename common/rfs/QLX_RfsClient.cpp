/*
 * Carries out queued pings and file sends over one connection, with many requests under way at a
 * time. A request starts idle in m_Requests, becomes running once its first frame is out and
 * m_Outstanding points to it, and ends ready or in error when its reply is applied. Connect must
 * succeed before ProcessRequests, which alternates between sending idle requests and taking
 * replies. Losing the connection turns running requests back to idle, so a later pass sends them
 * again from the start. Ready requests stay in the queue until RemoveCompletedRequests takes them
 * out.
 */
#include "common/rfs/QLX_RfsClient.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/PlatCompress.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"
#include "platform/PlatTime.h"

namespace {

// Requests sent ahead of their replies; beyond it the client waits.
constexpr std::size_t kWindow = 512;
// Id of the connection check; requests count from 1.
constexpr std::uint32_t kCheckId = 0;

// Cuts src to size - 1 bytes and terminates it: with size 8, "abcdefghij" becomes "abcdefg". size
// must be at least 1, since size - 1 would wrap at 0.
void CopyBounded(char *dst, std::size_t size, const char *src)
{
    std::size_t n = std::min(std::strlen(src), size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Picks the largest unit that n reaches, in steps of 1024: 1023 gives "1023 Bytes", 1536 gives
// "1.50 KB".
std::string FormatBytes(std::uint64_t n)
{
    char text[64];
    if (n >= (1ull << 30))
        std::snprintf(text, sizeof text, "%.2f GB", double(n) / double(1ull << 30));
    else if (n >= (1ull << 20))
        std::snprintf(text, sizeof text, "%.2f MB", double(n) / double(1ull << 20));
    else if (n >= 1024)
        std::snprintf(text, sizeof text, "%.2f KB", double(n) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%" PRIu64 " Bytes", n);
    return text;
}

} // namespace

// The flag is kept by pointer and shared with the transport, so it must outlive the client.
QLX_RfsClient::QLX_RfsClient(const std::atomic<bool> *stop) : m_Stop(stop)
{
    m_Transport.SetStopEvent(stop);
}

QLX_RfsClient::~QLX_RfsClient() { Disconnect(); }

// Drops any earlier connection first, which puts its unanswered requests back to idle. Host and
// port are remembered only on success, because ProcessRequestsEx reconnects to them.
bool QLX_RfsClient::Connect(const char *host, std::uint16_t port, std::uint32_t *err)
{
    Disconnect();
    m_Transport.SetReplyTimeout(m_ReplyTimeout);
    m_Transport.SetMaxReplyRetries(m_MaxReplyRetries);
    if (!m_Transport.Connect(host, port, err))
        return false;
    m_Host = host ? host : "";
    m_Port = port;
    return true;
}

void QLX_RfsClient::Disconnect()
{
    // Replies to running requests can no longer arrive once the connection is gone, so these
    // requests must become idle again or no later pass would pick them up.
    if (m_Transport.IsConnected() || !m_Outstanding.empty())
        RequeueOutstanding();
    m_Transport.Disconnect();
}

bool QLX_RfsClient::AddRequest(std::uint32_t type, std::uint32_t mode, const char *localName,
                               const char *remoteName, QLX_RfsRequest **request)
{
    if (type != QLX_RFS_REQ_PING && type != QLX_RFS_REQ_SEND)
        return false;
    const char *remote = remoteName ? remoteName : "";
    while (*remote == '/')
        ++remote;
    const char *local = localName ? localName : "";
    // A name as long as its field is refused too, since the terminator needs the last byte. After
    // this check CopyBounded has nothing to cut.
    if (std::strlen(local) >= sizeof(QLX_RfsRequest::m_LocalName) ||
        std::strlen(remote) >= sizeof(QLX_RfsRequest::m_RemoteName))
        return false;
    try {
        auto req = std::make_unique<QLX_RfsRequest>();
        // Ids count up from 1. When the counter wraps to 0 it moves on to 1, because a reply with
        // id 0 is taken as the answer to the connection check.
        req->m_RequestId = m_NextId++;
        if (m_NextId == kCheckId)
            m_NextId = 1;
        req->m_RequestType = type;
        req->m_Mode = mode;
        req->m_Status = QLX_RFS_STATUS_IDLE;
        CopyBounded(req->m_LocalName, sizeof req->m_LocalName, local);
        CopyBounded(req->m_RemoteName, sizeof req->m_RemoteName, remote);
        // A file that cannot be examined is still queued, with length 0; the error shows when
        // SendFile opens it.
        if (type == QLX_RFS_REQ_SEND) {
            PlatStat st;
            if (PlatStatFollow(local, &st, nullptr))
                req->m_DataLength = st.Size;
        }
        m_QueuedData += req->m_DataLength;
        ++m_RequestTotal;
        if (request)
            *request = req.get();
        m_Requests.push_back(std::move(req));
    } catch (...) {
        return false;
    }
    return true;
}

// The pointer given out stays good while the queue grows, as the list holds owning pointers, but
// ends when RemoveCompletedRequests erases that request.
bool QLX_RfsClient::GetRequest(std::uint32_t id, QLX_RfsRequest **request) const
{
    for (const auto &r : m_Requests)
        if (r->m_RequestId == id) {
            if (request)
                *request = r.get();
            return true;
        }
    return false;
}

void QLX_RfsClient::RemoveCompletedRequests(std::uint32_t *count)
{
    std::uint32_t n = 0;
    for (auto it = m_Requests.begin(); it != m_Requests.end();) {
        // Ready requests have already left m_Outstanding, so erasing them leaves no dangling
        // pointer there.
        if ((*it)->m_Status == QLX_RFS_STATUS_READY) {
            // SendFile may have refreshed m_DataLength since it was added to the sum, so the
            // subtraction is held at 0: with 100 queued and a file grown to 150, it takes off 100.
            m_QueuedData -= std::min(m_QueuedData, (*it)->m_DataLength);
            it = m_Requests.erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    if (count)
        *count = n;
}

void QLX_RfsClient::RequeueOutstanding()
{
    for (QLX_RfsRequest *r : m_Outstanding)
        if (r->m_Status == QLX_RFS_STATUS_RUNNING)
            r->m_Status = QLX_RFS_STATUS_IDLE;
    m_Outstanding.clear();
}

// A code of 0 is replaced, so that a failed request does not look free of error. The count is of
// failures, not requests: one that fails again in a later pass is counted again.
void QLX_RfsClient::Fail(QLX_RfsRequest &req, std::uint32_t code)
{
    req.m_Status = QLX_RFS_STATUS_ERROR;
    req.m_ErrorCode = code ? code : CBL_ERR_BAD_ARGUMENT;
    ++m_ErrorCount;
}

void QLX_RfsClient::Apply(QLX_RfsRequest &req, std::uint32_t code)
{
    // Sent data is counted only here, once the service has confirmed the file. With
    // m_MaxProcessRetries at 3, a file refused as damaged goes back to idle three times, and the
    // fourth such refusal fails it.
    if (code == 0) {
        req.m_Status = QLX_RFS_STATUS_READY;
        req.m_ErrorCode = 0;
        ++m_CompletedTotal;
        if (req.m_RequestType == QLX_RFS_REQ_SEND)
            m_SendBuffer.AddData(static_cast<std::uint32_t>(std::min<std::uint64_t>(req.m_DataLength, UINT32_MAX)));
    } else if (code == CBL_ERR_DAMAGED && req.m_Resends < m_MaxProcessRetries) {
        // Damaged on the way: send it once more.
        ++req.m_Resends;
        ++m_ProcessRetries;
        req.m_Status = QLX_RFS_STATUS_IDLE;
    } else {
        Fail(req, code);
    }
}

// Returns false only when the connection is of no more use. A quiet connection gives true with
// *got 0, so callers must look at both.
bool QLX_RfsClient::TakeReply(std::uint32_t waitMs, bool *got, std::uint32_t *err)
{
    *got = false;
    if (waitMs == 0 && !m_Transport.IsReadable(0))
        return true;
    tagQLX_RFS_HEADER h;
    QLX_RfsRecvResult r = m_Transport.RecvFrame(&h, m_Payload, waitMs);
    if (r == QLX_RFS_RECV_TIMEOUT)
        return true;
    std::uint32_t status = 0, code = 0;
    // Anything but a well-formed reply frame ends the connection. A close while the stop flag is
    // set is reported as a requested stop, which keeps ProcessRequestsEx from reconnecting.
    if (r != QLX_RFS_RECV_OK || h.Type != QLX_RFS_FRAME_REPLY ||
        !QLX_RfsTransport::ParseReply(m_Payload.data(), m_Payload.size(), &status, &code)) {
        *err = r == QLX_RFS_RECV_CLOSED && m_Stop && m_Stop->load() ? CBL_ERR_STOP_REQUESTED
                                                                     : PlatErrorFromErrno(ECONNRESET);
        return false;
    }
    *got = true;
    // The answer to a connection check belongs to no request; it only tells the caller that the
    // service is alive.
    if (h.RequestId == kCheckId)
        return true;
    auto it = std::find_if(m_Outstanding.begin(), m_Outstanding.end(),
                           [&](QLX_RfsRequest *q) { return q->m_RequestId == h.RequestId; });
    if (it == m_Outstanding.end())
        return true;  // a reply to a request given up on
    QLX_RfsRequest *req = *it;
    m_Outstanding.erase(it);
    // Until now m_ProcessTime held the start time in milliseconds; from here it holds the time
    // taken.
    req->m_ProcessTime = double(PlatMonotonicNs()) / 1e6 - req->m_ProcessTime;
    // Status 1 is success. A refusal without a code gets a substitute, since Apply reads 0 as
    // success.
    Apply(*req, status == 1 ? 0 : (code ? code : CBL_ERR_BAD_ARGUMENT));
    return true;
}

// Any valid reply within one reply time-out passes the check, even a late one to a request. The
// check's own answer may then come later, and TakeReply accepts it without a matching request.
bool QLX_RfsClient::HungCheck()
{
    m_Transport.SetHungCheckCount(m_Transport.GetHungCheckCount() + 1);
    std::uint32_t err = 0;
    if (!m_Transport.SendFrame(QLX_RFS_FRAME_PING, kCheckId, 0, nullptr, 0, &err))
        return false;
    bool got = false;
    return TakeReply(m_ReplyTimeout, &got, &err) && got;
}

// Keeps two kinds of failure apart: false with *err means the connection failed, true with
// *fileErr set means only this file did. File errors are found before the first frame goes out, so
// the connection stays usable for the next request.
bool QLX_RfsClient::SendFile(QLX_RfsRequest &req, std::uint32_t *err, std::uint32_t *fileErr)
{
    PlatOpenSpec spec;
    spec.Share = PLAT_SHARE_SHARED;
    PlatFd fd;
    PlatStat st;
    if (!PlatFileOpen(req.m_LocalName, spec, fd, fileErr) || !PlatFileStat(fd.Get(), &st, fileErr))
        return true;
    if (st.Kind != PLAT_KIND_FILE) {
        *fileErr = PlatErrorFromErrno(EINVAL);
        return true;
    }
    // The size is taken again from the open file, since it may have changed after queuing. It is
    // also the length announced to the service and the limit of the read loop.
    req.m_DataLength = st.Size;
    tagQLX_RFS_BEGIN begin;
    begin.Mode = req.m_Mode;
    begin.Length = st.Size;
    begin.MtimeNs = st.MtimeNs;
    begin.Name = req.m_RemoteName;
    if (begin.Name.empty() || begin.Name.size() > QLX_RFS_MAX_NAME) {
        *fileErr = CBL_ERR_FILE_PATH_TOO_LONG;
        return true;
    }
    std::vector<unsigned char> head = QLX_RfsTransport::MakeBegin(begin);
    req.m_ProcessTime = double(PlatMonotonicNs()) / 1e6;
    // The request becomes running only after this frame is out; if sending it fails, the request
    // is still idle and needs no requeuing.
    if (!m_Transport.SendFrame(QLX_RFS_FRAME_SEND_BEGIN, req.m_RequestId, 0, head.data(), head.size(), err))
        return false;
    req.m_Status = QLX_RFS_STATUS_RUNNING;
    m_Outstanding.push_back(&req);
    // A file of one block is hashed here; larger ones on the hash thread.
    const bool inlineHash = st.Size <= QLX_RFS_BLOCK_SIZE;
    PlatSha256Ctx sha;
    sha.Reset();
    if (!inlineHash)
        m_Hash.Begin();
    // Blocks that do not shrink are sent raw, and the next few are not
    // even tried: compressing what cannot be compressed only costs time.
    std::uint32_t skip = 0;
    std::uint64_t offset = 0;
    while (offset < st.Size) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(QLX_RFS_BLOCK_SIZE, st.Size - offset));
        // The first 12 bytes are room for the data head, so head and raw data go out as one piece
        // without copying.
        std::vector<unsigned char> block = m_Hash.Take(12 + QLX_RFS_BLOCK_SIZE);
        std::size_t got = 0;
        std::uint32_t rerr = 0;
        if (!PlatPreadFull(fd.Get(), block.data() + 12, want, offset, &got, &rerr) || got == 0)
            break;  // the file shrank or failed: the service refuses the short file
        const unsigned char *raw = block.data() + 12;
        QLX_RfsTransport::MakeDataHead(offset, static_cast<std::uint32_t>(got), block.data());
        const unsigned char *payload = block.data();
        std::size_t length = 12 + got;
        std::uint32_t flags = 0;
        // After a block that did not shrink, the next 8 go out raw and the ninth is tried again.
        if (m_CompressionLevel > 0 && skip > 0) {
            --skip;
        } else if (m_CompressionLevel > 0) {
            int level = static_cast<int>(std::min<std::uint32_t>(m_CompressionLevel, 19));
            std::string_view in(reinterpret_cast<const char *>(raw), got);
            // Compression must save more than 1/64 of the block: for 65536 bytes the packed size
            // must be below 64512.
            if (PlatZstdCompress(in, m_Packed, level) && m_Packed.size() + got / 64 < got) {
                // The head goes in front uncompressed. payload now points into m_Packed, which
                // must not change until the frame is sent.
                m_Packed.insert(0, reinterpret_cast<const char *>(block.data()), 12);
                payload = reinterpret_cast<const unsigned char *>(m_Packed.data());
                length = m_Packed.size();
                flags = QLX_RFS_FLAG_ZSTD;
            } else {
                skip = 8;
            }
        }
        bool sent;
        // The check is taken over the intact payload before the last byte is altered, so the two
        // disagree on arrival. A countdown of 0 is tested first and so does not wrap.
        if (m_DamageCountdown && --m_DamageCountdown == 0) {
            std::uint32_t crc = PlatCrc32c(payload, length);
            std::vector<unsigned char> bad(payload, payload + length);
            bad[length - 1] ^= 0x5a;
            sent = m_Transport.SendFrameWithCrc(QLX_RFS_FRAME_SEND_DATA, req.m_RequestId, flags, bad.data(),
                                                bad.size(), crc, err);
        } else {
            sent = m_Transport.SendFrame(QLX_RFS_FRAME_SEND_DATA, req.m_RequestId, flags, payload, length, err);
        }
        // The digest covers the raw data, not the packed bytes. The block is given away only after
        // the send, because payload may point into it.
        if (inlineHash) {
            sha.Update(raw, got);
            m_Hash.Recycle(std::move(block));
        } else {
            m_Hash.Push(std::move(block), 12, got);
        }
        if (!sent)
            return false;
        offset += got;
        // Keep the service's replies flowing while a large file goes out.
        bool any = false;
        // Takes at most one reply per block, and only if one is already waiting. It may settle an
        // earlier request while this file is still going out.
        if (!TakeReply(0, &any, err))
            return false;
    }
    unsigned char digest[PLAT_SHA256_LEN];
    if (inlineHash)
        sha.Final(digest);
    else
        m_Hash.Final(digest);
    // After a short read the digest covers just the bytes that were read, while the begin frame
    // announced the full size.
    return m_Transport.SendFrame(QLX_RFS_FRAME_SEND_END, req.m_RequestId, 0, digest, sizeof digest, err);
}

bool QLX_RfsClient::SendRequest(QLX_RfsRequest &req, std::uint32_t *err)
{
    if (req.m_RequestType == QLX_RFS_REQ_PING) {
        req.m_ProcessTime = double(PlatMonotonicNs()) / 1e6;
        if (!m_Transport.SendFrame(QLX_RFS_FRAME_PING, req.m_RequestId, 0, nullptr, 0, err))
            return false;
        req.m_Status = QLX_RFS_STATUS_RUNNING;
        m_Outstanding.push_back(&req);
        return true;
    }
    std::uint32_t fileErr = 0;
    // A file that cannot be read fails its own request and the pass goes on; only a connection
    // failure gives false.
    if (!SendFile(req, err, &fileErr))
        return false;
    if (fileErr)
        Fail(req, fileErr);
    return true;
}

bool QLX_RfsClient::ProcessRequests(std::uint32_t *err)
{
    std::uint32_t e = 0;
    if (!err)
        err = &e;
    *err = 0;
    if (!m_Transport.IsConnected()) {
        *err = PlatErrorFromErrno(ENOTCONN);
        return false;
    }
    m_Transport.SetReplyTimeout(m_ReplyTimeout);
    m_Transport.SetMaxReplyRetries(m_MaxReplyRetries);
    for (auto &r : m_Requests)
        if (r->m_Status == QLX_RFS_STATUS_ERROR)
            r->m_Status = QLX_RFS_STATUS_IDLE;  // failed in an earlier pass: try again
    // Each round sends every idle request, then waits until none is outstanding. Further rounds
    // serve files refused as damaged, and the resend limit in Apply bounds them.
    for (;;) {
        bool sentAny = false;
        for (std::size_t i = 0; i < m_Requests.size(); ++i) {
            QLX_RfsRequest &req = *m_Requests[i];
            if (req.m_Status != QLX_RFS_STATUS_IDLE)
                continue;
            if (m_Stop && m_Stop->load()) {
                *err = CBL_ERR_STOP_REQUESTED;
                RequeueOutstanding();
                return false;
            }
            if (!SendRequest(req, err)) {
                Disconnect();
                return false;
            }
            sentAny = true;
            // With 512 requests unanswered, a reply must come in before the next request is sent.
            while (m_Outstanding.size() >= kWindow) {
                bool got = false;
                if (!TakeReply(m_ReplyTimeout, &got, err)) {
                    Disconnect();
                    return false;
                }
            }
        }
        std::uint32_t retries = 0;
        while (!m_Outstanding.empty()) {
            bool got = false;
            if (!TakeReply(m_ReplyTimeout, &got, err)) {
                Disconnect();
                return false;
            }
            if (got) {
                retries = 0;
                continue;
            }
            m_Transport.SetReplyRetryCount(m_Transport.GetReplyRetryCount() + 1);
            // Any reply resets the count. With 5 retries and a time-out of 1000 ms, the sixth
            // silent wait in a row, after about 6 seconds, leads to the connection check.
            if (++retries <= m_MaxReplyRetries)
                continue;
            if (!HungCheck()) {
                *err = PlatErrorFromErrno(ETIMEDOUT);
                Disconnect();
                return false;
            }
            retries = 0;
        }
        // Requests refused as damaged went back to idle: one more round.
        bool again = std::any_of(m_Requests.begin(), m_Requests.end(),
                                 [](const auto &r) { return r->m_Status == QLX_RFS_STATUS_IDLE; });
        if (!again || !sentAny)
            break;
    }
    return true;
}

bool QLX_RfsClient::ProcessRequestsEx(std::uint32_t *err)
{
    std::uint32_t e = 0;
    if (!err)
        err = &e;
    // With 3 process retries there are up to four passes. Requests already ready are not sent
    // again. A failed reconnect ends it at once, as does a client that has not connected yet.
    for (std::uint32_t attempt = 0;; ++attempt) {
        if (ProcessRequests(err))
            return true;
        if (*err == CBL_ERR_STOP_REQUESTED || attempt >= m_MaxProcessRetries || m_Host.empty())
            return false;
        ++m_ProcessRetries;
        PlatSleepMs(200);
        // Connect assigns m_Host from the pointer it is given, so it gets a copy rather than
        // m_Host's own text.
        std::string host = m_Host;
        if (!Connect(host.c_str(), m_Port, err))
            return false;
    }
}

void QLX_RfsClient::BuildStatusString(char *text, std::uint32_t size) const
{
    if (!text || size == 0)
        return;
    // SDT is the file data of confirmed sends before compression, not bytes on the wire. Text that
    // does not fit is cut.
    std::snprintf(text, size, "TRQ=%u, CRQ=%u, ERR=%u, SDT=%s, PRC=%u", m_RequestTotal, m_CompletedTotal,
                  m_ErrorCount, FormatBytes(GetSentData()).c_str(), m_ProcessRetries);
}

void QLX_RfsClient::ShowRequests() const
{
    // The time is shown only for ready requests, because in a running one m_ProcessTime is still a
    // start time.
    for (const auto &r : m_Requests)
        std::printf("%6u %-4s %-7s %10.2f ms  %s%s%s\n", r->m_RequestId,
                    QLX_RfsRequest::GetRequestTypeDescr(r->m_RequestType),
                    QLX_RfsRequest::GetRequestStatusDescr(r->m_Status),
                    r->m_Status == QLX_RFS_STATUS_READY ? r->m_ProcessTime : 0.0, r->m_LocalName,
                    r->m_ErrorCode ? " - " : "", r->m_ErrorCode ? PlatErrorText(r->m_ErrorCode) : "");
}

void QLX_RfsClient::ShowStatistics() const
{
    std::printf("Requests: %u, Completed: %u, Errors: %u, Process retries: %u\n", m_RequestTotal,
                m_CompletedTotal, m_ErrorCount, m_ProcessRetries);
    std::printf("Sent: %s in %u blocks (%s on the wire), Received: %s\n", FormatBytes(GetSentData()).c_str(),
                m_Transport.GetSentBlocks(), FormatBytes(m_Transport.GetSentBytes()).c_str(),
                FormatBytes(m_Transport.GetReceivedBytes()).c_str());
    std::printf("Reply retries: %u, Hung checks: %u\n", m_Transport.GetReplyRetryCount(),
                m_Transport.GetHungCheckCount());
}

void QLX_RfsClient::ShowErrorRequests() const
{
    // The error code outlives the return to idle and is cleared on success, so a request waiting
    // for another try is listed with its last error.
    for (const auto &r : m_Requests)
        if (r->m_Status == QLX_RFS_STATUS_ERROR || r->m_ErrorCode)
            std::printf("%6u %-4s %-7s %s - %s\n", r->m_RequestId,
                        QLX_RfsRequest::GetRequestTypeDescr(r->m_RequestType),
                        QLX_RfsRequest::GetRequestStatusDescr(r->m_Status), r->m_LocalName,
                        PlatErrorText(r->m_ErrorCode));
}

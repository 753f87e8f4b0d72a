#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/PlatHashPipe.h"
#include "common/rfs/QLX_RfsBuffer.h"
#include "common/rfs/QLX_RfsRequest.h"
#include "common/rfs/QLX_RfsTransport.h"

// Client of the remote file service: a queue of requests carried out over
// one connection. Requests are sent back to back without waiting for each
// reply (the service answers them in order); a reply that does not come
// within the reply time-out is waited for again up to the maximum reply
// retries, and then the connection is checked with a ping (a hung check):
// an unanswered check ends the processing with the connection dropped.
// A file the service refuses as damaged in transit is sent again, up to
// the maximum process retries. Not thread-safe: one thread drives a client.
class QLX_RfsClient {
public:
    // stop: polled by every wait; may be null. Not owned.
    explicit QLX_RfsClient(const std::atomic<bool> *stop = nullptr);
    ~QLX_RfsClient();
    QLX_RfsClient(const QLX_RfsClient &) = delete;
    QLX_RfsClient &operator=(const QLX_RfsClient &) = delete;

    bool Connect(const char *host, std::uint16_t port, std::uint32_t *err);
    void Disconnect();
    bool IsConnected() const { return m_Transport.IsConnected(); }

    // Queues a request (type QLX_RFS_REQ_PING or QLX_RFS_REQ_SEND) with the
    // local file to read and the name it gets at the service (leading '/'
    // dropped: the service takes relative names only). *request (may be
    // null) gets the queued request, owned by the client. false for another
    // type, a name that does not fit, or no memory.
    bool AddRequest(std::uint32_t type, std::uint32_t mode, const char *localName, const char *remoteName,
                    QLX_RfsRequest **request);
    // Carries out every queued request that is not ready. true when the
    // processing ran to its end (requests may still have failed: see the
    // error count); false with *err when the connection was lost or hung
    // (requests not answered go back to idle).
    bool ProcessRequests(std::uint32_t *err);
    // The same, reconnecting by itself after a lost connection, counted as a
    // process retry, up to the maximum process retries.
    bool ProcessRequestsEx(std::uint32_t *err);
    // Removes the ready requests from the queue; *count gets their number.
    void RemoveCompletedRequests(std::uint32_t *count);

    // One line of progress into text (size bytes, always terminated).
    void BuildStatusString(char *text, std::uint32_t size) const;
    void ShowRequests() const;
    void ShowStatistics() const;
    void ShowErrorRequests() const;

    std::uint32_t GetAgentId() const { return m_AgentId; }
    std::uint32_t GetReplyTimeout() const { return m_ReplyTimeout; }
    void SetReplyTimeout(std::uint32_t v) { m_ReplyTimeout = v; }
    std::uint32_t GetMaxReplyRetries() const { return m_MaxReplyRetries; }
    void SetMaxReplyRetries(std::uint32_t v) { m_MaxReplyRetries = v; }
    // zstd level of data blocks, 0 = none (1..19 used as given).
    std::uint32_t GetCompressionLevel() const { return m_CompressionLevel; }
    void SetCompressionLevel(std::uint32_t v) { m_CompressionLevel = v; }
    std::uint32_t GetRequestTotal() const { return m_RequestTotal; }
    std::uint32_t GetTotalCompletedRequests() const { return m_CompletedTotal; }
    std::uint32_t GetMaxProcessRetries() const { return m_MaxProcessRetries; }
    void SetMaxProcessRetries(std::uint32_t v) { m_MaxProcessRetries = v; }
    std::uint32_t GetProcessRetries() const { return m_ProcessRetries; }
    // Requests that failed for good, over the client's life.
    std::uint32_t GetErrorCount() const { return m_ErrorCount; }
    std::uint32_t IsDebugMode() const { return m_DebugMode; }
    void SetDebugMode(std::uint32_t v) { m_DebugMode = v; }
    std::uint64_t GetReceivedData() const { return m_ReceiveBuffer.GetTotalDataLength(); }
    std::uint64_t GetSentData() const { return m_SendBuffer.GetTotalDataLength(); }
    QLX_RfsTransport &GetTransport() { return m_Transport; }
    const QLX_RfsTransport &GetTransport() const { return m_Transport; }
    std::uint32_t GetReplyRetryCount() const { return m_Transport.GetReplyRetryCount(); }
    std::uint32_t GetHungCheckCount() const { return m_Transport.GetHungCheckCount(); }
    std::uint64_t GetSentBytes() const { return m_Transport.GetSentBytes(); }
    std::uint64_t GetReceivedBytes() const { return m_Transport.GetReceivedBytes(); }
    const std::vector<std::unique_ptr<QLX_RfsRequest>> &GetRequestList() const { return m_Requests; }
    std::uint32_t GetRequestCount() const { return static_cast<std::uint32_t>(m_Requests.size()); }
    bool GetRequest(std::uint32_t id, QLX_RfsRequest **request) const;
    std::uint64_t GetRequestsDataLength() const { return m_QueuedData; }

    // Test seam: the n-th data block sent from now on (1 = the next) leaves
    // with one byte changed after its check was taken. 0 turns it off.
    void SetDamageBlockForTest(std::uint32_t n) { m_DamageCountdown = n; }

private:
    // Sends one request's frames; false when the connection failed.
    bool SendRequest(QLX_RfsRequest &req, std::uint32_t *err);
    bool SendFile(QLX_RfsRequest &req, std::uint32_t *err, std::uint32_t *fileErr);
    // Reads replies that are already waiting (wait 0) or the next one.
    bool TakeReply(std::uint32_t waitMs, bool *got, std::uint32_t *err);
    void Apply(QLX_RfsRequest &req, std::uint32_t code);
    void Fail(QLX_RfsRequest &req, std::uint32_t code);
    bool HungCheck();
    void RequeueOutstanding();

    QLX_RfsTransport m_Transport;
    const std::atomic<bool> *m_Stop;
    std::string m_Host;
    std::uint16_t m_Port = 0;
    std::uint32_t m_AgentId = 0;
    std::uint32_t m_ReplyTimeout = 1000;
    std::uint32_t m_MaxReplyRetries = 5;
    std::uint32_t m_CompressionLevel = 1;
    std::uint32_t m_RequestTotal = 0;
    std::uint32_t m_CompletedTotal = 0;
    std::uint32_t m_MaxProcessRetries = 3;
    std::uint32_t m_ProcessRetries = 0;
    std::uint32_t m_ErrorCount = 0;
    std::uint32_t m_DebugMode = 0;
    QLX_RfsBuffer m_ReceiveBuffer{0};
    QLX_RfsBuffer m_SendBuffer{1};
    std::vector<std::unique_ptr<QLX_RfsRequest>> m_Requests;
    std::vector<QLX_RfsRequest *> m_Outstanding;  // sent, in order, awaiting replies
    std::uint64_t m_QueuedData = 0;
    std::uint32_t m_NextId = 1;
    std::uint32_t m_DamageCountdown = 0;
    std::vector<unsigned char> m_Payload;
    std::string m_Packed;
    PlatHashPipe m_Hash;
};

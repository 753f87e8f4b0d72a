#pragma once
#include <cstdint>

// One request of the remote file service client: a ping, or a file to send.
// Plain record; the client that queued it owns it.
enum : std::uint32_t {
    QLX_RFS_REQ_PING = 0,
    QLX_RFS_REQ_SEND = 1,
    QLX_RFS_REQ_CPLR = 2,  // reserved request types, refused by the service
    QLX_RFS_REQ_CPRL = 3,
    QLX_RFS_REQ_DELF = 4,
};

enum : std::uint32_t {
    QLX_RFS_STATUS_ERROR = 0,
    QLX_RFS_STATUS_READY = 1,
    QLX_RFS_STATUS_IDLE = 10,     // queued, not sent yet (or to be sent again)
    QLX_RFS_STATUS_RUNNING = 11,  // sent, waiting for its reply
    QLX_RFS_STATUS_PENDING = 14,
};

class QLX_RfsRequest {
public:
    QLX_RfsRequest() = default;
    QLX_RfsRequest(const QLX_RfsRequest &) = delete;
    QLX_RfsRequest &operator=(const QLX_RfsRequest &) = delete;

    // "PING", "SEND", "CPLR", "CPRL", "DELF", any other "INV".
    static const char *GetRequestTypeDescr(std::uint32_t type);
    // "ERROR", "READY", "IDLE", "RUNNING", any other "INV".
    static const char *GetRequestStatusDescr(std::uint32_t status);
    // True while the request still has work: idle, running or pending.
    bool IsActive() const
    {
        return m_Status == QLX_RFS_STATUS_IDLE || m_Status == QLX_RFS_STATUS_RUNNING ||
               m_Status == QLX_RFS_STATUS_PENDING;
    }

    std::uint32_t m_RequestId = 0;
    std::uint32_t m_RequestType = QLX_RFS_REQ_PING;
    std::uint32_t m_Mode = 0;
    std::uint32_t m_Status = QLX_RFS_STATUS_IDLE;
    char m_LocalName[4096] = {};
    char m_RemoteName[4096] = {};
    double m_ProcessTime = 0;      // ms from sending to its reply
    std::uint64_t m_DataLength = 0;
    // Not of the record's header: the code of the last failure (0 none) and
    // how often the request was sent again after the peer refused it.
    std::uint32_t m_ErrorCode = 0;
    std::uint32_t m_Resends = 0;
};

/*
 * Turns request type and status numbers into short constant names; both lookups fall back to "INV"
 * for a value without a case, which includes QLX_RFS_STATUS_PENDING, so the result is never null.
 */
#include "common/rfs/QLX_RfsRequest.h"

const char *QLX_RfsRequest::GetRequestTypeDescr(std::uint32_t type)
{
    switch (type) {
    case QLX_RFS_REQ_PING: return "PING";
    case QLX_RFS_REQ_SEND: return "SEND";
    case QLX_RFS_REQ_CPLR: return "CPLR";
    case QLX_RFS_REQ_CPRL: return "CPRL";
    case QLX_RFS_REQ_DELF: return "DELF";
    default: return "INV";
    }
}

const char *QLX_RfsRequest::GetRequestStatusDescr(std::uint32_t status)
{
    switch (status) {
    case QLX_RFS_STATUS_ERROR: return "ERROR";
    case QLX_RFS_STATUS_READY: return "READY";
    case QLX_RFS_STATUS_IDLE: return "IDLE";
    case QLX_RFS_STATUS_RUNNING: return "RUNNING";
    default: return "INV";
    }
}

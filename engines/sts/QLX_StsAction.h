#pragma once
#include <cstdint>

#include "engines/fsd/QLX_FsdAction.h"

// Action types of the server-to-server engine. The source path of a record
// is always the local path, the destination path always the path on the
// destination server.
enum : std::uint32_t {
    QLX_STS_UPLOAD_DIR = 1,          // local tree -> remote
    QLX_STS_DOWNLOAD_DIR = 2,        // remote tree -> local
    QLX_STS_UPLOAD_FILE = 3,         // size: the local file's
    QLX_STS_DOWNLOAD_FILE = 4,       // size: the remote file's
    QLX_STS_DELETE_LOCAL_DIR = 5,    // never queued by the scan
    QLX_STS_DELETE_REMOTE_DIR = 6,
    QLX_STS_DELETE_LOCAL_FILE = 7,   // never queued by the scan
    QLX_STS_DELETE_REMOTE_FILE = 8,
};

// The server-to-server engine recycles the periodic engine's records; only
// the type numbering differs.
using QLX_StsAction = QLX_FsdAction;

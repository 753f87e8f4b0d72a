#pragma once
#include <cstdint>

// Result codes of the whole system.
//
// 0 is success. The named engine codes below keep their fixed values. Every
// other code is a system error: the errno value itself, except that an errno
// equal to a named code is reported as errno + CBL_ERRNO_SHIFT, so the two
// never collide (ENOTCONN 107 becomes 1107, ECONNREFUSED 111 becomes 1111).
// Linux errno values stay below 200, so the shifted range 1000..1199 is free.
enum : std::uint32_t {
    CBL_OK = 0,
    CBL_ERR_DEST_ROOT_MISSING = 107,   // destination disk root or remote directory missing
    CBL_ERR_CANNOT_OPEN_NOW = 111,     // file in use (share-mode conflict)
    CBL_ERR_FILE_PATH_TOO_LONG = 114,
    CBL_ERR_STOPPED_WAITING = 120,     // stopped while waiting for a free action record
    CBL_ERR_STOP_REQUESTED = 123,
    CBL_ERR_DIR_PATH_TOO_LONG = 125,
    CBL_ERR_DIR_EXISTS = 128,          // local directory already exists (a success)
    CBL_ERR_DIR_LOOP = 136,
    CBL_ERR_QUEUE_DIR_TASK = 137,
    CBL_ERR_UNUSABLE = 144,            // unsupported sync mode, missing host, unusable path
    CBL_ERR_REMOTE_DIR_EXISTS = 169,   // remote directory already exists (a success)
    CBL_ERR_STS_FAILED = 170,          // server-to-server connection, login or permission
    // Codes of our own, above the shifted errno range.
    CBL_ERR_NOT_SUPPORTED = 2001,      // not supported on this platform
    CBL_ERR_BAD_ARGUMENT = 2002,       // null or unusable argument
    CBL_ERR_TOO_SMALL = 2003,          // result does not fit the caller's buffer
    CBL_ERR_NO_MEMORY = 2004,
    CBL_ERR_DAMAGED = 2005,            // data that failed its check in transit
};

constexpr std::uint32_t CBL_ERRNO_SHIFT = 1000;

// True for one of the named codes above (not 0).
bool PlatIsNamedError(std::uint32_t code);

// errno -> our code (0 stays 0). Safe for concurrent use.
std::uint32_t PlatErrorFromErrno(int err);

// The errno of the last failed system call, mapped.
std::uint32_t PlatLastError();

// Our code -> errno: the errno a system code stands for, or 0 for a named
// code or 0.
int PlatErrnoFromError(std::uint32_t code);

// Short readable text of a code: the named texts, strerror for system codes,
// "Unknown error N" otherwise. The pointer stays valid until the next call
// on the same thread. Safe for concurrent use.
const char *PlatErrorText(std::uint32_t code);

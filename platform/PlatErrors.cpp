/*
 * Translates between errno values and the system's own result codes, and gives codes a readable
 * text. One table of named codes drives it: PlatErrorFromErrno consults it to see which errno
 * values must be shifted, and PlatErrnoFromError uses the same test to undo the shift.
 * PlatErrorText looks in the table first and turns to strerror_r only for codes that map back to a
 * positive errno.
 */
#include "platform/PlatErrors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct NamedText {
    std::uint32_t Code;
    const char *Text;
};

// A code that is absent here counts as a system error: its text comes from strerror_r and an equal
// errno is not shifted.
const NamedText kNamed[] = {
    {CBL_OK, "No error"},
    {CBL_ERR_DEST_ROOT_MISSING, "Destination disk root or remote directory is missing"},
    {CBL_ERR_CANNOT_OPEN_NOW, "The file cannot be opened now (in use by another process)"},
    {CBL_ERR_FILE_PATH_TOO_LONG, "File path is too long"},
    {CBL_ERR_STOPPED_WAITING, "Stopped while waiting for a free action record"},
    {CBL_ERR_STOP_REQUESTED, "Stop requested"},
    {CBL_ERR_DIR_PATH_TOO_LONG, "Directory path is too long"},
    {CBL_ERR_DIR_EXISTS, "Local directory already exists"},
    {CBL_ERR_DIR_LOOP, "Directory loop"},
    {CBL_ERR_QUEUE_DIR_TASK, "Queuing a directory task failed"},
    {CBL_ERR_UNUSABLE, "Unsupported sync mode, missing destination host or unusable path"},
    {CBL_ERR_REMOTE_DIR_EXISTS, "Remote directory already exists"},
    {CBL_ERR_STS_FAILED, "Server-to-server connection, login or permission failed"},
    {CBL_ERR_NOT_SUPPORTED, "Not supported on this platform"},
    {CBL_ERR_BAD_ARGUMENT, "Invalid argument"},
    {CBL_ERR_TOO_SMALL, "Result does not fit the buffer"},
    {CBL_ERR_NO_MEMORY, "Out of memory"},
    {CBL_ERR_DAMAGED, "Data damaged in transit"},
};

const char *FindNamed(std::uint32_t code)
{
    for (const auto &n : kNamed)
        if (n.Code == code)
            return n.Text;
    return nullptr;
}

} // namespace

bool PlatIsNamedError(std::uint32_t code)
{
    // CBL_OK is in the table for its text, so it has to be excluded here.
    return code != CBL_OK && FindNamed(code) != nullptr;
}

std::uint32_t PlatErrorFromErrno(int err)
{
    if (err <= 0)
        return err == 0 ? CBL_OK : CBL_ERR_BAD_ARGUMENT;
    std::uint32_t code = static_cast<std::uint32_t>(err);
    if (PlatIsNamedError(code))
        return code + CBL_ERRNO_SHIFT;
    return code;
}

std::uint32_t PlatLastError()
{
    return PlatErrorFromErrno(errno);
}

int PlatErrnoFromError(std::uint32_t code)
{
    if (code == CBL_OK || PlatIsNamedError(code))
        return 0;
    // 1107 gives e = 107, which is named, so the result is 107; 1005 gives 5, which is never
    // shifted, so the result is 0.
    if (code >= CBL_ERRNO_SHIFT && code < CBL_ERRNO_SHIFT + 1000) {
        std::uint32_t e = code - CBL_ERRNO_SHIFT;
        return PlatIsNamedError(e) ? static_cast<int>(e) : 0;
    }
    return code < CBL_ERRNO_SHIFT ? static_cast<int>(code) : 0;
}

const char *PlatErrorText(std::uint32_t code)
{
    if (const char *named = FindNamed(code))
        return named;
    thread_local char buf[256];
    int e = PlatErrnoFromError(code);
    if (e > 0) {
        // GNU strerror_r may return a static text instead of filling buf.
        const char *t = strerror_r(e, buf, sizeof buf);
        if (t != buf)
            std::snprintf(buf, sizeof buf, "%s", t);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "Unknown error %u", code);
    return buf;
}

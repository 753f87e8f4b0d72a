/*
 * Holds the state a sync run shares with those who watch it: status, error log, pause, deletions
 * and speed. ValidateSyncCommand refuses a command whose settings or paths are unfit before a run
 * begins. During the run, errors go through AddProcessError, and both a fatal error and a final
 * status call the function set by SetEndNotify. The column functions turn the same counters into
 * text for a periodic and a real-time table. Errors, pause and deletions each have their own lock,
 * while the plain counters are atomics read without one.
 */
#include "engines/QLX_SyncManager.h"

#include <chrono>
#include <new>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/config/QLX_SyncConfigUser.h"
#include "common/files/QLX_FileSys.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "engines/QLX_DirMonitor.h"
#include "common/log/QLX_ProcessOp.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_System.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/threads/QLX_Semaphore.h"
#include "common/base/QLX_Time.h"
#include "platform/PlatDir.h"

namespace {

constexpr std::uint32_t kProcessLogCapacity = 100000;
// Both limits are inclusive: 64 is accepted, 65 refused. This one holds for sync and scan workers
// alike.
constexpr std::uint32_t kMaxWorkers = 64;
constexpr std::uint32_t kMaxActionQueue = 64;

const char *const kNA = "NA";
const char *const kAskIcon = "ask_16px.png";

struct Column {
    const char *Title;
    const char *Icon;
};

// The position in the table is the column number. GetPeriodicColumnValue takes columns 2 and 3 as
// the totals and PutSharedColumn chooses by title, so moving or renaming an entry means changing
// them too.
const Column kPeriodicColumns[] = {
    {"Sync Files", "file_sync_16px.png"},   {"Sync Space", "hard_disk_16px.png"},
    {"Total Files", "file_attr_16px.png"},  {"Total Space", "hard_disk_16px.png"},
    {"Process Time", "time_16px.png"},      {"Performance", "performance_16px.png"},
    {"Sync Errors", "file_action_16px.png"},
};

// Column 0 must stay the directory count, as GetRealTimeColumnValue picks dirs by that number.
const Column kRealTimeColumns[] = {
    {"Sync Dirs", "file_sync_16px.png"},    {"Sync Files", "file_sync_16px.png"},
    {"Sync Space", "hard_disk_16px.png"},   {"Process Time", "time_16px.png"},
    {"Performance", "performance_16px.png"}, {"Sync Errors", "file_action_16px.png"},
};

template <std::size_t N>
const Column *FindColumn(const Column (&table)[N], std::uint32_t column)
{
    return column < N ? &table[column] : nullptr;
}

void PutText(char *buffer, std::uint32_t length, const char *text)
{
    // snprintf cuts a long text to fit and still ends it with a null byte.
    if (buffer && length)
        std::snprintf(buffer, length, "%s", text);
}

// Resolves links in path. A tail that does not exist yet is resolved through
// its longest existing ancestor and appended as it stands.
std::string ResolvePath(const char *path)
{
    // head shrinks one component at a time while rest collects what was cut off. With only /a/b
    // present, /a/b/new/x gives up x, then new, and ends as the real path of /a/b plus /new/x.
    std::string head = path;
    std::string rest;
    for (;;) {
        std::string out;
        if (PlatRealPath(head.c_str(), out, nullptr)) {
            if (!rest.empty()) {
                // A head that resolves to "/" already ends in a slash.
                if (out.back() != '/')
                    out += '/';
                out += rest;
            }
            return out;
        }
        std::size_t slash = head.find_last_of('/');
        // Nothing is left to shorten, so the path goes back as it was given.
        if (slash == std::string::npos || head == "/")
            return path;
        std::string name = head.substr(slash + 1);
        // Doubled or trailing slashes give empty names, which are dropped along with ".".
        if (!name.empty() && name != ".")
            rest = rest.empty() ? name : name + "/" + rest;
        // With the slash at index 0 the head becomes "/" and not an empty string, so the root is
        // still tried.
        head.resize(slash ? slash : 1);
    }
}

// 1 when inner is outer or lies below it (whole components, bytewise).
int IsSameOrInside(const std::string &inner, const std::string &outer)
{
    // Trailing slashes would spoil the comparison of whole components; a lone "/" is kept.
    std::string o = outer;
    while (o.size() > 1 && o.back() == '/')
        o.pop_back();
    std::string i = inner;
    while (i.size() > 1 && i.back() == '/')
        i.pop_back();
    if (i == o)
        return 1;
    // The root needs its own case: the test below looks for a slash right after the prefix, and in
    // "/data" that character is "d".
    if (o == "/")
        return 1;
    // The slash after the prefix keeps /data2 from counting as inside /data, while /data/2 does.
    return i.size() > o.size() && i.compare(0, o.size(), o) == 0 && i[o.size()] == '/';
}

}  // namespace

QLX_SyncManager::QLX_SyncManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                                 QLX_ConfigObj *options)
    : m_ProductConfig(productConfig), m_UserConfig(userConfig), m_Options(options),
      m_ProcessLog(kProcessLogCapacity)
{
}

QLX_SyncManager::~QLX_SyncManager() {}

// Sets the flag on the command found by name in the user configuration, so that it is changed
// there and not just on the engine's command. Does nothing when either is missing.
void QLX_SyncManager::SetStoredInitialSync(std::uint32_t on)
{
    QLX_SyncCommand *command = GetSyncCommand();
    if (!m_UserConfig || !command)
        return;
    // Held to the end of the function, since stored points into the locked configuration.
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *stored = nullptr;
    if (m_UserConfig->GetCommandList()->GetCommand(command->GetName(), &stored) && stored)
        stored->SetInitialSync(on);
}

// Records an error with its code and system text; a null or empty path is logged as "NA". The
// result says whether the log took the entry, not whether the error was fatal.
int QLX_SyncManager::AddProcessError(QLX_SyncCommand *command, const char *description,
                                     const char *path, std::uint32_t code, int fatal)
{
    const char *name = (path && *path) ? path : kNA;
    const char *text = (description && *description) ? description : "Error";
    int ok;
    m_ErrorLock.Lock(QLX_INFINITE);
    ok = m_ProcessLog.AddError(1, name, "%s (error %" PRIu32 ": %s)", text, code,
                               PlatErrorText(code));
    if (fatal)
        m_FatalErrors.fetch_add(1);
    m_ErrorLock.Unlock();
    // Fatal errors are always reported; others only when a debug level is set.
    if (fatal || m_DebugLevel.load())
        QLX_GetReportFunction("QLX_SyncManager", __LINE__)(
            fatal ? QLX_LEVEL_ERROR : QLX_LEVEL_DEBUG, "%s - %s - %s (%" PRIu32 ")",
            command ? command->GetName() : "", text, name, code);
    // Called after m_ErrorLock is released, so the callback does not run under it.
    if (fatal)
        NotifyEnd();
    return ok ? 1 : 0;
}

// Logs the reason as it stands, without the code. Unlike AddProcessError it neither counts a fatal
// error nor calls the end callback, because ValidateSyncCommand uses it before anything has
// started.
int QLX_SyncManager::AddProcessRefusal(QLX_SyncCommand *command, const char *reason, const char *path,
                                       std::uint32_t code)
{
    (void)command;
    (void)code;
    const char *name = (path && *path) ? path : kNA;
    m_ErrorLock.Lock(QLX_INFINITE);
    int ok = m_ProcessLog.AddError(1, name, "%s", (reason && *reason) ? reason : "Error");
    m_ErrorLock.Unlock();
    return ok ? 1 : 0;
}

int QLX_SyncManager::AddStartError(const char *text)
{
    QLX_SyncCommand *command = GetSyncCommand();
    // A missing command is allowed here: AddProcessError then logs the path as "NA" and reports an
    // empty name.
    return AddProcessError(command, text, command ? command->GetSourceDirectory() : nullptr, CBL_ERR_UNUSABLE, 1);
}

// The text is copied under the log's lock, so the caller never holds a pointer into an entry that
// another thread may change. It is empty when nothing was logged.
std::string QLX_SyncManager::GetLastErrorDescription()
{
    std::string text;
    m_ProcessLog.Lock();
    auto *last = m_ProcessLog.GetOperationList()->GetTail();
    if (last && last->GetItem() && last->GetItem()->GetDescription())
        text = last->GetItem()->GetDescription();
    m_ProcessLog.Unlock();
    return text;
}

void QLX_SyncManager::SetProcessStatus(std::uint32_t status)
{
    // A run that recorded errors is never told as a clean one.
    if (status == QLX_PROCESS_COMPLETED && m_ProcessLog.GetErrorCount() > 0)
        status = QLX_PROCESS_COMPLETED_WITH_ERRORS;
    // Stored before NotifyEnd, so a callback that reads the status finds the final one.
    m_ProcessStatus.store(status);
    if (status != QLX_PROCESS_RUNNING && status != QLX_PROCESS_PAUSED && status != QLX_PROCESS_IDLE &&
        status != QLX_PROCESS_PENDING) {
        // Any status outside the four above ends the run, and the source root is closed. A fatal
        // error may already have called the callback, so it must bear being called more than once.
        m_SourceTree.Release();
        NotifyEnd();
    }
}

// Only raises the flag: threads stop when they next reach WaitWhilePaused.
int QLX_SyncManager::PauseProcess()
{
    std::lock_guard<std::mutex> hold(m_PauseLock);
    m_Paused.store(1);
    return 1;
}

int QLX_SyncManager::ResumeProcess()
{
    {
        // Changed under the lock, so a waiter that has just seen the flag set cannot miss the
        // notification before it starts to wait.
        std::lock_guard<std::mutex> hold(m_PauseLock);
        m_Paused.store(0);
    }
    m_PauseWake.notify_all();
    return 1;
}

// Returns 1 when the caller may go on and 0 when the pause was ended or stop was signaled during
// it. Without a pause it returns 1 at once and does not look at stop.
int QLX_SyncManager::WaitWhilePaused(QLX_Event *stop)
{
    if (!m_Paused.load())
        return 1;
    std::unique_lock<std::mutex> hold(m_PauseLock);
    while (m_Paused.load()) {
        // Wait(0) only polls the event, so m_PauseLock is not held for long.
        if (m_PauseEnded || (stop && stop->Wait(0) == QLX_WAIT_OK))
            return 0;
        // A thread's own stop event does not wake this wait: look again soon.
        m_PauseWake.wait_for(hold, std::chrono::milliseconds(50));
    }
    return 1;
}

// Sends paused threads away with 0 instead of letting them go on. m_Paused stays as it is, so
// further waits in the same pause also return 0 until ClearPause resets both flags.
void QLX_SyncManager::EndPause()
{
    {
        std::lock_guard<std::mutex> hold(m_PauseLock);
        m_PauseEnded = 1;
    }
    m_PauseWake.notify_all();
}

void QLX_SyncManager::ClearPause()
{
    std::lock_guard<std::mutex> hold(m_PauseLock);
    m_Paused.store(0);
    m_PauseEnded = 0;
}

void QLX_SyncManager::SetEndNotify(void (*fn)(void *context), void *context)
{
    // The context goes first, so that a thread that finds the newly set function also finds its
    // context.
    m_EndNotifyContext.store(context);
    m_EndNotify.store(fn);
}

void QLX_SyncManager::NotifyEnd()
{
    // Loaded once, so the pointer tested is the pointer called, even if it is changed meanwhile.
    if (void (*fn)(void *) = m_EndNotify.load())
        fn(m_EndNotifyContext.load());
}

const char *QLX_SyncManager::GetProcessStatusName() const
{
    switch (m_ProcessStatus.load()) {
    case QLX_PROCESS_FAILED: return "Failed";
    case QLX_PROCESS_COMPLETED: return "Completed";
    case QLX_PROCESS_IDLE: return "Idle";
    case QLX_PROCESS_RUNNING: return "Running";
    case QLX_PROCESS_CANCELED: return "Canceled";
    case QLX_PROCESS_COMPLETED_WITH_ERRORS: return "Completed With Errors";
    case QLX_PROCESS_ABORTED: return "Failed";
    default: return "INV";
    }
}

// A run completed with errors reads "Ready" like one without; the "Sync Errors" column tells them
// apart.
const char *QLX_SyncManager::GetPeriodicStatusName(std::uint32_t status)
{
    switch (status) {
    case QLX_PROCESS_FAILED: return "Error";
    case QLX_PROCESS_COMPLETED: return "Ready";
    case QLX_PROCESS_IDLE: return "Idle";
    case QLX_PROCESS_RUNNING: return "Active";
    case QLX_PROCESS_PENDING: return "Pending";
    case QLX_PROCESS_CANCELED: return "Canceled";
    case QLX_PROCESS_COMPLETED_WITH_ERRORS: return "Ready";
    case QLX_PROCESS_ABORTED: return "Aborted";
    default: return "INV";
    }
}

const char *QLX_SyncManager::GetRealTimeStatusName(std::uint32_t status)
{
    // A finished pass leaves a real-time command waiting for the next change, so both completed
    // states read "Idle". Other states share the periodic names.
    switch (status) {
    case QLX_PROCESS_COMPLETED:
    case QLX_PROCESS_COMPLETED_WITH_ERRORS: return "Idle";
    default: return GetPeriodicStatusName(status);
    }
}

// Returns 0 while the monitor runs. Otherwise it records a fatal error, which also calls the end
// callback, keeps the text as the abort description and returns 1. command must not be null.
int QLX_SyncManager::FailIfMonitorEnded(QLX_SyncCommand *command, const QLX_DirMonitor &monitor)
{
    if (monitor.GetState() == QLX_MONITOR_RUNNING)
        return 0;
    char text[600];
    std::snprintf(text, sizeof text, "Source Directory Monitor Failed: %s",
                  monitor.GetFailureText()[0] ? monitor.GetFailureText() : "stopped");
    AddProcessError(command, text, command->GetSourceDirectory(), monitor.GetFailureCode(), 1);
    SetAbortDescription(text);
    return 1;
}

void QLX_SyncManager::SetAbortDescription(const char *text)
{
    // The description is a fixed buffer, so the lock keeps GetAbortDescription from reading it
    // half written.
    m_ErrorLock.Lock(QLX_INFINITE);
    std::snprintf(m_AbortDescription, sizeof(m_AbortDescription), "%s", text ? text : "");
    m_ErrorLock.Unlock();
}

void QLX_SyncManager::GetAbortDescription(char *buffer, std::uint32_t length)
{
    m_ErrorLock.Lock(QLX_INFINITE);
    PutText(buffer, length, m_AbortDescription);
    m_ErrorLock.Unlock();
}

bool QLX_SyncManager::QueuesFileCopy(std::uint32_t pending, std::uint64_t size, std::uint32_t threads,
                                     std::uint32_t idle)
{
    // A copy this long outlasts its hand-over to another thread by far.
    // Copied by the lister, it would hold the directory's remaining files
    // back from the threads that finish meanwhile; queued, it goes to the
    // first thread free, the lister included once its listing is done.
    constexpr std::uint64_t kLongCopy = 8u << 20;
    // With 4 threads, 1 idle and 2 copies pending, a file of 8 MiB is queued (2 < 4), while a
    // smaller one is not (2 < 1 fails) and is left to the lister.
    return pending < (size >= kLongCopy && threads > 1 ? threads : idle);
}

// Returns 1 when the command may run and 0 at the first check that fails. The settings are checked
// first and the paths, which need the disk, last.
int QLX_SyncManager::ValidateSyncCommand(QLX_SyncCommand *command, std::uint32_t expectedType)
{
    QLX_REPORT_FUNC report = QLX_GetReportFunction("QLX_SyncManager", __LINE__);
    const char *what = "QLX_SyncManager::ValidateSyncCommand";
    if (!command) {
        report(QLX_LEVEL_ERROR, "%s: no sync command", what);
        return 0;
    }
    const char *name = command->GetName();
    if (command->GetType() != expectedType) {
        report(QLX_LEVEL_ERROR, "%s: %s - command type %" PRIu32 " is not %" PRIu32, what, name,
               command->GetType(), expectedType);
        return 0;
    }
    const char *source = command->GetSourceDirectory();
    const char *dest = command->GetDestDirectory();
    if (!*source || !*dest) {
        report(QLX_LEVEL_ERROR, "%s: %s - source or destination directory not set", what, name);
        return 0;
    }
    if (command->GetSyncMode() > 4) {
        report(QLX_LEVEL_ERROR, "%s: %s - unsupported sync mode - %" PRIu32, what, name,
               command->GetSyncMode());
        return 0;
    }
    std::uint32_t sync = command->GetSyncWorkers();
    if (sync == 0 || sync > kMaxWorkers) {
        report(QLX_LEVEL_ERROR, "%s: %s - sync workers %" PRIu32 " outside 1-%" PRIu32, what, name,
               sync, kMaxWorkers);
        return 0;
    }
    // Types 0 and 1 pass whatever their scan worker count is.
    if (expectedType == 2 || expectedType == 3) {
        std::uint32_t scan = command->GetScanWorkers();
        if (scan == 0 || scan > kMaxWorkers) {
            report(QLX_LEVEL_ERROR, "%s: %s - scan workers %" PRIu32 " outside 1-%" PRIu32, what,
                   name, scan, kMaxWorkers);
            return 0;
        }
    }
    std::uint32_t queue = command->GetActionQueueLength();
    if (queue == 0 || queue > kMaxActionQueue) {
        report(QLX_LEVEL_ERROR, "%s: %s - action queue length %" PRIu32 " outside 1-%" PRIu32, what,
               name, queue, kMaxActionQueue);
        return 0;
    }
    // A refused path goes to the run's process log too, so the sync log and
    // the error log of the run say why it never started.
    auto refuse = [&](const char *why, const char *path, std::uint32_t code) {
        // The 0 returned below lets each caller write "return refuse(...)" and end the validation
        // in one step.
        report(QLX_LEVEL_ERROR, "%s: %s - %s - %s", what, name, why, path);
        AddProcessRefusal(command, why, path, code);
        return 0;
    };
    // A relative path would depend on the server's working directory.
    for (const char *path : {source, dest}) {
        if (path[0] != '/')
            return refuse("path is not absolute", path, 144);
    }
    // A missing source root is an unmounted disk or a typo far more often
    // than an emptied tree: a run on it would delete the whole destination
    // (two-way) or report a clean run that copied nothing. Only the
    // periodic copy-back (mode 4) brings a destination back into a missing
    // source; a real-time engine always watches an existing source.
    PlatStat st;
    std::uint32_t err = 0;
    // Types 0 and 1 are the real-time ones and need their source even in mode 4.
    bool realTime = expectedType == 0 || expectedType == 1;
    if (realTime || command->GetSyncMode() != 4) {
        // Links are followed, so a link to a directory is a valid source.
        if (!PlatStatFollow(source, &st, &err)) {
            char reason[256], why[320];
            std::snprintf(why, sizeof(why), "source directory cannot be used (%s)",
                          QLX_GetErrorDescr(err, reason, sizeof(reason)));
            return refuse(why, source, err);
        }
        if (st.Kind != PLAT_KIND_DIR)
            return refuse("source is not a directory", source, 20);
    }
    // A destination root that is a file would be deleted and replaced by a
    // directory. A missing one is made by the run.
    if (expectedType != 3 && PlatStatFollow(dest, &st, &err) && st.Kind != PLAT_KIND_DIR)
        return refuse("destination exists and is not a directory", dest, 20);
    // The destination of a server-to-server command lies on another server.
    // Trees that overlap would copy a run into itself, or delete the source
    // as a destination-only entry.
    if (expectedType != 3) {
        // Both sides are resolved first, so a link in either path cannot hide an overlap. A
        // destination not made yet works too: with source /data, a missing /data/backup resolves
        // through /data and is refused.
        std::string s = ResolvePath(source);
        std::string d = ResolvePath(dest);
        // This test also catches two equal paths, so the next one only has to find the source
        // below the destination.
        if (IsSameOrInside(d, s))
            return refuse("destination is the source or inside it", dest, 144);
        if (IsSameOrInside(s, d))
            return refuse("source lies inside the destination", source, 144);
    }
    return 1;
}

const char *QLX_SyncManager::GetPeriodicColumnIcon(std::uint32_t column)
{
    const Column *c = FindColumn(kPeriodicColumns, column);
    return c ? c->Icon : kAskIcon;
}

const char *QLX_SyncManager::GetPeriodicColumnTitle(std::uint32_t column)
{
    const Column *c = FindColumn(kPeriodicColumns, column);
    return c ? c->Title : kNA;
}

const char *QLX_SyncManager::GetRealTimeColumnIcon(std::uint32_t column)
{
    const Column *c = FindColumn(kRealTimeColumns, column);
    return c ? c->Icon : kAskIcon;
}

const char *QLX_SyncManager::GetRealTimeColumnTitle(std::uint32_t column)
{
    const Column *c = FindColumn(kRealTimeColumns, column);
    return c ? c->Title : kNA;
}

namespace {

// Writes the value of one of the columns of both tables: count is the
// directory count for "Sync Dirs", the file count for the file columns.
int PutSharedColumn(const char *title, std::uint32_t count, std::uint64_t space,
                    std::uint64_t processTime, double filesPerSec, std::uint32_t errors,
                    char *buffer, std::uint32_t length)
{
    // Filled first and copied by PutText at the end, so a title that matches nothing returns 0 and
    // leaves the caller's buffer untouched.
    char text[256];
    if (!std::strcmp(title, "Sync Dirs") || !std::strcmp(title, "Sync Files") ||
        !std::strcmp(title, "Total Files"))
        std::snprintf(text, sizeof(text), "%" PRIu32, count);
    else if (!std::strcmp(title, "Sync Space") || !std::strcmp(title, "Total Space"))
        QLX_FormatSize(space, text, sizeof(text));
    else if (!std::strcmp(title, "Process Time"))
        QLX_FormatTime(processTime, text, sizeof(text));
    else if (!std::strcmp(title, "Performance"))
        std::snprintf(text, sizeof(text), "%.0f Files/Sec", filesPerSec);
    else if (!std::strcmp(title, "Sync Errors"))
        std::snprintf(text, sizeof(text), "%" PRIu32, errors);
    else
        return 0;
    PutText(buffer, length, text);
    return 1;
}

}  // namespace

int QLX_SyncManager::GetPeriodicColumnValue(std::uint32_t column, char *buffer,
                                            std::uint32_t length)
{
    const Column *c = FindColumn(kPeriodicColumns, column);
    // An unknown column still gets readable text, but the 0 tells the caller it has no value.
    if (!c) {
        PutText(buffer, length, kNA);
        return 0;
    }
    // Columns 2 and 3 are "Total Files" and "Total Space"; the others take the synced figures or
    // ignore count and space.
    int totals = column == 2 || column == 3;
    return PutSharedColumn(c->Title, totals ? GetTotalFiles() : GetSyncFiles(),
                           totals ? GetTotalSpace() : GetSyncSpace(), GetProcessTime(),
                           GetFilesPerSec(), GetSyncErrors(), buffer, length);
}

int QLX_SyncManager::GetRealTimeColumnValue(std::uint32_t column, std::uint32_t dirs,
                                            std::uint32_t files, std::uint64_t space, char *buffer,
                                            std::uint32_t length)
{
    const Column *c = FindColumn(kRealTimeColumns, column);
    if (!c) {
        PutText(buffer, length, kNA);
        return 0;
    }
    // dirs, files and space come from the caller, while time, speed and errors are the engine's
    // own.
    return PutSharedColumn(c->Title, column == 0 ? dirs : files, space, GetProcessTime(),
                           GetFilesPerSec(), GetSyncErrors(), buffer, length);
}

void QLX_SyncManager::AddDeletion(const char *path, int directory)
{
    (directory ? m_DeletedDirs : m_DeletedFiles).fetch_add(1);
    try {
        std::lock_guard<std::mutex> hold(m_DeletionLock);
        // A trailing slash marks a directory: a deleted directory /b/old is listed as /b/old/.
        m_Deletions.emplace_back(std::string(path ? path : "") + (directory ? "/" : ""));
    } catch (const std::bad_alloc &) {
        // Counted, not listed: the log says how many.
    }
}

std::vector<std::string> QLX_SyncManager::GetDeletions()
{
    std::lock_guard<std::mutex> hold(m_DeletionLock);
    // The copy is made under the lock, so the caller can walk it while deletions are still being
    // added.
    return m_Deletions;
}

void QLX_SyncManager::ClearDeletions()
{
    std::lock_guard<std::mutex> hold(m_DeletionLock);
    m_Deletions.clear();
    // clear alone keeps the capacity; this asks for the memory of a long list to be given back.
    m_Deletions.shrink_to_fit();
    m_DeletedFiles.store(0);
    m_DeletedDirs.store(0);
}

// Resets the time, speed, error counts and abort description. Deletions and the pause have their
// own ClearDeletions and ClearPause.
void QLX_SyncManager::ClearRunState()
{
    m_ProcessTime.store(0);
    m_FilesPerSec.store(0.0);
    m_ConsErrors.store(0);
    m_FatalErrors.store(0);
    SetAbortDescription("");
}

void QLX_SyncManager::AddProcessTime(std::uint64_t elapsedMs, std::uint32_t totalFiles)
{
    // fetch_add returns the value before the addition, so elapsedMs is added again to get this
    // call's total.
    std::uint64_t total = m_ProcessTime.fetch_add(elapsedMs) + elapsedMs;
    // totalFiles counts the whole run, not this interval: 500 ms so far plus 1500 ms with 300
    // files gives 300 / 2.0 = 150 per second. A total of zero keeps the old rate and avoids the
    // division.
    if (total)
        m_FilesPerSec.store(totalFiles / (total / 1000.0));
}

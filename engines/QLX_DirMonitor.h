#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/threads/QLX_Event.h"
#include "common/threads/QLX_ThreadObj.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_ChangeQueue.h"
#include "engines/QLX_ExcludeDirs.h"
#include "platform/PlatInotify.h"

class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_SyncCommand;
struct PlatWatchEvent;

// Monitor states, in the run-state numbering.
// The thread ended with a failure, or the start failed.
inline constexpr QLX_RunState QLX_MONITOR_FAILED = QLX_RUN_FAILED;
// The thread ended after a stop.
inline constexpr QLX_RunState QLX_MONITOR_ENDED = QLX_RUN_COMPLETED;
inline constexpr QLX_RunState QLX_MONITOR_IDLE = QLX_RUN_IDLE;
inline constexpr QLX_RunState QLX_MONITOR_RUNNING = QLX_RUN_ACTIVE;

// The change monitor shared by both real-time engines (QLX_RtdMonitor,
// QLX_RtfMonitor): a thread that watches the whole tree below a root and
// turns what changes into change records.
//
// One watch per directory, added before the directory is listed; links are
// never followed and excluded directories are not watched. A directory that
// appears (created or moved in) is watched and everything in it is reported
// as added. A move inside the tree is one old-name and one new-name record
// back to back with adjacent ids, followed for a file by a modified record
// for the new name; the watches below a moved directory follow it. A move
// out of the tree is a removal, a move in an addition. When notifications
// were lost (the kernel queue overflowed) the monitor reports it (level 4),
// watches the tree again and posts one QLX_CHANGE_RESCAN_DIR record per
// watched directory. A directory that cannot be watched (the user's watch
// limit, ENOSPC) is reported with its path and left unwatched (and handed
// to OnWatchFailed); a path too long for a record goes to OnPathTooLong.
// Losing the root (deleted or moved away) ends the thread with state 0 and
// GetFailureCode() set.
//
// Run control (StartProcess of the subclass, StopProcess) from one thread;
// the getters from any thread.
class QLX_DirMonitor : public QLX_ThreadObj {
public:
    // className names the monitor in its reports ("QLX_RtdMonitor").
    QLX_DirMonitor(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                   const char *className);
    ~QLX_DirMonitor() override;
    QLX_DirMonitor(const QLX_DirMonitor &) = delete;
    QLX_DirMonitor &operator=(const QLX_DirMonitor &) = delete;

    // Stops a running thread (seen within 100 ms); the state is then what
    // the thread left (1, or 0 after a failure). Always 1.
    int StopProcess();
    std::uint32_t ThreadFunc() override;
    // The monitoring loop; 1 when it ended on the stop event.
    int DoMonitor();

    std::uint32_t GetState() const { return m_State.load(); }
    // 0 "Error", 1 "Ready", 10 "Idle", 11 "Active", 14 "Pending",
    // 17 "Canceled", 24 "Aborted", other "INV".
    const char *GetStateName() const;
    static const char *GetStateText(std::uint32_t state);
    // Waits up to ms until the first watch set of the tree is in place: 1
    // then (changes made afterwards are seen), 0 on time-out or when the
    // thread ended first.
    int WaitWatching(std::uint32_t ms);
    // The code (platform/PlatErrors.h) and text of why the thread ended
    // with 0; 0 and "" otherwise. Valid once the state is 0.
    std::uint32_t GetFailureCode() const { return m_FailureCode.load(); }
    const char *GetFailureText() const { return m_FailureText; }
    std::uint32_t GetWatchCount() const { return m_WatchCount.load(); }

    QLX_SyncCommand *GetCommand() const { return m_Command; }
    const char *GetRoot() const { return m_Root; }
    std::uint32_t GetRootLength() const { return m_RootLength; }
    std::uint32_t GetNotifyFilter() const { return m_NotifyFilter; }

protected:
    // Posts count records (1 to 3) back to back with adjacent ids: actions
    // and full paths. Always 1 (a lost record is reported by the queue).
    virtual int DoProcessChanges(std::uint64_t time, std::uint32_t count,
                                 const std::uint32_t *actions, const char *const *paths) = 0;

    // The shared part of a subclass's start, after its own checks: root from
    // directory; the state 11 and the thread started. 0 (state 0) when the
    // thread cannot start.
    void SetRoot(const char *normalised);
    int StartThread(const char *caller);
    // Fills the exclusion set; 0 on failure.
    int SetExcludeDirs(QLX_SyncCommand *command);
    // A directory left unwatched for another reason than having vanished
    // (code: the watch's failure): no change from inside it will come.
    // Monitor thread.
    virtual void OnWatchFailed(const std::string &path, std::uint32_t code)
    {
        (void)path;
        (void)code;
    }
    // An item of the directory dir whose path is too long for a record (or
    // to be watched) changed or was found: dir (which fits) is to be looked
    // at for it. Once per directory and batch. Monitor thread.
    virtual void OnPathTooLong(std::uint64_t time, const std::string &dir)
    {
        (void)time;
        (void)dir;
    }

    QLX_OrvConfig *m_ProductConfig;
    QLX_SyncConfigUser *m_UserConfig;
    QLX_SyncCommand *m_Command = nullptr;
    QLX_ExcludeDirs m_ExcludeDirs;
    char m_Root[4096] = {};
    std::uint32_t m_RootLength = 0;
    std::uint32_t m_NotifyFilter = 351;
    std::atomic<std::uint32_t> m_State{QLX_MONITOR_IDLE};
    std::uint32_t m_LastAction = 0xFFFFFFFF;
    std::uint64_t m_LastTime = 0;
    char m_LastPath[4096] = {};
    // Set by a subclass that wants the end of a write session as a record of
    // its own (a modified record with QLX_WRITE_CLOSED after the writes').
    bool m_TrackWrites = false;
    // The QLX_WRITE_* state of the record being posted, for DoProcessChanges
    // (always QLX_WRITE_UNKNOWN unless writes are tracked).
    std::uint32_t m_PostWrite = QLX_WRITE_UNKNOWN;

private:
    struct PendingMove {
        bool Active = false;
        bool IsDir = false;
        std::uint32_t Cookie = 0;
        std::string Rel;
    };

    std::string FullPath(const std::string &rel) const;
    static std::string Join(const std::string &dirRel, const std::string &name);
    // Checks a record's path: repeat filter, "System Volume Information",
    // exclusion set, length. true when the record is to be posted.
    bool Accept(std::uint64_t now, std::uint32_t action, const std::string &path,
                std::uint32_t write = QLX_WRITE_UNKNOWN);
    void Post(std::uint64_t now, std::uint32_t action, const std::string &rel,
              std::uint32_t write = QLX_WRITE_UNKNOWN);
    void PostMove(std::uint64_t now, const std::string &oldRel, const std::string &newRel, bool isDir);
    // Watches rel and every directory below it; with report, posts every
    // entry found as added (with onlyNew, only the entries of directories
    // that were not watched before). false when the stop event came.
    bool WatchTree(const std::string &rel, bool report, std::uint64_t now, bool onlyNew = false);
    bool WatchOne(const std::string &rel, int *watch, std::uint64_t now);
    // Hands the directory of a path too long for a record to OnPathTooLong.
    void TooLong(std::uint64_t now, const std::string &path);
    void DropTree(const std::string &rel);
    void MoveTree(const std::string &oldRel, const std::string &newRel);
    bool IsDirOut(const std::string &rel) const;
    void FlushMove(std::uint64_t now);
    // With tracked writes: a batch's writes to a file that it also closes
    // say nothing the close does not, and are dropped.
    void DropWritesBeforeClose(std::vector<PlatWatchEvent> &events);
    // A file created or written in the batch and not closed after.
    static bool HasOpenWrite(const std::vector<PlatWatchEvent> &events);
    // For each event of a file: whether the same file's close comes later
    // in the batch (false for the rest).
    static std::vector<bool> ClosedLater(const std::vector<PlatWatchEvent> &events);
    // false when the root was lost.
    bool Handle(std::uint64_t now, const PlatWatchEvent &ev);
    bool Resync(std::uint64_t now);
    void Fail(std::uint32_t code, const char *text);
    // Closes the instance and forgets every watch.
    void UnwatchAll();

    const char *m_ClassName;
    PlatInotify m_Notify;
    int m_RootWatch = -1;
    std::unordered_map<int, std::string> m_WatchDirs;  // watch -> directory relative to the root
    std::map<std::string, int> m_DirWatches;            // the reverse, ordered for subtree moves
    PendingMove m_Move;
    std::uint32_t m_LastWrite = QLX_WRITE_UNKNOWN;
    QLX_Event m_Watching{1, 0};
    std::atomic<std::uint32_t> m_WatchCount{0};
    std::atomic<std::uint32_t> m_FailureCode{0};
    char m_FailureText[512] = {};
    std::string m_Prefix;  // root as joined with "/" + relative path ("" for "/")
    std::string m_LongDir;        // the last directory handed to OnPathTooLong
    std::uint64_t m_LongTime = 0; // and the batch time it was handed on with
};

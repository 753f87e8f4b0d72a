#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/threads/QLX_Mutex.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/threads/QLX_ThreadObj.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_SourceTree.h"
#include "platform/PlatErrors.h"

class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_ConfigObj;
class QLX_SyncCommand;
class QLX_DirMonitor;

// Engine process states: the run states under the engines' names.
inline constexpr QLX_RunState QLX_PROCESS_FAILED = QLX_RUN_FAILED;
inline constexpr QLX_RunState QLX_PROCESS_COMPLETED = QLX_RUN_COMPLETED;
inline constexpr QLX_RunState QLX_PROCESS_IDLE = QLX_RUN_IDLE;
inline constexpr QLX_RunState QLX_PROCESS_RUNNING = QLX_RUN_ACTIVE;
inline constexpr QLX_RunState QLX_PROCESS_PAUSED = QLX_RUN_PAUSED;
inline constexpr QLX_RunState QLX_PROCESS_PENDING = QLX_RUN_PENDING;
inline constexpr QLX_RunState QLX_PROCESS_CANCELED = QLX_RUN_CANCELED;
inline constexpr QLX_RunState QLX_PROCESS_COMPLETED_WITH_ERRORS = QLX_RUN_COMPLETED_WITH_ERRORS;
inline constexpr QLX_RunState QLX_PROCESS_ABORTED = QLX_RUN_ABORTED;

// Engine error codes are the named codes of platform/PlatErrors.h (CBL_ERR_*).

// Base of the four engines (RTF 0, RTD 1, FSD 2, STS 3). The task manager
// drives an engine only through the virtual operations below, in this slot
// order after the thread base's destructor, Destroy, Lock, Unlock and
// ThreadFunc; control agents and web pages read the status operations.
//
// Threads: run control (Init, StartProcess, Pause/Resume/Reset/StopProcess)
// is called from one thread (the task manager's). The status operations and
// every Get* accessor may be called from any thread at any time while the
// engine runs; they read atomics and may see values of two moments.
class QLX_SyncManager : public QLX_ThreadObj {
public:
    // Keeps the three pointers (not owned). The engine's own constructor
    // sets the valid flag.
    QLX_SyncManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                    QLX_ConfigObj *options);
    // An engine's destructor stops a running run (StopProcess without a
    // summary) before its members go.
    ~QLX_SyncManager() override;

    // ThreadFunc (slot 4) stays pure: each engine's manager loop.

    // Slot 5: the engine's private copy of the command; owned by the engine,
    // valid until the next Init or the engine's destruction.
    virtual QLX_SyncCommand *GetSyncCommand() = 0;
    // Slot 6: adds the engine's status fields to the object; 1 or 0.
    virtual int GetStatusInfo(QLX_ConfigObj *status) = 0;
    // Slot 7: state text of ProcessStatus (static text, never null).
    virtual const char *GetStatusName() = 0;
    // Slot 8: queued, unfinished work (FSD/STS: actions queued minus actions
    // released, so an action a sync thread is carrying out still counts).
    virtual std::uint32_t GetPendingCount() = 0;
    // Slot 9: prepares a run of a copy of the command. 0 (with a level-5
    // report) when running (11/12), or when the copy or its validation
    // fails; ProcessStatus is then 0 (failed copy/validation) or unchanged.
    virtual int Init(QLX_SyncCommand *command) = 0;
    // Slot 10: ProcessStatus 11 and the manager thread started; 0 when
    // running already or when the thread cannot start (ProcessStatus 0).
    virtual int StartProcess() = 0;
    // Slots 11, 12: while paused, no thread of the engine changes the
    // destination: each finishes the file in hand and waits in
    // WaitWhilePaused before its next change; changes seen meanwhile are
    // gathered as usual and applied after ResumeProcess. A stop ends the
    // wait. Always 1. The task manager keeps the paused state of the task.
    virtual int PauseProcess();
    virtual int ResumeProcess();
    // Slot 13: clears the run counters (which ones: engine's own rule).
    virtual int ResetProcess() = 0;
    // Slot 14: stops the run and waits for its threads, writes a one-line
    // summary into buffer when length is not 0 (FSD/STS:
    // "TD=.., TF=.., TS=.., SD=.., SF=.., SS=.., SE=.."), drops queued work.
    // A null buffer with length 0 is allowed. Always 1.
    virtual int StopProcess(char *buffer, std::uint32_t length) = 0;
    // Slots 15-20: run counters.
    virtual std::uint32_t GetTotalActions() = 0;
    virtual std::uint32_t GetTotalDirs() = 0;
    virtual std::uint32_t GetTotalFiles() = 0;
    virtual std::uint64_t GetTotalSpace() = 0;
    virtual std::uint32_t GetSyncFiles() = 0;
    virtual std::uint64_t GetSyncSpace() = 0;
    // Slots 21-24: status columns (7 for FSD/STS, 6 for RTD/RTF). A column
    // outside the table: title "NA", icon "ask_16px.png", value "NA".
    // Texts returned are static. The value is written into buffer, cut to
    // length-1 bytes (callers pass 256); 1 for a known column, 0 otherwise.
    virtual std::uint32_t GetStatusColumnCount() = 0;
    virtual const char *GetStatusColumnIcon(std::uint32_t column) = 0;
    virtual const char *GetStatusColumnTitle(std::uint32_t column) = 0;
    virtual int GetStatusColumnValue(std::uint32_t column, char *buffer, std::uint32_t length) = 0;

    // Records one error of the run in the process log: the command's name,
    // the description (text and code), path ("NA" when empty or null) and
    // code. fatal 1 also counts in FatalErrors, which ends the run. Safe for
    // concurrent use from every engine thread. 1 when recorded.
    int AddProcessError(QLX_SyncCommand *command, const char *description, const char *path,
                        std::uint32_t code, int fatal);
    // A start refused before the run: the reason alone is the description
    // (it already says why; the code's generic text would mislead). Not
    // fatal. Same threading as AddProcessError.
    int AddProcessRefusal(QLX_SyncCommand *command, const char *reason, const char *path, std::uint32_t code);
    // A part of the run that cannot start (its thread cannot be made): one
    // fatal error text with the command's source root, or the run would
    // fail without a word. Same threading as AddProcessError.
    int AddStartError(const char *text);
    // The description of the newest error of the process log, "" when there
    // is none: why the last start was refused.
    std::string GetLastErrorDescription();

    // 1 from PauseProcess to ResumeProcess or to the next StartProcess.
    int IsPaused() const { return m_Paused.load(); }
    // Returns at once with 1 when not paused. Otherwise blocks until
    // resumed (1), or until stop (may be null) is set or the run stops (0:
    // the caller must not change the destination). Any engine thread.
    int WaitWhilePaused(QLX_Event *stop);

    // 1 for ProcessStatus 11 or 12 only.
    int IsRunning() const
    {
        std::uint32_t s = m_ProcessStatus.load();
        return s == QLX_PROCESS_RUNNING || s == QLX_PROCESS_PAUSED;
    }
    // "Failed", "Completed", "Idle", "Running", "Canceled",
    // "Completed With Errors", "Failed" (24), else "INV" (12 too).
    const char *GetProcessStatusName() const;

    std::uint32_t GetProcessStatus() const { return m_ProcessStatus.load(); }
    std::uint32_t GetConsErrors() const { return m_ConsErrors.load(); }
    void SetConsErrors(std::uint32_t value) { m_ConsErrors.store(value); }
    std::uint32_t GetFatalErrors() const { return m_FatalErrors.load(); }
    void SetFatalErrors(std::uint32_t value) { m_FatalErrors.store(value); }
    // The text is copied (cut at 255 bytes) under a lock; Get copies it out.
    void SetAbortDescription(const char *text);
    void GetAbortDescription(char *buffer, std::uint32_t length);
    // A real-time run whose change monitor is no longer running can
    // synchronise nothing more: records the fatal "Source Directory Monitor
    // Failed" with the monitor's reason and returns 1 (the run ends); 0
    // while the monitor runs.
    int FailIfMonitorEnded(QLX_SyncCommand *command, const QLX_DirMonitor &monitor);
    std::uint64_t GetProcessTime() const { return m_ProcessTime.load(); }
    void SetProcessTime(std::uint64_t ms) { m_ProcessTime.store(ms); }
    double GetFilesPerSec() const { return m_FilesPerSec.load(); }
    void SetFilesPerSec(double value) { m_FilesPerSec.store(value); }
    std::uint32_t GetDebugLevel() const { return m_DebugLevel.load(); }
    void SetDebugLevel(std::uint32_t level) { m_DebugLevel.store(level); }
    // Called (on an engine thread) when the run ends or records a fatal
    // error, so the owner need not poll for it. Set before StartProcess;
    // fn null removes it. fn must be quick and must not call the engine.
    void SetEndNotify(void (*fn)(void *context), void *context);
    // The run's error log; owned by the engine. Its error count is the run's
    // SyncErrors.
    QLX_ProcessLog *GetProcessLog() { return &m_ProcessLog; }
    std::uint32_t GetSyncErrors() { return m_ProcessLog.GetErrorCount(); }
    // The deletions a two-way run made, for its sync log: each path as it
    // was deleted (a directory with a trailing "/"), in that order. Safe for
    // concurrent use; cleared when a run is prepared.
    void AddDeletion(const char *path, int directory);
    std::vector<std::string> GetDeletions();
    std::uint32_t GetDeletedFiles() const { return m_DeletedFiles.load(); }
    std::uint32_t GetDeletedDirs() const { return m_DeletedDirs.load(); }
    void ClearDeletions();
    // Guards counter updates that must move together; single counters are
    // atomic and need no lock.
    QLX_Mutex *GetCounterLock() { return &m_CounterLock; }
    // The source side's root, kept open: below it listings and file opens
    // never follow a link among the directories.
    QLX_SourceTree *GetSourceTree() { return &m_SourceTree; }

    QLX_OrvConfig *GetProductConfig() const { return m_ProductConfig; }
    QLX_SyncConfigUser *GetUserConfig() const { return m_UserConfig; }
    QLX_ConfigObj *GetOptions() const { return m_Options; }

    // Display texts shared by the engines.
    static const char *GetPeriodicStatusName(std::uint32_t status);  // FSD/STS slot 7
    static const char *GetRealTimeStatusName(std::uint32_t status);  // RTD/RTF slot 7

protected:
    // The initial-sync setting of the user configuration's command of this
    // run's command name (in memory; the saved configuration is untouched).
    // Takes the configuration lock; nothing happens without a user
    // configuration or such a command.
    void SetStoredInitialSync(std::uint32_t on);
    // Checks the engine's copy of the command before a run: type equals
    // expectedType; source and destination set; sync mode
    // 0-4; sync workers 1-64 (and scan workers 1-64 for FSD/STS); action
    // queue length 1-64; both paths absolute; the source root an existing
    // directory (a link to one counts), except in the periodic copy-back
    // (mode 4 of FSD/STS); a local destination root a directory when it
    // exists, neither equal to nor inside the source, nor the source inside
    // it (links resolved). 0 with one level-5 report naming the path and the
    // reason when refused.
    int ValidateSyncCommand(QLX_SyncCommand *command, std::uint32_t expectedType);

    // Whether a thread listing a directory hands a file copy of size bytes
    // to the queue rather than copying it itself, with pending actions
    // queued, threads sync threads and idle of them free: only for a thread
    // that would otherwise sit idle; a copy of 8 MiB or more also while
    // fewer actions wait than there are threads (more than one).
    static bool QueuesFileCopy(std::uint32_t pending, std::uint64_t size, std::uint32_t threads,
                               std::uint32_t idle);

    // Sets the status; a status that ends the run (not running, paused,
    // idle or pending) also calls the end notification. Completed (1) is
    // stored as completed with errors (22) once the process log holds an
    // error.
    void SetProcessStatus(std::uint32_t status);

    // Column tables. Periodic (FSD/STS, 7 columns) reads the engine's
    // getters; real-time (RTD/RTF, 6 columns) is given its three counters.
    static const char *GetPeriodicColumnIcon(std::uint32_t column);
    static const char *GetPeriodicColumnTitle(std::uint32_t column);
    int GetPeriodicColumnValue(std::uint32_t column, char *buffer, std::uint32_t length);
    static const char *GetRealTimeColumnIcon(std::uint32_t column);
    static const char *GetRealTimeColumnTitle(std::uint32_t column);
    int GetRealTimeColumnValue(std::uint32_t column, std::uint32_t dirs, std::uint32_t files,
                               std::uint64_t space, char *buffer, std::uint32_t length);

    // Each StopProcess calls EndPause first: every thread waiting in
    // WaitWhilePaused goes on to its stop. StartProcess calls ClearPause:
    // a new run starts unpaused.
    void EndPause();
    void ClearPause();

    // Clears what every engine's ResetProcess clears of the base: process
    // time, files per second, consecutive and fatal errors, abort text.
    void ClearRunState();
    // Adds elapsedMs to ProcessTime and sets FilesPerSec from totalFiles.
    void AddProcessTime(std::uint64_t elapsedMs, std::uint32_t totalFiles);

    QLX_OrvConfig *m_ProductConfig;
    QLX_SyncConfigUser *m_UserConfig;
    QLX_ConfigObj *m_Options;
    QLX_ProcessLog m_ProcessLog;
    std::atomic<std::uint32_t> m_DebugLevel{0};
    std::atomic<std::uint32_t> m_ProcessStatus{QLX_PROCESS_IDLE};
    std::atomic<std::uint64_t> m_ProcessTime{0};
    std::atomic<double> m_FilesPerSec{0.0};
    std::atomic<std::uint32_t> m_ConsErrors{0};
    std::atomic<std::uint32_t> m_FatalErrors{0};
    char m_AbortDescription[256] = {};
    QLX_Mutex m_CounterLock;
    QLX_SourceTree m_SourceTree;
    QLX_Mutex m_ErrorLock;  // serialises AddProcessError
    std::atomic<void (*)(void *)> m_EndNotify{nullptr};
    std::mutex m_DeletionLock;
    std::vector<std::string> m_Deletions;
    std::atomic<std::uint32_t> m_DeletedFiles{0};
    std::atomic<std::uint32_t> m_DeletedDirs{0};
    std::atomic<int> m_Paused{0};
    int m_PauseEnded = 0;  // under m_PauseLock
    std::mutex m_PauseLock;
    std::condition_variable m_PauseWake;
    std::atomic<void *> m_EndNotifyContext{nullptr};

    void NotifyEnd();
};

#pragma once
#include <cstdint>

#include "common/threads/QLX_ThreadObj.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_SyncWorker.h"

class QLX_RtdManager;
class QLX_RtdAction;
class QLX_SyncCommand;
class QLX_FsdListing;

// A sync thread of the directory engine: takes actions from the engine's
// pending ring and carries each out once (copy a directory with its files
// and its subdirectories down to the action's levels, delete a tree, copy or
// delete a file); every action is handed back whatever happened, failures
// being recorded in the run's error log. Files are copied by the shared
// worker copy procedure; links are copied as links and never followed.
class QLX_RtdWorker : public QLX_ThreadObj, public QLX_CopyCounters {
public:
    // Takes its settings from the engine's command copy (after Init).
    // Valid only when the copy buffers could be had.
    explicit QLX_RtdWorker(QLX_RtdManager *engine);
    ~QLX_RtdWorker() override;
    void Destroy() override { delete this; }

    int StartProcess();
    // Stops the thread and waits for it (an action under way stops within
    // one block of its current file).
    int StopAll();
    std::uint32_t ThreadFunc() override;

    std::uint32_t GetWorkerId() const { return m_WorkerId; }
    void SetWorkerId(std::uint32_t id) { m_WorkerId = id; }
    std::uint32_t GetState() const { return m_State; }

    int ExecuteSyncAction(QLX_RtdAction *action);
    int DoCopyDirectory(QLX_RtdAction *action, const char *source, const char *dest, std::uint32_t depth,
                        std::uint32_t *code);
    int DoDeleteDirectory(const char *directory, std::uint32_t *code);
    int DoDeleteFile(const char *dest, std::uint32_t *code);
    QLX_SyncWorker *GetCopier() { return &m_Copier; }

    // QLX_CopyCounters.
    void OnFileSynced(std::uint64_t bytes) override;
    void OnDirCreated() override;
    void OnFileInStep(const char *written, std::uint32_t kind, std::uint64_t size,
                      std::int64_t mtimeNs) override;

private:
    // Modes 0 and 1 replace a destination item of the other kind.
    int ReplacesOtherKind() const;
    // The file copy, a destination directory of its name removed first
    // where ReplacesOtherKind.
    int CopyFileOver(const char *source, const char *dest, std::uint64_t size, std::uint32_t *code);
    int Record(const char *text, const char *path, std::uint32_t code, std::uint32_t *codeOut);
    // The same, once per run for the source directory path (the monitor
    // and the initial sync name an unreadable one too).
    int RecordSourceDir(const char *path, std::uint32_t code, std::uint32_t *codeOut);

    QLX_RtdManager *m_Engine;
    QLX_SyncCommand *m_Command;
    QLX_SyncWorker m_Copier;
    int m_Preview;
    std::uint32_t m_WorkerId = 0;
    std::uint32_t m_State = QLX_RUN_IDLE;
};

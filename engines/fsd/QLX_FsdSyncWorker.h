#pragma once
#include <cstdint>

#include "common/threads/QLX_ThreadObj.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_SyncWorker.h"

class QLX_FsdManager;
class QLX_FsdAction;
class QLX_SyncCommand;

// A sync thread of the periodic engine: takes actions from the engine's
// pending ring one at a time, carries each out (copy or delete a directory
// tree, copy or delete a file) and hands every record back, whatever the
// outcome. Files are copied with the shared worker copy procedure.
class QLX_FsdSyncWorker : public QLX_ThreadObj, public QLX_CopyCounters {
public:
    // Takes its copy settings from the engine's command copy (after Init).
    // Valid only when the copy buffers could be allocated.
    explicit QLX_FsdSyncWorker(QLX_FsdManager *engine);
    ~QLX_FsdSyncWorker() override;

    virtual int StartProcess();
    // Stops the thread and waits for it; an action under way stops within
    // one block of its current file.
    virtual int StopAll();
    int ClearAll();
    std::uint32_t ThreadFunc() override;

    std::uint32_t GetWorkerId() const { return m_WorkerId; }
    void SetWorkerId(std::uint32_t id) { m_WorkerId = id; }
    std::uint32_t GetState() const { return m_State; }

    virtual int ExecuteSyncAction(QLX_FsdAction *action);
    // Copies the source tree to dest (rules, exclusions and skip options
    // applied; links copied as links, never followed).
    int DoCopyDirectory(const char *source, const char *dest, std::uint32_t *code);
    // Deletes the tree at path (a link is removed, never followed).
    int DoDeleteDirectory(const char *path, std::uint32_t *code);
    int DoDeleteFile(const char *path, std::uint64_t size, std::uint32_t *code);

    QLX_SyncWorker *GetCopier() { return &m_Copier; }

    // QLX_CopyCounters.
    void OnFileSynced(std::uint64_t bytes) override;
    void OnDirCreated() override;
    void OnFileInStep(const char *written, std::uint32_t kind, std::uint64_t size,
                      std::int64_t mtimeNs) override;

protected:
    QLX_FsdManager *m_Engine;
    QLX_SyncCommand *m_Command;

private:
    int IsStopped();

    QLX_SyncWorker m_Copier;
    std::uint32_t m_WorkerId = 0;
    std::uint32_t m_State = QLX_RUN_IDLE;
};

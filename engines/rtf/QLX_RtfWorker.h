#pragma once
#include <cstdint>
#include <string>

#include "common/threads/QLX_ThreadObj.h"
#include "common/model/QLX_RunState.h"
#include "engines/QLX_SyncWorker.h"

class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_SyncCommand;
class QLX_RtfManager;
class QLX_RtfActionManager;
class QLX_RtfAction;

// A sync thread of the real-time file engine: takes actions from the
// engine's action manager one at a time and carries each out on single
// files and directories. A copy whose source or destination cannot be
// opened now (code 111, another program holds it) is postponed and tried
// again with a growing delay; after the last allowed retry one "Cannot
// Open File" error is recorded. Every other failure is recorded once and
// the action released.
class QLX_RtfWorker : public QLX_ThreadObj, public QLX_CopyCounters {
public:
    // Takes its settings from the manager's command copy (after Init).
    // Valid only when the copy buffers could be allocated.
    QLX_RtfWorker(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                  QLX_RtfManager *manager);
    ~QLX_RtfWorker() override;

    // 0 when running already (reported) or the thread cannot start.
    int StartProcess();
    // Stops the thread and waits for it. 1.
    int StopAll();
    std::uint32_t ThreadFunc() override;

    std::uint32_t GetWorkerId() const { return m_WorkerId; }
    void SetWorkerId(std::uint32_t id) { m_WorkerId = id; }
    std::uint32_t GetDebugLevel() const { return m_DebugLevel; }
    void SetDebugLevel(std::uint32_t level) { m_DebugLevel = level; }
    std::uint32_t GetState() const { return m_State; }

    // Carries out one action: 1 done (also when there was nothing to do), 0
    // failed; *retry 1 when the failure is worth another try.
    int ExecuteSyncAction(QLX_RtfAction *action, int *retry, std::uint32_t *code);
    // Creates the missing directories above the action's destination.
    int ValidateDestDirectory(QLX_RtfAction *action);

    // QLX_CopyCounters.
    void OnFileSynced(std::uint64_t bytes) override;
    void OnDirCreated() override {}

private:
    // One action; ExecuteSyncAction adds the directory metadata after it.
    int RunAction(QLX_RtfAction *action, int *retry, std::uint32_t *code);
    int DoCopyFile(QLX_RtfAction *action, int *retry, std::uint32_t *code);
    int DoRename(QLX_RtfAction *action, int dir, std::uint32_t *code);
    // Makes the tree at dest equal to the source tree (files compared by
    // size and modification time; skip options and exclusions applied).
    int SyncTree(const char *source, const char *dest, std::uint32_t *code);
    // A source item: 1 a directory, 0 not one or gone, -1 not examinable
    // (recorded, its code in *code).
    int ExamineSourceDir(const char *path, std::uint32_t *code);
    // Moves what is in from into the existing directory to (what is already
    // there wins), then removes from.
    int MergeDir(const char *from, const char *to, std::uint32_t *code);
    int IsStopped();

    QLX_OrvConfig *m_ProductConfig;
    QLX_SyncConfigUser *m_UserConfig;
    QLX_RtfManager *m_Manager;
    QLX_SyncCommand *m_Command;
    QLX_RtfActionManager *m_Actions;
    int m_Preview;
    std::uint32_t m_DebugLevel = 0;
    QLX_SyncWorker m_Copier;
    std::uint32_t m_WorkerId = 0;
    std::uint32_t m_State = QLX_RUN_IDLE;
};

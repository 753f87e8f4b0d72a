#pragma once
#include <cstdint>

#include "common/base/QLX_List.h"
#include "common/base/QLX_Object.h"
#include "common/history/QLX_SyncHistoryTask.h"

class QLX_ConfigObj;
class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_StringList;

// The recorded runs of one command, oldest at the head of the task list,
// newest at the tail, with the command's cumulative totals. Owns its runs.
// No locking of its own: the owner of the history guards it.
class QLX_SyncHistoryCmd : public QLX_Object {
public:
    explicit QLX_SyncHistoryCmd(std::uint32_t commandId = 0);
    ~QLX_SyncHistoryCmd() override;
    QLX_SyncHistoryCmd(const QLX_SyncHistoryCmd &) = delete;
    QLX_SyncHistoryCmd &operator=(const QLX_SyncHistoryCmd &) = delete;

    // Adds "CommandId", "SyncCount", "SyncErrors", "SyncFiles", "SyncSpace",
    // "TaskCount" and one object "Task<n>" per run (oldest first) to obj.
    virtual int Serialize(QLX_ConfigObj *obj);
    // As Serialize, with "CommandId" set to commandId.
    int Serialize(QLX_ConfigObj *obj, std::uint32_t commandId);
    // Replaces the runs and totals by those of obj; 0 on a malformed object
    // (the history is then empty).
    virtual int Deserialize(QLX_ConfigObj *obj);

    std::uint32_t GetCommandId() const { return m_CommandId; }
    void SetCommandId(std::uint32_t id) { m_CommandId = id; }
    std::uint32_t GetSyncCount() const { return m_SyncCount; }
    void SetSyncCount(std::uint32_t count) { m_SyncCount = count; }
    std::uint32_t GetSyncErrors() const { return m_SyncErrors; }
    void SetSyncErrors(std::uint32_t errors) { m_SyncErrors = errors; }
    std::uint64_t GetSyncFiles() const { return m_SyncFiles; }
    void SetSyncFiles(std::uint64_t files) { m_SyncFiles = files; }
    std::uint64_t GetSyncSpace() const { return m_SyncSpace; }
    void SetSyncSpace(std::uint64_t bytes) { m_SyncSpace = bytes; }
    QLX_List<QLX_SyncHistoryTask *> *GetTaskList() { return &m_TaskList; }
    const QLX_List<QLX_SyncHistoryTask *> *GetTaskList() const { return &m_TaskList; }

    // Takes over run (made with new) as the newest; adds it to the totals
    // (sync count + 1, errors, files, space) and drops the oldest runs
    // beyond maxTasks (0: keep all). 0 (run destroyed) when it cannot be
    // added.
    int AddTask(QLX_SyncHistoryTask *run, std::uint32_t maxTasks);
    // Destroys every run and clears the totals.
    void Clear();

    // Chart value of mode: 0 sync count, 1 total space and 2 total files of
    // the newest run, 3 to 5 average sync space, sync files and errors per
    // run of the task list (truncated); 0 above 5 and for averages without
    // runs.
    std::uint64_t GetChartValue(std::uint32_t mode) const;

    // Detailed report of this command (its runs) titled title; formats 0
    // HTML, 1 text, 2 CSV, 5 XML, 6 PDF (file only). 1 when written.
    int SaveReport(QLX_OrvConfig *product, QLX_SyncConfigUser *user, const char *title,
                   std::uint32_t format, const char *path);
    int SaveReport(QLX_OrvConfig *product, QLX_SyncConfigUser *user, const char *title,
                   std::uint32_t format, QLX_StringList *lines);

private:
    std::uint64_t m_Reserved = 0;
    std::uint32_t m_CommandId;
    std::uint32_t m_SyncCount = 0;
    std::uint32_t m_SyncErrors = 0;
    std::uint64_t m_SyncFiles = 0;
    std::uint64_t m_SyncSpace = 0;
    std::uint32_t m_Reserved2 = 0;
    QLX_List<QLX_SyncHistoryTask *> m_TaskList;
};

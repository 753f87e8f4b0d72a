#pragma once
#include <cstdint>

#include "common/base/QLX_Time.h"
#include "common/base/QLX_Object.h"

class QLX_ConfigObj;

// One finished run of a command: when it ended (UTC), how it ended and what
// it found and copied.
class QLX_SyncHistoryTask : public QLX_Object {
public:
    QLX_SyncHistoryTask();
    QLX_SyncHistoryTask(const QLX_SyncHistoryTask &other);
    QLX_SyncHistoryTask &operator=(const QLX_SyncHistoryTask &other);
    ~QLX_SyncHistoryTask() override;

    // Adds "Date" (YYYY-MM-DD), "Time" (HH:MM:SS), "TaskId", "TaskStatus",
    // "ErrorCount", "ProcessTime", "FilesPerSec", "TotalFiles",
    // "TotalSpace", "SyncFiles", "SyncSpace" to obj; 1 or 0.
    virtual int Serialize(QLX_ConfigObj *obj);
    // Reads what Serialize wrote; 0 when a field is missing or malformed
    // (the run is then left as it was).
    virtual int Deserialize(QLX_ConfigObj *obj);

    const tagQLX_DATE &GetDate() const { return m_Date; }
    void SetDate(const tagQLX_DATE &date) { m_Date = date; }
    const tagQLX_TIME &GetTime() const { return m_Time; }
    void SetTime(const tagQLX_TIME &time) { m_Time = time; }
    std::uint32_t GetTaskId() const { return m_TaskId; }
    void SetTaskId(std::uint32_t id) { m_TaskId = id; }
    std::uint32_t GetTaskStatus() const { return m_TaskStatus; }
    void SetTaskStatus(std::uint32_t status) { m_TaskStatus = status; }
    std::uint32_t GetErrorCount() const { return m_ErrorCount; }
    void SetErrorCount(std::uint32_t count) { m_ErrorCount = count; }
    // Milliseconds the run was active.
    std::uint64_t GetProcessTime() const { return m_ProcessTime; }
    void SetProcessTime(std::uint64_t ms) { m_ProcessTime = ms; }
    double GetFilesPerSec() const { return m_FilesPerSec; }
    void SetFilesPerSec(double fps) { m_FilesPerSec = fps; }
    std::uint32_t GetTotalFiles() const { return m_TotalFiles; }
    void SetTotalFiles(std::uint32_t files) { m_TotalFiles = files; }
    std::uint64_t GetTotalSpace() const { return m_TotalSpace; }
    void SetTotalSpace(std::uint64_t bytes) { m_TotalSpace = bytes; }
    std::uint32_t GetSyncFiles() const { return m_SyncFiles; }
    void SetSyncFiles(std::uint32_t files) { m_SyncFiles = files; }
    std::uint64_t GetSyncSpace() const { return m_SyncSpace; }
    void SetSyncSpace(std::uint64_t bytes) { m_SyncSpace = bytes; }

    // 0 and 24 "Failed", 1 "Completed", 10 "Idle", 11 "Active", 12 "Paused",
    // 17 "Canceled", 22 "Completed With Errors", else "INV".
    const char *GetStatusString() const;
    // Report class: 1 for status 1, 7 for 10, 4 for 11, 12, 17 and 22, 5
    // for every other status.
    std::uint32_t GetRepStatus() const;
    // "YYYY-MM-DD" and "HH:MM:SS" of the run's end; cut to size. 1.
    int BuildDateString(char *buf, std::uint32_t size) const;
    int BuildTimeString(char *buf, std::uint32_t size) const;

private:
    tagQLX_DATE m_Date = {};
    tagQLX_TIME m_Time = {};
    std::uint32_t m_TaskId = 0;
    std::uint32_t m_TaskStatus = 0;
    std::uint32_t m_ErrorCount = 0;
    std::uint64_t m_ProcessTime = 0;
    double m_FilesPerSec = 0;
    std::uint32_t m_TotalFiles = 0;
    std::uint64_t m_TotalSpace = 0;
    std::uint32_t m_SyncFiles = 0;
    std::uint64_t m_SyncSpace = 0;
};

#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Object.h"


// One client's request object: through it a poster learns the outcome of a
// command it queued to the task manager.
//
// Use (any thread):
//   QLX_SyncTaskData *req = nullptr;
//   if (!tm->GetTaskData(clientId, &req)) return 0;     // resets req
//   req->SetDebugLevel(debug);                          // before a start
//   if (!tm->StartTask(commandId, req)) return 0;
//   int ok = req->WaitResult(60000);                    // 1 = carried out
//   if (clientId == 0) tm->ReleaseTaskData(req);        // see below
//
// Every reset starts a new sequence number, and a queued command carries the
// number its request had when it was posted: a command that is carried out
// after its poster gave up (its wait timed out and it reset the object for
// the next request) completes nothing, so a late result never reaches a
// later request.
//
// Objects belong to the task manager, which deletes them once they are
// unused and no queued command refers to them. A control connection's object
// (client id = agent id) lives until ReleaseTaskData(clientId); client id 0
// (web pages, automatic start) gets a fresh object per request, which the
// caller hands back with ReleaseTaskData(request) after its wait.
class QLX_SyncTaskData : public QLX_Object {
public:
    // Builds "Input" and "Output", resets the object and stores the client
    // id; valid flag 1 when both objects were built.
    explicit QLX_SyncTaskData(std::uint32_t clientId);
    ~QLX_SyncTaskData() override;

    // In use 1, result -1, debug level 0, "Input" and "Output" emptied, a
    // new sequence number. Always 1. Callers reach it
    // through QLX_SyncTaskManager::GetTaskData, which holds the task
    // manager's lock while it resets.
    int Reset();

    // Waits up to ms milliseconds (QLX_INFINITE: no limit) for the outcome of
    // the current request. 1 when the task manager carried it out with
    // success; 0 on time-out or failure.
    int WaitResult(std::uint32_t ms);

    std::uint32_t GetClientId() const { return m_ClientId; }
    int IsInUse() const { return m_InUse.load(); }
    void SetInUse(int inUse) { m_InUse.store(inUse); }
    // -1 until the current request was carried out, then 1 or 0.
    int GetResult() const { return m_Result.load(); }
    std::uint32_t GetDebugLevel() const { return m_DebugLevel.load(); }
    void SetDebugLevel(std::uint32_t level) { m_DebugLevel.store(level); }

    // Owned by the object; emptied on each reset.
    QLX_ConfigObj *GetInput() { return &m_Input; }
    QLX_ConfigObj *GetOutput() { return &m_Output; }

    // ---- for the task manager (under its lock) ----
    std::uint32_t GetSequence() const { return m_Sequence.load(); }
    // Records the outcome of the request numbered sequence and wakes the
    // waiter; does nothing when the object was reset since (another sequence).
    void Complete(std::uint32_t sequence, int result);
    // Number of queued commands that refer to this object.
    std::uint32_t GetPendingCount() const { return m_Pending; }
    void AddPending() { ++m_Pending; }
    void RemovePending() { if (m_Pending) --m_Pending; }
    // When the object was last reset (steady clock, milliseconds).
    std::uint64_t GetResetTime() const { return m_ResetTime; }

private:
    std::uint32_t m_ClientId;
    std::atomic<int> m_InUse{0};
    std::atomic<int> m_Result{-1};
    std::atomic<std::uint32_t> m_DebugLevel{0};
    QLX_ConfigObj m_Input{"Input"};
    QLX_ConfigObj m_Output{"Output"};
    std::mutex m_WaitLock;
    std::condition_variable m_Done;
    std::atomic<std::uint32_t> m_Sequence{0};
    std::uint32_t m_Pending = 0;
    std::uint64_t m_ResetTime = 0;
};

#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "common/threads/QLX_ThreadObj.h"
#include "common/model/QLX_RunState.h"
#include "engines/rtf/QLX_RtfAction.h"

class QLX_SyncConfigUser;
class QLX_SyncCommand;
class QLX_SyncManager;

// The work of the real-time file engine between its manager thread (which
// adds requests) and its sync threads (which take, postpone and release
// actions): a pending list in arrival order, a postponed list of actions
// waiting for a retry, and a 256-bucket hash of both by key (the current
// path for renames, else the destination path) through which a new request
// merges into the newest action still waiting for the same item, as long as
// nothing queued after that action touches the item:
//   - same type and same source: the request is dropped;
//   - a file rename onto a waiting copy: the copy now reads the renamed
//     source item and writes the new destination;
//   - a file deletion onto a waiting copy: the copy becomes the deletion.
// A copy asked for while the file is still open for writing is not handed
// out until the close's request merges into it (or the write hold runs
// out), so a write session costs one copy however its notifications are
// spread out in time.
// Its own thread moves postponed actions that are due to the head of the
// pending list once a second.
//
// Actions in a sync thread's hands are tracked: GetAction never hands out
// an action whose destination paths overlap (same path, or one inside the
// other) those of an action in hand or of an older pending action it
// passes over, so work on one item runs in queue order even with several
// sync threads.
//
// Every operation is safe for concurrent use except ClearAll (no other
// thread may use the object then).
class QLX_RtfActionManager : public QLX_ThreadObj {
public:
    // userConfig gives the action time-out (ms) and the retry delay step and
    // limit (seconds); engine (may be null) has its consecutive-error count
    // cleared by every success. Neither is owned.
    QLX_RtfActionManager(QLX_SyncConfigUser *userConfig, QLX_SyncManager *engine);
    ~QLX_RtfActionManager() override;
    QLX_RtfActionManager(const QLX_RtfActionManager &) = delete;
    QLX_RtfActionManager &operator=(const QLX_RtfActionManager &) = delete;

    // Starts the once-a-second sweep; 1 when running already (reported).
    int StartProcess();
    int StopProcess();
    std::uint32_t ThreadFunc() override;

    // 1 when a new action was queued; 0 when the request merged into a
    // waiting action, or could not be stored (reported).
    int AddAction(const tagQLX_RTF_ACTION_REQUEST *request);
    // Takes the first pending action that may run now. *timeout: 0 when more
    // are pending, else the action time-out; when none may run yet, the
    // milliseconds until the next one may. *generation (may be null)
    // receives the state counter to pass to WaitForWork. The action belongs
    // to the caller until PostponeAction or ReleaseAction.
    int GetAction(QLX_RtfAction **action, std::uint32_t *timeout,
                  std::uint64_t *generation = nullptr);
    // Waits up to ms until the lists changed after generation (an add, a
    // sweep, a release) or Wake is called.
    void WaitForWork(std::uint64_t generation, std::uint32_t ms);
    void Wake();
    // Puts a failed action on the postponed list (delay grows per retry).
    // 0 when a newer action for its destination is waiting: the caller then
    // releases it.
    int PostponeAction(QLX_RtfAction *action, std::uint32_t code);
    // Deletes an action taken with GetAction (null ignored); success clears
    // the engine's consecutive errors. 1.
    int ReleaseAction(QLX_RtfAction *action, int success);
    // Deletes every waiting action; no other thread may use the object.
    int ClearAll();
    // Records in engine's process log, for command, each action still
    // waiting for a retry ("Cannot Open File" with its last code): a run
    // that ends now did not synchronise those files. The count recorded.
    std::uint32_t RecordPostponed(QLX_SyncManager *engine, QLX_SyncCommand *command);
    // Moves due postponed actions to the head of the pending list (those due
    // in one sweep end up in reverse order there). 1.
    int RequeueDueActions();
    // Next id 0. 1.
    int Reset();

    // Pending actions including those in a sync thread's hands.
    std::uint32_t GetPendingCount();
    std::uint32_t GetPostponedCount();
    std::uint32_t GetState() const { return m_State; }
    // How long a new or merged action waits for more of the same change
    // before a sync thread may take it (default 10 ms; 0 hands it out at
    // once). A copy whose write session was seen closed does not wait.
    void SetSettleTime(std::uint32_t ms) { m_SettleTicks = (std::uint64_t)ms * 10000ull; }
    // How long a copy of a file still open for writing waits for its close
    // at most (default 2000 ms; 0 does not wait).
    void SetWriteHoldTime(std::uint32_t ms) { m_HoldTicks = (std::uint64_t)ms * 10000ull; }
    void SetDebugLevel(std::uint32_t level) { m_DebugLevel = level; }

    // The type of the newest waiting or in-hand action that writes dest
    // (QLX_RTF_NONE when none): a removal whose destination is not there
    // yet still has to undo such an action.
    std::uint32_t GetQueuedType(const char *dest);
    // The first waiting action under key (tests); null when none.
    QLX_RtfAction *FindAction(const char *key);

private:
    static std::uint32_t Bucket(const std::string &key);
    QLX_RtfAction *FindLocked(const std::string &key);
    // The waiting action under key that was queued last; null when none.
    QLX_RtfAction *NewestLocked(const std::string &key);
    // Whether request may merge into entry: no action queued after entry
    // touches the paths of either.
    bool IsMergeable(const QLX_RtfAction *entry, const tagQLX_RTF_ACTION_REQUEST *request);
    int HashAdd(QLX_RtfAction *action);
    void HashRemove(QLX_RtfAction *action, const std::string &key);
    // Moves waiting actions below oldDest to below newDest (copies then read
    // below newSource).
    void RebaseWaiting(const std::string &oldDest, const std::string &newDest,
                       const std::string &newSource);
    bool Conflicts(const QLX_RtfAction *a, const QLX_RtfAction *b) const;
    void Changed();  // under the lock: bump the generation and wake waiters
    std::uint32_t ActionTimeout() const;

    QLX_SyncConfigUser *m_UserConfig;
    QLX_SyncManager *m_Engine;
    std::deque<QLX_RtfAction *> m_Pending;
    std::list<QLX_RtfAction *> m_Postponed;
    std::vector<QLX_RtfAction *> m_Hash[256];
    std::vector<QLX_RtfAction *> m_InHand;
    std::uint32_t m_NextId = 0;
    std::mutex m_Lock;
    std::condition_variable m_Work;
    std::uint64_t m_Generation = 0;
    std::uint32_t m_State = QLX_RUN_IDLE;
    std::uint32_t m_DebugLevel = 0;
    std::uint64_t m_SettleTicks = 10 * 10000ull;
    std::uint64_t m_HoldTicks = 2000 * 10000ull;
};

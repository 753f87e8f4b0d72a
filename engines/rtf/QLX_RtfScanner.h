#pragma once
#include <cstdint>
#include <mutex>

#include "common/base/QLX_Object.h"
#include "common/model/QLX_RunState.h"
#include "engines/rtf/QLX_DirScanManager.h"

class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_SyncCommand;
class QLX_RtfManager;
class QLX_RtfChangeQueue;

// Scanner states, in the run-state numbering.
inline constexpr QLX_RunState QLX_SCANNER_STOPPED = QLX_RUN_COMPLETED;
inline constexpr QLX_RunState QLX_SCANNER_IDLE = QLX_RUN_IDLE;
inline constexpr QLX_RunState QLX_SCANNER_RUNNING = QLX_RUN_ACTIVE;
inline constexpr QLX_RunState QLX_SCANNER_PAUSED = QLX_RUN_PAUSED;

// Initial sync of the real-time file engine: walks the source tree and puts
// an "added" change record into the engine's change queue for every file or
// directory missing in the destination (present items are not compared).
// The walk pauses itself while the engine's queues hold more than the
// command's stop limit; the engine's manager thread resumes it and ends it.
//
// Run control from the manager thread; the callback runs on the walk
// thread. The state is guarded, so both may change it.
class QLX_RtfScanner : public QLX_Object {
public:
    // manager and changeQueue are the engine's (not owned).
    QLX_RtfScanner(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                   QLX_RtfManager *manager, QLX_RtfChangeQueue *changeQueue);
    ~QLX_RtfScanner() override;
    QLX_RtfScanner(const QLX_RtfScanner &) = delete;
    QLX_RtfScanner &operator=(const QLX_RtfScanner &) = delete;
    void Destroy() override { delete this; }

    // Starts walking the command's source. 0 when running (reported), when
    // the source is empty or missing (reported), or when the walk cannot be
    // set up or started.
    int StartProcess(QLX_SyncCommand *command);
    int Pause();   // 1 when it was running
    int Resume();  // 1 when it was paused
    // Ends a running or paused walk (state 1). 1.
    int StopAll();
    int ClearAll();
    int Reset();

    std::uint32_t GetState();
    // 1 once the walk has visited everything.
    int IsScanCompleted() { return m_Scanner.IsScanCompleted(); }
    QLX_DirScanManager *GetDirScanManager() { return &m_Scanner; }

    static int ScanCallback(const tagQLX_DIR_SCAN_ITEM *item, void *context);

private:
    int OnItem(const tagQLX_DIR_SCAN_ITEM *item);

    QLX_OrvConfig *m_ProductConfig;
    QLX_SyncConfigUser *m_UserConfig;
    QLX_RtfManager *m_Manager;
    QLX_SyncCommand *m_Command = nullptr;
    QLX_RtfChangeQueue *m_ChangeQueue;
    char m_Root[4096] = {};
    std::uint32_t m_RootLength = 0;
    QLX_DirScanManager m_Scanner;
    std::mutex m_StateLock;
    std::uint32_t m_State = QLX_SCANNER_IDLE;
};

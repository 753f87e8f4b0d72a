#pragma once
#include <cstdint>

// A finished run as the sync history records it: plain values that whoever
// ran the command copies out of its engine (the task manager, after every
// run), so the history needs to know nothing of the engines.
struct QLX_SyncRunRecord {
    std::uint32_t CommandId = 0;   // the command whose history gets the run
    std::uint32_t SessionId = 0;   // shown as the run's task id
    std::uint32_t Status = 0;      // run state the engine ended in (QLX_RunState)
    std::uint32_t Errors = 0;      // sync errors of the run
    std::uint64_t ProcessTime = 0; // ms
    double FilesPerSec = 0;
    std::uint32_t TotalFiles = 0;
    std::uint64_t TotalSpace = 0;
    std::uint32_t SyncFiles = 0;
    std::uint64_t SyncSpace = 0;
};

#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/base/QLX_Time.h"

// A run's mark in the configuration root's state/ while the run is on:
// a server that ends without ending the run (killed, or the machine's power
// lost) finds the mark at its next start and records the run as failed,
// where its history would otherwise leave the run out. Written without a
// sync: a start costs no disk wait, and only a power cut can lose a mark.
class QLX_RunMark {
public:
    struct Found {
        std::uint32_t CommandId = 0;
        std::uint32_t SessionId = 0;
        tagQLX_DATE Date{};  // when the run started, local time
        tagQLX_TIME Time{};
    };

    // "<configuration root>/state/run-<command id>.active"; empty without a root.
    static std::string GetPath(std::uint32_t commandId);
    // 1 when the mark of the run is written.
    static int Set(std::uint32_t commandId, std::uint32_t sessionId);
    static void Clear(std::uint32_t commandId);
    // The marks left in state/, each removed as it is read; an unreadable
    // one is removed and left out.
    static std::vector<Found> TakeAll();
};

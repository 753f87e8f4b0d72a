#pragma once
#include <cstdint>

// The run states of the system: one numbering for tasks, engines, commands,
// engine threads and the sync history. The values are part of the control
// protocol, the web feeds and stored history, so they never change; each
// interface turns them into its own texts with a table keyed by these names.
enum QLX_RunState : std::uint32_t {
    QLX_RUN_FAILED = 0,
    QLX_RUN_COMPLETED = 1,
    QLX_RUN_IDLE = 10,
    QLX_RUN_ACTIVE = 11,
    QLX_RUN_PAUSED = 12,
    QLX_RUN_PENDING = 14,
    QLX_RUN_CANCELED = 17,
    QLX_RUN_COMPLETED_WITH_ERRORS = 22,
    QLX_RUN_ABORTED = 24,
};

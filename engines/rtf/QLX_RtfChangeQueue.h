/*
 * Fixes the shared change queue template to the file engine's record type and lets the queue
 * delete itself through Destroy.
 */
#pragma once
#include "engines/QLX_ChangeQueue.h"
#include "engines/rtf/QLX_RtfChange.h"

// The file engine's change queue (see QLX_ChangeQueue).
class QLX_RtfChangeQueue : public QLX_ChangeQueue<QLX_RtfChange> {
public:
    explicit QLX_RtfChangeQueue(std::uint32_t maximum = QLX_CHANGE_QUEUE_MAXIMUM)
        : QLX_ChangeQueue<QLX_RtfChange>("QLX_RtfChangeQueue", maximum)
    {
    }
    void Destroy() override { delete this; }
};

/*
 * Binds the shared change queue template to QLX_RtdChange records and passes on a name and
 * maximum; the template does the queueing.
 */
#pragma once
#include "engines/QLX_ChangeQueue.h"
#include "engines/rtd/QLX_RtdChange.h"

// The directory engine's change queue (see QLX_ChangeQueue).
class QLX_RtdChangeQueue : public QLX_ChangeQueue<QLX_RtdChange> {
public:
    explicit QLX_RtdChangeQueue(std::uint32_t maximum = QLX_CHANGE_QUEUE_MAXIMUM)
        : QLX_ChangeQueue<QLX_RtdChange>("QLX_RtdChangeQueue", maximum)
    {
    }
    void Destroy() override { delete this; }
};

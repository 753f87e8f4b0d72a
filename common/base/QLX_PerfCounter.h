#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"

// Interval timer on the monotonic clock. One thread at a time.
class QLX_PerfCounter : public QLX_Object {
public:
    QLX_PerfCounter();  // started at construction
    // Restarts the measurement.
    void Start();
    // Milliseconds since the last start (sub-millisecond fraction kept).
    double GetTime() const;

private:
    std::uint32_t m_Start = 0;  // unused by the monotonic clock; kept for layout
    std::uint64_t m_StartNs = 0;
};

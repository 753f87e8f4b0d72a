/*
 * Measures elapsed time as the difference between a stored monotonic nanosecond reading and a
 * fresh one; reading it does not restart the measurement.
 */
#include "common/base/QLX_PerfCounter.h"

#include "platform/PlatTime.h"

QLX_PerfCounter::QLX_PerfCounter()
{
    Start();
    m_Valid = 1;
}

void QLX_PerfCounter::Start()
{
    m_StartNs = PlatMonotonicNs();
    m_Start = static_cast<std::uint32_t>(m_StartNs / 1000000);
}

double QLX_PerfCounter::GetTime() const
{
    return static_cast<double>(PlatMonotonicNs() - m_StartNs) / 1e6;
}

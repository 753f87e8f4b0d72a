/*
 * Keeps one run's date, time, status and counters as plain values and moves them to and from a
 * config object. Serialize writes date, time and rate as text and the other values as numbers.
 * Deserialize checks that text, fills a temporary task and assigns it to this one as its last
 * step, so a rejected object changes nothing. The status stays a raw number, which two separate
 * switches map to a display string and to a report class. Nothing here locks.
 */
#include "common/history/QLX_SyncHistoryTask.h"

#include <cstdio>
#include <cstdlib>

#include "common/base/QLX_ConfigObj.h"
#include "common/model/QLX_RunState.h"

namespace {

// 1 when text has exactly the shape of form: 'd' a decimal digit, any other
// character itself. sscanf's %u alone takes signs and spaces ("-027").
bool HasForm(const char *text, const char *form)
{
    // A text that ends early is rejected here, because its closing 0 is neither a digit nor a form
    // character; nothing beyond it is read.
    for (; *form; ++text, ++form) {
        if (*form == 'd' ? (*text < '0' || *text > '9') : *text != *form)
            return false;
    }
    return *text == 0;
}

} // namespace

QLX_SyncHistoryTask::QLX_SyncHistoryTask()
{
    m_Valid = 1;
}

QLX_SyncHistoryTask::QLX_SyncHistoryTask(const QLX_SyncHistoryTask &other) : QLX_Object()
{
    *this = other;
    // The assignment above also takes over other's m_Valid; a newly built copy is marked valid
    // whatever other held.
    m_Valid = 1;
}

QLX_SyncHistoryTask &QLX_SyncHistoryTask::operator=(const QLX_SyncHistoryTask &other)
{
    if (this == &other)
        return *this;
    m_Date = other.m_Date;
    m_Time = other.m_Time;
    m_TaskId = other.m_TaskId;
    m_TaskStatus = other.m_TaskStatus;
    m_ErrorCount = other.m_ErrorCount;
    m_ProcessTime = other.m_ProcessTime;
    m_FilesPerSec = other.m_FilesPerSec;
    m_TotalFiles = other.m_TotalFiles;
    m_TotalSpace = other.m_TotalSpace;
    m_SyncFiles = other.m_SyncFiles;
    m_SyncSpace = other.m_SyncSpace;
    m_Valid = other.m_Valid;
    return *this;
}

QLX_SyncHistoryTask::~QLX_SyncHistoryTask() {}

const char *QLX_SyncHistoryTask::GetStatusString() const
{
    switch (m_TaskStatus) {
    case QLX_RUN_FAILED:
    case QLX_RUN_ABORTED:
        return "Failed";
    case QLX_RUN_COMPLETED:
        return "Completed";
    case QLX_RUN_IDLE:
        return "Idle";
    case QLX_RUN_ACTIVE:
        return "Active";
    case QLX_RUN_PAUSED:
        return "Paused";
    case QLX_RUN_CANCELED:
        return "Canceled";
    case QLX_RUN_COMPLETED_WITH_ERRORS:
        return "Completed With Errors";
    default:
        return "INV";
    }
}

std::uint32_t QLX_SyncHistoryTask::GetRepStatus() const
{
    switch (m_TaskStatus) {
    case QLX_RUN_COMPLETED:
        return 1;
    case QLX_RUN_IDLE:
        return 7;
    case QLX_RUN_ACTIVE:
    case QLX_RUN_PAUSED:
    case QLX_RUN_CANCELED:
    case QLX_RUN_COMPLETED_WITH_ERRORS:
        return 4;
    // Failed and aborted runs share class 5 with unknown numbers. GetStatusString still tells them
    // apart: "Failed" against "INV".
    default:
        return 5;
    }
}

int QLX_SyncHistoryTask::BuildDateString(char *buf, std::uint32_t size) const
{
    if (!buf || !size)
        return 0;
    // snprintf ends the text with a 0 even when it must cut it: with size 8, 2024-03-05 becomes
    // "2024-03", and the result is still 1.
    std::snprintf(buf, size, "%04u-%02u-%02u", unsigned(m_Date.Year), unsigned(m_Date.Month), unsigned(m_Date.Day));
    return 1;
}

int QLX_SyncHistoryTask::BuildTimeString(char *buf, std::uint32_t size) const
{
    if (!buf || !size)
        return 0;
    std::snprintf(buf, size, "%02u:%02u:%02u", unsigned(m_Time.Hour), unsigned(m_Time.Minute),
                  unsigned(m_Time.Second));
    return 1;
}

int QLX_SyncHistoryTask::Serialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    char date[32], time[32], fps[64];
    BuildDateString(date, sizeof date);
    BuildTimeString(time, sizeof time);
    // The rate travels as text with three decimals, so 12.34567 is written as "12.346" and comes
    // back rounded.
    std::snprintf(fps, sizeof fps, "%.3f", m_FilesPerSec);
    // The chain stops at the first field that fails; fields added before it stay in obj.
    return obj->AddField("Date", date) && obj->AddField("Time", time) && obj->AddField("TaskId", m_TaskId) &&
           obj->AddField("TaskStatus", m_TaskStatus) && obj->AddField("ErrorCount", m_ErrorCount) &&
           obj->AddField("ProcessTime", m_ProcessTime) && obj->AddField("FilesPerSec", fps) &&
           obj->AddField("TotalFiles", m_TotalFiles) && obj->AddField("TotalSpace", m_TotalSpace) &&
           obj->AddField("SyncFiles", m_SyncFiles) && obj->AddField("SyncSpace", m_SyncSpace);
}

int QLX_SyncHistoryTask::Deserialize(QLX_ConfigObj *obj)
{
    if (!obj)
        return 0;
    QLX_SyncHistoryTask t;
    char date[32], time[32], fps[64], extra;
    unsigned y, mo, d, h, mi, s;
    // The order matters: both texts must be read before HasForm looks at them, and the numbers
    // must be parsed before their ranges are tested. "2024-13-01" has the right form and parses to
    // three numbers, but fails on month 13. Second 60 is let through, which leaves room for a leap
    // second.
    if (!obj->GetField("Date", date, sizeof date) || !obj->GetField("Time", time, sizeof time) ||
        !HasForm(date, "dddd-dd-dd") || !HasForm(time, "dd:dd:dd") ||
        std::sscanf(date, "%4u-%2u-%2u%c", &y, &mo, &d, &extra) != 3 ||
        std::sscanf(time, "%2u:%2u:%2u%c", &h, &mi, &s, &extra) != 3 || mo < 1 || mo > 12 || d < 1 ||
        d > 31 || h > 23 || mi > 59 || s > 60)
        return 0;
    t.m_Date = {static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(mo), static_cast<std::uint16_t>(d), 0};
    t.m_Time = {static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(mi), static_cast<std::uint16_t>(s), 0};
    if (!obj->GetField("TaskId", &t.m_TaskId) || !obj->GetField("TaskStatus", &t.m_TaskStatus) ||
        !obj->GetField("ErrorCount", &t.m_ErrorCount) || !obj->GetField("ProcessTime", &t.m_ProcessTime) ||
        !obj->GetField("TotalFiles", &t.m_TotalFiles) || !obj->GetField("TotalSpace", &t.m_TotalSpace) ||
        !obj->GetField("SyncFiles", &t.m_SyncFiles) || !obj->GetField("SyncSpace", &t.m_SyncSpace))
        return 0;
    // The rate is optional, unlike the fields above: if it is missing or unusable, t keeps its
    // initial 0 and the run is still accepted.
    if (obj->GetField("FilesPerSec", fps, sizeof fps)) {
        char *end = nullptr;
        double v = std::strtod(fps, &end);
        // Needs at least one character parsed, nothing left over and a value not below 0; the
        // comparison is also false for NaN.
        if (end != fps && !*end && v >= 0)
            t.m_FilesPerSec = v;
    }
    *this = t;
    return 1;
}

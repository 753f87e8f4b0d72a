#pragma once
#include <cstdint>

// Report levels of the report function.
enum : int {
    QLX_LEVEL_DEBUG = 2,
    QLX_LEVEL_INFO = 3,
    QLX_LEVEL_WARNING = 4,
    QLX_LEVEL_ERROR = 5,
};

// One reported message, as the process-wide error callback receives it.
// Date is "YYYY/MM/DD", time "HH:MM:SS" (local time). The message is cut
// (never overflowed) at sizeof(Message)-1 bytes.
struct tagQLX_ERROR_DESCR {
    std::uint32_t Level;
    char Date[12];
    char Time[12];
    char Message[2048];
};

typedef void (*QLX_REPORT_FUNC)(int level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Gives the report function for the reporting source (class or module name,
// a static text) and line. Call it at the point of the report:
//   QLX_GetReportFunction("QLX_SyncTaskManager", __LINE__)(5, "...: %s", name);
// Safe for concurrent use from any thread.
QLX_REPORT_FUNC QLX_GetReportFunction(const char *source, int line);

// Receives every report. The return value is ignored.
typedef int (*QLX_ERROR_CALLBACK)(tagQLX_ERROR_DESCR *descr, void *context);

// Installs (or, with two nulls, removes) the process-wide error callback.
// When this returns, no report is still running inside the previous callback,
// so its context may be freed. Must not be called from inside a callback.
// With no callback installed, levels 4 and 5 are printed on stderr so that a
// console program never fails silently; levels 2 and 3 are dropped.
void QLX_SetErrorCallback(QLX_ERROR_CALLBACK callback, void *context);

// Source name and line of the report being delivered on this thread (for
// callbacks that want them); empty text and 0 outside a report.
const char *QLX_GetReportSource();
int QLX_GetReportLine();

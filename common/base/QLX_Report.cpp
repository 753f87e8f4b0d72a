/*
 * Delivers formatted messages to one process-wide callback, or to stderr from warning level up
 * when none is installed. A caller first parks source and line in thread-local storage, then calls
 * the returned function on the same thread, which clears both after delivery.
 */
#include "common/base/QLX_Report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace {

std::shared_mutex g_callbackLock;
QLX_ERROR_CALLBACK g_callback = nullptr;
void *g_context = nullptr;

thread_local const char *t_source = "";
thread_local int t_line = 0;

void Report(int level, const char *format, ...)
{
    tagQLX_ERROR_DESCR descr;
    std::memset(&descr, 0, sizeof(descr));
    descr.Level = static_cast<std::uint32_t>(level);

    std::time_t now = std::time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    std::strftime(descr.Date, sizeof(descr.Date), "%Y/%m/%d", &parts);
    std::strftime(descr.Time, sizeof(descr.Time), "%H:%M:%S", &parts);

    va_list args;
    va_start(args, format);
    std::vsnprintf(descr.Message, sizeof(descr.Message), format, args);
    va_end(args);

    // The shared lock is held during the callback: reports on several threads may run in it at
    // once, while QLX_SetErrorCallback, taking the lock exclusively, waits for them all.
    std::shared_lock<std::shared_mutex> hold(g_callbackLock);
    if (g_callback) {
        g_callback(&descr, g_context);
    } else if (level >= QLX_LEVEL_WARNING) {
        std::fprintf(stderr, "%s\n", descr.Message);
        std::fflush(stderr);
    }
    t_source = "";
    t_line = 0;
}

} // namespace

QLX_REPORT_FUNC QLX_GetReportFunction(const char *source, int line)
{
    t_source = source ? source : "";
    t_line = line;
    return &Report;
}

void QLX_SetErrorCallback(QLX_ERROR_CALLBACK callback, void *context)
{
    std::unique_lock<std::shared_mutex> hold(g_callbackLock);
    g_callback = callback;
    g_context = context;
}

const char *QLX_GetReportSource() { return t_source; }
int QLX_GetReportLine() { return t_line; }

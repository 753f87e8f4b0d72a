/*
 * Runs one file transfer test, picked by the "t" option, either hosting a QLX_RfsServer or driving
 * a QLX_RfsClient against one. Run checks the options into members and then calls the chosen
 * handler through a member pointer, once per run, until a run fails. The client handlers connect,
 * queue requests, process them and print statistics. The two directory tests share StartDirTest
 * and AddTotals but send differently: TestSendDir retries and reconnects in ProcessRequests here,
 * while TestSendDirEx hands its batches to the client's ProcessRequestsEx.
 */
#include "cli/selftest/QLX_TestRfs.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_PerfCounter.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_Time.h"
#include "common/files/QLX_Dir.h"
#include "common/files/QLX_FileSys.h"
#include "platform/PlatConsole.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatTime.h"
#include "common/rfs/QLX_RfsClient.h"
#include "common/rfs/QLX_RfsServer.h"

namespace {

constexpr const char kSource[] = "QLX_TestRfs";
// A macro rather than a function, so that __LINE__ yields the line of the failing check instead of
// a line in a helper.
#define RFS_REPORT(...) QLX_GetReportFunction(kSource, __LINE__)(QLX_LEVEL_ERROR, __VA_ARGS__)

// Prints text, then as many backspaces, so the next output overwrites it.
void PrintOverwritable(const char *text)
{
    std::fputs(text, stdout);
    // Backspaces move the cursor without erasing, so a shorter text printed next leaves the old
    // tail visible. The summary lines end in blanks that cover some of it.
    for (std::size_t i = std::strlen(text); i > 0; --i)
        std::fputc('\b', stdout);
    // The text has no newline, so a line-buffered stdout would hold it back without this flush.
    std::fflush(stdout);
}

// Returns a std::string because the buffer is local. Callers pass c_str() of the temporary
// straight to printf, which works because the temporary lives until that whole expression ends.
std::string SizeText(std::uint64_t bytes)
{
    char text[256];
    QLX_FormatSize(bytes, text, sizeof text);
    return text;
}

} // namespace

QLX_TestRfs::QLX_TestRfs(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options)
    : m_ProductConfig(productConfig), m_UserConfig(userConfig), m_Options(options)
{
    m_Valid = 1;
}

// An absent option, or a null m_Options, gives true with an empty buffer; a value that GetField
// refuses gives false after a report. Callers test the first character to tell "not given" from
// "given".
bool QLX_TestRfs::ReadTextOption(const char *name, char *buffer, std::uint32_t size) const
{
    buffer[0] = 0;
    if (!m_Options || !m_Options->IsFieldExists(name))
        return true;
    if (!m_Options->GetField(name, buffer, size)) {
        RFS_REPORT("Option value is too long - %s", name);
        return false;
    }
    return true;
}

// Leaves *out untouched when the option is absent or empty, so whatever the caller stored there
// beforehand acts as the default.
bool QLX_TestRfs::ReadNumber(const char *name, std::uint32_t *out) const
{
    char text[64];
    if (!ReadTextOption(name, text, sizeof text))
        return false;
    if (!text[0])
        return true;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    // strtoull turns "-1" into a huge value instead of failing, hence the sign test. *end catches
    // trailing text such as "12x", and the range test refuses 4294967296 as well as the maximum
    // that strtoull returns on overflow.
    if (!end || *end || text[0] == '-' || v > UINT32_MAX) {
        RFS_REPORT("Invalid value of option %s - %s", name, text);
        return false;
    }
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// Options are checked before a handler starts, and the first bad one ends the call with false.
// With a null m_Options the call ends at the missing test name.
bool QLX_TestRfs::Run()
{
    // The entry with the null Func ends the search below, so a new test has to be placed before
    // it.
    const tagQLX_RFS_TEST table[] = {
        {"server", &QLX_TestRfs::TestServer},       {"ping", &QLX_TestRfs::TestPing},
        {"send_file", &QLX_TestRfs::TestSendFile},  {"send_dir", &QLX_TestRfs::TestSendDir},
        {"send_dir_ex", &QLX_TestRfs::TestSendDirEx}, {"", nullptr},
    };
    // Presence alone counts: "debug" given with the value 0 still sets the flag.
    m_DebugFlag = m_Options && m_Options->IsFieldExists("debug") ? 1 : 0;
    char name[256];
    if (!ReadTextOption("t", name, sizeof name))
        return false;
    if (!name[0]) {
        RFS_REPORT("RFS Test name is missing");
        return false;
    }
    const tagQLX_RFS_TEST *test = table;
    while (test->Func && std::strcmp(test->Name, name) != 0)
        ++test;
    if (!test->Func) {
        RFS_REPORT("%s - test name is invalid", name);
        return false;
    }
    // port is 32 bits wide so that an oversized number can be refused below; 70000 cast straight
    // to 16 bits would become 4464. Starting from m_Port keeps the current port when the option is
    // absent.
    std::uint32_t port = m_Port, runs = 1;
    if (!ReadTextOption("host", m_Host, sizeof m_Host) || !ReadNumber("port", &port) || !ReadNumber("i", &runs) ||
        !ReadNumber("cl", &m_CompressionLevel) || !ReadNumber("rt", &m_ReplyTimeout) ||
        !ReadNumber("mr", &m_RequestLimit) || !ReadNumber("md", &m_DataLimit) ||
        !ReadNumber("rr", &m_MaxReplyRetries))
        return false;
    if (port == 0 || port > 65535) {
        RFS_REPORT("Invalid port number - %u", port);
        return false;
    }
    m_Port = static_cast<std::uint16_t>(port);
    // ReadTextOption empties m_Host when "host" is not given, so the fallback has to be filled in
    // after the read and not in the member's initializer.
    if (!m_Host[0])
        std::snprintf(m_Host, sizeof m_Host, "%s", "localhost");
    // With "i" set to 0 no test runs and the result is true. With several runs the pause follows
    // the last one too.
    for (std::uint32_t run = 0; run < runs; ++run) {
        std::printf("\n%.4u -----------------------------------------\n\n", run);
        if (!(this->*(test->Func))())
            return false;
        if (runs > 1)
            PlatSleepMs(1000);
    }
    return true;
}

// The debug flag, the listening scope and the receive directory are handed over before
// StartProcess; afterwards this thread just polls for the end. The result is false for a setup
// failure and true however the wait ended.
bool QLX_TestRfs::TestServer()
{
    QLX_RfsServer server;
    server.SetDebugMode(m_DebugFlag != 0);
    server.SetListenAll(m_Options && m_Options->IsFieldExists("listen_all"));
    char root[4096];
    if (!ReadTextOption("root", root, sizeof root))
        return false;
    std::string made;
    std::uint32_t err = 0;
    // An empty root gives a new temporary directory for this run. A named one is used as it is
    // when it exists, and is otherwise created with mode 0700, which gives access to the owner
    // alone.
    if (!root[0]) {
        if (!PlatMakeTempDir("cobalith-rfs-", &made, &err)) {
            RFS_REPORT("Cannot make the receive directory (%s)", PlatErrorText(err));
            return false;
        }
        std::snprintf(root, sizeof root, "%s", made.c_str());
    } else if (!QLX_IsPathExists(root) && !PlatMakeDirs(root, 0700, &err)) {
        RFS_REPORT("Cannot make the receive directory %s (%s)", root, PlatErrorText(err));
        return false;
    }
    if (!server.SetReceiveRoot(root, &err)) {
        RFS_REPORT("Cannot use the receive directory %s (%s)", root, PlatErrorText(err));
        return false;
    }
    if (!server.StartProcess(m_Port, &err)) {
        RFS_REPORT("Cannot start RFS server on port - %u", static_cast<unsigned>(m_Port));
        return false;
    }
    std::printf("RFS server on port %u, receiving into %s\n", static_cast<unsigned>(server.GetPort()), root);
    // Lets a process that reads this output through a pipe see the line before the wait begins.
    std::fflush(stdout);
    PlatCatchStopSignals();
    // Three things end the wait: the server stopping by itself, a caught stop signal, or key code
    // 27. PlatGetChar is called only after PlatKbHit has reported a key.
    while (!server.WaitStopped(200)) {
        if (PlatStopSignalled())
            break;
        if (PlatKbHit() && PlatGetChar() == 27)
            break;
    }
    server.StopAll();
    std::printf("RFS server stopped.\n");
    return true;
}

// message is the prefix of the report, to which the host and port are appended. It reads m_Host
// and m_Port, so Run must have filled them first.
bool QLX_TestRfs::ConnectClient(QLX_RfsClient *client, const char *message)
{
    std::uint32_t err = 0;
    if (client->Connect(m_Host, m_Port, &err))
        return true;
    RFS_REPORT("%s%s:%u", message, m_Host, static_cast<unsigned>(m_Port));
    return false;
}

bool QLX_TestRfs::TestPing()
{
    // The client receives the address of this flag, so the flag is declared first and thus
    // destroyed last. This method never sets it.
    std::atomic<bool> stop{false};
    QLX_RfsClient client(&stop);
    client.SetReplyTimeout(m_ReplyTimeout);
    client.SetCompressionLevel(m_CompressionLevel);
    if (!ConnectClient(&client, "Cannot connect to RFS server - "))
        return false;
    for (int i = 0; i < 4; ++i)
        if (!client.AddRequest(0, 1, "RFS PING LOCAL NAME", "RFS PING REMOTE NAME", nullptr)) {
            client.Disconnect();
            return false;
        }
    std::printf("Processing %u Ping Requests ... ", 4u);
    std::fflush(stdout);
    std::uint32_t err = 0;
    // A queue that was processed can still contain failed requests, so both conditions are needed
    // for "Ok.".
    bool ok = client.ProcessRequests(&err) && client.GetErrorCount() == 0;
    if (ok)
        std::printf("Ok.\n");
    else
        std::printf("Error (%u)\n", err);
    client.ShowRequests();
    client.ShowStatistics();
    client.Disconnect();
    return ok;
}

// Checks the file before connecting, so a wrong name is reported without a server. It keeps the
// pointer to its single request because the outcome must be read from the request as well as from
// ProcessRequests.
bool QLX_TestRfs::TestSendFile()
{
    std::atomic<bool> stop{false};
    QLX_RfsClient client(&stop);
    char file[4096];
    if (!ReadTextOption("file", file, sizeof file))
        return false;
    if (!file[0]) {
        RFS_REPORT("Please specify the name of the file to send.");
        return false;
    }
    if (!QLX_IsFileExists(file)) {
        RFS_REPORT("The specified file does not exist.");
        return false;
    }
    client.SetReplyTimeout(m_ReplyTimeout);
    client.SetCompressionLevel(m_CompressionLevel);
    if (!ConnectClient(&client, "Cannot connect to RFS server - "))
        return false;
    QLX_RfsRequest *req = nullptr;
    if (!client.AddRequest(1, 0, file, file, &req)) {
        client.Disconnect();
        return false;
    }
    std::printf("Processing Send File Request ... ");
    std::fflush(stdout);
    QLX_PerfCounter timer;
    std::uint32_t err = 0;
    bool processed = client.ProcessRequests(&err);
    double ms = timer.GetTime();
    // Failure has two levels. If the queue run itself failed, err is printed below; if it finished
    // but the request is not READY, the request's own m_ErrorCode is printed.
    bool sent = processed && req->m_Status == QLX_RFS_STATUS_READY;
    if (sent)
        std::printf("Ok.\n");
    else
        std::printf("Error (%u)\n", processed ? req->m_ErrorCode : err);
    client.ShowRequests();
    client.ShowStatistics();
    // Guards the division. As an example, 10485760 bytes in 500 ms is 10 MB over 0.5 s and prints
    // 20.00.
    if (ms > 0)
        std::printf("Rate: %.2f MB/Sec\n", double(client.GetSentData()) / (1024.0 * 1024.0) / (ms / 1000.0));
    client.Disconnect();
    // A request that came back with an error is a failed send.
    return sent;
}

// Each run builds a new client, so adding its counts once at the end of the run does not count
// anything twice. withProcessRetries is false for TestSendDir, because ProcessRequests already
// counts those retries in m_ProcessRetries itself.
void QLX_TestRfs::AddTotals(QLX_RfsClient *client, bool withProcessRetries)
{
    m_TotalRequests += client->GetRequestTotal();
    m_TotalErrors += client->GetErrorCount();
    m_TotalReplyRetries += client->GetReplyRetryCount();
    m_TotalHungChecks += client->GetHungCheckCount();
    m_TotalBytesSent += client->GetSentBytes();
    m_TotalDataSent += client->GetSentData();
    if (withProcessRetries)
        m_ProcessRetries += client->GetProcessRetries();
}

// Validates the path before connecting and applies the settings before the connection is made.
// After a true result the caller has to disconnect.
bool QLX_TestRfs::StartDirTest(QLX_RfsClient *client, char *dir, std::uint32_t size)
{
    if (!ReadTextOption("dir", dir, size))
        return false;
    if (!dir[0]) {
        RFS_REPORT("Please specify the name of the directory to send.");
        return false;
    }
    if (!QLX_IsPathExists(dir)) {
        RFS_REPORT("The specified directory does not exist.");
        return false;
    }
    client->SetDebugMode(m_DebugFlag);
    client->SetReplyTimeout(m_ReplyTimeout);
    client->SetMaxReplyRetries(m_MaxReplyRetries);
    client->SetCompressionLevel(m_CompressionLevel);
    return ConnectClient(client, "QLX_TestRfs::TestSendDir: Cannot connect to RFS server - ");
}

bool QLX_TestRfs::TestSendDir()
{
    std::atomic<bool> stop{false};
    QLX_RfsClient client(&stop);
    // Created before StartDirTest, so the printed time includes connecting and walking the tree as
    // well as sending.
    QLX_PerfCounter timer;
    char dir[4096];
    if (!StartDirTest(&client, dir, sizeof dir))
        return false;
    if (!RfsSendDir2(&client, dir)) {
        client.Disconnect();
        return false;
    }
    // RfsSendDir2 sends a batch whenever a limit is reached, so this handles the last, partial
    // batch. The queue is empty for a tree without files, or when the last file completed a batch.
    if (client.GetRequestCount() && !ProcessRequests(&client))
        return false;
    AddTotals(&client, false);
    std::printf("%u Files, %s, RRC=%u, HCC=%u, PRC=%u, Time=%.2f ms.          \n", m_TotalRequests,
                SizeText(m_TotalDataSent).c_str(), m_TotalReplyRetries, m_TotalHungChecks, m_ProcessRetries,
                timer.GetTime());
    client.ShowStatistics();
    client.Disconnect();
    return m_TotalErrors == 0;
}

// Same course as TestSendDir, but retries are left to the client, which is why AddTotals is told
// to take the retry count from it.
bool QLX_TestRfs::TestSendDirEx()
{
    std::atomic<bool> stop{false};
    QLX_RfsClient client(&stop);
    QLX_PerfCounter timer;
    char dir[4096];
    if (!StartDirTest(&client, dir, sizeof dir))
        return false;
    if (!SendDirEx(&client, dir)) {
        client.Disconnect();
        return false;
    }
    std::uint32_t err = 0;
    if (client.GetRequestCount() && !client.ProcessRequestsEx(&err)) {
        client.Disconnect();
        return false;
    }
    AddTotals(&client, true);
    std::printf("TRQ=%u, SDT=%s, RRC=%u, HCC=%u, PRC=%u, Time=%.2f ms.          \n", m_TotalRequests,
                SizeText(m_TotalDataSent).c_str(), m_TotalReplyRetries, m_TotalHungChecks, m_ProcessRetries,
                timer.GetTime());
    if (m_Options && m_Options->IsFieldExists("show_statistics"))
        client.ShowStatistics();
    client.Disconnect();
    return m_TotalErrors == 0;
}

// Walks the tree depth first, entering a subdirectory as soon as the listing reaches it. Entries
// that are neither directory nor file are skipped. Requests may remain queued on return, and the
// outermost caller must process them.
bool QLX_TestRfs::RfsSendDir2(QLX_RfsClient *client, const char *dir)
{
    QLX_Dir listing(dir, "*", 0, 2, 0);
    if (!listing.IsValid()) {
        RFS_REPORT("RfsSendDir2: cannot parse directory - %s", dir);
        return false;
    }
    for (auto *item = listing.GetHead(); item; item = item->GetNext()) {
        const QLX_DirEntry *e = item->GetItem();
        if (e->GetKind() == QLX_KIND_DIR) {
            if (!RfsSendDir2(client, e->GetFullPath()))
                return false;
            continue;
        }
        if (e->GetKind() != QLX_KIND_FILE)
            continue;
        if (!client->AddRequest(1, m_SendMode, e->GetFullPath(), e->GetFullPath(), nullptr)) {
            RFS_REPORT("RfsSendDir: cannot add send request for file - %s", e->GetFullPath());
            return false;
        }
        // Tested after the file is queued, so the file that reaches a limit still belongs to the
        // batch. With the default limit of 100 and 250 small files that stay below m_DataLimit,
        // batches go out after files 100 and 200, and 50 are left to the caller. A limit of 0
        // sends after each file.
        if (client->GetRequestsDataLength() >= m_DataLimit || client->GetRequestCount() >= m_RequestLimit)
            if (!ProcessRequests(client))
                return false;
    }
    return true;
}

// The same walk as RfsSendDir2, with one ProcessRequestsEx call per full batch and no retry loop
// at this level.
bool QLX_TestRfs::SendDirEx(QLX_RfsClient *client, const char *dir)
{
    QLX_Dir listing(dir, "*", 0, 2, 0);
    if (!listing.IsValid()) {
        RFS_REPORT("QLX_TestRfs::SendDirEx: cannot parse directory - %s", dir);
        return false;
    }
    for (auto *item = listing.GetHead(); item; item = item->GetNext()) {
        const QLX_DirEntry *e = item->GetItem();
        if (e->GetKind() == QLX_KIND_DIR) {
            if (!SendDirEx(client, e->GetFullPath()))
                return false;
            continue;
        }
        if (e->GetKind() != QLX_KIND_FILE)
            continue;
        if (!client->AddRequest(1, m_SendMode, e->GetFullPath(), e->GetFullPath(), nullptr)) {
            RFS_REPORT("QLX_TestRfs::SendDirEx: cannot add send request for file - %s", e->GetFullPath());
            return false;
        }
        // Finished requests must be removed after the batch, otherwise the count would stay at the
        // limit and the next file would start another pass.
        if (client->GetRequestsDataLength() >= m_DataLimit || client->GetRequestCount() >= m_RequestLimit) {
            char status[256];
            client->BuildStatusString(status, sizeof status);
            PrintOverwritable(status);
            std::uint32_t err = 0;
            if (!client->ProcessRequestsEx(&err))
                return false;
            // The batch is done: its requests leave the queue.
            std::uint32_t removed = 0;
            client->RemoveCompletedRequests(&removed);
        }
    }
    return true;
}

// Repeats the queue until a pass ends without errors, dropping completed requests after a failed
// pass so that the next one repeats just the rest. It gives up after m_NoProgressLimit passes that
// completed nothing, or at once when reconnecting fails.
bool QLX_TestRfs::ProcessRequests(QLX_RfsClient *client)
{
    char line[512];
    std::snprintf(line, sizeof line, "Processing: %u Files, %s, ERR=%u, RRC=%u, HCC=%u, PRC=%u   ",
                  client->GetRequestTotal(), SizeText(client->GetSentData()).c_str(), client->GetErrorCount(),
                  client->GetReplyRetryCount(), client->GetHungCheckCount(), m_ProcessRetries);
    PrintOverwritable(line);
    std::uint32_t noProgress = 0;
    for (;;) {
        std::uint32_t err = 0;
        bool processed = client->ProcessRequests(&err);
        if (processed && client->GetErrorCount() == 0)
            break;
        ++m_ProcessRetries;
        std::uint32_t removed = 0;
        client->RemoveCompletedRequests(&removed);
        std::printf("QLX_TestRfs::ProcessRequests: cannot process requests (ERR=%u, PRC=%u, CRC=%u)\n", err,
                    noProgress, removed);
        // noProgress grows only on a pass that removed nothing and is not reset by a better one.
        // With the limit 3, passes removing 0, 5, 0 and 0 requests end the call at the fourth.
        if (removed == 0 && ++noProgress >= m_NoProgressLimit) {
            client->ShowErrorRequests();
            return false;
        }
        // When the pass itself failed, the connection is rebuilt after a pause. When it finished
        // with failed requests, the next pass uses the same connection.
        if (!processed) {
            client->Disconnect();
            PlatSleepMs(1000);
            std::uint32_t cerr = 0;
            if (!client->Connect(m_Host, m_Port, &cerr)) {
                RFS_REPORT("QLX_TestRfs::ProcessRequests: Cannot connect to RFS server - %s:%u", m_Host,
                           static_cast<unsigned>(m_Port));
                return false;
            }
        }
    }
    std::uint32_t removed = 0;
    client->RemoveCompletedRequests(&removed);
    // The callers count on an empty queue after success, so a request still present here is
    // treated as a failure even though the last pass reported no errors.
    std::uint32_t left = client->GetRequestCount();
    if (left) {
        RFS_REPORT("QLX_TestRfs::ProcessRequests: Internal Error, %u Request%s Not Ready", left, left == 1 ? "" : "s");
        return false;
    }
    return true;
}

#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"

class QLX_OrvConfig;
class QLX_SyncConfigUser;
class QLX_ConfigObj;
class QLX_RfsClient;

// Remote file service transfer test: one utility runs the service
// ("server"), another sends to it ("ping", "send_file", "send_dir",
// "send_dir_ex"). No control connection and no server login. Options come
// from the utility's "Params"; see Run.
class QLX_TestRfs : public QLX_Object {
public:
    // Keeps the three pointers (not owned) and sets the option defaults.
    QLX_TestRfs(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig, QLX_ConfigObj *options);

    // Runs the test named by "t", "i" times; true when every run succeeded.
    // Options: "host", "port", "rt", "cl", "mr", "md", "rr", "debug",
    // "file", "dir", "show_statistics"; for "server" also "root" (the
    // receive directory, default a fresh temporary one) and "listen_all"
    // (every address instead of loopback only).
    bool Run();

    bool TestServer();
    bool TestPing();
    bool TestSendFile();
    bool TestSendDir();
    bool TestSendDirEx();

    // Carries out the client's queue with retries and reconnection; true
    // when the queue ended empty.
    bool ProcessRequests(QLX_RfsClient *client);
    bool RfsSendDir2(QLX_RfsClient *client, const char *dir);
    bool SendDirEx(QLX_RfsClient *client, const char *dir);

    // The run totals (never reset: they add up over the runs).
    std::uint32_t GetTotalRequests() const { return m_TotalRequests; }
    std::uint32_t GetTotalErrors() const { return m_TotalErrors; }

private:
    typedef bool (QLX_TestRfs::*Handler)();
    struct tagQLX_RFS_TEST {
        char Name[256];
        Handler Func;
    };

    bool ConnectClient(QLX_RfsClient *client, const char *message);
    // The common start of the directory tests: "dir" into dir (size bytes),
    // the client's settings, the connection. false after a report.
    bool StartDirTest(QLX_RfsClient *client, char *dir, std::uint32_t size);
    bool ReadTextOption(const char *name, char *buffer, std::uint32_t size) const;
    bool ReadNumber(const char *name, std::uint32_t *out) const;
    void AddTotals(QLX_RfsClient *client, bool withProcessRetries);

    QLX_OrvConfig *m_ProductConfig;
    QLX_SyncConfigUser *m_UserConfig;
    QLX_ConfigObj *m_Options;
    std::uint32_t m_DebugFlag = 0;
    char m_Host[256] = "";
    std::uint16_t m_Port = 9123;
    std::uint32_t m_ReplyTimeout = 1000;
    std::uint32_t m_CompressionLevel = 1;
    std::uint32_t m_SendMode = 0;
    std::uint32_t m_RequestLimit = 100;
    std::uint32_t m_DataLimit = 0x100000;
    std::uint32_t m_MaxReplyRetries = 5;
    std::uint32_t m_NoProgressLimit = 3;
    std::uint32_t m_TotalRequests = 0;
    std::uint32_t m_TotalErrors = 0;
    std::uint32_t m_TotalReplyRetries = 0;
    std::uint32_t m_TotalHungChecks = 0;
    std::uint32_t m_ProcessRetries = 0;
    std::uint64_t m_TotalBytesSent = 0;
    std::uint64_t m_TotalDataSent = 0;
};

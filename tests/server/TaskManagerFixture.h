#pragma once
// A task manager over a real user configuration, with engines replaced by
// FakeEngine: the test decides how an engine's Init, start and end go.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/model/QLX_ConfigLockGuard.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "engines/QLX_SyncManager.h"
#include "server/QLX_CommandService.h"
#include "server/QLX_SyncTask.h"
#include "server/QLX_SyncTaskManager.h"

namespace cbltest {

// What the next fake engines do; set by the test before it posts.
struct FakeControl {
    std::atomic<int> InitOk{1};
    std::atomic<int> StartOk{1};
    // ProcessStatus that StopProcess leaves on a running engine (11 keeps it).
    std::atomic<std::uint32_t> StopStatus{1};
    // Process-log entries each Init adds (errors of the coming run).
    std::atomic<std::uint32_t> ErrorsPerRun{0};
    // Deletions each Init adds ("/dst/gone<n>", the last one a directory).
    std::atomic<std::uint32_t> DeletionsPerRun{0};
    std::atomic<std::uint32_t> TotalFiles{7};
    std::atomic<std::uint64_t> TotalSpace{7000};
    std::atomic<int> InitCalls{0};
    std::atomic<int> StopCalls{0};
    // Gate: while closed, StartProcess waits (the task manager thread with it).
    std::mutex GateLock;
    std::condition_variable GateCond;
    bool GateClosed = false;
    std::atomic<int> WaitingAtGate{0};
    // Called on the thread that deletes an engine (the task manager's, for
    // a deleted task), with no lock held; empty for none.
    std::function<void()> OnEngineGone;

    void CloseGate()
    {
        std::lock_guard<std::mutex> hold(GateLock);
        GateClosed = true;
    }
    void OpenGate()
    {
        {
            std::lock_guard<std::mutex> hold(GateLock);
            GateClosed = false;
        }
        GateCond.notify_all();
    }
    void PassGate()
    {
        std::unique_lock<std::mutex> hold(GateLock);
        ++WaitingAtGate;
        GateCond.wait(hold, [this] { return !GateClosed; });
        --WaitingAtGate;
    }
};

FakeControl &Fake();

class FakeEngine : public QLX_SyncManager {
public:
    FakeEngine(QLX_OrvConfig *p, QLX_SyncConfigUser *u, QLX_ConfigObj *o)
        : QLX_SyncManager(p, u, o), m_Command(u)
    {
        m_Valid = 1;
    }
    ~FakeEngine() override
    {
        if (Fake().OnEngineGone)
            Fake().OnEngineGone();
    }
    std::uint32_t ThreadFunc() override { return 0; }
    QLX_SyncCommand *GetSyncCommand() override { return &m_Command; }
    int GetStatusInfo(QLX_ConfigObj *) override { return 1; }
    const char *GetStatusName() override { return GetPeriodicStatusName(GetProcessStatus()); }
    std::uint32_t GetPendingCount() override { return 0; }
    int Init(QLX_SyncCommand *command) override
    {
        ++Fake().InitCalls;
        if (IsRunning())
            return 0;
        GetProcessLog()->Clear();
        SetFatalErrors(0);
        if (!Fake().InitOk.load() || !m_Command.SetContent(command)) {
            SetProcessStatus(QLX_PROCESS_FAILED);
            return 0;
        }
        for (std::uint32_t i = 0; i < Fake().ErrorsPerRun.load(); ++i)
            AddProcessError(&m_Command, "Cannot Open File", "/src/file", 111, 0);
        ClearDeletions();
        for (std::uint32_t i = 0, n = Fake().DeletionsPerRun.load(); i < n; ++i)
            AddDeletion(("/dst/gone" + std::to_string(i)).c_str(), i + 1 == n);
        m_TotalFiles = Fake().TotalFiles.load();
        m_TotalSpace = Fake().TotalSpace.load();
        SetProcessStatus(QLX_PROCESS_IDLE);
        return 1;
    }
    int StartProcess() override
    {
        Fake().PassGate();
        if (!Fake().StartOk.load()) {
            SetProcessStatus(QLX_PROCESS_FAILED);
            return 0;
        }
        SetProcessStatus(QLX_PROCESS_RUNNING);
        return 1;
    }
    int ResetProcess() override { return 1; }
    int StopProcess(char *buffer, std::uint32_t length) override
    {
        ++Fake().StopCalls;
        if (IsRunning() && Fake().StopStatus.load() != QLX_PROCESS_RUNNING)
            SetProcessStatus(Fake().StopStatus.load());
        if (buffer && length)
            buffer[0] = 0;
        return 1;
    }
    std::uint32_t GetTotalActions() override { return 3; }
    std::uint32_t GetTotalDirs() override { return 2; }
    std::uint32_t GetTotalFiles() override { return m_TotalFiles; }
    std::uint64_t GetTotalSpace() override { return m_TotalSpace; }
    std::uint32_t GetSyncFiles() override { return m_TotalFiles; }
    std::uint64_t GetSyncSpace() override { return m_TotalSpace; }
    std::uint32_t GetStatusColumnCount() override { return 0; }
    const char *GetStatusColumnIcon(std::uint32_t) override { return "ask_16px.png"; }
    const char *GetStatusColumnTitle(std::uint32_t) override { return "NA"; }
    int GetStatusColumnValue(std::uint32_t, char *buffer, std::uint32_t length) override
    {
        if (buffer && length)
            buffer[0] = 0;
        return 0;
    }

    // The run ends by itself with this status (as the manager thread would).
    void End(std::uint32_t status) { SetProcessStatus(status); }
    void Fatal() { SetFatalErrors(1); }

private:
    QLX_SyncCommand m_Command;
    std::uint32_t m_TotalFiles = 0;
    std::uint64_t m_TotalSpace = 0;
};

// Collects every report while installed.
class ReportCapture {
public:
    ReportCapture() { QLX_SetErrorCallback(&ReportCapture::Callback, this); }
    ~ReportCapture() { QLX_SetErrorCallback(nullptr, nullptr); }
    bool Has(const std::string &text)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        for (const auto &m : m_Messages)
            if (m == text)
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Messages.clear();
    }
    std::string All()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        std::string out;
        for (const auto &m : m_Messages)
            out += m + "\n";
        return out;
    }

private:
    static int Callback(tagQLX_ERROR_DESCR *descr, void *context)
    {
        auto *self = static_cast<ReportCapture *>(context);
        std::lock_guard<std::mutex> hold(self->m_Lock);
        self->m_Messages.emplace_back(descr->Message);
        return 0;
    }
    std::mutex m_Lock;
    std::vector<std::string> m_Messages;
};

inline bool WaitFor(const std::function<bool()> &done, int ms = 5000)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A fresh temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &Path() const { return m_Path; }
    std::string File(const std::string &name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

class TaskManagerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a command of that type; returns its id.
    std::uint32_t AddCommand(const char *name, std::uint32_t type);
    QLX_SyncCommand *Command(std::uint32_t id);
    // Posts code for the command through the command service's round trip
    // (a fresh client-0 request, as the web pages and the automatic start
    // use) and waits.
    int Run(std::uint32_t code, std::uint32_t id, std::uint32_t ms = 10000)
    {
        return m_Commands->RunTask(code, id, 0, 0, ms).Ok() ? 1 : 0;
    }
    std::uint32_t TaskStatus(std::uint32_t id);
    FakeEngine *Engine(std::uint32_t id);
    // Names of the commands in memory, and in the profile on disk ("(none)"
    // when it does not load), comma-separated.
    std::string CommandNames();
    std::string SavedCommandNames();

    TempDir m_Home;
    ReportCapture m_Reports;
    QLX_OrvConfig *m_Product = nullptr;
    QLX_SyncConfigUser *m_User = nullptr;
    QLX_SyncTaskManager *m_Tm = nullptr;
    QLX_CommandService *m_Commands = nullptr;
};

} // namespace cbltest

#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatFd.h"
#include "platform/PlatSocket.h"
#include "common/rfs/QLX_RfsServerAgent.h"

// The remote file service: listens on a port of its own and serves each
// connection with a QLX_RfsServerAgent on its own thread; received files
// land below the receive root only. Start, stop and the accessors may be
// called from any one thread; the service runs on its own threads.
class QLX_RfsServer {
public:
    QLX_RfsServer() = default;
    ~QLX_RfsServer();
    QLX_RfsServer(const QLX_RfsServer &) = delete;
    QLX_RfsServer &operator=(const QLX_RfsServer &) = delete;

    void SetDebugMode(bool on) { m_Debug = on; }
    bool IsDebugMode() const { return m_Debug; }
    // Listen on every address instead of loopback only. Before StartProcess.
    void SetListenAll(bool all) { m_ListenAll = all; }
    // The directory received files go below; it must exist and be a real
    // directory (not a link). Before StartProcess; false with *err.
    bool SetReceiveRoot(const char *path, std::uint32_t *err);
    const std::string &GetReceiveRoot() const { return m_Root; }

    // Listens on port (0: a free one, see GetPort) and starts accepting.
    // false with *err when the port cannot be had or no root was set.
    bool StartProcess(std::uint16_t port, std::uint32_t *err = nullptr);
    std::uint16_t GetPort() const { return m_Port; }
    // Stops accepting, ends every connection, joins every thread; files
    // still in transfer are removed. Safe to call more than once.
    void StopAll();
    // Waits up to ms for the service to stop (StopAll from another thread
    // or a failed listener); true when it has.
    bool WaitStopped(std::uint32_t ms);
    std::size_t GetAgentCount();

private:
    void AcceptLoop();

    bool m_Debug = false;
    bool m_ListenAll = false;
    std::string m_Root;
    PlatFd m_RootFd;
    PlatSocket m_Listen;
    std::uint16_t m_Port = 0;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    std::mutex m_Lock;
    std::condition_variable m_Stopped;
    bool m_Running = false;
    std::uint32_t m_NextId = 1;
    std::vector<std::unique_ptr<QLX_RfsServerAgent>> m_Agents;
};

/*
 * Accepts connections on one thread and hands each accepted socket to an agent with a thread of
 * its own, holding up to kMaxAgents of them. A receive root must be set before StartProcess, since
 * the agents borrow its descriptor. m_Lock guards the agent list and m_Running, which the accept
 * loop, StopAll and the waiting and counting calls share. StopAll ends the accept thread first and
 * the agents after it.
 */
#include "common/rfs/QLX_RfsServer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/PlatErrors.h"

namespace {
// Connections served at once; more wait in the listen queue.
constexpr std::size_t kMaxAgents = 64;
} // namespace

QLX_RfsServer::~QLX_RfsServer() { StopAll(); }

bool QLX_RfsServer::SetReceiveRoot(const char *path, std::uint32_t *err)
{
    int fd = path && *path ? ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0) {
        if (err)
            *err = path && *path ? PlatErrorFromErrno(errno) : CBL_ERR_BAD_ARGUMENT;
        return false;
    }
    m_RootFd.Reset(fd);
    m_Root = path;
    return true;
}

bool QLX_RfsServer::StartProcess(std::uint16_t port, std::uint32_t *err)
{
    // A listener that failed leaves its ended thread joinable, so a restart is refused here until
    // StopAll has joined it.
    if (!m_RootFd.IsOpen() || m_Thread.joinable()) {
        if (err)
            *err = CBL_ERR_BAD_ARGUMENT;
        return false;
    }
    int e = 0;
    if (!m_Listen.Listen(port, !m_ListenAll, &e)) {
        if (err)
            *err = PlatErrorFromErrno(e ? e : EADDRINUSE);
        return false;
    }
    m_Port = m_Listen.GetLocalPort();
    m_Stop = false;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Running = true;
    }
    try {
        m_Thread = std::thread([this] { AcceptLoop(); });
    } catch (...) {
        m_Listen.Close();
        std::lock_guard<std::mutex> g(m_Lock);
        m_Running = false;
        if (err)
            *err = CBL_ERR_NO_MEMORY;
        return false;
    }
    return true;
}

void QLX_RfsServer::AcceptLoop()
{
    while (!m_Stop) {
        PlatSocket client;
        int e = 0;
        // Only an error outside the list below ends the loop; a shortage of descriptors (EMFILE,
        // ENFILE) is tried again, as connections may end meanwhile.
        if (!m_Listen.Accept(&client, 200, &e)) {
            if (e != 0 && !m_Stop && e != EINTR && e != ECONNABORTED && e != EMFILE && e != ENFILE)
                break;
        } else {
            std::lock_guard<std::mutex> g(m_Lock);
            // Reap finished connections before counting.
            for (auto it = m_Agents.begin(); it != m_Agents.end();) {
                // Erasing destroys the agent, which joins its thread; Run sets m_Done as its last
                // step, so the join under m_Lock is short.
                if ((*it)->IsDone())
                    it = m_Agents.erase(it);
                else
                    ++it;
            }
            if (m_Agents.size() >= kMaxAgents)
                continue;  // closed by going out of scope
            auto agent = std::make_unique<QLX_RfsServerAgent>(m_NextId++, std::move(client), m_RootFd.Get(), m_Debug);
            if (agent->Start())
                m_Agents.push_back(std::move(agent));
        }
    }
    std::lock_guard<std::mutex> g(m_Lock);
    m_Running = false;
    m_Stopped.notify_all();
}

void QLX_RfsServer::StopAll()
{
    m_Stop = true;
    m_Listen.Shutdown();
    if (m_Thread.joinable())
        m_Thread.join();
    m_Listen.Close();
    // The list is moved out so that the joins in Stop run without m_Lock; with the accept thread
    // gone, no agent can be added afterwards.
    std::vector<std::unique_ptr<QLX_RfsServerAgent>> agents;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        agents.swap(m_Agents);
        m_Running = false;
        m_Stopped.notify_all();
    }
    for (auto &a : agents)
        a->Stop();
}

bool QLX_RfsServer::WaitStopped(std::uint32_t ms)
{
    std::unique_lock<std::mutex> g(m_Lock);
    return m_Stopped.wait_for(g, std::chrono::milliseconds(ms), [this] { return !m_Running; });
}

std::size_t QLX_RfsServer::GetAgentCount()
{
    std::lock_guard<std::mutex> g(m_Lock);
    std::size_t n = 0;
    for (auto &a : m_Agents)
        n += a->IsDone() ? 0 : 1;
    return n;
}

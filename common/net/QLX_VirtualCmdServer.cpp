#include "common/net/QLX_VirtualCmdServer.h"

#include <cstring>
#include <vector>

#include "common/base/QLX_Heap.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/net/QLX_NetServerAgent.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_Version.h"
#include "common/net/QLX_NetLink.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatErrors.h"
#include "platform/PlatPeer.h"
#include "platform/PlatSystem.h"

QLX_VirtualCmdServer::QLX_VirtualCmdServer(const char *name, std::uint16_t port, std::uint32_t *err,
                                           bool loopbackOnly)
{
    if (name && *name)
        QLX_CopyText(m_ServerHostName, sizeof(m_ServerHostName), name);
    else
        QLX_CopyText(m_ServerHostName, sizeof(m_ServerHostName), PlatGetHostName().c_str());
    QLX_CopyText(m_ServerVersion, sizeof(m_ServerVersion), QLX_VERSION_STRING);
    static_assert(sizeof(m_LoginSalt) == QLX_NET_SALT_SIZE, "login salt size");
    if (!PlatRandomBytes(m_LoginSalt, sizeof(m_LoginSalt))) {
        unsigned char d[PLAT_SHA256_LEN];  // still one per host
        PlatSha256(m_ServerHostName, sizeof(m_ServerHostName), d);
        std::memcpy(m_LoginSalt, d, sizeof(m_LoginSalt));
    }
    m_LoginIterations = QLX_NET_LOGIN_ITERATIONS;
    int e = 0;
    // The thread base is valid already: a port that cannot be listened on
    // must make the whole server invalid, or its owner would run deaf.
    m_Valid = 0;
    if (!m_Listen.Listen(port, loopbackOnly, &e)) {
        if (err)
            *err = PlatErrorFromErrno(e);
        QLX_GetReportFunction("QLX_VirtualCmdServer", __LINE__)(5, "Cannot listen on port %u - %s",
                                                                static_cast<unsigned>(port),
                                                                PlatErrorText(PlatErrorFromErrno(e)));
        return;
    }
    m_Port = m_Listen.GetLocalPort();
    if (err)
        *err = 0;
    m_Valid = m_Port != 0 && GetStopEvent()->IsValid() ? 1 : 0;
}

QLX_VirtualCmdServer::~QLX_VirtualCmdServer()
{
    StopAll();
    Unlock(".\\QLX_VirtualCmdServer");
    StopAll();
}

std::uint32_t QLX_VirtualCmdServer::ThreadFunc()
{
    while (GetStopEvent()->Wait(0) != 1) {
        ReapFinished(false);
        if (!m_Ready) {
            GetStopEvent()->Wait(10);
            continue;
        }
        PlatSocket client;
        int e = 0;
        if (!m_Listen.Accept(&client, 100, &e)) {
            if (e)
                GetStopEvent()->Wait(100);  // e.g. out of descriptors: do not spin
            continue;
        }
        QLX_NetServerAgent *agent = new (std::nothrow) QLX_NetServerAgent(this, std::move(client));
        if (!agent || !agent->IsValid()) {
            delete agent;
            continue;
        }
        std::unique_lock<std::mutex> guard(m_AgentLock);
        // A loopback peer is counted by its account, which its own thread
        // reads (Admit); a remote one by its address, here.
        if (!QLX_IsLoopbackAddress(agent->GetPeerAddress().c_str())) {
            if (!HasRoomFor(*agent)) {
                guard.unlock();
                delete agent;  // its socket closes here
                continue;
            }
            agent->SetAdmitted();
        }
        agent->SetId(m_NextId++);
        if (!m_AgentList.AddItemToTail(agent)) {
            delete agent;
            continue;
        }
        ++m_Connections;
        if (!agent->Lock("QLX_VirtualCmdServer::ThreadFunc")) {
            auto *item = m_AgentList.GetListItemByPos(m_AgentList.Count() - 1);
            m_AgentList.DeleteListItem(item);
            delete agent;
        }
    }
    return 0;
}

void QLX_VirtualCmdServer::ReapFinished(bool all)
{
    // Taken out of the list under the lock, joined outside it: a connection
    // thread that is ending may still ask the server for its agents.
    std::vector<QLX_NetServerAgent *> done;
    {
        std::lock_guard<std::mutex> guard(m_AgentLock);
        auto *item = m_AgentList.GetHead();
        while (item) {
            auto *next = item->GetNext();
            QLX_NetServerAgent *agent = item->GetItem();
            if (all || agent->IsFinished()) {
                done.push_back(agent);
                m_AgentList.DeleteListItem(item);
            }
            item = next;
        }
    }
    for (QLX_NetServerAgent *agent : done) {
        agent->Shutdown();
        agent->Unlock(".\\QLX_NetServerAgent");
        delete agent;
    }
}

void QLX_VirtualCmdServer::StopAll()
{
    // The listener goes first, so no connection arrives while the others end.
    Unlock(".\\QLX_VirtualCmdServer");
    // Every socket goes down first, so no join waits on a blocked read.
    {
        std::lock_guard<std::mutex> guard(m_AgentLock);
        for (auto *item = m_AgentList.GetHead(); item; item = item->GetNext())
            item->GetItem()->Shutdown();
    }
    ReapFinished(true);
}

void QLX_VirtualCmdServer::SetLoginSalt(const std::uint8_t *salt, std::uint32_t iterations)
{
    std::memcpy(m_LoginSalt, salt, sizeof(m_LoginSalt));
    m_LoginIterations = iterations;
}

void QLX_VirtualCmdServer::SetLimits(const QLX_NetServerLimits &limits)
{
    m_Limits = limits;
    m_Throttle.Configure(limits.Logins);
}

namespace {

// Root and the server's own account: no other account's connections may
// crowd them out.
bool IsPrivileged(long uid, unsigned ownUid)
{
    return uid == 0 || (uid > 0 && static_cast<unsigned long>(uid) == ownUid);
}

// One local account is one peer from every loopback address (the login
// throttle's keys); a remote peer, or a loopback one whose account is not
// known, is its address.
bool SamePeer(const QLX_NetServerAgent &a, const QLX_NetServerAgent &b)
{
    if (a.GetPeerUid() >= 0 || b.GetPeerUid() >= 0)
        return a.GetPeerUid() == b.GetPeerUid();
    return a.GetPeerAddress() == b.GetPeerAddress();
}

} // namespace

bool QLX_VirtualCmdServer::HasRoomFor(const QLX_NetServerAgent &newcomer)
{
    const unsigned ownUid = PlatGetEffectiveUid();
    const bool privileged = IsPrivileged(newcomer.GetPeerUid(), ownUid);
    std::uint32_t total = 0, same = 0;
    for (auto *item = m_AgentList.GetHead(); item; item = item->GetNext()) {
        QLX_NetServerAgent *a = item->GetItem();
        if (a->IsFinished() || !a->IsAdmitted())
            continue;
        if (!privileged || IsPrivileged(a->GetPeerUid(), ownUid))
            ++total;
        if (SamePeer(*a, newcomer))
            ++same;
    }
    if (total < m_Limits.MaxConnections && same < m_Limits.MaxPerAddress)
        return true;
    // A flood must not flood the log as well.
    if (m_Refused++ % 100 == 0)
        QLX_GetReportFunction("QLX_VirtualCmdServer", __LINE__)(
            4, "Connection from %s refused - %u open from there (at most %u), %u in all (at most %u)",
            newcomer.GetPeerAddress().c_str(), static_cast<unsigned>(same),
            static_cast<unsigned>(m_Limits.MaxPerAddress), static_cast<unsigned>(total),
            static_cast<unsigned>(m_Limits.MaxConnections));
    return false;
}

bool QLX_VirtualCmdServer::Admit(QLX_NetServerAgent *agent)
{
    std::lock_guard<std::mutex> guard(m_AgentLock);
    if (agent->IsAdmitted())
        return true;
    if (!HasRoomFor(*agent))
        return false;
    agent->SetAdmitted();
    return true;
}

std::uint32_t QLX_VirtualCmdServer::GetAgentCount()
{
    std::lock_guard<std::mutex> guard(m_AgentLock);
    return m_AgentList.Count();
}

int QLX_VirtualCmdServer::SetReady(bool ready)
{
    m_Ready = ready;
    if (!ready || m_Started)
        return m_Started ? 1 : 0;
    if (!IsValid())
        return 0;
    m_Started = Lock("QLX_NetServer") != 0;
    if (!m_Started)
        SetValid(0);
    return m_Started ? 1 : 0;
}

int QLX_VirtualCmdServer::DoCommand(QLX_NetServerAgent *, QLX_NetMessage *, QLX_NetMessage *) { return 0; }
int QLX_VirtualCmdServer::ConnectEvent(QLX_NetServerAgent *) { return 1; }
int QLX_VirtualCmdServer::DisconnectEvent(QLX_NetServerAgent *) { return 1; }

int QLX_VirtualCmdServer::GetLoginPassword(QLX_NetServerAgent *, const char *, char *password, std::uint32_t size)
{
    if (password && size)
        password[0] = 0;
    return 0;
}

int QLX_VirtualCmdServer::LoginEvent(QLX_NetServerAgent *, const char *, const char *, const char *password,
                                     std::uint32_t *loggedIn)
{
    if (loggedIn)
        *loggedIn = password && *password ? 1 : 0;
    return 1;
}

int QLX_VirtualCmdServer::IsFileTransferEnabled(QLX_NetServerAgent *) { return 0; }

int QLX_VirtualCmdServer::ParseDirectory(QLX_NetServerAgent *agent, const char *path, const char *filter,
                                         std::uint32_t flags, QLX_ConfigObj *list, std::uint32_t *code)
{
    const char *rel = nullptr;
    const int root = agent ? agent->GetListRoot(&rel) : -1;
    return QLX_NetServerAgent::ListDirectory(path, filter, flags, list, code, root, rel);
}

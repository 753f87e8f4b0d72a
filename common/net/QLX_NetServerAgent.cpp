/*
 * Serves one client connection on a thread of its own: the peer is admitted, the link started,
 * then requests are read frame by frame until a stop, a timeout or a link failure. ThreadFunc
 * hands a login to DoLogin and the blocks of an upload straight to DoUpload; the rest passes
 * through Serve, which checks login and transfer permission before DoInternal acts on a path. A
 * file transfer spans several frames, so its state waits in m_pUpload or m_pDownload between its
 * "Open" and "Close". When a request names a "Root", BelowRoot must run first: it sets up m_pTree,
 * which RootFd and ParentBelow use to reach items beneath that root.
 */
#include "common/net/QLX_NetServerAgent.h"

#include "common/config/QLX_DefaultLogin.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/files/QLX_Directory.h"
#include "common/files/QLX_FileSys.h"
#include "common/base/QLX_Heap.h"
#include "common/net/QLX_NetFileOps.h"
#include "common/net/QLX_NetMeta.h"
#include "common/net/QLX_NetSendFile.h"
#include "common/net/QLX_NetRecvFile.h"
#include "common/net/QLX_NetTransport.h"
#include "common/base/QLX_Report.h"
#include "common/net/QLX_VirtualCmdServer.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"
#include "platform/PlatMeta.h"
#include "platform/PlatTime.h"
#include "platform/PlatSystem.h"

namespace {

// Longest wait for the rest of a frame once its first byte arrived.
constexpr std::uint32_t kFrameTimeout = 60000;
// A connection silent this long gives its buffers back.
constexpr std::uint64_t kIdleReleaseMs = 1000;

// Any non-zero result is sent as 1. The fields are added to whatever the reply holds, so a caller
// that already reported success clears the data before it reports a failure, as DoGetMeta and the
// "Open" of DoDownload do.
void SetResult(QLX_NetMessage *reply, int result, std::uint32_t code)
{
    reply->GetData()->AddField("Result", static_cast<std::uint32_t>(result ? 1 : 0));
    reply->GetData()->AddField("Code", code);
}

// Turns hex digits of either case into exactly len bytes. The text must be 2 * len characters
// long, so a short or long value is refused before a byte is written; a wrong digit further on
// returns 0 with the bytes before it already in out.
int HexToBytes(const char *hex, std::uint8_t *out, std::size_t len)
{
    if (!hex || std::strlen(hex) != 2 * len)
        return 0;
    // Two digits make a byte, the high one first: for "4f" v becomes 4, is shifted to 64, and with
    // 15 added in gives 79.
    for (std::size_t i = 0; i < len; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = hex[2 * i + k];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else
                return 0;
        }
        out[i] = static_cast<std::uint8_t>(v);
    }
    return 1;
}

// 1 when the open descriptor is a regular file, else 0 with *code.
int CheckRegular(const PlatFd &fd, std::uint32_t *code)
{
    // The open descriptor is asked, not the path, so the answer holds for the very file that is
    // read afterwards, even if the name has come to mean something else.
    PlatStat st;
    if (!PlatFileStat(fd.Get(), &st, code))
        return 0;
    if (st.Kind == PLAT_KIND_FILE)
        return 1;
    *code = PlatErrorFromErrno(st.Kind == PLAT_KIND_DIR ? EISDIR : EINVAL);
    return 0;
}

// Only writes to the report; the caller still has to put the refusal into the reply.
void ReportLoginRefused()
{
    auto report = QLX_GetReportFunction("QLX_NetServerAgent", __LINE__);
    report(5, "Cobalith Server authentication failed.");
    report(5, "Please, login with a valid user name and password.");
}

} // namespace

// State of one file being received, alive from "Open" until "Close", "Abort", the next "Open" or
// the end of the connection. Members are destroyed in reverse order, so File goes while Dir still
// holds the directory open; keep Dir declared before it.
struct QLX_NetServerAgent::Upload {
    std::shared_ptr<PlatFd> Dir;  // where File's names are, while it needs them
    QLX_NetRecvFile File;
    PlatMeta Meta;
    bool HasMeta = false;
    std::uint32_t Flags = 0;
    // In nanoseconds; "Close" sets both the access and the modification time from it.
    std::uint64_t MTime = 0;
    std::uint32_t Mode = 0;
    // The first error that sending a block again cannot cure. Once set, later blocks are decoded
    // but no longer written, and "Close" fails with this code.
    std::uint32_t WriteError = 0;
    // Offsets of blocks that arrived damaged and may be sent again. Being a set, it names a block
    // once however often it failed, and a good copy takes its offset out.
    std::set<std::uint64_t> Bad;
    // Working buffer for DecodeBlock, kept with the upload so that its storage can serve block
    // after block.
    std::string Scratch;
};

// The far root requests name, opened once, and the directory below it kept
// for the items that go into it one after another.
struct QLX_NetServerAgent::Tree {
    // Without trailing slashes. The other members mean something only for this root, so BelowRoot
    // resets both descriptors when the name changes.
    std::string Root;
    PlatFd RootFd;
    // Path of Dir relative to Root, empty when Dir is the root itself. It may be relied on only
    // while Dir is set.
    std::string DirRel;
    // Shared, because an upload keeps a reference of its own: resetting it here does not close the
    // directory under a file still being received.
    std::shared_ptr<PlatFd> Dir;
};

// A file being sent. The descriptor stays open between the "Read" requests, so they all read the
// file that "Open" found, even if its name is replaced meanwhile.
struct QLX_NetServerAgentDownload {
    PlatFd Fd;
    // Size at the time of "Open"; offsets at or beyond it are passed over by "Read".
    std::uint64_t Size = 0;
    std::uint32_t Flags = 0;
};

// Only takes over the socket; nothing is exchanged with the peer until Start. Without memory for
// the link, m_Valid is not set here and Start returns 0.
QLX_NetServerAgent::QLX_NetServerAgent(QLX_VirtualCmdServer *server, PlatSocket &&sock) : m_pServer(server)
{
    m_pLink = new (std::nothrow) QLX_NetLink();
    if (!m_pLink)
        return;
    // Read before the socket is moved into the link. The client's host is the peer's address until
    // an accepted login names another.
    m_PeerHost = sock.GetPeerHost();
    m_ClientHost = m_PeerHost;
    m_pLink->Adopt(std::move(sock));
    m_Valid = 1;
}

// The link is shut down first but deleted last, after the transfers and the tree are gone.
// Deleting a null pointer does nothing, so an agent that never got a link or a transfer ends the
// same way.
QLX_NetServerAgent::~QLX_NetServerAgent()
{
    Shutdown();
    Unlock(".\\QLX_NetServerAgent");
    DropUpload();
    delete m_pDownload;
    delete m_pTree;
    delete m_pLink;
}

// The salt and iteration count go into the link before it starts, and DoLogin later derives the
// key from the values the link holds, so both must stay the same for the connection's login.
int QLX_NetServerAgent::Start()
{
    if (!m_pLink)
        return 0;
    m_pLink->SetLoginSalt(m_pServer->GetLoginSalt(), m_pServer->GetLoginIterations());
    return m_pLink->Start() ? 1 : 0;
}

// Ends the traffic but keeps the link object, so the pointer stays valid for code that still uses
// it. The destructor alone deletes it.
void QLX_NetServerAgent::Shutdown()
{
    if (m_pLink)
        m_pLink->Shutdown();
}

// Without a Commit before it this abandons the file. The pointer is cleared so that a later
// "Block" or "Close" finds no upload instead of a deleted one.
void QLX_NetServerAgent::DropUpload()
{
    delete m_pUpload;
    m_pUpload = nullptr;
}

// Splits path into the root the request names and the part below it. Returns -1 when there is no
// "Root" (use path as it stands), 0 with *code when refused, and 1 with *rel set and m_pTree
// ready. With the root "/srv/data/", "/srv/data/a/b" gives "a/b", the root itself gives an empty
// rel, and "/srv/data2" is refused. Callers must tell all three results apart.
int QLX_NetServerAgent::BelowRoot(QLX_ConfigObj *in, const char *path, std::string *rel, std::uint32_t *code)
{
    QLX_Field *f = nullptr;
    if (!in->GetFieldByName("Root", &f) || !f)
        return -1;
    std::string root = f->GetValue() ? f->GetValue() : "";
    // "/srv/data/" and "/srv/data" must compare equal here and in the kept tree; a lone "/" stays
    // as it is.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (!QLX_NetFileOps::CheckExistingPath(root.c_str(), code))
        return 0;
    // For the root "/" the prefix counts as empty, so that path[n] is the leading slash. With n =
    // 1, "/a" would be refused because path[1] is "a".
    const std::size_t n = root == "/" ? 0 : root.size();
    // The prefix must end at a slash or at the end of path, or a sibling with a longer name would
    // pass. path[n] is looked at only after the first n characters matched, so it is never beyond
    // the terminator.
    if (std::strncmp(path, root.c_str(), n) != 0 || (path[n] != '/' && path[n] != 0)) {
        *code = PlatErrorFromErrno(EINVAL);
        return 0;
    }
    rel->assign(path + n);
    // Repeated slashes go too: "/srv/data//a" leaves "a", so rel never starts with a slash and
    // cannot be taken for an absolute path.
    while (!rel->empty() && rel->front() == '/')
        rel->erase(0, 1);
    if (!m_pTree)
        m_pTree = new (std::nothrow) Tree();
    if (!m_pTree) {
        *code = CBL_ERR_NO_MEMORY;
        return 0;
    }
    // Both descriptors belong to the former root. The new one is not opened here but by RootFd,
    // when an operation first needs it.
    if (m_pTree->Root != root) {
        m_pTree->RootFd.Reset();
        m_pTree->Dir.reset();
        m_pTree->Root = root;
    }
    return 1;
}

// May be called only after BelowRoot returned 1, which guarantees m_pTree. The descriptor is
// opened once and kept for later requests with the same root; a failed open is not remembered and
// is tried again next time. The caller borrows the descriptor and must not close it.
int QLX_NetServerAgent::RootFd(std::uint32_t *code)
{
    if (!m_pTree->RootFd.IsOpen())
        m_pTree->RootFd.Reset(PlatOpenTreeRoot(m_pTree->Root.c_str(), code));
    return m_pTree->RootFd.IsOpen() ? m_pTree->RootFd.Get() : -1;
}

// Gives the open directory that holds rel and the last name in it. For "a/b/c.txt" the slash is at
// 3, so the directory is "a/b" and the name starts at 4. *name can point into rel, so rel must
// stay alive and unchanged while the name is used.
int QLX_NetServerAgent::ParentBelow(const std::string &rel, std::shared_ptr<PlatFd> *dir, const char **name,
                                    std::uint32_t *code)
{
    // The root itself has no parent beneath the root, so an operation that needs one is refused
    // for it.
    if (rel.empty()) {
        *code = PlatErrorFromErrno(EINVAL);
        return 0;
    }
    const std::size_t slash = rel.rfind('/');
    const std::size_t len = slash == std::string::npos ? 0 : slash;
    Tree *t = m_pTree;
    // The directory used last is taken again only for exactly the same parent path. This way round
    // PlatOpenParentUnder, the name is checked here; one that fails the check goes on to the full
    // open below.
    if (t->Dir && t->DirRel.size() == len && rel.compare(0, len, t->DirRel) == 0 &&
        QLX_NetFileOps::IsValidName(rel.c_str() + len + (len ? 1 : 0), rel.size() - len - (len ? 1 : 0))) {
        *dir = t->Dir;
        *name = rel.c_str() + len + (len ? 1 : 0);
        return 1;
    }
    const int root = RootFd(code);
    auto d = std::make_shared<PlatFd>();
    if (root < 0 || !PlatOpenParentUnder(root, rel.c_str(), *d, name, code))
        return 0;
    // Replaced only after the open succeeded, so a failure leaves the former directory and its
    // path as a matching pair.
    t->Dir = d;
    t->DirRel.assign(rel, 0, len);
    *dir = std::move(d);
    return 1;
}

// Opens path as it stands when the request has no "Root", otherwise from the root's descriptor
// down.
int QLX_NetServerAgent::OpenBelowRoot(QLX_ConfigObj *in, const char *path, const PlatOpenSpec &spec, PlatFd &fd,
                                      std::uint32_t *code)
{
    std::string rel;
    const int below = BelowRoot(in, path, &rel, code);
    if (below < 0)
        return PlatFileOpen(path, spec, fd, code) ? 1 : 0;
    // The root itself is a directory and no file to open. If BelowRoot refused the path, its own
    // code is left in place.
    if (below && rel.empty())
        *code = PlatErrorFromErrno(EISDIR);
    int root = -1;
    return below && !rel.empty() && (root = RootFd(code)) >= 0 && PlatFileOpenBeneath(root, rel.c_str(), spec, fd, code)
               ? 1
               : 0;
}

// Joins directory and name with one slash: "/a/" and "b" give "/a/b", which needs a size of at
// least 5 for the terminator. A result that does not fit is not cut; out is left empty and 0
// returned. A null directory counts as empty, so the name then lands under "/".
int QLX_NetServerAgent::BuildFullName(const char *directory, const char *name, char *out, std::uint32_t size)
{
    if (!out || !size)
        return 0;
    out[0] = 0;
    std::string dir = directory ? directory : "";
    if (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    dir += '/';
    dir += name ? name : "";
    if (dir.size() >= size)
        return 0;
    std::memcpy(out, dir.c_str(), dir.size() + 1);
    return 1;
}

// Every way out sets m_Finished. DisconnectEvent is called only for a connection whose
// ConnectEvent succeeded, so an owner may pair the two.
std::uint32_t QLX_NetServerAgent::ThreadFunc()
{
    // Who runs the peer matters only on this host (connection limits, the
    // login throttle, the shipped login). The owner of a socket never
    // changes; the look-up is a kernel query, made once and here, so a
    // flood of local connections does not hold up the listener.
    if (QLX_IsLoopbackAddress(m_PeerHost.c_str()))
        m_PeerUid = m_pLink->GetSocket().GetLocalPeerUid();
    // Asked before Start, so a peer that is refused costs no exchange on the link, and after the
    // look-up above, so the server has the peer's user to judge by.
    if (!m_pServer->Admit(this)) {
        Shutdown();
        m_Finished = true;
        return 0;
    }
    if (!Start()) {
        m_Finished = true;
        return 0;
    }
    if (!m_pServer->ConnectEvent(this)) {
        Shutdown();
        m_Finished = true;
        return 0;
    }
    QLX_NetMessage request, reply;
    const QLX_NetServerLimits &limits = m_pServer->GetLimits();
    const std::uint64_t connectedAt = PlatMonotonicMs();
    // When the last whole frame arrived. Bytes of a frame that is never completed do not move it.
    std::uint64_t lastFrame = connectedAt;
    // Set once the buffers are given back, so that a long silence does it once and not on every
    // turn of the loop.
    bool released = false;
    auto report = QLX_GetReportFunction("QLX_NetServerAgent", __LINE__);
    // The stop event is only polled here. As the wait for data below lasts at most 100 ms, a quiet
    // connection notices a stop within about that time.
    while (GetStopEvent()->Wait(0) != 1) {
        std::uint64_t now = PlatMonotonicMs();
        // Counted from the connect and not from the last frame, so frames sent before a login buy
        // no extra time. A failed second login clears m_LoggedIn, and this deadline then applies
        // again from the same start.
        if (!m_LoggedIn && now - connectedAt >= limits.LoginDeadlineMs) {
            report(4, "Connection from %s closed - no login within %u s", m_PeerHost.c_str(),
                   static_cast<unsigned>(limits.LoginDeadlineMs / 1000));
            break;
        }
        // A file half received waits no longer for its next block than a
        // frame may take: a client gone silent leaves no temporary held open.
        const std::uint32_t idleMs = m_pUpload ? std::min(limits.IdleTimeoutMs, limits.FrameDeadlineMs)
                                               : limits.IdleTimeoutMs;
        // Applies after the login only; before it the deadline above decides.
        if (m_LoggedIn && now - lastFrame >= idleMs) {
            report(4, "Connection of %s@%s closed - idle for %u s", m_UserName.c_str(), m_ClientHost.c_str(),
                   static_cast<unsigned>(idleMs / 1000));
            break;
        }
        int r = m_pLink->WaitReadable(100);
        if (r < 0)
            break;
        if (r == 0) {
            // An idle connection keeps no transfer buffers: a receiver
            // that served many streams gives their memory back.
            if (!released && now - lastFrame >= kIdleReleaseMs) {
                released = true;
                // Swapping with an empty vector frees the memory; clear() would keep the capacity.
                std::vector<std::uint8_t>().swap(request.GetAttachment());
                std::vector<std::uint8_t>().swap(reply.GetAttachment());
                m_pLink->ReleaseBuffers();
                PlatReleaseFreeMemory();
            }
            continue;
        }
        released = false;
        // Before the login only a small frame, and no longer than the login
        // may take.
        if (m_LoggedIn) {
            m_pLink->SetReceiveLimits(QLX_NET_MAX_FRAME, true);
            m_pLink->SetFrameDeadline(limits.FrameDeadlineMs);
        } else {
            // Cannot wrap below zero: the deadline check above passed with this same now. If the
            // login may take 30000 ms and 12000 have gone, 18000 are left for the frame, or less
            // if the general frame deadline is shorter.
            std::uint64_t left = connectedAt + limits.LoginDeadlineMs - now;
            m_pLink->SetReceiveLimits(QLX_NET_MAX_LOGIN_FRAME, true);
            m_pLink->SetFrameDeadline(static_cast<std::uint32_t>(
                std::min<std::uint64_t>(left ? left : 1, limits.FrameDeadlineMs)));
        }
        // Any failure to receive ends the connection; no reply is tried.
        std::uint32_t err = 0;
        if (!m_pLink->Receive(&request, kFrameTimeout, &err))
            break;
        lastFrame = PlatMonotonicMs();
        ++m_Requests;
        reply.Reset();
        // The reply repeats the request's code, flags and command name, with the reply flag added,
        // so the client can match it to what it asked.
        reply.SetControlCode(request.GetControlCode());
        reply.SetControlFlags(request.GetControlFlags() | QLX_NET_FLAG_REPLY);
        reply.SetCommandName(request.GetCommandName());
        bool noReply = false;
        // Set by DoLogin only for an accepted login on a link not yet sealed. loginKey holds a key
        // only when this is true and must not be read otherwise.
        bool seal = false;
        std::uint8_t loginKey[QLX_NET_KEY_SIZE];
        // A login comes before Serve, which turns away clients not logged in. Blocks go straight
        // to DoUpload because only this call can pass on that they get no reply. They skip the
        // checks of Serve, so DoUpload itself tests for a login and an open upload, and an upload
        // is opened only through Serve.
        if (request.GetControlCode() == QLX_NET_CODE_REQUEST && std::strcmp(request.GetCommandName(), "Login") == 0)
            DoLogin(&request, &reply, &seal, loginKey);
        else if (request.GetControlCode() == QLX_NET_CODE_UPLOAD && std::strcmp(request.GetCommandName(), "Block") == 0)
            DoUpload(&request, &reply, &noReply);
        else
            Serve(&request, &reply);
        // The attachment's buffer is kept for the next frame (which always
        // sets its size and content): a block of an upload then lands in
        // it without a fresh buffer being zero-filled first. One grown past
        // a block or two by an odd frame is given back.
        std::vector<std::uint8_t> buffer;
        buffer.swap(request.GetAttachment());
        request.Reset();
        if (buffer.capacity() <= 2 * static_cast<std::size_t>(QLX_NET_BLOCK_SIZE))
            buffer.swap(request.GetAttachment());
        if (seal) {
            // The reply to an accepted login is the first sealed frame.
            int ok = m_pLink->EnableSealing(loginKey, m_ClientNonce, true);
            // Wiped before ok is looked at, so the key does not stay on the stack when sealing
            // failed either.
            std::memset(loginKey, 0, sizeof(loginKey));
            if (!ok)
                break;
        }
        if (!noReply && !m_pLink->Send(&reply, &err)) {
            if (!m_pLink->IsConnected())
                break;
            // A reply too large for one frame: the client gets a refusal, not silence.
            reply.GetData()->Clear();
            reply.GetAttachment().clear();
            // Code and command name of the reply are still those of the request, so the client can
            // assign the refusal; its "Code" is the error of the first Send.
            SetResult(&reply, 0, err);
            if (!m_pLink->Send(&reply, &err))
                break;
        }
    }
    // Every break ends up here. Open transfers are let go before the server hears of the
    // disconnect, and m_Finished comes last, after the final call into the server.
    DropUpload();
    delete m_pDownload;
    m_pDownload = nullptr;
    m_pServer->DisconnectEvent(this);
    m_Finished = true;
    return 0;
}

// Fills list with one "E" object per item, directories before files. With rootFd and rel the
// listing is read from beneath that root. On failure list may be partly filled, and it stays the
// caller's to delete.
int QLX_NetServerAgent::ListDirectory(const char *path, const char *filter, std::uint32_t flags, QLX_ConfigObj *list,
                                      std::uint32_t *code, int rootFd, const char *rel)
{
    QLX_Directory listing;
    if (!listing.Parse(path, filter, flags, 0, code, rootFd, rel))
        return 0;
    for (const tagQLX_DIR_LIST *l : {listing.GetDirList(), listing.GetFileList()}) {
        for (const tagQLX_DIR_ITEM *d = l->Head; d; d = d->Next) {
            QLX_ConfigObj *o = list->AddConfigObj("E");
            // The chain stops at the first field that cannot be added, and the whole listing then
            // fails: a client never gets an item with fields missing for lack of memory.
            if (!o || !o->AddField("N", d->Name) || !o->AddField("K", d->Kind) || !o->AddField("A", d->Attributes) ||
                !o->AddField("S", d->Size) || !o->AddField("M", static_cast<std::uint64_t>(d->MtimeNs)) ||
                !o->AddField("P", d->Mode)) {
                *code = CBL_ERR_NO_MEMORY;
                return 0;
            }
            // Owner and change time are sent only when asked for.
            if ((flags & QLX_PARSE_OWNERS) &&
                (!o->AddField("U", d->Uid) || !o->AddField("G", d->Gid) ||
                 !o->AddField("C", static_cast<std::uint64_t>(d->CtimeNs)))) {
                *code = CBL_ERR_NO_MEMORY;
                return 0;
            }
            if ((flags & QLX_PARSE_META_DIGEST) && d->Kind != QLX_KIND_LINK) {
                // An item that cannot be read for it has no digest: its
                // metadata is then sent, never taken as the same.
                std::string full = PlatPathJoin(path, d->Name), digest;
                // The two failures differ: no digest only leaves out "D", while a digest that
                // cannot be added fails the listing.
                if (PlatMetaDigest(full.c_str(), &digest, nullptr) && !o->AddField("D", digest.c_str())) {
                    *code = CBL_ERR_NO_MEMORY;
                    return 0;
                }
            }
        }
    }
    return 1;
}

// The client proves that it knows the password without sending it: "Mac" must equal a code
// calculated from the key derived from the stored password and the nonces of both sides. The
// server's LoginEvent has a say as well, and both must agree. On success for a link not yet
// sealed, *seal and loginKey tell ThreadFunc to seal it from the reply on.
int QLX_NetServerAgent::DoLogin(QLX_NetMessage *request, QLX_NetMessage *reply, bool *seal, std::uint8_t *loginKey)
{
    QLX_ConfigObj *in = request->GetData();
    // A 32-byte code takes 64 hex digits, which fit with their terminator. Fields that are absent
    // leave the empty strings, and HexToBytes then refuses them.
    char host[256] = "", user[256] = "", nonceHex[80] = "", macHex[80] = "";
    in->GetField("Host", host, sizeof(host));
    in->GetField("User", user, sizeof(user));
    in->GetField("Nonce", nonceHex, sizeof(nonceHex));
    in->GetField("Mac", macHex, sizeof(macHex));
    // Cleared before anything is checked, so a failed second login also ends the first.
    m_LoggedIn = 0;
    std::uint8_t clientNonce[QLX_NET_NONCE_SIZE], mac[32], want[32], key[QLX_NET_KEY_SIZE];
    char stored[256] = "";
    bool proved = false;
    QLX_NetLoginThrottle *throttle = m_pServer->GetLoginThrottle();
    // Failures are counted by the peer's address and local user, not by the "Host" or "User" the
    // client sends, so changing those does not start a new count.
    const std::string peer = QLX_NetLoginThrottle::KeyOf(m_PeerHost, GetPeerUid());
    bool locked = throttle->IsLocked(peer, PlatMonotonicMs());
    if (locked)
        QLX_GetReportFunction("QLX_NetServerAgent", __LINE__)(
            4, "Login from %s refused - locked out after repeated failed logins", m_PeerHost.c_str());
    // Each step runs only if the one before succeeded. A locked peer therefore gets no key
    // derivation and is refused even with the right password, and an account whose stored password
    // is empty cannot be proved.
    if (!locked && HexToBytes(nonceHex, clientNonce, sizeof(clientNonce)) && HexToBytes(macHex, mac, sizeof(mac)) &&
        m_pServer->GetLoginPassword(this, user, stored, sizeof(stored)) && stored[0] &&
        QLX_NetLink::DeriveLoginKey(stored, m_pLink->GetLoginSalt(), m_pLink->GetLoginIterations(), key)) {
        QLX_NetLink::CalcLoginMac(key, m_pLink->GetServerNonce(), clientNonce, want);
        // Compared in constant time, so the duration does not reveal how many leading bytes were
        // right.
        proved = PlatConstTimeEqual(mac, want, sizeof(mac));
    }
    std::uint32_t loggedIn = 0;
    // Called for a failed proof too, then with an empty password, so the server hears of every
    // attempt. What it answers counts only together with proved.
    int result = m_pServer->LoginEvent(this, host[0] ? host : m_PeerHost.c_str(), user, proved ? stored : "",
                                       &loggedIn);
    if (result && loggedIn && proved) {
        m_LoggedIn = 1;
        m_UserName = user;
        m_ClientHost = host[0] ? host : m_PeerHost;
        // A second login on a link already sealed leaves its key alone. Otherwise the nonce is
        // kept as well, because ThreadFunc needs it with the key after this method has returned.
        if (!m_pLink->IsSealed()) {
            std::memcpy(m_ClientNonce, clientNonce, sizeof(m_ClientNonce));
            std::memcpy(loginKey, key, sizeof(key));
            *seal = true;
        }
    } else {
        // The event may have set it although the proof failed; the reply must not claim a login
        // that did not happen.
        loggedIn = 0;
    }
    // Only the copy in loginKey outlives this method, and ThreadFunc wipes that one.
    std::memset(stored, 0, sizeof(stored));
    std::memset(key, 0, sizeof(key));
    if (m_LoggedIn) {
        throttle->Succeeded(peer);
    } else {
        // A guesser waits longer after every failure; a stop still ends the wait.
        std::uint32_t delay = locked ? throttle->LockedDelayMs() : throttle->Failed(peer, PlatMonotonicMs());
        // Holds up this connection's thread alone. An attempt during a lock-out is delayed but not
        // counted as a further failure.
        GetStopEvent()->Wait(delay);
    }
    // "Result" is what LoginEvent returned and "LoggedIn" whether the client is in; they can
    // differ, for example when the event agreed but the proof failed.
    reply->GetData()->AddField("Result", static_cast<std::uint32_t>(result ? 1 : 0));
    reply->GetData()->AddField("LoggedIn", loggedIn);
    return result;
}

// Checks who may ask before anything is done: server commands go to DoCommand, the built-in file
// operations to DoInternal. Each refusal fills in the reply, so the client gets an answer either
// way.
int QLX_NetServerAgent::Serve(QLX_NetMessage *request, QLX_NetMessage *reply)
{
    std::uint32_t code = request->GetControlCode();
    if (code == QLX_NET_CODE_REQUEST) {
        // "IsServerAgent" is the one server command answered without a login.
        if (!m_LoggedIn && std::strcmp(request->GetCommandName(), "IsServerAgent") != 0) {
            ReportLoginRefused();
            SetResult(reply, 0, QLX_NET_DENIED);
            return 0;
        }
        int r = m_pServer->DoCommand(this, request, reply);
        // A handler may set its own "Result"; its return value is used only if it did not.
        if (!reply->GetData()->IsFieldExists("Result"))
            reply->GetData()->AddField("Result", static_cast<std::uint32_t>(r ? 1 : 0));
        return r;
    }
    // A block code is what the server itself sends during a download, so as a request it is
    // refused like an unknown code.
    if (!IsInternalCommand(code) || code == QLX_NET_CODE_BLOCK) {
        QLX_GetReportFunction("QLX_NetServerAgent", __LINE__)(5, "Invalid command - %s", request->GetPrintableName().Text);
        SetResult(reply, 0, PlatErrorFromErrno(EPROTO));
        return 0;
    }
    if (!m_LoggedIn) {
        ReportLoginRefused();
        SetResult(reply, 0, QLX_NET_DENIED);
        return 0;
    }
    // An echo touches no file and therefore needs no permission for transfers.
    if (code != QLX_NET_CODE_ECHO && !m_pServer->IsFileTransferEnabled(this)) {
        QLX_GetReportFunction("QLX_NetServerAgent", __LINE__)(
            4, "Server-to-Server file transfers are disabled - %s@%s", m_UserName.c_str(), m_ClientHost.c_str());
        SetResult(reply, 0, QLX_NET_DENIED);
        return 0;
    }
    // A path is never cut to fit: a shortened path would name another item.
    QLX_Field *pathField = nullptr;
    // The operations read the path into buffers of 4096 bytes, so 4095 characters and the
    // terminator are the most that fit. Because longer ones are refused here, those reads do not
    // shorten a path.
    if (request->GetData()->GetFieldByName("Path", &pathField) && pathField->GetValue() &&
        std::strlen(pathField->GetValue()) >= 4096) {
        SetResult(reply, 0, CBL_ERR_FILE_PATH_TOO_LONG);
        return 0;
    }
    return DoInternal(request, reply);
}

namespace {

// Shared by all agents of the process and read on their connection threads, hence atomic.
std::atomic<bool> g_Legacy{false};

// A server that predates links and metadata: ignores what it does not
// know, answers unknown steps as unknown (the test seam's behaviour).
int ActLegacy(QLX_NetMessage *request, QLX_NetMessage *reply)
{
    // Returns 0 when the step is answered here and -1 when DoInternal is to go on with the
    // request, which may have been changed by then.
    QLX_ConfigObj *in = request->GetData();
    std::uint32_t code = request->GetControlCode();
    const char *step = request->GetCommandName();
    if ((code == QLX_NET_CODE_UPLOAD || code == QLX_NET_CODE_DOWNLOAD) &&
        (std::strcmp(step, "Link") == 0 || std::strcmp(step, "Meta") == 0 || std::strcmp(step, "Flush") == 0)) {
        SetResult(reply, 0, PlatErrorFromErrno(EPROTO));
        return 0;
    }
    QLX_Field *f = nullptr;
    if (code == QLX_NET_CODE_UPLOAD && in->GetFieldByName("Meta", &f) && f) {
        // Taken out of the list before it is deleted, so the list keeps no pointer to it.
        in->GetFieldList()->RemoveListItem(f);
        delete f;
    }
    std::uint32_t flags = 0;
    if ((code == QLX_NET_CODE_DOWNLOAD || code == QLX_NET_CODE_PARSE_DIR) && in->GetField("Flags", &flags) &&
        in->GetFieldByName("Flags", &f) && f) {
        // The bits are removed from the request itself, written back as decimal text, so the code
        // that reads "Flags" later sees them as never asked for.
        flags &= ~(QLX_NetMeta::kExtraBits | QLX_PARSE_OWNERS | QLX_PARSE_META_DIGEST);
        f->SetValue(std::to_string(flags).c_str());
    }
    return -1;
}

} // namespace

void QLX_NetServerAgent::SetLegacyForTests(bool on) { g_Legacy = on; }

// Serve has already checked the login, the permission and the length of the path. Each case fills
// in "Result" and "Code" itself and returns the same outcome.
int QLX_NetServerAgent::DoInternal(QLX_NetMessage *request, QLX_NetMessage *reply)
{
    if (g_Legacy) {
        int r = ActLegacy(request, reply);
        if (r >= 0)
            return r;
    }
    QLX_ConfigObj *in = request->GetData();
    QLX_ConfigObj *out = reply->GetData();
    std::string pathText;
    {
        char path[4096] = "";
        in->GetField("Path", path, sizeof(path));
        pathText = path;
    }
    // One form of the path for the checks and the operation: a trailing
    // "/" would make the system follow a final link the checks did not.
    while (pathText.size() > 1 && pathText.back() == '/')
        pathText.pop_back();
    // Points into pathText, which must not change from here on.
    const char *path = pathText.c_str();
    std::uint32_t e = 0;
    // The directory kept serves the uploads in a row; anything else may
    // have changed what is there.
    if (m_pTree && request->GetControlCode() != QLX_NET_CODE_UPLOAD)
        m_pTree->Dir.reset();
    std::string rel;
    switch (request->GetControlCode()) {
    case QLX_NET_CODE_ECHO: {
        // The first nested object goes back as it came; plain fields before it are passed over.
        QLX_Field *f = in->GetFieldList()->GetHead();
        while (f && !f->IsConfigObj())
            f = f->GetNext();
        if (!f) {
            SetResult(reply, 0, CBL_ERR_BAD_ARGUMENT);
            return 0;
        }
        // The object is moved, not copied. It must leave the request before it enters the reply,
        // or both would hold the same field.
        in->GetFieldList()->RemoveListItem(f);
        SetResult(reply, 1, 0);
        out->AddField(f);
        return 1;
    }
    case QLX_NET_CODE_PARSE_DIR: {
        char filter[256] = "*";
        std::uint32_t flags = 0;
        in->GetField("Filter", filter, sizeof(filter));
        in->GetField("Flags", &flags);
        if (!QLX_NetFileOps::CheckExistingPath(path, &e)) {
            SetResult(reply, 0, e);
            return 0;
        }
        auto *list = new (std::nothrow) QLX_ConfigObj("List");
        if (!list) {
            SetResult(reply, 0, CBL_ERR_NO_MEMORY);
            return 0;
        }
        // Beneath a root the directory is listed with no link followed; the
        // root itself as the server's own listing has it.
        const int below = BelowRoot(in, path, &rel, &e);
        int root = -1;
        if (below > 0 && !rel.empty() && (root = RootFd(&e)) >= 0) {
            // Lent to the listing for this one call. m_ListRel points into the local rel, so both
            // are reset right after ParseDirectory, before rel can go.
            m_ListRootFd = root;
            m_ListRel = rel.c_str();
        }
        // The server lists when there is no "Root", when the path is the root itself, or when the
        // root could be opened. If RootFd failed, root is still -1 with a non-empty rel, so
        // nothing is listed and e holds its code.
        const int listed = below && (root >= 0 || below < 0 || rel.empty()) &&
                           m_pServer->ParseDirectory(this, path, filter, flags, list, &e);
        m_ListRootFd = -1;
        m_ListRel = nullptr;
        if (!listed) {
            delete list;
            SetResult(reply, 0, e);
            return 0;
        }
        SetResult(reply, 1, 0);
        // From here the reply holds the list, so it must not be deleted here as on the failure
        // path.
        out->AddField(list);
        return 1;
    }
    case QLX_NET_CODE_FILE_SIG: {
        std::string sig;
        if (!QLX_NetFileOps::CheckExistingPath(path, &e)) {
            SetResult(reply, 0, e);
            return 0;
        }
        // The file opened is the file hashed: no final link, and only a
        // regular file (a device would never end).
        PlatOpenSpec spec;
        spec.NoFollow = true;
        PlatFd fd;
        if (!OpenBelowRoot(in, path, spec, fd, &e) || !CheckRegular(fd, &e) || !PlatSha256Fd(fd.Get(), sig, &e)) {
            SetResult(reply, 0, e);
            return 0;
        }
        SetResult(reply, 1, 0);
        out->AddField("Sig", sig.c_str());
        return 1;
    }
    case QLX_NET_CODE_CREATE_DIR: {
        std::string p(path);
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        std::string name = p.substr(p.rfind('/') + 1);
        // The assignment inside the condition sets the code for the reply and, as the code is not
        // zero, also makes the condition true. The same form is used in the cases below.
        if (!QLX_NetFileOps::CheckExistingPath(path, &e) ||
            (!QLX_NetFileOps::IsValidName(name.data(), name.size()) && (e = PlatErrorFromErrno(EINVAL)))) {
            SetResult(reply, 0, e);
            return 0;
        }
        const int below = BelowRoot(in, p.c_str(), &rel, &e);
        if (!below) {
            SetResult(reply, 0, e);
            return 0;
        }
        if (below > 0 && !rel.empty()) {
            // Made one by one beneath the root, no link followed.
            bool made = false;
            const int root = RootFd(&e);
            if (root < 0 || !PlatMakeDirsBeneath(root, rel.c_str(), 0777, &made, &e)) {
                SetResult(reply, 0, e);
                return 0;
            }
            // A directory that is already there counts as success; only "Code" tells the client
            // whether it was made now.
            SetResult(reply, 1, made ? QLX_NET_OK : QLX_NET_DIR_EXISTS);
            return 1;
        }
        if (PlatIsDir(p.c_str())) {
            SetResult(reply, 1, QLX_NET_DIR_EXISTS);
            return 1;
        }
        // Anything else of the name, a link to a directory too, is no
        // directory of the tree: what goes into it would land where it points.
        if (PlatExists(p.c_str())) {
            SetResult(reply, 0, PlatErrorFromErrno(EEXIST));
            return 0;
        }
        if (!PlatMakeDirs(p.c_str(), 0777, &e)) {
            SetResult(reply, 0, e);
            return 0;
        }
        SetResult(reply, 1, QLX_NET_OK);
        return 1;
    }
    case QLX_NET_CODE_DELETE_FILE: {
        if (!QLX_NetFileOps::CheckTargetPath(path, &e)) {
            SetResult(reply, 0, e);
            return 0;
        }
        // A request to delete the root itself leaves rel empty, which ParentBelow refuses with
        // EINVAL. Without a "Root" the path is checked for a directory by hand, to give the same
        // EISDIR.
        const int below = BelowRoot(in, path, &rel, &e);
        std::shared_ptr<PlatFd> dir;
        const char *name = nullptr;
        // Beneath the root: unlinkat in the parent reached with no link
        // followed refuses a directory (EISDIR) by itself.
        if (below > 0 ? !ParentBelow(rel, &dir, &name, &e) || !PlatDeleteFileAt(dir->Get(), name, &e)
                      : !below || (PlatIsDir(path) && (e = PlatErrorFromErrno(EISDIR))) ||
                            !PlatDeleteFile(path, &e)) {
            SetResult(reply, 0, e);
            return 0;
        }
        SetResult(reply, 1, 0);
        return 1;
    }
    case QLX_NET_CODE_DELETE_DIR: {
        int below = 0;
        // The order decides which code the client sees: a missing item gives ENOENT, a file
        // ENOTDIR, the root itself EINVAL. The removal comes last and runs only if none of these
        // applied.
        if (!QLX_NetFileOps::CheckTargetPath(path, &e) || !(below = BelowRoot(in, path, &rel, &e)) ||
            (!PlatExists(path) && (e = PlatErrorFromErrno(ENOENT))) ||
            (PlatIsFile(path) && (e = PlatErrorFromErrno(ENOTDIR))) ||
            (below > 0 && rel.empty() && (e = PlatErrorFromErrno(EINVAL))) ||
            !(below > 0 ? PlatRemoveTreeBelow(m_pTree->Root.c_str(), rel.c_str(), &e) : PlatRemoveTree(path, &e))) {
            SetResult(reply, 0, e);
            return 0;
        }
        SetResult(reply, 1, 0);
        return 1;
    }
    case QLX_NET_CODE_DIR_EXISTS:
        if (!QLX_NetFileOps::CheckExistingPath(path, &e)) {
            SetResult(reply, 0, e);
            return 0;
        }
        // "Result" is 1 whether or not the directory exists; the answer is in "Code". Only a path
        // that fails the check gives 0.
        SetResult(reply, 1, PlatIsDir(path) ? QLX_NET_OK : QLX_NET_DIR_MISSING);
        return 1;
    case QLX_NET_CODE_UPLOAD: {
        // Stays false and is not needed: ThreadFunc hands "Block" requests to DoUpload itself, and
        // no other step sets it.
        bool noReply = false;
        return DoUpload(request, reply, &noReply);
    }
    case QLX_NET_CODE_DOWNLOAD:
        return DoDownload(request, reply);
    default:
        SetResult(reply, 0, PlatErrorFromErrno(EPROTO));
        return 0;
    }
}

// Receives a file in steps: "Open", its blocks, then "Close", which either commits the file or
// lists damaged blocks to be sent again before another "Close". With last set, one "Open" runs
// through the code of all three steps below, so their order matters.
int QLX_NetServerAgent::DoUpload(QLX_NetMessage *request, QLX_NetMessage *reply, bool *noReply)
{
    const char *step = request->GetCommandName();
    QLX_ConfigObj *in = request->GetData();
    std::uint32_t e = 0;
    // A file of one block comes whole in "Open" (marked "Last") and is
    // closed at once, so it costs one round trip; retries of its block then
    // go as for any other file.
    bool last = false;
    if (std::strcmp(step, "Open") == 0) {
        // One upload per connection: a new "Open" abandons a file not yet closed.
        DropUpload();
        char path[4096] = "";
        in->GetField("Path", path, sizeof(path));
        Upload *u = new (std::nothrow) Upload();
        std::uint64_t size = 0;
        std::uint32_t whole = 0;
        if (!u) {
            SetResult(reply, 0, CBL_ERR_NO_MEMORY);
            return 0;
        }
        in->GetField("Size", &size);
        in->GetField("MTime", &u->MTime);
        in->GetField("Mode", &u->Mode);
        in->GetField("Flags", &u->Flags);
        in->GetField("Last", &whole);
        u->HasMeta = QLX_NetMeta::Has(in);
        std::string rel;
        const char *name = nullptr;
        int below = -1;
        // Beneath a root the file is made, and later renamed, in its
        // directory reached with no link followed.
        if ((whole && size > QLX_NET_BLOCK_SIZE) || !QLX_NetMeta::Decode(in, &u->Meta, &e) ||
            !(below = BelowRoot(in, path, &rel, &e)) ||
            (below > 0 ? !QLX_NetFileOps::CheckTargetName(path, &e) || !ParentBelow(rel, &u->Dir, &name, &e) ||
                             !u->File.CreateAt(u->Dir->Get(), name, size, &e)
                       : !u->File.Create(path, size, &e))) {
            delete u;
            // e is still 0 when a file marked "Last" is larger than one block, so that case is
            // reported as EINVAL.
            SetResult(reply, 0, e ? e : PlatErrorFromErrno(EINVAL));
            return 0;
        }
        // Set only after the file was created, so a failed "Open" leaves no upload for later
        // blocks to go into.
        m_pUpload = u;
        if (!whole) {
            SetResult(reply, 1, 0);
            return 1;
        }
        last = true;
    }
    if (last || std::strcmp(step, "Block") == 0) {
        // Blocks are answered all at once at "Close".
        if (!last)
            *noReply = true;
        // No reply is sent for such a block. The client learns of it at "Close", which finds no
        // upload and answers EBADF.
        if (!m_LoggedIn || !m_pUpload)
            return 0;
        std::string_view plain;
        // Larger than any file, so if decoding fails before the offset is known, the test below
        // does not take it for a block of the file.
        std::uint64_t off = ~0ull;
        if (!QLX_NetFileOps::DecodeBlock(request, m_pUpload->Flags, QLX_NET_BLOCK_SIZE, &m_pUpload->Scratch, &plain,
                                         &off)) {
            // A damaged block can be asked for again only if its offset is known, within the file
            // and on a block boundary. Otherwise there is nothing to name to the sender, and the
            // whole upload fails. An earlier error is kept.
            if (off < m_pUpload->File.GetSize() && off % QLX_NET_BLOCK_SIZE == 0)
                m_pUpload->Bad.insert(off);
            else if (!m_pUpload->WriteError)
                m_pUpload->WriteError = PlatErrorFromErrno(EBADMSG);
        } else {
            m_pUpload->Bad.erase(off);
            // If the decoded bytes start where the attachment does, the block came as it is, and
            // WriteOwned gets the buffer itself. Otherwise the bytes lie elsewhere and are written
            // from there.
            bool whole = plain.data() == reinterpret_cast<const char *>(request->GetAttachment().data());
            if (!m_pUpload->WriteError &&
                !(whole ? m_pUpload->File.WriteOwned(&request->GetAttachment(), off, &e)
                        : m_pUpload->File.Write(plain.data(), plain.size(), off, &e)))
                m_pUpload->WriteError = e;
        }
        // A separate "Block" ends here; only a file sent whole goes on to be closed.
        if (!last)
            return 1;
    }
    if (last || std::strcmp(step, "Close") == 0) {
        if (!m_pUpload) {
            SetResult(reply, 0, PlatErrorFromErrno(EBADF));
            return 0;
        }
        // Looked at before the damaged blocks, since sending those again could not save the file.
        if (m_pUpload->WriteError) {
            e = m_pUpload->WriteError;
            DropUpload();
            SetResult(reply, 0, e);
            return 0;
        }
        if (!m_pUpload->Bad.empty()) {
            // The sender may send these again, then close once more.
            SetResult(reply, 0, PlatErrorFromErrno(EBADMSG));
            // If the object cannot be made, the client still gets EBADMSG, only without the
            // offsets.
            QLX_ConfigObj *bad = reply->GetData()->AddConfigObj("Bad");
            for (std::uint64_t off : m_pUpload->Bad)
                if (bad)
                    bad->AddField("B", off);
            m_pUpload->Bad.clear();
            return 0;
        }
        Upload *u = m_pUpload;
        PlatMeta &meta = u->Meta;
        // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes
        // 0644.
        meta.Mode = u->Mode & 07777;
        meta.AtimeNs = meta.MtimeNs = static_cast<std::int64_t>(u->MTime);
        // The mode is applied when the lowest flag asks for it. An extra item needs three things:
        // the sender's flag, its value among the metadata received, and a place in kExtraBits.
        std::uint32_t bits = ((u->Flags & 0x1) ? std::uint32_t(PLAT_META_MODE) : 0u) | (u->Flags & meta.Bits & QLX_NetMeta::kExtraBits);
        int metaFailed = 0;
        int ok = u->File.Commit(meta, bits, &e, &metaFailed);
        // Copied first, because DropUpload deletes u and with it the metadata that meta refers to.
        bool hasMeta = u->HasMeta;
        DropUpload();
        SetResult(reply, ok, ok ? 0 : e);
        if (ok && hasMeta)
            QLX_NetMeta::SetReplyApplied(reply->GetData(), bits);
        // Sent besides the result, so the client can tell trouble with the metadata from trouble
        // with the content.
        if (metaFailed)
            reply->GetData()->AddField("MetaFail", std::uint32_t(1));
        return ok;
    }
    // Succeeds also when no upload is open, so a client may abort without knowing how far it got.
    if (std::strcmp(step, "Abort") == 0) {
        DropUpload();
        SetResult(reply, 1, 0);
        return 1;
    }
    if (std::strcmp(step, "Link") == 0)
        return DoPlaceLink(request, reply);
    if (std::strcmp(step, "Meta") == 0)
        return DoSetMeta(request, reply);
    if (std::strcmp(step, "Flush") == 0)
        return DoFlush(request, reply);
    SetResult(reply, 0, PlatErrorFromErrno(EPROTO));
    return 0;
}

int QLX_NetServerAgent::DoFlush(QLX_NetMessage *request, QLX_NetMessage *reply)
{
    char path[4096] = "";
    request->GetData()->GetField("Path", path, sizeof(path));
    std::uint32_t e = 0;
    int ok = 0;
    // Building the argument for the sync can run out of memory; caught here, that becomes a reply
    // instead of ending the thread.
    try {
        ok = QLX_NetFileOps::CheckExistingPath(path, &e) && PlatSyncFileSystems({path}, &e);
    } catch (const std::bad_alloc &) {
        e = CBL_ERR_NO_MEMORY;
    }
    SetResult(reply, ok, ok ? 0 : e);
    return ok;
}

int QLX_NetServerAgent::DoPlaceLink(QLX_NetMessage *request, QLX_NetMessage *reply)
{
    // Both texts are taken from the fields directly and not through a fixed buffer, so a target
    // that is too long is seen and refused rather than cut.
    QLX_ConfigObj *in = request->GetData();
    std::string path, target;
    QLX_Field *f = nullptr;
    if (in->GetFieldByName("Path", &f) && f && f->GetValue())
        path = f->GetValue();
    if (in->GetFieldByName("Target", &f) && f && f->GetValue())
        target = f->GetValue();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    PlatMeta meta;
    std::uint32_t e = 0;
    // A target is only text to the receiver: it is stored, never resolved.
    if (target.empty() || target.size() >= 4096 || target.find('\0') != std::string::npos) {
        SetResult(reply, 0, PlatErrorFromErrno(EINVAL));
        return 0;
    }
    if (!QLX_NetMeta::Decode(in, &meta, &e) || !QLX_NetFileOps::CheckTargetPath(path.c_str(), &e)) {
        SetResult(reply, 0, e);
        return 0;
    }
    // Of the metadata sent, a link takes only owner and times. The reply names these bits, so the
    // client knows what was applied.
    std::uint32_t bits = meta.Bits & (PLAT_META_OWNER | PLAT_META_TIMES);
    std::string rel;
    std::shared_ptr<PlatFd> dir;
    const char *name = nullptr;
    const int below = BelowRoot(in, path.c_str(), &rel, &e);
    if (!below || (below > 0 ? !ParentBelow(rel, &dir, &name, &e) ||
                                   !PlatPlaceLinkAt(dir->Get(), target.c_str(), name, meta, bits, &e)
                             : !PlatPlaceLink(target.c_str(), path.c_str(), meta, bits, &e))) {
        SetResult(reply, 0, e);
        // EPERM is marked with the same field an upload uses for metadata that could not be
        // applied.
        if (e == PlatErrorFromErrno(EPERM))
            reply->GetData()->AddField("MetaFail", std::uint32_t(1));
        return 0;
    }
    SetResult(reply, 1, 0);
    QLX_NetMeta::SetReplyApplied(reply->GetData(), bits);
    return 1;
}

int QLX_NetServerAgent::DoSetMeta(QLX_NetMessage *request, QLX_NetMessage *reply)
{
    QLX_ConfigObj *in = request->GetData();
    char path[4096] = "";
    in->GetField("Path", path, sizeof(path));
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    PlatMeta meta;
    std::uint32_t e = 0;
    // name can point into rel, and dir keeps the directory open; both must outlive the expression
    // below.
    std::string rel;
    std::shared_ptr<PlatFd> dir;
    const char *name = nullptr;
    int below = -1;
    // The root itself is taken as named; an item below it through its
    // directory reached with no link followed.
    int ok = QLX_NetMeta::Decode(in, &meta, &e) && QLX_NetFileOps::CheckExistingPath(p.c_str(), &e) &&
             (below = BelowRoot(in, p.c_str(), &rel, &e)) &&
             (below > 0 && !rel.empty()
                  ? ParentBelow(rel, &dir, &name, &e) && QLX_NetMeta::ApplyReceivedAt(dir->Get(), name, meta, &e)
                  : QLX_NetMeta::ApplyReceived(p.c_str(), meta, &e));
    SetResult(reply, ok, ok ? 0 : e);
    if (ok)
        QLX_NetMeta::SetReplyApplied(reply->GetData(), meta.Bits);
    else if (e == PlatErrorFromErrno(EPERM))
        reply->GetData()->AddField("MetaFail", std::uint32_t(1));
    return ok;
}

// Serves two steps: "Link" wants a link and adds its target, "Meta" takes any item. Beneath a root
// the item is reached through descriptors, otherwise by its path.
int QLX_NetServerAgent::DoGetMeta(QLX_NetMessage *request, QLX_NetMessage *reply, bool link)
{
    QLX_ConfigObj *in = request->GetData();
    char path[4096] = "";
    std::uint32_t flags = 0, e = 0;
    in->GetField("Path", path, sizeof(path));
    in->GetField("Flags", &flags);
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    PlatMeta meta;
    std::string target;
    PlatStat st;
    std::string rel;
    int below = -1;
    if (!QLX_NetFileOps::CheckExistingPath(p.c_str(), &e) || !(below = BelowRoot(in, p.c_str(), &rel, &e))) {
        SetResult(reply, 0, e);
        return 0;
    }
    // For a link the times are read whether asked for or not, the owner only on request.
    std::uint32_t bits = link ? (flags & PLAT_META_OWNER) | PLAT_META_TIMES : flags;
    if (below > 0 && !rel.empty()) {
        // Read through the item opened beneath the root, no link followed.
        std::shared_ptr<PlatFd> dir;
        const char *name = nullptr;
        int fd = -1, root = -1;
        bool isLink = false;
        if (!ParentBelow(rel, &dir, &name, &e) || !PlatOpenForMetaAt(dir->Get(), name, &fd, &isLink, &e)) {
            SetResult(reply, 0, e);
            return 0;
        }
        // Owns the descriptor from here, so every return below closes it.
        PlatFd item(fd);
        // A link gives only its owner and times.
        const std::uint32_t linkBits = bits & (PLAT_META_OWNER | PLAT_META_TIMES);
        // A link is read through the root, for "Meta" as well, though its target is then not sent.
        // Anything else is an error if a link was wanted, and is otherwise read from the open
        // item.
        if (isLink ? (root = RootFd(&e)) < 0 || !PlatReadLinkBeneath(root, rel.c_str(), linkBits, &target, &meta, &e)
                   : (link && (e = PlatErrorFromErrno(EINVAL))) || !PlatReadMetaFd(item.Get(), bits, &meta, &e)) {
            SetResult(reply, 0, e);
            return 0;
        }
    } else {
        // The item itself is looked at, not what a link points to.
        if (!PlatLstat(p.c_str(), &st, &e)) {
            SetResult(reply, 0, e);
            return 0;
        }
        if (link && st.Kind != PLAT_KIND_LINK) {
            SetResult(reply, 0, PlatErrorFromErrno(EINVAL));
            return 0;
        }
        if (!PlatReadMeta(p.c_str(), bits, &meta, &e) || (link && !PlatReadLink(p.c_str(), &target, &e))) {
            SetResult(reply, 0, e);
            return 0;
        }
    }
    SetResult(reply, 1, 0);
    if (!QLX_NetMeta::Encode(meta, reply->GetData()) ||
        (link && !reply->GetData()->AddField("Target", target.c_str()))) {
        // Success is already in the reply; without clearing, it would carry two results.
        reply->GetData()->Clear();
        SetResult(reply, 0, CBL_ERR_NO_MEMORY);
        return 0;
    }
    return 1;
}

// Sends a file in steps: "Open" reports its size, times and mode, "Read" sends the blocks asked
// for and may be repeated, "Close" lets the file go. "Link" and "Meta" need no open file.
int QLX_NetServerAgent::DoDownload(QLX_NetMessage *request, QLX_NetMessage *reply)
{
    const char *step = request->GetCommandName();
    QLX_ConfigObj *in = request->GetData();
    std::uint32_t e = 0;
    if (std::strcmp(step, "Open") == 0) {
        // Closed and cleared first, so if this "Open" fails, a later "Read" finds no file rather
        // than the former one.
        delete m_pDownload;
        m_pDownload = nullptr;
        char path[4096] = "";
        in->GetField("Path", path, sizeof(path));
        auto *d = new (std::nothrow) QLX_NetServerAgentDownload();
        if (!d) {
            SetResult(reply, 0, CBL_ERR_NO_MEMORY);
            return 0;
        }
        in->GetField("Flags", &d->Flags);
        PlatOpenSpec spec;
        spec.NoFollow = true;
        PlatStat st;
        if (!QLX_NetFileOps::CheckExistingPath(path, &e) || !OpenBelowRoot(in, path, spec, d->Fd, &e) ||
            !CheckRegular(d->Fd, &e) || !PlatFileStat(d->Fd.Get(), &st, &e)) {
            delete d;
            SetResult(reply, 0, e);
            return 0;
        }
        PlatMeta meta;
        std::uint32_t extra = d->Flags & QLX_NetMeta::kExtraBits;
        // Read from the open descriptor, so the metadata belongs to the file whose blocks follow.
        // If it cannot be read, the "Open" fails.
        if (extra && !PlatReadMetaFd(d->Fd.Get(), extra, &meta, &e)) {
            delete d;
            SetResult(reply, 0, e);
            return 0;
        }
        d->Size = st.Size;
        // The agent owns d from here; a failure below must delete it through m_pDownload and clear
        // the pointer.
        m_pDownload = d;
        SetResult(reply, 1, 0);
        reply->GetData()->AddField("Size", st.Size);
        reply->GetData()->AddField("MTime", static_cast<std::uint64_t>(st.MtimeNs));
        reply->GetData()->AddField("Mode", st.Mode);
        if (extra && (!QLX_NetMeta::Encode(meta, reply->GetData()) ||
                      !QLX_NetMeta::SetReplyApplied(reply->GetData(), meta.Bits))) {
            delete m_pDownload;
            m_pDownload = nullptr;
            reply->GetData()->Clear();
            SetResult(reply, 0, CBL_ERR_NO_MEMORY);
            return 0;
        }
        return 1;
    }
    if (std::strcmp(step, "Link") == 0 || std::strcmp(step, "Meta") == 0)
        return DoGetMeta(request, reply, step[0] == 'L');
    if (std::strcmp(step, "Read") == 0) {
        if (!m_pDownload) {
            SetResult(reply, 0, PlatErrorFromErrno(EBADF));
            return 0;
        }
        QLX_ConfigObj *list = in->GetConfigObj("Blocks");
        std::vector<std::uint64_t> offsets;
        // Offsets come as decimal text. Those that are unreadable, not on a block boundary or
        // beyond the file are skipped without an error: for a file of two and a half blocks the
        // starts of the first three pass, that of a fourth does not. Order and repeats stay as
        // sent.
        for (QLX_Field *f = list ? list->GetFieldList()->GetHead() : nullptr; f; f = f->GetNext()) {
            std::uint64_t off = 0;
            const char *v = f->GetValue();
            if (!v || std::sscanf(v, "%llu", reinterpret_cast<unsigned long long *>(&off)) != 1 ||
                off >= m_pDownload->Size || off % QLX_NET_BLOCK_SIZE != 0)
                continue;
            offsets.push_back(off);
        }
        // The reader thread reads the next blocks while one is sealed and sent.
        QLX_NetMessage block;
        // Its destructor stops and joins the reader thread on every return below, while
        // m_pDownload still holds the descriptor it reads from.
        QLX_NetSendFile reader;
        // Taken before offsets is moved away, as the loop still needs it.
        std::size_t count = offsets.size();
        if (count && !reader.Start(m_pDownload->Fd.Get(), m_pDownload->Size, QLX_NET_BLOCK_SIZE,
                                   std::move(offsets), &e)) {
            SetResult(reply, 0, e);
            return 0;
        }
        // The blocks go out on the link at once as frames of their own; the reply filled in here
        // follows them and tells the client how the whole "Read" ended.
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t off = 0;
            // The attachment's old buffer is handed in and reused for a later block. Code 0 would
            // mean that no block is left, which count rules out in a normal run, so it is reported
            // as EIO.
            if (!reader.Next(&block.GetAttachment(), &off, &e)) {
                SetResult(reply, 0, e ? e : PlatErrorFromErrno(EIO));
                return 0;
            }
            // EncodeBlock gives no code of its own, so a failure without one is reported as lack
            // of memory. Blocks already sent are not taken back.
            if (!QLX_NetFileOps::EncodeBlock(&block, off, m_pDownload->Flags, QLX_NET_CODE_BLOCK) ||
                !m_pLink->Send(&block, &e)) {
                SetResult(reply, 0, e ? e : CBL_ERR_NO_MEMORY);
                return 0;
            }
        }
        SetResult(reply, 1, 0);
        return 1;
    }
    if (std::strcmp(step, "Close") == 0) {
        delete m_pDownload;
        m_pDownload = nullptr;
        SetResult(reply, 1, 0);
        return 1;
    }
    SetResult(reply, 0, PlatErrorFromErrno(EPROTO));
    return 0;
}


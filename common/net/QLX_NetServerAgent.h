#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/net/QLX_NetLink.h"
#include "common/net/QLX_NetMessage.h"
#include "common/threads/QLX_ThreadObj.h"
#include "platform/PlatFd.h"

class QLX_VirtualCmdServer;
struct PlatOpenSpec;
struct QLX_NetServerAgentDownload;

// The thread of one server connection: greets the client, reads its
// requests, runs the login and the transport's file operations itself and
// hands control requests to the command server's DoCommand.
//
// The server's limits (QLX_NetServerLimits) hold: frames before the login
// up to QLX_NET_MAX_LOGIN_FRAME, every message decoded within bounds, the
// login within its deadline, each frame within its own, a logged-in
// connection closed after its idle time; failed logins slow down and lock
// out their peer (the server's QLX_NetLoginThrottle). Each closure is
// reported at level 4.
//
// Before a successful login only Login and IsServerAgent are served; every
// other request, transport codes 2 to 11 included, is answered with result
// 0 (code 170) and the two authentication messages at level 5. File
// operations also need the server's IsFileTransferEnabled; echo needs only
// the login.
class QLX_NetServerAgent : public QLX_ThreadObj {
public:
    // Takes over an accepted connection of server.
    QLX_NetServerAgent(QLX_VirtualCmdServer *server, PlatSocket &&sock);
    ~QLX_NetServerAgent() override;
    QLX_NetServerAgent(const QLX_NetServerAgent &) = delete;
    QLX_NetServerAgent &operator=(const QLX_NetServerAgent &) = delete;

    int SetId(std::uint32_t id)
    {
        m_Id = id;
        return 1;
    }
    std::uint32_t GetId() const { return m_Id; }
    // Sends the greeting through the link's Start; 1 on success.
    int Start();
    std::uint32_t ThreadFunc() override;

    // 1 for the transport's own control codes 2 to 11.
    static int IsInternalCommand(std::uint32_t code) { return code >= 2 && code <= 11 ? 1 : 0; }
    // Writes directory, "/" and name into out (size bytes); one trailing "/"
    // of directory is dropped, so both spellings give the same name. 0 with
    // out emptied when the result does not fit.
    static int BuildFullName(const char *directory, const char *name, char *out, std::uint32_t size);
    // The real directory listing behind the transport's: one "E" entry
    // ("N", "K", "A", "S", "M", "P") per directory, then per file, of path
    // that matches filter, added to list. 1 on success, else 0 with *code.
    // With rootFd, path is listed as the directory rel below it, no link
    // followed (see QLX_Directory::Parse).
    static int ListDirectory(const char *path, const char *filter, std::uint32_t flags, QLX_ConfigObj *list,
                             std::uint32_t *code, int rootFd = -1, const char *rel = nullptr);

    // Test seam, process-wide: every agent acts as a server that predates
    // links and metadata in transfers (it ignores "Meta", listing flags
    // 0x20000 and 0x40000 and metadata transfer flags, and answers the
    // "Link" and "Meta" steps as unknown).
    static void SetLegacyForTests(bool on);

    // While a listing below a far root is served (see ListDirectory): that
    // root open and the directory below it in *rel; else -1.
    int GetListRoot(const char **rel) const
    {
        *rel = m_ListRel;
        return m_ListRootFd;
    }

    QLX_NetLink *GetLink() { return m_pLink; }
    QLX_VirtualCmdServer *GetServer() { return m_pServer; }
    int IsLoggedIn() const { return m_LoggedIn; }
    const char *GetUserName() const { return m_UserName.c_str(); }
    // Host name the client gave at login, else its address.
    const char *GetClientHost() const { return m_ClientHost.c_str(); }
    // Numeric address of the peer (see PlatSocket::GetPeerHost).
    const std::string &GetPeerAddress() const { return m_PeerHost; }
    // The uid of a loopback peer's process, read from the kernel's socket
    // table once, first thing on the connection's thread; -1 for a remote
    // peer, when the table did not tell, or before it was read.
    long GetPeerUid() const { return m_PeerUid; }
    // Whether the server counted the connection against its limits (see
    // QLX_VirtualCmdServer::Admit). REQUIRES the server's agent lock.
    bool IsAdmitted() const { return m_Admitted; }
    void SetAdmitted() { m_Admitted = true; }
    // 1 once the thread has ended (the listener then deletes the agent).
    bool IsFinished() const { return m_Finished; }
    // Shuts the connection down; the thread ends soon after.
    void Shutdown();

private:
    struct Upload;
    struct Tree;
    int Serve(QLX_NetMessage *request, QLX_NetMessage *reply);
    // On an accepted login that is to seal the link: *seal set and the
    // login key in loginKey (QLX_NET_KEY_SIZE bytes).
    int DoLogin(QLX_NetMessage *request, QLX_NetMessage *reply, bool *seal, std::uint8_t *loginKey);
    int DoInternal(QLX_NetMessage *request, QLX_NetMessage *reply);
    int DoUpload(QLX_NetMessage *request, QLX_NetMessage *reply, bool *noReply);
    int DoDownload(QLX_NetMessage *request, QLX_NetMessage *reply);
    // Upload "Link": a link made at "Path" with "Target" (and "Meta").
    int DoPlaceLink(QLX_NetMessage *request, QLX_NetMessage *reply);
    // Upload "Meta": the existing item at "Path" gets "Meta".
    int DoSetMeta(QLX_NetMessage *request, QLX_NetMessage *reply);
    // Upload "Flush": what this server wrote is on disk on the file system
    // of the directory "Path" once the reply says so.
    int DoFlush(QLX_NetMessage *request, QLX_NetMessage *reply);
    // Download "Meta" (and with link, "Link": also the target of the link
    // at "Path"): the metadata "Flags" ask for of the item.
    int DoGetMeta(QLX_NetMessage *request, QLX_NetMessage *reply, bool link);
    void DropUpload();
    // Where path lies below the request's "Root" (the far root of a
    // server-to-server run): -1 without "Root" (path taken as it stands), 0
    // with *code (EINVAL) when path is not Root or below it, else 1 with
    // *rel, path below Root ("" for Root itself).
    int BelowRoot(QLX_ConfigObj *in, const char *path, std::string *rel, std::uint32_t *code);
    // The open Root of the last BelowRoot, reached as named (it may be or
    // lie under a link: the operator's choice). -1 with *code.
    int RootFd(std::uint32_t *code);
    // The directory holding rel below that Root, reached with no link
    // followed (ELOOP for one), *name pointing at rel's last component.
    // Kept for the next item of the same directory until a request other
    // than an upload's comes; the caller's copy stays valid past that.
    int ParentBelow(const std::string &rel, std::shared_ptr<PlatFd> *dir, const char **name, std::uint32_t *code);
    // PlatFileOpen of path, beneath the request's "Root" when it names one
    // (PlatFileOpenBeneath: one openat2 in place of the open).
    int OpenBelowRoot(QLX_ConfigObj *in, const char *path, const PlatOpenSpec &spec, PlatFd &fd,
                      std::uint32_t *code);

    std::uint32_t m_Id = 0xFFFFFFFFu;
    QLX_NetLink *m_pLink;
    std::uint64_t m_Requests = 0;
    QLX_VirtualCmdServer *m_pServer;
    int m_LoggedIn = 0;
    std::string m_UserName;
    std::string m_ClientHost;
    std::string m_PeerHost;
    std::atomic<long> m_PeerUid{-1};
    bool m_Admitted = false;
    std::atomic<bool> m_Finished{false};
    Upload *m_pUpload = nullptr;
    Tree *m_pTree = nullptr;
    int m_ListRootFd = -1;
    const char *m_ListRel = nullptr;
    QLX_NetServerAgentDownload *m_pDownload = nullptr;
    std::uint8_t m_ClientNonce[QLX_NET_NONCE_SIZE] = {};
};

#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/net/QLX_NetLink.h"
#include "common/net/QLX_NetMessage.h"
#include "common/base/QLX_Object.h"

class QLX_Directory;
class PlatFd;
struct PlatMeta;
struct PlatOpenSpec;
struct PlatStat;

// Transfer flags of UploadFile and DownloadFile. The lower bits of the same
// word are the sync command's copy-metadata bits: 0x1 asks the receiving end
// to apply the permission bits as well (the modification time is always
// applied, so an unchanged file is not sent again; set-id bits never), 0x2
// the owner and group, 0x8 the ACLs and 0x20 the extended attributes (see
// QLX_NetMeta; "security.capability" never lands on a received file).
enum : std::uint32_t {
    QLX_XFER_CRC = 0x4000,     // CRC-32 of every block, checked by the receiver
    QLX_XFER_SIG = 0x8000,     // SHA-256 of every block, checked by the receiver
    QLX_XFER_ZIP = 0x10000,    // zstd-compressed blocks
    QLX_XFER_CRYPT = 0x20000,  // encrypted blocks: the sealed link already encrypts every frame
};

// Codes the transport gives in its error-code out-arguments besides errno
// values of the system (passed through the platform's error table).
enum : std::uint32_t {
    QLX_NET_OK = 1,                 // directory exists / created
    QLX_NET_DIR_MISSING = 107,      // IsDirectoryExists: no such directory
    QLX_NET_DIR_EXISTS = 169,       // CreateDirectory: it was already there
    QLX_NET_DENIED = 170,           // not logged in, or file transfers disabled on the server
};

// Size of a file block of uploads and downloads.
constexpr std::uint32_t QLX_NET_BLOCK_SIZE = 1024u * 1024u;

// Uploads that QueueUpload keeps going at once on one connection by default.
constexpr std::uint32_t QLX_NET_UPLOAD_WINDOW = 32;

// The outcome of one queued upload (see QueueUpload).
struct QLX_NetUploadResult {
    std::uint64_t Cookie = 0;  // as given to QueueUpload
    int Ok = 0;                // 1: the file is in place on the server
    std::uint32_t Code = 0;    // the reason when not, as UploadFile gives it
    int MetaFailed = 0;        // 1: refused because its metadata could not be set
    // When Ok: the local file's size and time as read for the transfer, which
    // the server's copy was given (the file may have changed since).
    std::uint64_t Size = 0;
    std::int64_t MtimeNs = 0;
};

// The connection that a client talks through: the control requests of
// QLX_CobalithClient and the file operations on the server's file system.
//
// Every operation returns 1 when it succeeded and 0 otherwise, with the
// reason in the error-code out-argument (which may be null). Paths are the
// server's absolute paths. A refusal by the server (not logged in, transfers
// disabled, a name that is empty, ".", "..", or holds "/" or NUL, a
// directory that does not exist) comes back as 0 with its code, never as
// success. A broken connection gives 0 with an errno code and leaves
// Connected() 0.
//
// Threads: one thread at a time per transport.
class QLX_NetTransport : public QLX_Object {
public:
    QLX_NetTransport();
    ~QLX_NetTransport() override;

    // Opens the link to host:port (see QLX_NetLink::Open).
    int Connect(const char *host, std::uint16_t port, std::uint32_t timeoutMs, std::uint32_t *err);
    // 1 while the link is up.
    int Connected();
    // Ends the connection.
    void Disconnect();
    QLX_NetLink *GetLink() { return m_pLink; }

    // Sends request and waits for its reply (at most GetReplyTimeout() ms
    // per step of progress). 1 when a reply arrived; the reply's own result
    // is in its payload.
    int Execute(QLX_NetMessage *request, QLX_NetMessage *reply, std::uint32_t *err);

    // Lists a server directory into listing (cleared first): names only,
    // with kind, attributes, size and times; sorted bytewise; links are
    // not followed. filter is a shell pattern ("*" = everything).
    int ParseDirectory(const char *path, const char *filter, std::uint32_t flags,
                       std::uint32_t *code, QLX_Directory *listing);
    // The same listing as a configuration object "List" (caller owns it):
    // one child object "E" per entry, subdirectories first, each in bytewise
    // order, with the fields "N" name, "K" kind (QLX_KIND_*), "A"
    // attributes (QLX_ATTR_*), "S" size, "M" modification time (ns since
    // 1970), "P" permission bits.
    int ParseDirectoryObj(const char *path, const char *filter, std::uint32_t flags, std::uint32_t *code,
                          QLX_ConfigObj **list);
    // SHA-256 of a server file as 64 upper-case hex digits into sig (size bytes).
    int CalcFileSignature(const char *path, std::uint32_t flags, std::uint32_t *code,
                          char *sig, std::uint32_t size);
    // How the local files of the near side's tree are reached, so that a
    // directory of it swapped for a link is not followed: openFile opens a
    // file to send as PlatFileOpen does, readLink reads a link's target with
    // the owner and times bits ask as PlatReadLinkBelow does, openParent
    // gives the directory that is to hold a file or link received (*dirFd,
    // the caller's, valid until its next call) and the item's name in it;
    // each gives 1, 0 with *code, or -1 for a path that is not the tree's
    // (then taken by its path). Unset, every local path is taken as it
    // stands.
    using LocalOpen = std::function<int(const char *path, const PlatOpenSpec &spec, PlatFd &fd,
                                        std::uint32_t *code, PlatStat *st)>;
    using LocalReadLink = std::function<int(const char *path, std::uint32_t bits, std::string *target,
                                            PlatMeta *meta, std::uint32_t *code)>;
    using LocalParent = std::function<int(const char *path, int *dirFd, std::string *name, std::uint32_t *code)>;
    void SetLocalTree(LocalOpen openFile, LocalReadLink readLink, LocalParent openParent);
    // The far root of the run (the command's destination path on the
    // server): every request that makes, writes or deletes an item there,
    // or reads a file, link or metadata of it to send back, names it
    // ("Root"), and a server that knows the field reaches what is below it
    // with no link followed, refusing a path outside it. Unset (or ""),
    // nothing is sent and the server goes by the path alone, as an older
    // server always does.
    void SetRemoteRoot(const char *root);

    // Copies a local file to the server path (which is written under a
    // temporary name and renamed into place when complete; its modification
    // time is set to the local one). flags: see the transfer flags.
    int UploadFile(const char *localPath, const char *remotePath, std::uint32_t flags,
                   std::uint32_t *code);
    // Queued uploads: the same transfer as UploadFile, but a file of one
    // block goes whole in its "Open" without waiting for the replies to the
    // uploads sent before it (the server answers a connection's requests in
    // order), so several small files are in flight at once. A larger file
    // first waits for every reply outstanding, then goes as UploadFile sends
    // it. At most GetUploadWindow() replies are outstanding; QueueUpload
    // reads the oldest when the window is full. A block that fails its
    // check sends its file again (GetBlockRetryCount times at most). Every
    // queued upload gives exactly one result through TakeUploadResult, in
    // no promised order, each with the cookie it was queued with; a broken
    // link fails all that are outstanding with its code, and a refused file
    // leaves nothing at its path (the server drops its temporary file).
    // Any other request first reads the replies outstanding (their results
    // wait for TakeUploadResult).
    void QueueUpload(const char *localPath, const char *remotePath, std::uint32_t flags, std::uint64_t cookie);
    // 1 with the next result into *result; with wait set, waits for a reply
    // outstanding when no result is ready yet. 0 when none is ready (or,
    // with wait, none is queued at all).
    int TakeUploadResult(QLX_NetUploadResult *result, bool wait);
    // Queued uploads whose results were not taken yet.
    std::size_t GetQueuedUploads() const;
    std::uint32_t GetUploadWindow() const { return m_UploadWindow; }
    void SetUploadWindow(std::uint32_t count) { m_UploadWindow = count ? count : 1; }

    // Copies a server file to the local path, the same way round. The
    // server's "Close" of it is not waited for: its reply is read before
    // the next reply.
    int DownloadFile(const char *remotePath, const char *localPath, std::uint32_t flags,
                     std::uint32_t *code);
    // 1 when the last UploadFile, DownloadFile, UploadLink, DownloadLink or
    // SetRemoteMeta failed because the receiving end could not set the
    // metadata asked for (an owner, without root); its code is that step's.
    int GetLastMetaFailed() const { return m_LastMetaFailed; }
    // The size and time of the local file as the last UploadFile read it:
    // what the server's copy was given.
    std::uint64_t GetLastUploadSize() const { return m_LastUploadSize; }
    std::int64_t GetLastUploadMtimeNs() const { return m_LastUploadMtimeNs; }
    // Size and modification time of the last file DownloadFile placed, as
    // it was placed (a look at the name afterwards may meet a later change).
    std::uint64_t GetLastDownloadSize() const { return m_LastDownloadSize; }
    std::int64_t GetLastDownloadMtimeNs() const { return m_LastDownloadMtimeNs; }

    // Copies the symbolic link at localPath (read, never followed) to the
    // server path as a link with the same target text, made there under a
    // temporary name with the link's times (and owner with flags 0x2) and
    // renamed into place; a directory there is refused (EISDIR).
    int UploadLink(const char *localPath, const char *remotePath, std::uint32_t flags, std::uint32_t *code);
    // The same the other way round: the link at the server path is made at
    // localPath.
    int DownloadLink(const char *remotePath, const char *localPath, std::uint32_t flags, std::uint32_t *code);
    // Gives the existing server item at remotePath (a file, directory or
    // link, never followed) the metadata of meta that meta.Bits name; only
    // what differs is written. Set-id bits of a file never land; those of a
    // directory only with its owner. kind names what it carries in the
    // report of an older peer (GetPeerMissing).
    int SetRemoteMeta(const char *remotePath, const PlatMeta &meta, std::uint32_t kind, std::uint32_t *code);
    // SetRemoteMeta without waiting for its reply, as QueueUpload sends a
    // small file: the result comes through TakeUploadResult with cookie.
    void QueueRemoteMeta(const char *remotePath, const PlatMeta &meta, std::uint32_t kind, std::uint64_t cookie);
    // Reads the metadata bits ask for of the server item at remotePath.
    int GetRemoteMeta(const char *remotePath, std::uint32_t bits, std::uint32_t kind, PlatMeta *meta,
                      std::uint32_t *code);
    // The kinds (QLX_NetMeta bits) the server did not take, because it
    // predates them: it ignored the metadata of a transfer, or refused a
    // link or a metadata request as unknown. Gathered over the connection.
    std::uint32_t GetPeerMissing() const { return m_PeerMissing; }

    // Creates a server directory with its parents: 1 with code 1 when
    // created, 1 with code 169 when it already existed.
    int CreateDirectory(const char *path, std::uint32_t *code);
    // Deletes a server file (a link is removed, never followed).
    int DeleteFile(const char *path, std::uint32_t *code);
    int DeleteFileA(const char *path, std::uint32_t *code) { return DeleteFile(path, code); }
    // Deletes a server directory tree; links inside are removed, never followed.
    int DeleteDirectory(const char *path, std::uint32_t *code);
    // Has the server write out what it holds only in memory on the file
    // system of the server directory path. A server that predates it
    // answers 0 with EPROTO.
    int FlushToDisk(const char *path, std::uint32_t *code);
    // 1 with code 1 when the server directory exists, 1 with code 107 when
    // it does not; 0 when the question could not be answered.
    int IsDirectoryExists(const char *path, std::uint32_t *code);
    // Sends input to the server, which sends it back into output (cleared
    // first, then given input's children).
    int ServerEcho(QLX_ConfigObj *input, QLX_ConfigObj *output, std::uint32_t *code);

    // One-line text of the transfer counters into text (size bytes).
    int BuildStatisticsString(char *text, std::uint32_t size);
    // Prints the transfer counters on standard output.
    void ShowCounters();
    void ResetCounters();

    const char *GetMsgKey() const { return m_MsgKey; }
    void SetMsgKey(const char *key);
    std::uint32_t GetMsgControlFlags() const { return m_MsgControlFlags; }
    void SetMsgControlFlags(std::uint32_t flags) { m_MsgControlFlags = flags; }
    // How often a block that failed its check is sent again before the
    // transfer fails.
    std::uint32_t GetBlockRetryCount() const { return m_BlockRetryCount; }
    void SetBlockRetryCount(std::uint32_t count) { m_BlockRetryCount = count; }
    std::uint32_t GetReplyTimeout() const { return m_ReplyTimeout; }
    void SetReplyTimeout(std::uint32_t ms) { m_ReplyTimeout = ms; }
    // Most a reply's frame may take from its first byte to its last, as the
    // server allows a request's (0: no limit). Set before Connect.
    std::uint32_t GetFrameDeadline() const { return m_FrameDeadline; }
    void SetFrameDeadline(std::uint32_t ms) { m_FrameDeadline = ms; }

    // Transfer counters.
    std::uint64_t GetFilesSent() const { return m_FilesSent; }
    std::uint64_t GetFilesReceived() const { return m_FilesReceived; }
    std::uint64_t GetDataSent() const { return m_DataSent; }
    std::uint64_t GetDataReceived() const { return m_DataReceived; }
    std::uint32_t GetBlocksRetried() const { return m_BlocksRetried; }

private:
    // An upload sent, its reply outstanding; or (Ignore set) a request
    // whose reply is only read past: the "Abort" of a refused upload, the
    // "Close" of a finished download.
    struct PipeItem {
        std::uint64_t Cookie = 0;
        std::string Local, Remote;
        std::uint32_t Flags = 0;
        std::uint32_t Retries = 0;
        std::uint64_t Size = 0;
        std::int64_t MtimeNs = 0;
        bool Ignore = false;
        std::uint32_t Code = QLX_NET_CODE_UPLOAD;
        const char *Name = "Open";
        std::uint32_t MetaKind = 0;  // a queued metadata request: what it carries
    };
    // Sends a request of the given code and name (no fields) whose reply
    // is read past later; 0 when the link failed.
    int SendIgnored(std::uint32_t code, const char *name);

    int Simple(std::uint32_t code, const char *path, std::uint32_t *outCode, QLX_NetMessage *reply,
               const char *step = "File");
    // A local file to send opened for reading (see SetLocalTree).
    bool OpenLocal(const char *path, PlatFd &fd, std::uint32_t *e, PlatStat *st);
    // Builds into msg the "Open" that carries the whole file fd (st: its
    // status, at most one block) for remotePath. 0 with *e when it cannot.
    int BuildWholeOpen(QLX_NetMessage *msg, int fd, const PlatStat &st, const char *remotePath,
                       std::uint32_t flags, std::uint32_t *e);
    // Opens item's file and sends it whole (or as UploadFile when larger),
    // keeping it outstanding; a failure becomes the item's result.
    void SendQueued(PipeItem &&item);
    // Reads the oldest outstanding reply and settles its item. 0 when the
    // link failed (every outstanding item then failed).
    int ReceiveQueued();
    void DrainQueued();
    void FailQueued(std::uint32_t code);
    void AddResult(std::uint64_t cookie, int ok, std::uint32_t code, int metaFailed = 0, std::uint64_t size = 0,
                   std::int64_t mtimeNs = 0);
    // The "Meta" of an upload's "Open": owner, ACLs and attributes of fd
    // as flags ask. 0 with *e when they cannot be read.
    int AddOpenMeta(QLX_ConfigObj *o, int fd, std::uint32_t flags, std::uint32_t *e);
    // "Path", and "Root" when withRoot and one was set (SetRemoteRoot).
    int AddPath(QLX_ConfigObj *o, const char *path, bool withRoot);
    // A successful reply to a transfer with flags: an older peer says
    // nothing of the metadata it was sent.
    void NoteApplied(QLX_NetMessage *reply, std::uint32_t flags);
    void NoteMetaFailed(QLX_NetMessage *reply);
    // Sends m_Request (a link or metadata request) and reads its reply.
    int LinkOrMetaReply(std::uint32_t kind, std::uint32_t *code);

    QLX_NetLink *m_pLink = nullptr;
    char m_MsgKey[256] = {};
    std::uint32_t m_MsgControlFlags = 0;
    std::uint32_t m_ReplyTimeout = 130000;
    std::uint32_t m_FrameDeadline = 120000;
    std::uint32_t m_BlocksRetried = 0;
    std::uint32_t m_BlockRetryCount = 0;
    std::uint64_t m_FilesSent = 0;
    std::uint64_t m_FilesReceived = 0;
    std::uint64_t m_DataSent = 0;
    std::uint64_t m_DataReceived = 0;
    QLX_NetMessage m_Request;
    QLX_NetMessage m_Reply;
    QLX_NetMessage m_PipeMsg;
    std::uint32_t m_UploadWindow = QLX_NET_UPLOAD_WINDOW;
    std::uint32_t m_PeerMissing = 0;
    int m_LastMetaFailed = 0;
    std::uint64_t m_LastUploadSize = 0;
    std::int64_t m_LastUploadMtimeNs = 0;
    std::uint64_t m_LastDownloadSize = 0;
    std::int64_t m_LastDownloadMtimeNs = 0;
    LocalOpen m_LocalOpen;
    LocalReadLink m_LocalReadLink;
    LocalParent m_LocalParent;
    std::string m_RemoteRoot;
    std::deque<PipeItem> m_Pipe;
    std::deque<QLX_NetUploadResult> m_PipeResults;
};

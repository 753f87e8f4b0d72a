/*
 * Runs the client end of one connection: file operations, transfers, links, metadata and echo,
 * each a request built in a message and answered by a reply of the same code and name. Execute is
 * the synchronous path; it first settles m_Pipe, the queue of requests already sent whose replies
 * are still to come. Queued requests use m_PipeMsg and synchronous ones m_Request and m_Reply, so
 * reading old replies does not spoil a request already built. Replies come in order, so a mismatch
 * shuts the link down and fails what is queued. Results of queued work wait in m_PipeResults for
 * TakeUploadResult.
 */
#include "common/net/QLX_NetTransport.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/files/QLX_Directory.h"
#include "common/base/QLX_Heap.h"
#include "common/net/QLX_NetFileOps.h"
#include "common/net/QLX_NetMeta.h"
#include "common/net/QLX_NetRecvFile.h"
#include "common/net/QLX_NetSendFile.h"
#include "common/base/QLX_Report.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"
#include "platform/PlatMeta.h"

namespace {

// Stores v for a caller that wants it; code may be null, so the public methods can pass their
// optional error pointer straight through.
void SetCode(std::uint32_t *code, std::uint32_t v)
{
    if (code)
        *code = v;
}

// The peer's error code from a reply. It starts at 0, so a reply that carries no "Code" reads as
// no error code, not as garbage.
std::uint32_t ReplyCode(QLX_NetMessage *reply)
{
    std::uint32_t code = 0;
    reply->GetData()->GetField("Code", &code);
    return code;
}

// Success needs "Result" to be exactly 1. A missing field leaves the initial 0, and a value such
// as 2 also counts as failure.
int ReplyResult(QLX_NetMessage *reply)
{
    std::uint32_t result = 0;
    reply->GetData()->GetField("Result", &result);
    return result == 1 ? 1 : 0;
}

// Empties the message before naming it, so fields or an attachment left from the previous use do
// not travel with the new request. Messages are reused for many requests, so anything still needed
// from one must be read before this call.
void StartRequest(QLX_NetMessage *msg, std::uint32_t code, const char *name)
{
    msg->Reset();
    msg->SetControlCode(code);
    msg->SetCommandName(name);
}

} // namespace

// The link is allocated without throwing, so a failed allocation shows as a null m_pLink and
// m_Valid 0. Methods that use the link have to allow for that null, mostly by asking Connected
// first.
QLX_NetTransport::QLX_NetTransport()
{
    m_pLink = new (std::nothrow) QLX_NetLink();
    m_Valid = m_pLink && m_Request.IsValid() && m_Reply.IsValid() ? 1 : 0;
}

QLX_NetTransport::~QLX_NetTransport() { delete m_pLink; }

// Opens the link to host. The frame deadline is set before Open so that it already holds for the
// frames exchanged while the connection is made.
int QLX_NetTransport::Connect(const char *host, std::uint16_t port, std::uint32_t timeoutMs, std::uint32_t *err)
{
    if (!m_pLink) {
        SetCode(err, CBL_ERR_NO_MEMORY);
        return 0;
    }
    // A peer that trickles its replies must not hold the caller for ever.
    m_pLink->SetFrameDeadline(m_FrameDeadline, true);
    return m_pLink->Open(host, port, timeoutMs, err);
}

// A null link reads as not connected. Execute and the queueing methods rely on this: they ask here
// before they touch m_pLink.
int QLX_NetTransport::Connected() { return m_pLink ? m_pLink->IsConnected() : 0; }

// Ends the connection and turns what is still queued into failed results, so a caller waiting on
// its cookies gets an answer for each instead of waiting for replies that cannot come.
void QLX_NetTransport::Disconnect()
{
    if (m_pLink)
        m_pLink->Shutdown();
    FailQueued(PlatErrorFromErrno(ENOTCONN));
}

void QLX_NetTransport::SetMsgKey(const char *key) { QLX_CopyText(m_MsgKey, sizeof(m_MsgKey), key); }

// Sends one request and waits for its own reply, after settling the queue. Returns 1 when the
// matching reply arrived, whatever its "Result" says; callers check that with ReplyResult. On 0
// the cause is in *err, and if the send had succeeded the link is shut down.
int QLX_NetTransport::Execute(QLX_NetMessage *request, QLX_NetMessage *reply, std::uint32_t *err)
{
    // Replies come in order: those outstanding first. Replies that are only
    // read past are read after this request went; queued uploads (which
    // may send a file again) before it.
    bool ignoredOnly = true;
    for (const PipeItem &item : m_Pipe)
        ignoredOnly = ignoredOnly && item.Ignore;
    // A queued upload that failed its check is sent again from ReceiveQueued. Done after this
    // request went out, that would put the new "Open" behind it and its reply would come after
    // ours, so such items are settled first. With a lone ignored "Close" queued, the request goes
    // at once and both replies are read afterwards, which saves a round trip.
    if (!ignoredOnly)
        DrainQueued();
    // Asked after the drain, because a failed receive there shuts the link down.
    if (!Connected()) {
        SetCode(err, PlatErrorFromErrno(ENOTCONN));
        return 0;
    }
    if (!m_pLink->Send(request, err))
        return 0;
    // Older replies stand in front of ours in the stream. If this fails, the link is already shut
    // and the Receive below reports the error.
    DrainQueued();
    for (;;) {
        std::uint32_t e = 0;
        if (!m_pLink->Receive(reply, m_ReplyTimeout, &e)) {
            // Receive may fail without giving a code; the caller still gets a nonzero one. The
            // stream position is unknown after a failed or timed-out receive, so the link cannot
            // be used further.
            SetCode(err, e ? e : PlatErrorFromErrno(ECONNRESET));
            m_pLink->Shutdown();
            return 0;
        }
        if (reply->GetControlCode() == request->GetControlCode() &&
            std::strcmp(reply->GetCommandName(), request->GetCommandName()) == 0)
            return 1;
        // Replies come in order; anything else means the two ends lost step.
        QLX_GetReportFunction("QLX_NetTransport", __LINE__)(5, "QLX_NetTransport::Execute: unexpected reply - %s",
                                                            reply->GetCommandName());
        m_pLink->Shutdown();
        SetCode(err, PlatErrorFromErrno(EPROTO));
        return 0;
    }
}

// One request with a path and no other arguments, used by the short operations below. The reply
// stays in *reply, so a caller such as CalcFileSignature can read further fields. A null path is
// sent as an empty one.
int QLX_NetTransport::Simple(std::uint32_t code, const char *path, std::uint32_t *outCode, QLX_NetMessage *reply,
                             const char *step)
{
    StartRequest(&m_Request, code, step);
    // These four codes act inside the tree, so the remote root goes along when one is set. The
    // other users of this method, the directory check and "Flush", send the path alone.
    const bool inTree = code == QLX_NET_CODE_CREATE_DIR || code == QLX_NET_CODE_DELETE_FILE ||
                        code == QLX_NET_CODE_DELETE_DIR || code == QLX_NET_CODE_FILE_SIG;
    if (!AddPath(m_Request.GetData(), path ? path : "", inTree)) {
        SetCode(outCode, CBL_ERR_NO_MEMORY);
        return 0;
    }
    std::uint32_t e = 0;
    if (!Execute(&m_Request, reply, &e)) {
        SetCode(outCode, e);
        return 0;
    }
    // The code is stored on success too, so *outCode always reflects the reply once one has
    // arrived.
    SetCode(outCode, ReplyCode(reply));
    return ReplyResult(reply);
}

// Asks the peer for a listing and hands the raw object over. On success *list belongs to the
// caller, who must delete it; on failure it is null. An empty or null filter is sent as "*".
int QLX_NetTransport::ParseDirectoryObj(const char *path, const char *filter, std::uint32_t flags,
                                        std::uint32_t *code, QLX_ConfigObj **list)
{
    if (list)
        *list = nullptr;
    StartRequest(&m_Request, QLX_NET_CODE_PARSE_DIR, "File");
    AddPath(m_Request.GetData(), path ? path : "", true);
    m_Request.GetData()->AddField("Filter", filter && *filter ? filter : "*");
    m_Request.GetData()->AddField("Flags", flags);
    std::uint32_t e = 0;
    if (!Execute(&m_Request, &m_Reply, &e)) {
        SetCode(code, e);
        return 0;
    }
    SetCode(code, ReplyCode(&m_Reply));
    if (!ReplyResult(&m_Reply))
        return 0;
    // A successful reply without its "List" breaks the protocol and is reported as EPROTO, not as
    // an empty directory.
    QLX_ConfigObj *got = m_Reply.GetData()->GetConfigObj("List");
    if (!got) {
        SetCode(code, PlatErrorFromErrno(EPROTO));
        return 0;
    }
    // The list is taken out of the reply and loses its parent, because m_Reply is reused and its
    // next reset would otherwise destroy what the caller holds.
    m_Reply.GetData()->GetFieldList()->RemoveListItem(got);
    got->SetParent(nullptr);
    if (list)
        *list = got;
    else
        delete got;
    return 1;
}

// Fills listing from the peer's raw list. It is cleared before the request and again when an entry
// cannot be added, so a failure leaves it empty rather than half filled.
int QLX_NetTransport::ParseDirectory(const char *path, const char *filter, std::uint32_t flags, std::uint32_t *code,
                                     QLX_Directory *listing)
{
    if (!listing) {
        SetCode(code, CBL_ERR_BAD_ARGUMENT);
        return 0;
    }
    listing->Clear();
    QLX_ConfigObj *list = nullptr;
    if (!ParseDirectoryObj(path, filter, flags, code, &list))
        return 0;
    listing->SetFullPath(path);
    listing->SetFileFilter(filter && *filter ? filter : "*");
    listing->SetParseFlags(flags);
    for (QLX_Field *f = list->GetFieldList()->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        auto *e = static_cast<QLX_ConfigObj *>(f);
        char name[4096] = "";
        std::uint32_t kind = 0, attr = 0, mode = 0;
        std::uint64_t size = 0, m = 0;
        // Short names as the server writes them: name, kind, attributes, size, time and mode. The
        // variables start at zero for entries that lack some of them.
        e->GetField("N", name, sizeof(name));
        e->GetField("K", &kind);
        e->GetField("A", &attr);
        e->GetField("S", &size);
        e->GetField("M", &m);
        e->GetField("P", &mode);
        // A peer's listing holds single names only; anything else is dropped.
        if (!QLX_NetFileOps::IsValidName(name, std::strlen(name)))
            continue;
        // The peer sends a single time, "M", so it stands for all three times of the entry. It
        // travels unsigned and is cast back to signed, which restores times before the epoch.
        if (!listing->AddEntry(name, kind, attr, size, static_cast<std::int64_t>(m), static_cast<std::int64_t>(m),
                               static_cast<std::int64_t>(m), mode)) {
            listing->Clear();
            delete list;
            SetCode(code, CBL_ERR_NO_MEMORY);
            return 0;
        }
    }
    delete list;
    return 1;
}

// The peer computes the signature and its text is copied to sig. A text that does not fit in size
// gives CBL_ERR_TOO_SMALL, so a cut signature is not mistaken for a real one.
int QLX_NetTransport::CalcFileSignature(const char *path, std::uint32_t flags, std::uint32_t *code, char *sig,
                                        std::uint32_t size)
{
    if (sig && size)
        sig[0] = 0;
    if (!Simple(QLX_NET_CODE_FILE_SIG, path, code, &m_Reply))
        return 0;
    char text[80] = "";
    m_Reply.GetData()->GetField("Sig", text, sizeof(text));
    if (!QLX_CopyText(sig, size, text)) {
        SetCode(code, CBL_ERR_TOO_SMALL);
        return 0;
    }
    return 1;
}

int QLX_NetTransport::CreateDirectory(const char *path, std::uint32_t *code)
{
    return Simple(QLX_NET_CODE_CREATE_DIR, path, code, &m_Reply);
}

int QLX_NetTransport::DeleteFile(const char *path, std::uint32_t *code)
{
    return Simple(QLX_NET_CODE_DELETE_FILE, path, code, &m_Reply);
}

int QLX_NetTransport::DeleteDirectory(const char *path, std::uint32_t *code)
{
    return Simple(QLX_NET_CODE_DELETE_DIR, path, code, &m_Reply);
}

// Travels under the upload code as a step of its own, not as a separate code. When it returns 1
// the server has answered that its writes on that file system are on disk.
int QLX_NetTransport::FlushToDisk(const char *path, std::uint32_t *code)
{
    return Simple(QLX_NET_CODE_UPLOAD, path, code, &m_Reply, "Flush");
}

int QLX_NetTransport::IsDirectoryExists(const char *path, std::uint32_t *code)
{
    return Simple(QLX_NET_CODE_DIR_EXISTS, path, code, &m_Reply);
}

// Sends a copy of input and moves what comes back into output. The copy is needed because the
// request owns the fields added to it; input stays the caller's.
int QLX_NetTransport::ServerEcho(QLX_ConfigObj *input, QLX_ConfigObj *output, std::uint32_t *code)
{
    if (!input || !output) {
        SetCode(code, CBL_ERR_BAD_ARGUMENT);
        return 0;
    }
    StartRequest(&m_Request, QLX_NET_CODE_ECHO, "Echo");
    QLX_ConfigObj *copy = new (std::nothrow) QLX_ConfigObj(*input);
    if (!copy || !copy->IsValid() || !m_Request.GetData()->AddField(copy)) {
        // Until AddField succeeds the copy belongs to this method, so it is deleted here on each
        // of the three failures. Deleting null, after a failed allocation, does nothing.
        delete copy;
        SetCode(code, CBL_ERR_NO_MEMORY);
        return 0;
    }
    std::uint32_t e = 0;
    int ok = Execute(&m_Request, &m_Reply, &e);
    // Frees the copied tree now rather than at the next request, whether or not the exchange
    // worked.
    m_Request.Reset();
    if (!ok) {
        SetCode(code, e);
        return 0;
    }
    SetCode(code, ReplyCode(&m_Reply));
    if (!ReplyResult(&m_Reply))
        return 0;
    // The echoed tree is the reply's only object; hand its children over.
    QLX_ConfigObj *back = nullptr;
    QLX_Field *f = m_Reply.GetData()->GetFieldList()->GetHead();
    while (f && !f->IsConfigObj())
        f = f->GetNext();
    if (!f) {
        SetCode(code, PlatErrorFromErrno(EPROTO));
        return 0;
    }
    back = static_cast<QLX_ConfigObj *>(f);
    output->Clear();
    output->SetName(back->GetName());
    // Children are moved one at a time from the head: unlinking the first makes the second the
    // head, so the loop ends when the source is empty. Unlinking has to come before AddField,
    // which puts the child in another list.
    while (QLX_Field *child = back->GetFieldList()->GetHead()) {
        back->GetFieldList()->RemoveListItem(child);
        output->AddField(child);
    }
    m_Reply.Reset();
    return 1;
}

// Sets the root that AddPath adds to requests inside the tree. Null or empty means no root, and
// paths then go as they stand.
void QLX_NetTransport::SetRemoteRoot(const char *root) { m_RemoteRoot = root ? root : ""; }

// Adds "Path" and, when asked for and set, "Root". Returns 0 as soon as one of them cannot be
// added.
int QLX_NetTransport::AddPath(QLX_ConfigObj *o, const char *path, bool withRoot)
{
    return o->AddField("Path", path) &&
           (!withRoot || m_RemoteRoot.empty() || o->AddField("Root", m_RemoteRoot.c_str()));
}

// Installs hooks that reach local files beneath a root. Callers read a hook's answer in three
// ways: negative means it does not apply and the plain path is used, 0 means it failed with the
// error set, 1 means it did the work. An empty hook counts as negative.
void QLX_NetTransport::SetLocalTree(LocalOpen openFile, LocalReadLink readLink, LocalParent openParent)
{
    m_LocalOpen = std::move(openFile);
    m_LocalReadLink = std::move(readLink);
    m_LocalParent = std::move(openParent);
}

// Opens a local source, through the hook if it applies, and fills *st from the same open, so that
// size and times describe the file actually read. A symbolic link as last component is not
// followed.
bool QLX_NetTransport::OpenLocal(const char *path, PlatFd &fd, std::uint32_t *e, PlatStat *st)
{
    PlatOpenSpec spec;
    spec.NoFollow = true;
    // Read the source as the engines do: shared, so a file that another
    // program holds exclusively is refused (111) instead of sent half-written.
    spec.Share = PLAT_SHARE_SHARED;
    const int tree = m_LocalOpen ? m_LocalOpen(path, spec, fd, e, st) : -1;
    return tree < 0 ? PlatFileOpen(path, spec, fd, e, st) : tree == 1;
}

// Sends one file and waits until the server has accepted it. Small files take a single exchange;
// larger ones go as "Open", a run of unanswered blocks and "Close", whose reply lists the blocks
// to send again. On failure with the link still up, an "Abort" is sent where the server may still
// hold the upload open.
int QLX_NetTransport::UploadFile(const char *localPath, const char *remotePath, std::uint32_t flags,
                                 std::uint32_t *code)
{
    if (!localPath || !remotePath) {
        SetCode(code, CBL_ERR_BAD_ARGUMENT);
        return 0;
    }
    PlatFd fd;
    PlatStat st;
    std::uint32_t e = 0;
    if (!OpenLocal(localPath, fd, &e, &st)) {
        SetCode(code, e);
        return 0;
    }
    // Size and time as they were at the open, kept so that SendQueued can report them for a file
    // it passed to this method.
    m_LastUploadSize = st.Size;
    m_LastUploadMtimeNs = st.MtimeNs;
    // A file of one block goes whole in "Open" and the server closes it in
    // the same reply: one round trip per small file.
    const bool whole = st.Size <= QLX_NET_BLOCK_SIZE;
    if (whole) {
        if (!BuildWholeOpen(&m_Request, fd.Get(), st, remotePath, flags, &e)) {
            SetCode(code, e);
            return 0;
        }
    } else {
        StartRequest(&m_Request, QLX_NET_CODE_UPLOAD, "Open");
        QLX_ConfigObj *o = m_Request.GetData();
        AddPath(o, remotePath, true);
        o->AddField("Size", st.Size);
        // The signed time goes as its unsigned bit pattern; the receiving end casts it back.
        o->AddField("MTime", static_cast<std::uint64_t>(st.MtimeNs));
        o->AddField("Mode", st.Mode);
        o->AddField("Flags", flags);
        if (!AddOpenMeta(o, fd.Get(), flags, &e)) {
            SetCode(code, e);
            return 0;
        }
    }
    m_LastMetaFailed = 0;
    if (!Execute(&m_Request, &m_Reply, &e)) {
        SetCode(code, e);
        return 0;
    }
    if (whole)
        m_DataSent += st.Size;
    bool closed = false;  // the reply at hand answers a close
    if (!ReplyResult(&m_Reply)) {
        // A whole file refused without a "Bad" list is a plain failure. With one, the block failed
        // its check and the server keeps the upload open for it, so the code goes on to the resend
        // loop.
        if (!whole || !m_Reply.GetData()->GetConfigObj("Bad")) {
            NoteMetaFailed(&m_Reply);
            SetCode(code, ReplyCode(&m_Reply));
            return 0;
        }
        // This reply already plays the part of the answer to "Close". The loop below then skips
        // its first send and first "Close" and goes straight to the "Bad" list.
        closed = true;
    } else if (whole) {
        NoteApplied(&m_Reply, flags);
        ++m_FilesSent;
        SetCode(code, 0);
        return 1;
    }
    QLX_NetMessage block;
    QLX_NetSendFile reader;
    // Sends the blocks at the given offsets (every block on the first pass)
    // without waiting; the server answers them all at "Close". The reader
    // thread reads the next blocks while one is sealed and sent.
    // The reader takes each block's CRC-32 (when one is asked for), so the
    // sending thread only seals and sends.
    const bool crcAhead = (flags & QLX_XFER_CRC) && !(flags & QLX_XFER_SIG);
    auto sendBlocks = [&](const std::vector<std::uint64_t> &offsets) -> int {
        if (offsets.empty())
            return 1;
        if (!reader.Start(fd.Get(), st.Size, QLX_NET_BLOCK_SIZE, offsets, &e, crcAhead))
            return 0;
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            std::uint64_t off = 0;
            std::uint32_t crc = 0;
            // The reader may stop without an error code, which would look like success to the
            // caller, so EIO stands in.
            if (!reader.Next(&block.GetAttachment(), &off, &e, &crc)) {
                if (e == 0)
                    e = PlatErrorFromErrno(EIO);
                return 0;
            }
            // The length is taken before EncodeBlock works on the message, so m_DataSent counts
            // file bytes and not the encoded size.
            std::size_t len = block.GetAttachment().size();
            if (!QLX_NetFileOps::EncodeBlock(&block, off, flags, QLX_NET_CODE_UPLOAD, crcAhead ? &crc : nullptr) ||
                !m_pLink->Send(&block, &e))
                return 0;
            m_DataSent += len;
        }
        reader.Stop();
        return 1;
    };
    std::vector<std::uint64_t> todo;
    // Left empty when the whole file already went: the first pass then sends nothing and the retry
    // list comes from the server.
    if (!closed)
        for (std::uint64_t off = 0; off < st.Size; off += QLX_NET_BLOCK_SIZE)
            todo.push_back(off);
    std::uint32_t retries = 0;
    // Each turn sends the blocks due, closes, and either ends or collects the blocks to repeat.
    // With m_BlockRetryCount at 3, the first pass can be followed by three repeats; a fourth
    // refusal is final.
    for (;;) {
        if (!sendBlocks(todo)) {
            reader.Stop();
            // The server drops the temporary file when told or when the link ends.
            if (Connected()) {
                StartRequest(&m_Request, QLX_NET_CODE_UPLOAD, "Abort");
                // The result of the "Abort" goes to a variable of its own, so e keeps the error
                // that stopped the transfer.
                std::uint32_t ignored;
                Execute(&m_Request, &m_Reply, &ignored);
            }
            SetCode(code, e);
            return 0;
        }
        if (!closed) {
            StartRequest(&m_Request, QLX_NET_CODE_UPLOAD, "Close");
            if (!Execute(&m_Request, &m_Reply, &e)) {
                SetCode(code, e);
                return 0;
            }
        }
        // The early answer is used once. After blocks are sent again, a real "Close" has to follow
        // to get the next verdict.
        closed = false;
        if (ReplyResult(&m_Reply)) {
            NoteApplied(&m_Reply, flags);
            break;
        }
        QLX_ConfigObj *bad = m_Reply.GetData()->GetConfigObj("Bad");
        // An empty "Bad" list leaves nothing to send again, so it ends the upload like a missing
        // one or used-up retries.
        if (!bad || bad->GetFieldCount() == 0 || retries >= m_BlockRetryCount) {
            NoteMetaFailed(&m_Reply);
            SetCode(code, ReplyCode(&m_Reply));
            if (bad && Connected()) {
                StartRequest(&m_Request, QLX_NET_CODE_UPLOAD, "Abort");
                std::uint32_t ignored;
                Execute(&m_Request, &m_Reply, &ignored);
            }
            return 0;
        }
        ++retries;
        todo.clear();
        // Offsets arrive as decimal text from the peer. Text that does not parse and offsets at or
        // past the end of the file are dropped, so the reader is not asked for data that is not
        // there. If none remain, the next turn just closes again, and the retry count still ends
        // the loop.
        for (std::uint32_t i = 0; i < bad->GetFieldCount(); ++i) {
            QLX_Field *f = nullptr;
            std::uint64_t off = 0;
            if (bad->GetFieldByIndex(i, &f) && f->GetValue() && std::sscanf(f->GetValue(), "%" SCNu64, &off) == 1 &&
                off < st.Size)
                todo.push_back(off);
        }
        m_BlocksRetried += static_cast<std::uint32_t>(todo.size());
    }
    ++m_FilesSent;
    SetCode(code, 0);
    return 1;
}

// Fills msg with the whole file and its "Open" fields, shared by the waiting and the queued
// upload. The caller makes sure that the file fits in one block. Returns 0 with *e set when
// reading, encoding or the metadata fails.
int QLX_NetTransport::BuildWholeOpen(QLX_NetMessage *msg, int fd, const PlatStat &st, const char *remotePath,
                                     std::uint32_t flags, std::uint32_t *e)
{
    // A file of one block goes whole in "Open" and the server closes it in
    // the same reply: one round trip per small file.
    StartRequest(msg, QLX_NET_CODE_UPLOAD, "Open");
    std::size_t got = 0;
    std::vector<std::uint8_t> &att = msg->GetAttachment();
    att.resize(static_cast<std::size_t>(st.Size));
    if (!PlatPreadFull(fd, att.data(), att.size(), 0, &got, e) || got != att.size()) {
        if (!*e)
            *e = PlatErrorFromErrno(EIO);  // the file shrank while it was read
        return 0;
    }
    if (!QLX_NetFileOps::EncodeBlock(msg, 0, flags, QLX_NET_CODE_UPLOAD)) {
        *e = CBL_ERR_NO_MEMORY;
        return 0;
    }
    // Named again after EncodeBlock, which prepares the message as a block; the reply is matched
    // against the name "Open".
    msg->SetCommandName("Open");
    QLX_ConfigObj *o = msg->GetData();
    AddPath(o, remotePath, true);
    o->AddField("Last", std::uint32_t(1));  // "Size" is the block's, the same
    o->AddField("MTime", static_cast<std::uint64_t>(st.MtimeNs));
    o->AddField("Mode", st.Mode);
    o->AddField("Flags", flags);
    // Added last and read from the same descriptor as the data, so both describe one file even if
    // the path is replaced meanwhile.
    return AddOpenMeta(o, fd, flags, e);
}

// Adds the metadata that flags ask for beyond mode and times. Nothing asked means nothing read and
// success; a failed read fails the upload instead of silently sending less.
int QLX_NetTransport::AddOpenMeta(QLX_ConfigObj *o, int fd, std::uint32_t flags, std::uint32_t *e)
{
    // Mode and times go as fields of their own, as they always did.
    std::uint32_t extra = flags & QLX_NetMeta::kExtraBits;
    if (!extra)
        return 1;
    PlatMeta meta;
    if (!PlatReadMetaFd(fd, extra, &meta, e))
        return 0;
    if (!QLX_NetMeta::Encode(meta, o)) {
        *e = CBL_ERR_NO_MEMORY;
        return 0;
    }
    return 1;
}

// Notes a peer that does not say which extra metadata it applied. The bits asked for are added to
// m_PeerMissing, which gathers over many files, so one old peer is remembered for the whole run.
void QLX_NetTransport::NoteApplied(QLX_NetMessage *reply, std::uint32_t flags)
{
    std::uint32_t asked = flags & QLX_NetMeta::kExtraBits, done = 0;
    if (asked && !QLX_NetMeta::GetReplyApplied(reply->GetData(), &done))
        m_PeerMissing |= asked;
}

// Remembers whether a refused request failed over metadata. A reply without "MetaFail" clears the
// mark, so it describes the latest reply noted here.
void QLX_NetTransport::NoteMetaFailed(QLX_NetMessage *reply)
{
    std::uint32_t failed = 0;
    reply->GetData()->GetField("MetaFail", &failed);
    m_LastMetaFailed = failed ? 1 : 0;
}

// Appends one finished item. Results are taken from the front, so they come out in the order in
// which the items ended.
void QLX_NetTransport::AddResult(std::uint64_t cookie, int ok, std::uint32_t code, int metaFailed,
                                 std::uint64_t size, std::int64_t mtimeNs)
{
    QLX_NetUploadResult r;
    r.Cookie = cookie;
    r.Ok = ok;
    r.Code = code;
    r.MetaFailed = metaFailed;
    r.Size = size;
    r.MtimeNs = mtimeNs;
    m_PipeResults.push_back(r);
}

// Fails all that still waits for a reply, oldest first. Ignored items are dropped without a
// result, since no caller holds a cookie for them.
void QLX_NetTransport::FailQueued(std::uint32_t code)
{
    while (!m_Pipe.empty()) {
        PipeItem item = std::move(m_Pipe.front());
        m_Pipe.pop_front();
        if (!item.Ignore)
            AddResult(item.Cookie, 0, code);
    }
}

// Starts an upload without waiting for its reply. Whatever happens, from a null argument to a lost
// link, is reported as a result under cookie and not by a return value.
void QLX_NetTransport::QueueUpload(const char *localPath, const char *remotePath, std::uint32_t flags,
                                   std::uint64_t cookie)
{
    if (!localPath || !remotePath) {
        AddResult(cookie, 0, CBL_ERR_BAD_ARGUMENT);
        return;
    }
    PipeItem item;
    item.Cookie = cookie;
    item.Local = localPath;
    item.Remote = remotePath;
    item.Flags = flags;
    SendQueued(std::move(item));
}

// Opens and sends one queued file, for a first try and for a resend from ReceiveQueued alike. The
// file is opened afresh each time, so a resend carries its present content, size and times.
void QLX_NetTransport::SendQueued(PipeItem &&item)
{
    PlatFd fd;
    PlatStat st;
    std::uint32_t e = 0;
    if (!OpenLocal(item.Local.c_str(), fd, &e, &st)) {
        AddResult(item.Cookie, 0, e);
        return;
    }
    if (st.Size > QLX_NET_BLOCK_SIZE) {
        // Its blocks and "Close" follow its "Open": nothing may be between.
        fd.Reset();
        DrainQueued();
        int ok = UploadFile(item.Local.c_str(), item.Remote.c_str(), item.Flags, &e);
        AddResult(item.Cookie, ok, ok ? 0 : e, ok ? 0 : m_LastMetaFailed, m_LastUploadSize, m_LastUploadMtimeNs);
        return;
    }
    if (!Connected()) {
        AddResult(item.Cookie, 0, PlatErrorFromErrno(ENOTCONN));
        return;
    }
    // Holds the number of unanswered requests below the window. With a window of 8 and 8 waiting,
    // one reply is read before the ninth goes out.
    while (m_Pipe.size() >= m_UploadWindow)
        if (!ReceiveQueued())
            break;
    // Built after the wait above, because ReceiveQueued reads replies into this same message.
    if (!BuildWholeOpen(&m_PipeMsg, fd.Get(), st, item.Remote.c_str(), item.Flags, &e)) {
        AddResult(item.Cookie, 0, e);
        return;
    }
    // Kept with the item so that its result reports what was sent, not what the file looks like
    // when the reply comes.
    item.Size = st.Size;
    item.MtimeNs = st.MtimeNs;
    if (!Connected() || !m_pLink->Send(&m_PipeMsg, &e)) {
        // A frame sent in part leaves the two ends out of step.
        m_pLink->Shutdown();
        // Older items fail before this one, which keeps the results in order of sending.
        FailQueued(e ? e : PlatErrorFromErrno(ENOTCONN));
        AddResult(item.Cookie, 0, e ? e : PlatErrorFromErrno(ENOTCONN));
        return;
    }
    m_Pipe.push_back(std::move(item));
}

// Reads the reply of the oldest queued request and settles it. Returns 1 when the caller may go
// on, also with an empty queue, and 0 when the link is gone; by then the rest of the queue has
// been failed, so callers just leave their loops.
int QLX_NetTransport::ReceiveQueued()
{
    if (m_Pipe.empty())
        return 1;
    std::uint32_t e = 0;
    if (!m_pLink->Receive(&m_PipeMsg, m_ReplyTimeout, &e)) {
        m_pLink->Shutdown();
        FailQueued(e ? e : PlatErrorFromErrno(ECONNRESET));
        return 0;
    }
    // Taken off the queue before the reply is judged, so that FailQueued below does not report the
    // same item twice and a resend finds room in the window.
    PipeItem item = std::move(m_Pipe.front());
    m_Pipe.pop_front();
    if (m_PipeMsg.GetControlCode() != item.Code || std::strcmp(m_PipeMsg.GetCommandName(), item.Name) != 0) {
        QLX_GetReportFunction("QLX_NetTransport", __LINE__)(5, "QLX_NetTransport::ReceiveQueued: unexpected reply - %s",
                                                            m_PipeMsg.GetCommandName());
        m_pLink->Shutdown();
        // This item is already off the queue, so it needs its own result before the others are
        // failed.
        if (!item.Ignore)
            AddResult(item.Cookie, 0, PlatErrorFromErrno(EPROTO));
        FailQueued(PlatErrorFromErrno(EPROTO));
        return 0;
    }
    if (item.Ignore)
        return 1;
    // A nonzero MetaKind marks a "Meta" request. EPROTO is how an older peer answers a step it
    // does not know, so the kind is noted as missing there.
    if (item.MetaKind) {
        int ok = ReplyResult(&m_PipeMsg);
        std::uint32_t c = ok ? 0 : ReplyCode(&m_PipeMsg);
        if (c == PlatErrorFromErrno(EPROTO))
            m_PeerMissing |= item.MetaKind;
        NoteMetaFailed(&m_PipeMsg);
        AddResult(item.Cookie, ok, c, ok ? 0 : m_LastMetaFailed);
        return 1;
    }
    if (ReplyResult(&m_PipeMsg)) {
        NoteApplied(&m_PipeMsg, item.Flags);
        m_DataSent += item.Size;
        ++m_FilesSent;
        AddResult(item.Cookie, 1, 0, 0, item.Size, item.MtimeNs);
        return 1;
    }
    // A block that failed its check leaves the server's upload open for
    // it; a fresh "Open" of the same file replaces it, an "Abort" ends it.
    bool bad = m_PipeMsg.GetData()->GetConfigObj("Bad") != nullptr;
    // The retry count belongs to the item, so one bad file does not use up the tries of others.
    // The resent file joins the end of the queue: with A, B and C waiting and A bad, the results
    // come as B, C, A, which is why callers go by the cookie.
    if (bad && item.Retries < m_BlockRetryCount) {
        ++item.Retries;
        ++m_BlocksRetried;
        SendQueued(std::move(item));
        return Connected();
    }
    NoteMetaFailed(&m_PipeMsg);
    // The result is recorded before the "Abort" is built, since that overwrites the message the
    // code is read from.
    AddResult(item.Cookie, 0, ReplyCode(&m_PipeMsg), m_LastMetaFailed);
    if (bad && Connected())
        return SendIgnored(QLX_NET_CODE_UPLOAD, "Abort");
    return 1;
}

// Sends a request whose reply nobody needs and queues a marker, so the reply is still read in its
// turn and does not pass for another's. The item keeps the name pointer for that comparison, so
// name must outlive the item, as a string literal does.
int QLX_NetTransport::SendIgnored(std::uint32_t code, const char *name)
{
    std::uint32_t e = 0;
    StartRequest(&m_PipeMsg, code, name);
    if (!m_pLink->Send(&m_PipeMsg, &e)) {
        m_pLink->Shutdown();
        FailQueued(e ? e : PlatErrorFromErrno(ENOTCONN));
        return 0;
    }
    PipeItem item;
    item.Ignore = true;
    item.Code = code;
    item.Name = name;
    m_Pipe.push_back(std::move(item));
    return 1;
}

// Reads until nothing is outstanding, including files sent again on the way. A failed receive has
// already emptied the queue.
void QLX_NetTransport::DrainQueued()
{
    while (!m_Pipe.empty())
        if (!ReceiveQueued())
            break;
}

// Counts results not yet taken as well as uploads and metadata still under way, so a caller can
// loop on it until 0. Ignored requests are left out.
std::size_t QLX_NetTransport::GetQueuedUploads() const
{
    std::size_t n = m_PipeResults.size();
    for (const PipeItem &item : m_Pipe)
        n += item.Ignore ? 0 : 1;
    return n;
}

// Hands out the oldest result, 1 if there was one. Without wait it does not touch the link; with
// wait it reads replies until a result appears or the queue is empty. Several reads may be needed,
// as an ignored reply or a resend yields no result.
int QLX_NetTransport::TakeUploadResult(QLX_NetUploadResult *result, bool wait)
{
    while (m_PipeResults.empty() && wait && !m_Pipe.empty())
        if (!ReceiveQueued())
            break;
    if (m_PipeResults.empty())
        return 0;
    *result = m_PipeResults.front();
    m_PipeResults.pop_front();
    return 1;
}

// Fetches one file into a local file that takes its final place at Commit, after all blocks have
// been written. The blocks are asked for by offset in one "Read", and those missing or damaged are
// asked for again in the next.
int QLX_NetTransport::DownloadFile(const char *remotePath, const char *localPath, std::uint32_t flags,
                                   std::uint32_t *code)
{
    if (!localPath || !remotePath) {
        SetCode(code, CBL_ERR_BAD_ARGUMENT);
        return 0;
    }
    std::uint32_t e = 0;
    StartRequest(&m_Request, QLX_NET_CODE_DOWNLOAD, "Open");
    AddPath(m_Request.GetData(), remotePath, true);
    m_Request.GetData()->AddField("Flags", flags);
    if (!Execute(&m_Request, &m_Reply, &e)) {
        SetCode(code, e);
        return 0;
    }
    if (!ReplyResult(&m_Reply)) {
        SetCode(code, ReplyCode(&m_Reply));
        return 0;
    }
    std::uint64_t size = 0, mtime = 0;
    std::uint32_t mode = 0;
    m_Reply.GetData()->GetField("Size", &size);
    m_Reply.GetData()->GetField("MTime", &mtime);
    m_Reply.GetData()->GetField("Mode", &mode);
    PlatMeta meta;
    if (!QLX_NetMeta::Decode(m_Reply.GetData(), &meta, &e)) {
        // The server has the file open by now, so it is told to close it before the error is
        // returned.
        if (Connected()) {
            StartRequest(&m_Request, QLX_NET_CODE_DOWNLOAD, "Close");
            std::uint32_t ignored;
            Execute(&m_Request, &m_Reply, &ignored);
        }
        SetCode(code, e);
        return 0;
    }
    NoteApplied(&m_Reply, flags);

    auto closeRemote = [&]() {
        if (!Connected())
            return;
        StartRequest(&m_Request, QLX_NET_CODE_DOWNLOAD, "Close");
        std::uint32_t ignored;
        Execute(&m_Request, &m_Reply, &ignored);
    };
    // Written in its directory reached beneath the local root.
    int dir = -1;
    std::string name;
    // The hook gives the open directory and the name within it, so the file is created there and
    // not through a path looked up again. Negative uses localPath as it stands; 0 has already set
    // e.
    const int tree = m_LocalParent ? m_LocalParent(localPath, &dir, &name, &e) : -1;
    QLX_NetRecvFile file;
    if (!tree || !(tree < 0 ? file.Create(localPath, size, &e) : file.CreateAt(dir, name.c_str(), size, &e))) {
        closeRemote();
        SetCode(code, e);
        return 0;
    }
    // Offsets still wanted. For a size of two blocks and one byte they are 0, one block and two
    // blocks; an empty file gives none, skips the loop and is committed at once.
    std::set<std::uint64_t> todo;
    for (std::uint64_t off = 0; off < size; off += QLX_NET_BLOCK_SIZE)
        todo.insert(off);
    std::uint32_t retries = 0;
    std::string scratch;
    std::string_view plain;
    while (!todo.empty()) {
        StartRequest(&m_Request, QLX_NET_CODE_DOWNLOAD, "Read");
        QLX_ConfigObj *list = m_Request.GetData()->AddConfigObj("Blocks");
        for (std::uint64_t off : todo)
            list->AddField("B", off);
        // Sent directly and not through Execute, because many block messages come before the
        // closing "Read" reply. This works because the Execute of "Open" left the queue empty.
        if (!m_pLink->Send(&m_Request, &e)) {
            SetCode(code, e);
            return 0;
        }
        std::set<std::uint64_t> bad;
        // The first write error is kept and no further block is written, but the blocks under way
        // are still read. Stopping early would leave them in front of the next reply.
        std::uint32_t writeErr = 0;
        for (;;) {
            if (!m_pLink->Receive(&m_Reply, m_ReplyTimeout, &e)) {
                m_pLink->Shutdown();
                SetCode(code, e ? e : PlatErrorFromErrno(ECONNRESET));
                return 0;
            }
            if (m_Reply.GetControlCode() == QLX_NET_CODE_BLOCK) {
                std::uint64_t off = 0;
                // A block counts only while its offset is still wanted, so a repeated or
                // unrequested one is passed over and not written.
                if (QLX_NetFileOps::DecodeBlock(&m_Reply, flags, QLX_NET_BLOCK_SIZE, &scratch, &plain, &off) &&
                    todo.count(off)) {
                    // Decoded data may lie in the attachment itself or in scratch. In the first
                    // case the attachment's vector can be handed to WriteOwned as it is; in the
                    // second the bytes have to be written from the view.
                    bool whole = plain.data() == reinterpret_cast<const char *>(m_Reply.GetAttachment().data());
                    if (!writeErr && !(whole ? file.WriteOwned(&m_Reply.GetAttachment(), off, &writeErr)
                                             : file.Write(plain.data(), plain.size(), off, &writeErr)))
                        bad.insert(off);
                    // Uses the length held in the view, which stays valid even when the buffer
                    // behind it has been given to the file.
                    m_DataReceived += plain.size();
                    todo.erase(off);
                } else if (todo.count(off)) {
                    bad.insert(off);
                    todo.erase(off);
                }
                continue;
            }
            if (m_Reply.GetControlCode() == QLX_NET_CODE_DOWNLOAD &&
                std::strcmp(m_Reply.GetCommandName(), "Read") == 0)
                break;
            m_pLink->Shutdown();
            SetCode(code, PlatErrorFromErrno(EPROTO));
            return 0;
        }
        if (!ReplyResult(&m_Reply)) {
            // Saved first: closeRemote receives its answer into m_Reply and would overwrite the
            // code.
            std::uint32_t c = ReplyCode(&m_Reply);
            closeRemote();
            SetCode(code, c);
            return 0;
        }
        if (writeErr) {
            closeRemote();
            SetCode(code, writeErr);
            return 0;
        }
        // Blocks the server did not send count as bad too.
        bad.insert(todo.begin(), todo.end());
        if (!bad.empty() && retries >= m_BlockRetryCount) {
            closeRemote();
            SetCode(code, PlatErrorFromErrno(EBADMSG));
            return 0;
        }
        if (!bad.empty()) {
            ++retries;
            m_BlocksRetried += static_cast<std::uint32_t>(bad.size());
        }
        // What failed becomes the next request. If block 1 of 0, 1 and 2 was damaged, the next
        // "Read" asks for block 1 alone; an empty set ends the loop.
        todo = std::move(bad);
    }
    // Nothing depends on the reply: the next request reads it first.
    if (Connected())
        SendIgnored(QLX_NET_CODE_DOWNLOAD, "Close");
    m_LastMetaFailed = 0;
    // Keeps permissions with the set-id and sticky bits and drops the file type, so 0100644
    // becomes 0644. The peer sends one time, used for both modification and access.
    meta.Mode = mode & 07777;
    meta.MtimeNs = meta.AtimeNs = static_cast<std::int64_t>(mtime);
    // Mode is applied when bit 0x1 is set. Extra metadata needs both the caller's wish and the
    // peer's delivery: a bit asked for that is not in meta.Bits is left out rather than applied
    // from empty values.
    if (!file.Commit(meta, (flags & 0x1 ? std::uint32_t(PLAT_META_MODE) : 0u) | (flags & meta.Bits & QLX_NetMeta::kExtraBits), &e,
                     &m_LastMetaFailed)) {
        SetCode(code, e);
        return 0;
    }
    m_LastDownloadSize = size;
    // The time the local file really got, which may differ from the one sent; callers that compare
    // later need this one.
    m_LastDownloadMtimeNs = file.GetCommittedMtimeNs();
    ++m_FilesReceived;
    SetCode(code, 0);
    return 1;
}

// Bytes and frames come from the link and cover all traffic, protocol overhead included; files and
// retries are counted here. A text longer than size is cut but still terminated.
int QLX_NetTransport::BuildStatisticsString(char *text, std::uint32_t size)
{
    if (!text || !size)
        return 0;
    std::uint64_t sent = m_pLink ? m_pLink->GetBytesSent() : 0;
    std::uint64_t recv = m_pLink ? m_pLink->GetBytesReceived() : 0;
    std::uint64_t fs = m_pLink ? m_pLink->GetFramesSent() : 0;
    std::uint64_t fr = m_pLink ? m_pLink->GetFramesReceived() : 0;
    std::snprintf(text, size,
                  "Sent %" PRIu64 " bytes in %" PRIu64 " frames, Received %" PRIu64 " bytes in %" PRIu64
                  " frames, Files Up %" PRIu64 ", Files Down %" PRIu64 ", Blocks Retried %" PRIu32,
                  sent, fs, recv, fr, m_FilesSent, m_FilesReceived, m_BlocksRetried);
    return 1;
}

void QLX_NetTransport::ShowCounters()
{
    char text[512];
    BuildStatisticsString(text, sizeof(text));
    std::printf("%s\n", text);
    std::printf("Data Up %" PRIu64 " bytes, Data Down %" PRIu64 " bytes\n", m_DataSent, m_DataReceived);
}

// Clears this object's own counts. Bytes and frames belong to the link and are not touched, so
// they go on counting in the statistics text.
void QLX_NetTransport::ResetCounters()
{
    m_FilesSent = m_FilesReceived = m_DataSent = m_DataReceived = 0;
    m_BlocksRetried = 0;
}

// Sends a symbolic link as its target text and metadata, not the file it points to. Success or
// failure comes from the server's answer to "Link".
int QLX_NetTransport::UploadLink(const char *localPath, const char *remotePath, std::uint32_t flags,
                                 std::uint32_t *code)
{
    if (!localPath || !remotePath) {
        SetCode(code, CBL_ERR_BAD_ARGUMENT);
        return 0;
    }
    std::string target;
    PlatMeta meta;
    std::uint32_t e = 0;
    // The link itself: read, never followed.
    const std::uint32_t bits = (flags & PLAT_META_OWNER) | PLAT_META_TIMES;
    const int tree = m_LocalReadLink ? m_LocalReadLink(localPath, bits, &target, &meta, &e) : -1;
    // A hook's failure is final. Only when it does not apply are metadata and target read by path,
    // and both must succeed.
    if (tree == 0 ||
        (tree < 0 && (!PlatReadMeta(localPath, bits, &meta, &e) || !PlatReadLink(localPath, &target, &e)))) {
        SetCode(code, e);
        return 0;
    }
    StartRequest(&m_Request, QLX_NET_CODE_UPLOAD, "Link");
    QLX_ConfigObj *o = m_Request.GetData();
    if (!AddPath(o, remotePath, true) || !o->AddField("Target", target.c_str()) ||
        !QLX_NetMeta::Encode(meta, o)) {
        SetCode(code, CBL_ERR_NO_MEMORY);
        return 0;
    }
    return LinkOrMetaReply(QLX_NetMeta::kLinks, code);
}

// Sends the request the caller has built in m_Request and sorts out the answer for "Link" and
// "Meta" in both directions. On success m_Reply still holds the data, so download callers decode
// it before their next request. kind is noted as missing when the peer does not know the step.
int QLX_NetTransport::LinkOrMetaReply(std::uint32_t kind, std::uint32_t *code)
{
    std::uint32_t e = 0;
    m_LastMetaFailed = 0;
    if (!Execute(&m_Request, &m_Reply, &e)) {
        SetCode(code, e);
        return 0;
    }
    if (ReplyResult(&m_Reply)) {
        SetCode(code, 0);
        return 1;
    }
    std::uint32_t c = ReplyCode(&m_Reply);
    // A peer that predates the request answers it as an unknown step.
    if (c == PlatErrorFromErrno(EPROTO))
        m_PeerMissing |= kind;
    NoteMetaFailed(&m_Reply);
    SetCode(code, c);
    return 0;
}

// Fetches a link's target and metadata and makes the link locally. The local directory is resolved
// first and the remote side asked second; the link is then placed in that same open directory when
// the hook gave one.
int QLX_NetTransport::DownloadLink(const char *remotePath, const char *localPath, std::uint32_t flags,
                                   std::uint32_t *code)
{
    if (!localPath || !remotePath) {
        SetCode(code, CBL_ERR_BAD_ARGUMENT);
        return 0;
    }
    // Its directory first: one reached through a link is refused as such,
    // whatever the far side holds.
    int dir = -1;
    std::string name;
    std::uint32_t e = 0;
    const int tree = m_LocalParent ? m_LocalParent(localPath, &dir, &name, &e) : -1;
    if (!tree) {
        SetCode(code, e);
        return 0;
    }
    StartRequest(&m_Request, QLX_NET_CODE_DOWNLOAD, "Link");
    AddPath(m_Request.GetData(), remotePath, true);
    m_Request.GetData()->AddField("Flags", flags);
    if (!LinkOrMetaReply(QLX_NetMeta::kLinks, code))
        return 0;
    std::string target;
    QLX_Field *f = nullptr;
    if (m_Reply.GetData()->GetFieldByName("Target", &f) && f && f->GetValue())
        target = f->GetValue();
    PlatMeta meta;
    // An empty target or one of 4096 bytes or more is refused before anything is made. These
    // checks set no code of their own, so EINVAL stands in; a failed Decode brings its own.
    if (target.empty() || target.size() >= 4096 || target.find('\0') != std::string::npos ||
        !QLX_NetMeta::Decode(m_Reply.GetData(), &meta, &e)) {
        SetCode(code, e ? e : PlatErrorFromErrno(EINVAL));
        return 0;
    }
    const std::uint32_t bits = (flags & PLAT_META_OWNER) | PLAT_META_TIMES;
    // By path, the whole target path is checked. In an open directory a valid single name is
    // required, so that it cannot lead out of it.
    if (!(tree < 0 ? QLX_NetFileOps::CheckTargetPath(localPath, &e) &&
                         PlatPlaceLink(target.c_str(), localPath, meta, bits, &e)
                   : QLX_NetFileOps::IsValidName(name.c_str(), name.size()) &&
                         PlatPlaceLinkAt(dir, target.c_str(), name.c_str(), meta, bits, &e))) {
        // A name that is refused sets no error, and without this the failure would be reported
        // with code 0.
        if (tree > 0 && !e)
            e = PlatErrorFromErrno(EINVAL);
        // EPERM is taken to mean that the metadata, such as the owner, could not be set.
        m_LastMetaFailed = e == PlatErrorFromErrno(EPERM);
        SetCode(code, e);
        return 0;
    }
    ++m_FilesReceived;
    SetCode(code, 0);
    return 1;
}

// Sets metadata on an item that exists at the peer and waits for the answer. kind says what to
// note in m_PeerMissing if the peer does not know the step.
int QLX_NetTransport::SetRemoteMeta(const char *remotePath, const PlatMeta &meta, std::uint32_t kind,
                                    std::uint32_t *code)
{
    if (!remotePath) {
        SetCode(code, CBL_ERR_BAD_ARGUMENT);
        return 0;
    }
    StartRequest(&m_Request, QLX_NET_CODE_UPLOAD, "Meta");
    if (!AddPath(m_Request.GetData(), remotePath, true) || !QLX_NetMeta::Encode(meta, m_Request.GetData())) {
        SetCode(code, CBL_ERR_NO_MEMORY);
        return 0;
    }
    return LinkOrMetaReply(kind, code);
}

// The queued form of SetRemoteMeta. It shares window, order and results with the queued uploads,
// so an update queued after a file is sent after it.
void QLX_NetTransport::QueueRemoteMeta(const char *remotePath, const PlatMeta &meta, std::uint32_t kind,
                                       std::uint64_t cookie)
{
    if (!remotePath) {
        AddResult(cookie, 0, CBL_ERR_BAD_ARGUMENT);
        return;
    }
    while (Connected() && m_Pipe.size() >= m_UploadWindow)
        if (!ReceiveQueued())
            break;
    if (!Connected()) {
        AddResult(cookie, 0, PlatErrorFromErrno(ENOTCONN));
        return;
    }
    // Built after the wait for room, because replies read there land in the same message.
    StartRequest(&m_PipeMsg, QLX_NET_CODE_UPLOAD, "Meta");
    if (!AddPath(m_PipeMsg.GetData(), remotePath, true) || !QLX_NetMeta::Encode(meta, m_PipeMsg.GetData())) {
        AddResult(cookie, 0, CBL_ERR_NO_MEMORY);
        return;
    }
    std::uint32_t e = 0;
    if (!m_pLink->Send(&m_PipeMsg, &e)) {
        m_pLink->Shutdown();
        FailQueued(e ? e : PlatErrorFromErrno(ENOTCONN));
        AddResult(cookie, 0, e ? e : PlatErrorFromErrno(ENOTCONN));
        return;
    }
    PipeItem item;
    item.Cookie = cookie;
    item.Name = "Meta";
    // ReceiveQueued takes a zero MetaKind for an upload and would count this reply as a file sent,
    // so a kind of 0 is replaced by all the extra bits.
    item.MetaKind = kind ? kind : QLX_NetMeta::kExtraBits;
    m_Pipe.push_back(std::move(item));
}

// Asks for the metadata named by bits and decodes it into *meta. A 0 can come from the link, from
// the server's refusal or from a reply that does not decode; *code tells which error it was.
int QLX_NetTransport::GetRemoteMeta(const char *remotePath, std::uint32_t bits, std::uint32_t kind, PlatMeta *meta,
                                    std::uint32_t *code)
{
    if (!remotePath || !meta) {
        SetCode(code, CBL_ERR_BAD_ARGUMENT);
        return 0;
    }
    StartRequest(&m_Request, QLX_NET_CODE_DOWNLOAD, "Meta");
    AddPath(m_Request.GetData(), remotePath, true);
    m_Request.GetData()->AddField("Flags", bits);
    if (!LinkOrMetaReply(kind, code))
        return 0;
    std::uint32_t e = 0;
    if (!QLX_NetMeta::Decode(m_Reply.GetData(), meta, &e)) {
        SetCode(code, e);
        return 0;
    }
    return 1;
}

/*
 * Receives files over one connection: Run reads frames, Handle routes them by type and request id,
 * and Begin, Data and Finish take a file from a temporary name to its final one. A good begin or
 * data frame gets no answer; success is told only by the reply to the end frame. A refused id
 * stays in m_Refused, so that its later data frames pass unanswered until its end frame. While the
 * thread runs, the file table and the hash pipe are its own; Stop touches the table only after the
 * join.
 */
#include "common/rfs/QLX_RfsServerAgent.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatCompress.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"

namespace {

// How long a connection may stay silent: a file in transfer may wait on a
// slow sender; a connection with none holds nothing worth the wait.
constexpr std::uint32_t kIdleMs = 600000;
constexpr std::uint32_t kIdleNoFileMs = 60000;
// Refused requests remembered at once (each until its end frame); a peer
// with more than this many refused transfers open is not one of ours.
constexpr std::size_t kMaxRefused = 64;
// Files one connection may have in transfer at once.
constexpr std::size_t kMaxOpenFiles = 1;
// A refusal of a damaged frame: the sender sends the file again.
constexpr std::uint32_t kDamaged = CBL_ERR_DAMAGED;

// Reads errno, so it has to be called before any other system call can overwrite it.
std::uint32_t LastErr() { return PlatErrorFromErrno(errno); }

} // namespace

QLX_RfsServerAgent::QLX_RfsServerAgent(std::uint32_t id, PlatSocket &&socket, int rootFd, bool debug)
    : m_Id(id), m_RootFd(rootFd), m_Debug(debug)
{
    m_Transport.Attach(std::move(socket));
    m_Transport.SetStopEvent(&m_Stop);
}

QLX_RfsServerAgent::~QLX_RfsServerAgent() { Stop(); }

bool QLX_RfsServerAgent::Start()
{
    try {
        m_Thread = std::thread([this] { Run(); });
    } catch (...) {
        // With no thread to set it, m_Done is set here so that IsDone does not report a live
        // connection.
        m_Done = true;
        return false;
    }
    return true;
}

void QLX_RfsServerAgent::Stop()
{
    // The flag goes first, so that the thread finds it set when the shutdown wakes it from a
    // socket wait. m_Files has no lock, which is why it is cleared only after the join.
    m_Stop = true;
    m_Transport.Shutdown();
    if (m_Thread.joinable())
        m_Thread.join();
    for (auto &f : m_Files)
        Discard(*f.second);
    m_Files.clear();
}

bool QLX_RfsServerAgent::IsValidName(const std::string &name)
{
    if (name.empty() || name.size() > QLX_RFS_MAX_NAME || name.front() == '/' || name.back() == '/')
        return false;
    std::size_t start = 0;
    // Walks the components: "a/b" gives [0,1) and [2,3), then start is 4 and the loop ends. "a//b"
    // gives an empty second component and is refused. Bytes from 0x80 up pass, so UTF-8 names are
    // accepted.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::size_t len = end - start;
        if (len == 0 || len > 255)
            return false;
        if ((len == 1 && name[start] == '.') || (len == 2 && name[start] == '.' && name[start + 1] == '.'))
            return false;
        for (std::size_t i = start; i < end; ++i)
            if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7f)
                return false;
        start = end + 1;
    }
    return true;
}

void QLX_RfsServerAgent::Run()
{
    std::vector<unsigned char> payload;
    tagQLX_RFS_HEADER h;
    while (!m_Stop) {
        // Data may have moved the buffer to the hash pipe, which leaves no capacity here; taking a
        // used one back saves an allocation for each block.
        if (payload.capacity() == 0)
            payload = m_Hash.Take(0);  // a buffer the hash thread is done with
        QLX_RfsRecvResult r = m_Transport.RecvFrame(&h, payload, m_Files.empty() ? kIdleNoFileMs : kIdleMs);
        // A damaged frame does not end the connection: it was read in full, so the next header
        // still follows, and Handle refuses just that request.
        if (r == QLX_RFS_RECV_TIMEOUT || r == QLX_RFS_RECV_CLOSED)
            break;
        if (!Handle(h, payload, r == QLX_RFS_RECV_DAMAGED))
            break;
    }
    m_Transport.Disconnect();
    for (auto &f : m_Files)
        Discard(*f.second);
    m_Files.clear();
    // Set last, because the server destroys an agent once it sees this flag.
    m_Done = true;
}

bool QLX_RfsServerAgent::Reply(std::uint32_t requestId, std::uint32_t code)
{
    unsigned char body[8];
    // Code 0 goes out as status 1 (done), any other code as status 0 with the code beside it.
    QLX_RfsTransport::MakeReply(code == 0 ? 1 : 0, code, body);
    std::uint32_t err = 0;
    return m_Transport.SendFrame(QLX_RFS_FRAME_REPLY, requestId, 0, body, sizeof body, &err);
}

bool QLX_RfsServerAgent::Handle(const tagQLX_RFS_HEADER &h, std::vector<unsigned char> &payload, bool damaged)
{
    const std::uint32_t id = h.RequestId;
    // At the limit, only frames of ids already refused are still handled, as their end frames make
    // room again; a frame with any other id, even a ping, ends the connection.
    if (m_Refused.size() >= kMaxRefused && !m_Refused.count(id))
        return false;
    switch (h.Type) {
    case QLX_RFS_FRAME_PING:
        return Reply(id, damaged ? kDamaged : 0);
    case QLX_RFS_FRAME_SEND_BEGIN: {
        if (m_Files.count(id) || m_Refused.count(id))
            return Reply(id, CBL_ERR_BAD_ARGUMENT) && (m_Refused[id] = true);
        tagQLX_RFS_BEGIN begin;
        // The order matters: a damaged payload is not parsed, and Begin runs only on a begin that
        // parsed.
        std::uint32_t code = damaged ? kDamaged
                             : !QLX_RfsTransport::ParseBegin(payload.data(), payload.size(), &begin)
                                 ? CBL_ERR_BAD_ARGUMENT
                                 : Begin(id, begin);
        if (code) {
            m_Refused[id] = true;
            return Reply(id, code);
        }
        return true;
    }
    case QLX_RFS_FRAME_SEND_DATA: {
        // The refusal has been answered already; a second reply to the same id would confuse a
        // sender that still has blocks on the way.
        if (m_Refused.count(id))
            return true;
        auto it = m_Files.find(id);
        tagQLX_RFS_DATA data;
        // Data for an id without a file is refused and remembered too, so a run of such blocks
        // draws one reply, not one each.
        std::uint32_t code = it == m_Files.end() ? CBL_ERR_BAD_ARGUMENT
                             : damaged          ? kDamaged
                             : !QLX_RfsTransport::ParseData(payload.data(), payload.size(), h.Flags, &data)
                                 ? CBL_ERR_BAD_ARGUMENT
                                 : Data(*it->second, h.Flags, data, payload);
        if (code) {
            if (it != m_Files.end()) {
                Discard(*it->second);
                m_Files.erase(it);
            }
            m_Refused[id] = true;
            return Reply(id, code);
        }
        return true;
    }
    case QLX_RFS_FRAME_SEND_END: {
        auto refused = m_Refused.find(id);
        if (refused != m_Refused.end()) {
            // The end frame is the last of its request, so the id is forgotten and may be used
            // again. With id 7 refused at its begin, the data frames of 7 are skipped, this frame
            // drops the entry, and a new begin with 7 is accepted.
            m_Refused.erase(refused);
            return true;  // answered when it was refused
        }
        auto it = m_Files.find(id);
        if (it == m_Files.end())
            return Reply(id, CBL_ERR_BAD_ARGUMENT);
        std::uint32_t code = damaged ? kDamaged : Finish(*it->second, payload.data(), payload.size());
        if (code)
            Discard(*it->second);
        // The entry goes whether or not the file was kept, which makes room for the next begin
        // under kMaxOpenFiles.
        m_Files.erase(it);
        return Reply(id, code);
    }
    default:
        // A reply, or anything else a client never sends: not a peer of ours.
        return false;
    }
}

std::uint32_t QLX_RfsServerAgent::OpenParent(const std::string &name, PlatFd &dir, std::string *base)
{
    std::size_t last = name.rfind('/');
    std::string dirName = last == std::string::npos ? std::string() : name.substr(0, last);
    // For "a/b/c.txt" dirName is "a/b", and a match saves the walk from the root. A file directly
    // in the root has an empty dirName, the same as an empty cache, so the descriptor is checked
    // as well. If duplicating fails, the full walk is tried.
    if (m_LastDir.IsOpen() && dirName == m_LastDirName) {
        int again = ::fcntl(m_LastDir.Get(), F_DUPFD_CLOEXEC, 0);
        if (again >= 0) {
            dir.Reset(again);
            *base = name.substr(last == std::string::npos ? 0 : last + 1);
            return 0;
        }
    }
    // A duplicate is walked with, because hold closes each descriptor it gives up and the root's
    // own belongs to the server.
    int cur = ::fcntl(m_RootFd, F_DUPFD_CLOEXEC, 0);
    if (cur < 0)
        return LastErr();
    PlatFd hold(cur);
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos)
            break;
        std::string comp = name.substr(start, slash - start);
        // A directory that is already there is fine; if the name is something else, the open below
        // fails on it.
        if (::mkdirat(hold.Get(), comp.c_str(), 0755) != 0 && errno != EEXIST)
            return LastErr();
        int next = ::openat(hold.Get(), comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return LastErr();  // a link on the way gives ELOOP or ENOTDIR
        hold.Reset(next);
        start = slash + 1;
    }
    *base = name.substr(start);
    // The cache keeps its own duplicate, since hold goes to the caller. Failing to get one only
    // empties the cache; the file itself goes on.
    int keep = ::fcntl(hold.Get(), F_DUPFD_CLOEXEC, 0);
    m_LastDir.Reset(keep);
    m_LastDirName = keep >= 0 ? dirName : std::string();
    dir = std::move(hold);
    return 0;
}

std::uint32_t QLX_RfsServerAgent::Begin(std::uint32_t id, const tagQLX_RFS_BEGIN &begin)
{
    // Has to come before OpenParent, which creates directories from the name's components.
    if (!IsValidName(begin.Name))
        return CBL_ERR_BAD_ARGUMENT;
    if (m_Files.size() >= kMaxOpenFiles)
        return PlatErrorFromErrno(EMFILE);
    auto in = std::make_unique<Incoming>();
    std::uint32_t code = OpenParent(begin.Name, in->Dir, &in->Final);
    if (code)
        return code;
    in->Temp = PlatMakeTempPath(in->Final);
    // O_EXCL makes sure the file is new, so nothing that exists is written over. Mode 0600 keeps a
    // partial file from other users until Finish sets 0644. A failure returns without Discard, as
    // the name may then belong to somebody else's file.
    int fd = ::openat(in->Dir.Get(), in->Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return LastErr();
    in->File.Reset(fd);
    // Held for as long as the file is written, so a scan of the tree can
    // tell a live transfer from a leftover.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The code is taken before Discard, whose unlink could change errno.
        code = LastErr();
        Discard(*in);
        return code;
    }
    in->Length = begin.Length;
    in->MtimeNs = begin.MtimeNs;
    // A file of length 0 is hashed inline too; it has no data frames and goes straight to its end
    // frame. The hash pipe can serve the larger files because one file at a time is in transfer.
    in->Inline = begin.Length <= QLX_RFS_BLOCK_SIZE;
    if (in->Inline)
        in->Sha.Reset();
    else
        m_Hash.Begin();
    if (m_Debug)
        std::printf("RFS agent %u: receiving %s (%llu bytes)\n", m_Id, begin.Name.c_str(),
                    static_cast<unsigned long long>(begin.Length));
    m_Files[id] = std::move(in);
    return 0;
}

// Written never passes Length, so the subtraction cannot wrap, while a sum of offset and length
// could. With Length 100 and Written 60, only offset 60 with at most 40 bytes is taken.
std::uint32_t QLX_RfsServerAgent::Data(Incoming &in, std::uint32_t flags, const tagQLX_RFS_DATA &data,
                                       std::vector<unsigned char> &payload)
{
    // Blocks arrive in order and never go past the announced length, so the
    // file is exactly covered when its last block has come.
    if (data.Offset != in.Written || data.RawLength > in.Length - in.Written)
        return CBL_ERR_BAD_ARGUMENT;
    std::uint32_t err = 0;
    if (flags & QLX_RFS_FLAG_ZSTD) {
        std::vector<unsigned char> raw = m_Hash.Take(data.RawLength);
        std::size_t n = 0;
        std::string_view packed(reinterpret_cast<const char *>(data.Data), data.DataLength);
        // The unpacked size must be exactly the announced one; a shorter block would leave a gap
        // before the next offset.
        if (!PlatZstdDecompressInto(packed, raw.data(), data.RawLength, &n) || n != data.RawLength)
            return kDamaged;
        if (!PlatPwriteFull(in.File.Get(), raw.data(), n, in.Written, &err))
            return err;
        if (in.Inline)
            in.Sha.Update(raw.data(), n);
        else
            m_Hash.Push(std::move(raw), 0, n);
    } else {
        if (!PlatPwriteFull(in.File.Get(), data.Data, data.RawLength, in.Written, &err))
            return err;
        if (in.Inline) {
            in.Sha.Update(data.Data, data.RawLength);
        } else {
            // The position is worked out before the buffer is moved; ParseData puts the block 12
            // bytes in, so it is 12. The whole buffer is handed over without copying, and clear()
            // leaves the moved-from vector in a known state.
            std::size_t at = static_cast<std::size_t>(data.Data - payload.data());
            m_Hash.Push(std::move(payload), at, data.RawLength);
            payload.clear();
        }
    }
    in.Written += data.RawLength;
    return 0;
}

std::uint32_t QLX_RfsServerAgent::Finish(Incoming &in, const unsigned char *sha, std::size_t shaLen)
{
    // Refuses a file that ended early, and checks the digest's size before memcmp reads that many
    // bytes.
    if (in.Written != in.Length || shaLen != PLAT_SHA256_LEN)
        return CBL_ERR_BAD_ARGUMENT;
    unsigned char mine[PLAT_SHA256_LEN];
    if (in.Inline)
        in.Sha.Final(mine);
    else
        m_Hash.Final(mine);
    if (std::memcmp(mine, sha, sizeof mine) != 0)
        return kDamaged;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = in.MtimeNs / 1000000000;
    times[1].tv_nsec = in.MtimeNs % 1000000000;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder: -1 ns gives
    // 0 s and -1 ns, which becomes -1 s and 999999999 ns, the range futimens requires.
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        times[1].tv_sec -= 1;
    }
    // Mode and times are set on the descriptor, never by path.
    if (::fchmod(in.File.Get(), 0644) != 0 || ::futimens(in.File.Get(), times) != 0)
        return LastErr();
    // Both names are in one directory, so the rename replaces an older file in one step; readers
    // see the old content or the complete new one.
    if (::renameat(in.Dir.Get(), in.Temp.c_str(), in.Dir.Get(), in.Final.c_str()) != 0)
        return LastErr();
    // An empty Temp tells Discard that there is nothing left to unlink. Closing the file then
    // releases its lock.
    in.Temp.clear();
    in.File.Reset();
    return 0;
}

// May be called repeatedly, as an emptied Temp skips the unlink. The name is removed before the
// descriptor is closed, so the lock is held for as long as the partial file can be found.
void QLX_RfsServerAgent::Discard(Incoming &in)
{
    if (!in.Temp.empty() && in.Dir.IsOpen())
        ::unlinkat(in.Dir.Get(), in.Temp.c_str(), 0);
    in.Temp.clear();
    in.File.Reset();
}

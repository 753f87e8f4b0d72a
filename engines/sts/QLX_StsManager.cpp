/*
 * Runs a sync against a destination server, using the periodic engine's manager for queueing and
 * adding what the network needs. PrepareWorkers logs in connections ahead of time, ConnectToServer
 * hands them out or opens new ones, and one used connection can be parked for the closing work:
 * directory metadata and a flush of the far tree. Scan decisions become queued uploads, downloads
 * and remote deletions, and remote listings are checked before anyone acts on them. The pool, the
 * parked connection and the failure flag share m_PoolLock, while the list of directories with
 * equal metadata has its own lock. Init must come first in each run, as it clears what the
 * previous one left.
 */
#include "engines/sts/QLX_StsManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/net/QLX_CobalithInterface.h"
#include "common/base/QLX_ConfigObj.h"
#include "common/net/QLX_NetFileOps.h"
#include "common/net/QLX_NetMeta.h"
#include "common/files/QLX_Directory.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/base/QLX_System.h"
#include "engines/QLX_SyncWorker.h"
#include "engines/QLX_FsdListing.h"
#include "engines/sts/QLX_StsScanWorker.h"
#include "engines/sts/QLX_StsSyncWorker.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFd.h"
#include "platform/PlatMeta.h"

QLX_StsManager::QLX_StsManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                               QLX_ConfigObj *options)
    : QLX_FsdManager(productConfig, userConfig, options)
{
}

QLX_StsManager::~QLX_StsManager()
{
    // The workers call back into this object: stop them while it is whole.
    StopProcess(nullptr, 0);
    Unlock(".\\QLX_StsManager");
    // Comes after the stop, so that no worker can still park a connection while the pool is being
    // emptied.
    DropPool();
}

// Closes pooled and parked connections alike and clears the failure flag, so a refusal in one run
// does not block the next.
void QLX_StsManager::DropPool()
{
    std::lock_guard<std::mutex> hold(m_PoolLock);
    for (QLX_CobalithInterface *c : m_Pool)
        QLX_Destroy(c);
    m_Pool.clear();
    QLX_Destroy(m_Parked);
    m_Parked = nullptr;
    m_PoolFailed = false;
}

// Opens one connection for each sync and scan worker. With 4 and 2 workers that is 6: the first on
// the calling thread, the other five in parallel. With no workers the pool stays empty.
void QLX_StsManager::PrepareWorkers()
{
    DropPool();
    QLX_SyncCommand *command = GetSyncCommand();
    std::uint32_t wanted = command->GetSyncWorkers() + command->GetScanWorkers();
    if (wanted == 0)
        return;
    // The first alone: a refusal is recorded once, and the login key it
    // derives is reused by the others.
    QLX_CobalithInterface *first = nullptr;
    if (!OpenConnection(&first, true)) {
        std::lock_guard<std::mutex> hold(m_PoolLock);
        // From here on ConnectToServer refuses at once, so the workers do not each repeat a login
        // that has just failed.
        m_PoolFailed = true;
        return;
    }
    // Sized in full before the threads start: each thread writes only its own slot, so no lock is
    // needed and no slot moves.
    std::vector<QLX_CobalithInterface *> opened(wanted, nullptr);
    opened[0] = first;
    std::vector<std::thread> threads;
    try {
        // These failures are not recorded. The slot stays null, and a worker that finds the pool
        // empty tries again through ConnectToServer, which does record.
        for (std::uint32_t i = 1; i < wanted; ++i)
            threads.emplace_back([this, &opened, i] { OpenConnection(&opened[i], false); });
    } catch (const std::system_error &) {
        // Fewer threads: the workers without a connection open their own.
    }
    // Also needed after a failed thread start: the threads already running refer to opened, and
    // destroying a thread that was not joined would end the program.
    for (std::thread &t : threads)
        t.join();
    std::lock_guard<std::mutex> hold(m_PoolLock);
    for (QLX_CobalithInterface *c : opened)
        if (c)
            m_Pool.push_back(c);
}

void QLX_StsManager::WorkersStopped()
{
    DropPool();
    // Reads and clears the bits in one step, so the warning is given once for everything the
    // connections have gathered.
    std::uint32_t missing = m_PeerMissing.exchange(0);
    if (missing)
        QLX_GetReportFunction("QLX_StsManager", __LINE__)(
            QLX_LEVEL_WARNING, "QLX_StsManager: the destination server %s does not take %s - not copied",
            GetSyncCommand()->GetDestHostName(), QLX_NetMeta::DescribeKinds(missing).c_str());
}

// Merges what one connection's server did not take into the total for the run: 1 from one
// connection and 4 from another give 5. It has to be called before the connection is destroyed,
// because the bits are kept in its transport.
void QLX_StsManager::AddPeerMissing(QLX_CobalithInterface *connection)
{
    if (connection)
        m_PeerMissing.fetch_or(connection->GetNetTransport()->GetPeerMissing());
}

std::uint32_t QLX_StsManager::GetListingFlags() const
{
    // Directory times are masked out because they alone need no digest. If they are the only thing
    // wanted, bits is 0 but m_DirBits is not, and the result is just the owner flag; ACLs or
    // extended attributes add the digest.
    std::uint32_t bits = GetFileMetaDataFlags() | (m_DirBits & ~PLAT_META_DIR_TIMES);
    if (!bits && !m_DirBits)
        return 0;
    return QLX_PARSE_OWNERS | ((bits & (PLAT_META_ACL | PLAT_META_XATTR)) ? QLX_PARSE_META_DIGEST : 0);
}

// On success the caller owns the connection, whether it was parked or newly opened, and must park
// or destroy it.
int QLX_StsManager::TakeParkedConnection(QLX_CobalithInterface **connection, bool record)
{
    *connection = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_PoolLock);
        // The swap empties the slot under the lock, so two callers can never get the same
        // connection. The check of the link and any new login happen outside the lock.
        std::swap(*connection, m_Parked);
    }
    if (*connection && !(*connection)->GetNetTransport()->Connected()) {
        // The bits of a broken connection are saved before it is destroyed, or they would be lost
        // to the warning at the end of the run.
        AddPeerMissing(*connection);
        QLX_Destroy(*connection);
        *connection = nullptr;
    }
    return *connection || OpenConnection(connection, record);
}

// Each pair holds the local directory first and the remote one second. Metadata is read locally
// and sent over a single connection; a failure on one directory is recorded and the others go on.
void QLX_StsManager::ApplyDirMetaPairs(const std::vector<std::pair<std::string, std::string>> &pairs,
                                       std::uint32_t bits)
{
    QLX_CobalithInterface *connection = nullptr;
    if (!TakeParkedConnection(&connection, true))
        return;
    // Parents first: pairs alike at the scan join the list only once
    // written into, possibly after their sub-directories.
    std::vector<std::size_t> order(pairs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // A path sorts before every longer path that begins with it, so /a comes before /a/b. Sorting
    // indexes leaves pairs untouched, and the index doubles as the cookie that leads a reply back
    // to its directory.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return pairs[a].first < pairs[b].first; });
    QLX_NetTransport *t = connection->GetNetTransport();
    QLX_Event *stop = GetStopEvent();
    // One request per directory, sent without waiting for the replies
    // before it; each outcome is looked at as it comes.
    auto settle = [&](bool wait) {
        QLX_NetUploadResult r;
        while (t->TakeUploadResult(&r, wait)) {
            // When the server does not take directory metadata at all, the single failures are not
            // recorded; AddPeerMissing below notes the kind once.
            if (r.Ok || (t->GetPeerMissing() & QLX_NetMeta::kDirs))
                continue;
            // Gone (or no longer a directory) meanwhile: whatever did it brings its own change.
            if (t->Connected() && (r.Code == PlatErrorFromErrno(ENOENT) || r.Code == PlatErrorFromErrno(ENOTDIR)))
                continue;
            AddProcessError(GetSyncCommand(), "Cannot Copy File Meta Data", pairs[r.Cookie].first.c_str(), r.Code,
                            0);
        }
    };
    for (std::size_t i : order) {
        // Without a link, or with a server that takes no directory metadata, further requests
        // would be pointless.
        if (stop->Wait(0) == QLX_WAIT_OK || !t->Connected() || (t->GetPeerMissing() & QLX_NetMeta::kDirs))
            break;
        PlatMeta meta;
        std::uint32_t err = 0;
        const char *local = pairs[i].first.c_str();
        if (!ReadLocalMeta(local, bits, &meta, &err)) {
            // Only a directory that is still there deserves an error. One that vanished or was
            // replaced since the scan is passed over silently.
            if (PlatIsDir(local))
                AddProcessError(GetSyncCommand(), "Cannot Copy File Meta Data", local, err, 0);
            continue;
        }
        // The read may have succeeded on something that has meanwhile taken the directory's place;
        // its metadata must not be sent to the remote directory.
        if (!PlatIsDir(local))
            continue;
        t->QueueRemoteMeta(pairs[i].second.c_str(), meta, QLX_NetMeta::kDirs, i);
        // Takes only the replies that are already in, so they do not pile up while requests are
        // still going out; the call after the loop waits for the rest.
        settle(false);
    }
    settle(true);
    AddPeerMissing(connection);
    {
        // Kept for the flush of the far tree before the two-way record.
        std::lock_guard<std::mutex> hold(m_PoolLock);
        // If the slot is taken or the link is broken, connection keeps its value and is closed
        // below.
        if (!m_Parked && t->Connected())
            std::swap(connection, m_Parked);
    }
    QLX_Destroy(connection);
}

// Asks the server to write the destination tree to disk. The connection is used up: it is closed
// afterwards and not parked again.
int QLX_StsManager::FlushFarTree(std::uint32_t *err)
{
    QLX_CobalithInterface *connection = nullptr;
    if (!TakeParkedConnection(&connection, false)) {
        *err = CBL_ERR_STS_FAILED;
        return 0;
    }
    QLX_NetTransport *t = connection->GetNetTransport();
    int ok = t->FlushToDisk(GetSyncCommand()->GetDestDirectory(), err);
    // A server that predates the request cannot be asked: its copies are
    // as safe as it keeps them.
    if (!ok && t->Connected() && *err == PlatErrorFromErrno(EPROTO))
        ok = 1;
    QLX_Destroy(connection);
    return ok;
}

// Resets the state of the run before the base class takes over the command.
int QLX_StsManager::Init(QLX_SyncCommand *command)
{
    m_ConnectTimeout = 3000;
    {
        std::lock_guard<std::mutex> hold(m_AlikeLock);
        m_AlikeDirs.clear();
    }
    m_PeerMissing = 0;
    // Stays 0 without a command and in preview, so a preview run asks for no directory metadata
    // and parks no connection on its account.
    m_DirBits = command && !command->GetPreviewMode() ? QLX_SyncWorker::DirMetaDataFlags(command->GetCopyMetaData()) : 0;
    return QLX_FsdManager::Init(command);
}

namespace {

// at(dirFd, name) on the directory holding local, opened beneath the local
// root with no link followed; byPath() for the root itself or a path outside.
template <typename ByPath, typename At>
int AtLocal(QLX_SourceTree *tree, const char *root, const char *local, std::uint32_t *err, ByPath byPath, At at)
{
    PlatFd dir;
    std::string name;
    // A negative result selects byPath, a positive one calls at with the opened parent directory,
    // and 0 fails without calling either.
    const int below = tree->OpenParent(root, local, dir, &name, err);
    if (below < 0)
        return byPath() ? 1 : 0;
    return below && at(dir.Get(), name.c_str()) ? 1 : 0;
}

}  // namespace

int QLX_StsManager::ApplyLocalMeta(const char *local, const PlatMeta &meta, std::uint32_t *err)
{
    return AtLocal(
        GetSourceTree(), GetSyncCommand()->GetSourceDirectory(), local, err,
        [&] { return QLX_NetMeta::ApplyReceived(local, meta, err); },
        [&](int dir, const char *name) { return QLX_NetMeta::ApplyReceivedAt(dir, name, meta, err); });
}

// The file system call takes two times, and mtimeNs is passed for both.
int QLX_StsManager::SetLocalTimes(const char *local, std::int64_t mtimeNs, std::uint32_t *err)
{
    return AtLocal(
        GetSourceTree(), GetSyncCommand()->GetSourceDirectory(), local, err,
        [&] { return PlatSetTimes(local, mtimeNs, mtimeNs, err); },
        [&](int dir, const char *name) { return PlatSetTimesAt(dir, name, mtimeNs, mtimeNs, err); });
}

// Reads through an opened item and not through its path, so the metadata belongs to the very item
// that was opened beneath the root.
int QLX_StsManager::ReadLocalMeta(const char *local, std::uint32_t bits, PlatMeta *meta, std::uint32_t *err)
{
    const char *root = GetSyncCommand()->GetSourceDirectory();
    return AtLocal(
        GetSourceTree(), root, local, err, [&] { return PlatReadMeta(local, bits, meta, err); },
        [&](int dir, const char *name) {
            int fd = -1;
            bool isLink = false;
            if (!PlatOpenForMetaAt(dir, name, &fd, &isLink, err))
                return false;
            // For a link only owner and times are asked for; the other bits are dropped. The
            // target text is read along with them but not used here.
            if (isLink) {
                std::string target;
                // Compared with 1 on purpose: any other non-zero result would turn into true in
                // this bool lambda.
                return GetSourceTree()->ReadLink(root, local, bits & (PLAT_META_OWNER | PLAT_META_TIMES), &target,
                                                 meta, err) == 1;
            }
            // Takes over the descriptor, so it is closed whether or not the read succeeds.
            PlatFd item(fd);
            return PlatReadMetaFd(item.Get(), bits, meta, err);
        });
}

// A result of 1 passes ownership to the manager; after 0 the connection still belongs to the
// caller. The first live connection offered is kept and later ones are turned down.
int QLX_StsManager::ParkConnection(QLX_CobalithInterface *connection)
{
    // The directories' metadata and the flush before a two-way record use it.
    QLX_SyncCommand *command = GetSyncCommand();
    // Even without directory metadata a two-way run needs a connection at its end, for
    // FlushFarTree. A preview writes nothing that would need flushing.
    const bool twoWay = command && command->GetSyncMode() == 3 && !command->GetPreviewMode();
    if (!connection || (!m_DirBits && !twoWay) || !connection->GetNetTransport()->Connected())
        return 0;
    std::lock_guard<std::mutex> hold(m_PoolLock);
    if (m_Parked)
        return 0;
    m_Parked = connection;
    return 1;
}

// Notes a directory whose metadata already matched, so that it can be left out later.
// TakeDirMetaAlike removes the note again.
void QLX_StsManager::MarkDirMetaAlike(const char *source)
{
    std::lock_guard<std::mutex> hold(m_AlikeLock);
    try {
        m_AlikeDirs.insert(source);
    } catch (const std::bad_alloc &) {
        // Not kept: the pair is given its metadata as any other.
    }
}

int QLX_StsManager::TakeDirMetaAlike(const char *source)
{
    std::lock_guard<std::mutex> hold(m_AlikeLock);
    // Test and removal are one step under the lock: of several callers asking for the same
    // directory only one gets 1, and the rest get 0.
    return m_AlikeDirs.erase(source) ? 1 : 0;
}

QLX_FsdScanWorker *QLX_StsManager::CreateScanWorker()
{
    // Gives null when memory runs out instead of throwing, so the caller has to check the result;
    // CreateSyncWorker does the same.
    return new (std::nothrow) QLX_StsScanWorker(this);
}

QLX_FsdSyncWorker *QLX_StsManager::CreateSyncWorker()
{
    return new (std::nothrow) QLX_StsSyncWorker(this);
}

// Turns a scan decision into a queued action. The source is the local path and dest the remote one
// even for the decisions that copy back; the direction lies in the action type alone.
int QLX_StsManager::QueueDecision(QLX_SyncDecision decision, const char *source, const char *dest,
                                  std::uint64_t size, std::uint32_t *code)
{
    switch (decision) {
    case QLX_DECIDE_COPY_TREE: return UploadDir(source, dest, code);
    case QLX_DECIDE_COPY_TREE_BACK: return DownloadDir(source, dest, code);
    case QLX_DECIDE_DELETE_DEST_TREE: return DeleteDestDir(dest, code);
    case QLX_DECIDE_COPY_FILE: return UploadFile(source, dest, size, code);
    case QLX_DECIDE_COPY_FILE_BACK: return DownloadFile(source, dest, size, code);
    case QLX_DECIDE_DELETE_DEST_FILE: return DeleteDestFile(dest, size, code);
    }
    // Reached by a decision that has no action in this engine. The caller may pass a null code
    // when it does not want the reason.
    if (code)
        *code = CBL_ERR_UNUSABLE;
    return 0;
}

int QLX_StsManager::UploadDir(const char *local, const char *remote, std::uint32_t *code)
{
    // Trees are queued with size 0, as their content is not known yet; the single-file actions
    // carry the real size.
    return QueueAction("UploadDir", QLX_STS_UPLOAD_DIR, local, remote, 0, code);
}

int QLX_StsManager::DownloadDir(const char *local, const char *remote, std::uint32_t *code)
{
    return QueueAction("DownloadDir", QLX_STS_DOWNLOAD_DIR, local, remote, 0, code);
}

int QLX_StsManager::UploadFile(const char *local, const char *remote, std::uint64_t size,
                               std::uint32_t *code)
{
    return QueueAction("UploadFile", QLX_STS_UPLOAD_FILE, local, remote, size, code);
}

int QLX_StsManager::DownloadFile(const char *local, const char *remote, std::uint64_t size,
                                 std::uint32_t *code)
{
    return QueueAction("DownloadFile", QLX_STS_DOWNLOAD_FILE, local, remote, size, code);
}

int QLX_StsManager::DeleteDestDir(const char *remote, std::uint32_t *code)
{
    // A remote deletion has no local side, so the source path stays empty.
    return QueueAction("DeleteDestDir", QLX_STS_DELETE_REMOTE_DIR, "", remote, 0, code);
}

int QLX_StsManager::DeleteDestFile(const char *remote, std::uint64_t size, std::uint32_t *code)
{
    // The overflow report keeps the operation's established name.
    return QueueAction("DeleteSourceFile", QLX_STS_DELETE_REMOTE_FILE, "", remote, size, code);
}

int QLX_StsManager::ConnectToServer(QLX_CobalithInterface **connection)
{
    *connection = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_PoolLock);
        // No new error here: PrepareWorkers recorded the refusal when it set the flag.
        if (m_PoolFailed)
            return 0;
        // A pooled connection changes owner here and does not go back to the pool.
        if (!m_Pool.empty()) {
            *connection = m_Pool.back();
            m_Pool.pop_back();
            return 1;
        }
    }
    // Outside the lock, so a slow login does not hold up workers that could take a connection from
    // the pool.
    return OpenConnection(connection, true);
}

// Goes through connect, login and the transfer permission in that order, and hands the connection
// over only when all three have worked. The new object belongs to this method until then, so each
// failure branch deletes it. With record 0 the failures of these steps are not entered as process
// errors.
int QLX_StsManager::OpenConnection(QLX_CobalithInterface **connection, bool record)
{
    *connection = nullptr;
    QLX_SyncCommand *command = GetSyncCommand();
    std::uint16_t defaultPort = QLX_GetServerControlPort(GetProductConfig(), GetUserConfig());
    char localHost[256];
    if (!QLX_GetHostName(localHost, sizeof(localHost)))
        std::strcpy(localHost, "localhost");
    std::uint16_t port = defaultPort;
    if (QLX_ConfigObj *options = GetOptions()) {
        std::uint16_t value = 0;
        if (options->GetField("control_port", &value))
            port = value;
    }

    // "host" or "host:port"; only the first colon splits.
    std::string destination = command->GetDestHostName();
    std::string host = destination.substr(0, destination.find(':'));
    // An entry such as ":7000" ends up here as well, since nothing stands before the colon.
    if (host.empty()) {
        if (record)
            AddProcessError(command, "Destination server host name is not specified.", "NA",
                            CBL_ERR_UNUSABLE, 1);
        return 0;
    }
    std::size_t colon = destination.find(':');
    // The port in the host name outranks the options. With control_port 6000, "srv:7000" gives
    // 7000, while "srv" and "srv:" keep 6000; "srv:0" gives 0 and so falls back to the default
    // below.
    if (colon != std::string::npos && colon + 1 < destination.size())
        port = (std::uint16_t)std::atol(destination.c_str() + colon + 1);
    // Port 0, from the host name or the options, is no port: the default.
    if (port == 0)
        port = defaultPort;

    QLX_CobalithInterface *iface = new (std::nothrow) QLX_CobalithInterface();
    if (!iface || !iface->IsValid()) {
        QLX_GetReportFunction("QLX_StsManager", __LINE__)(
            QLX_LEVEL_ERROR, "QLX_StsManager::ConnectToServer: cannot create control interface");
        delete iface;
        return 0;
    }
    // Set before Connect, so the limits already hold for the login. A value of 0 leaves the
    // transport's own setting in place.
    if (m_ReplyTimeout)
        iface->GetNetTransport()->SetReplyTimeout(m_ReplyTimeout);
    if (m_FrameDeadline)
        iface->GetNetTransport()->SetFrameDeadline(m_FrameDeadline);
    char text[512];
    std::uint32_t err = 0;
    if (!iface->Connect(host.c_str(), port, m_ConnectTimeout, &err)) {
        std::snprintf(text, sizeof(text), "Cannot connect to Cobalith Server - %s:%d", host.c_str(),
                      (int)port);
        if (record)
            AddProcessError(command, text, "NA", CBL_ERR_STS_FAILED, 1);
        delete iface;
        return 0;
    }
    QLX_SyncConfigUser *user = GetUserConfig();
    const char *userName = user ? user->GetServerUserName() : "";
    std::uint32_t loggedIn = 0;
    std::uint32_t second = 0;
    char reply[256] = "";
    // Two different failures: here the login exchange itself did not work, while below the server
    // answered but did not accept the user, whose name is then part of the message.
    if (!iface->Login(localHost, userName, user ? user->GetServerPassword() : "", &loggedIn, &second,
                      reply)) {
        std::snprintf(text, sizeof(text), "Cannot login to Cobalith Server - %s:%d", host.c_str(),
                      (int)port);
        if (record)
            AddProcessError(command, text, "NA", CBL_ERR_STS_FAILED, 1);
        delete iface;
        return 0;
    }
    if (loggedIn != 1) {
        std::snprintf(text, sizeof(text), "Cannot login to Cobalith Server - %s:%d as %s",
                      host.c_str(), (int)port, userName);
        if (record)
            AddProcessError(command, text, "NA", CBL_ERR_STS_FAILED, 1);
        delete iface;
        return 0;
    }
    std::uint32_t enabled = 0;
    // The call must succeed and the server must also answer 1; a reply that denies the transfers
    // ends the attempt too.
    if (!iface->EnableFileTransfers(localHost, &enabled) || enabled != 1) {
        if (record)
            AddProcessError(command, "Server-to-server file transfers are disabled.", "NA",
                            CBL_ERR_STS_FAILED, 1);
        delete iface;
        return 0;
    }
    // The far server reaches what the run names there beneath this root.
    const char *root = command->GetSourceDirectory();
    // BuildDestName turns a local path into its remote counterpart, so giving it the source root
    // itself yields the root on the far server.
    char remoteRoot[4096];
    if (BuildDestName(root, (std::uint32_t)std::strlen(root), remoteRoot, sizeof(remoteRoot)))
        iface->GetNetTransport()->SetRemoteRoot(remoteRoot);
    *connection = iface;
    return 1;
}

// Fetches one remote directory into listing. It is cleared first, so a failed request leaves it
// empty and not with the entries of an earlier directory.
int QLX_StsManager::ParseRemoteDir(QLX_CobalithInterface *connection, const char *path,
                                   QLX_FsdListing *listing, std::uint32_t *code, std::uint32_t flags)
{
    listing->Clear();
    QLX_ConfigObj *list = nullptr;
    std::uint32_t err = 0;
    if (!connection->GetNetTransport()->ParseDirectoryObj(path, "*", flags, &err, &list)) {
        if (code)
            *code = err;
        return 0;
    }
    int ok = AssignRemoteListing(path, list, listing, code);
    // The entries were copied out of the reply, so it can go whatever the result was.
    delete list;
    return ok;
}

// Builds the entries aside and hands them to listing only after the whole reply has been read, so
// a reply that breaks off halfway is never taken for a full directory. Invalid names cost only
// their own entry; a repeated name costs the whole listing.
int QLX_StsManager::AssignRemoteListing(const char *path, const QLX_ConfigObj *list,
                                        QLX_FsdListing *listing, std::uint32_t *code)
{
    std::vector<QLX_FsdEntry> entries;
    std::vector<std::string> refused;
    std::string twice;
    try {
        std::unordered_set<std::string> seen;
        for (QLX_Field *f = list->GetFieldList()->GetHead(); f; f = f->GetNext()) {
            // Each directory entry is a nested object; plain fields at this level are passed over.
            if (!f->IsConfigObj())
                continue;
            auto *e = static_cast<QLX_ConfigObj *>(f);
            char name[4096] = "";
            std::uint64_t mtime = 0;
            QLX_FsdEntry entry;
            e->GetField("N", name, sizeof(name));
            e->GetField("K", &entry.Kind);
            e->GetField("A", &entry.Attributes);
            e->GetField("S", &entry.Size);
            e->GetField("M", &mtime);
            e->GetField("P", &entry.Mode);
            // The time travels as an unsigned number. The cast brings back the sign, so a time
            // before 1970 is negative again.
            entry.MtimeNs = (std::int64_t)mtime;
            std::uint64_t ctime = 0;
            // Owner data counts only when user, group and change time all arrived. The chain stops
            // at the first missing field, so without a user the change time stays 0.
            entry.HasOwner = e->GetField("U", &entry.Uid) && e->GetField("G", &entry.Gid) && e->GetField("C", &ctime);
            entry.CtimeNs = (std::int64_t)ctime;
            char digest[80] = "";
            entry.HasDigest = e->GetField("D", digest, sizeof(digest));
            entry.Digest = digest;
            // A peer's name must never lead outside the directory it was
            // listed in.
            if (!QLX_NetFileOps::IsValidName(name, std::strlen(name))) {
                // Collected now and reported after the loop, so the rest of the directory remains
                // usable: of three entries with one bad name, two are kept.
                refused.emplace_back(name);
                continue;
            }
            // One name twice (a link and a directory, say): acting on one
            // as if it were the other could write through the link, so no
            // entry of the listing is used.
            if (!seen.insert(name).second) {
                twice = name;
                // The loop can end here because the entries gathered so far are thrown away as
                // well.
                break;
            }
            entry.Name = name;
            entries.push_back(std::move(entry));
        }
        if (twice.empty())
            listing->Assign(std::move(entries));
    } catch (const std::bad_alloc &) {
        if (code)
            *code = CBL_ERR_NO_MEMORY;
        return 0;
    }
    for (const std::string &name : refused) {
        std::string where = std::string(path) + "/" + name;
        AddProcessError(GetSyncCommand(), "Invalid Remote File Name", where.c_str(),
                        CBL_ERR_UNUSABLE, 0);
    }
    if (!twice.empty()) {
        std::string where = std::string(path) + "/" + twice;
        // The process error names the cause, an entry that exists twice, while the caller gets a
        // protocol error for the directory as a whole.
        AddProcessError(GetSyncCommand(), "Invalid Remote File Name", where.c_str(),
                        PlatErrorFromErrno(EEXIST), 0);
        // Assign was not called in this case, but listing may have come in with older entries,
        // which must not pass for this directory's content.
        listing->Clear();
        if (code)
            *code = PlatErrorFromErrno(EPROTO);
        return 0;
    }
    return 1;
}


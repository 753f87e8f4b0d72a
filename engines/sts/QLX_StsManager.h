#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "engines/fsd/QLX_FsdManager.h"
#include "engines/sts/QLX_StsAction.h"

struct PlatMeta;

class QLX_CobalithInterface;
class QLX_ConfigObj;
class QLX_FsdListing;

// Server-to-server synchronisation (command type 3): the periodic engine
// with the destination tree on a second server, reached over the control
// protocol. Every scan and sync thread opens its own connection
// (ConnectToServer) before it does any work; a connection that cannot be
// made is a fatal run error, so the run ends failed.
class QLX_StsManager : public QLX_FsdManager {
public:
    QLX_StsManager(QLX_OrvConfig *productConfig, QLX_SyncConfigUser *userConfig,
                   QLX_ConfigObj *options);
    ~QLX_StsManager() override;

    int Init(QLX_SyncCommand *command) override;

    int QueueDecision(QLX_SyncDecision decision, const char *source, const char *dest,
                      std::uint64_t size, std::uint32_t *code) override;
    // Queuing operations (local path first, remote second).
    int UploadDir(const char *local, const char *remote, std::uint32_t *code);
    int DownloadDir(const char *local, const char *remote, std::uint32_t *code);
    int UploadFile(const char *local, const char *remote, std::uint64_t size, std::uint32_t *code);
    int DownloadFile(const char *local, const char *remote, std::uint64_t size,
                     std::uint32_t *code);
    int DeleteDestDir(const char *remote, std::uint32_t *code);
    int DeleteDestFile(const char *remote, std::uint64_t size, std::uint32_t *code);

    // Opens, logs in and asks for file transfers on the destination server
    // of the command; 1 with the connection (the caller owns it), or 0
    // after recording the fatal error (144 no host, 170 otherwise). During
    // a run it hands out the connections opened ahead for the workers
    // first; once opening ahead failed, the run's other calls fail too
    // (the error is recorded once).
    // Destination host: "host" or "host:port"; no port (or 0) takes the
    // options' "control_port", else the user's custom control port when
    // set, else the product's control port.
    int ConnectToServer(QLX_CobalithInterface **connection);

    // Lists a remote directory through connection. Names that could not be
    // local names (empty, ".", "..", holding "/" or NUL) are recorded and
    // left out. 0 with *code when the listing failed, or when it names an
    // entry twice (recorded; the listing is left empty). flags are the parse
    // flags of the remote listing (QLX_PARSE_REMOVE_LEFTOVERS for the scans).
    int ParseRemoteDir(QLX_CobalithInterface *connection, const char *path,
                       QLX_FsdListing *listing, std::uint32_t *code, std::uint32_t flags = 0);

    // The listing part of ParseRemoteDir: fills listing from a remote
    // "List" object (entries "E" with "N", "K", "A", "S", "M").
    int AssignRemoteListing(const char *path, const QLX_ConfigObj *list, QLX_FsdListing *listing,
                            std::uint32_t *code);

    std::uint32_t GetConnectTimeout() const { return m_ConnectTimeout; }
    // The reply time-out and the frame deadline of the connections opened
    // from now on (0: the transport's own).
    void SetTransportTimeouts(std::uint32_t replyMs, std::uint32_t frameMs)
    {
        m_ReplyTimeout = replyMs;
        m_FrameDeadline = frameMs;
    }

    // The parse flags that make the destination server's listing carry
    // what the comparison of unchanged files' metadata needs (0 when the
    // command keeps no file metadata).
    std::uint32_t GetListingFlags() const;
    // Offers the connection of a stopping worker, for the directory
    // metadata and the far tree's flush at the end of the run: 1 when the
    // engine took it over (it keeps one, while the run gives directories
    // metadata or is two-way), else 0 and the caller keeps it.
    int ParkConnection(QLX_CobalithInterface *connection);
    // Directory pairs whose metadata a scan found alike on both sides
    // (source paths); taken once each. Safe for concurrent use.
    void MarkDirMetaAlike(const char *source);
    int TakeDirMetaAlike(const char *source);
    // The directory bits of the run (0 in preview mode or without any).
    std::uint32_t GetDirMetaDataBits() const { return m_DirBits; }
    // Notes what the connection's server did not take (it predates it);
    // the end of the run reports it once, at the warning level.
    void AddPeerMissing(QLX_CobalithInterface *connection);
    void AddPeerMissing(std::uint32_t kinds) { m_PeerMissing.fetch_or(kinds); }
    // Metadata (or only times) brought back from the far side set on a
    // local item: below the local root it is reached beneath it with no
    // link followed (ELOOP for one), so a directory swapped for a link
    // since it was listed changes nothing outside the tree; the root
    // itself is taken as named. 0 with *err. Safe for concurrent use.
    int ApplyLocalMeta(const char *local, const PlatMeta &meta, std::uint32_t *err);
    int SetLocalTimes(const char *local, std::int64_t mtimeNs, std::uint32_t *err);
    // The metadata bits ask for of a local item, to send: read the same way
    // (a link's own owner and times), so a swapped directory sends nothing
    // of what lies outside.
    int ReadLocalMeta(const char *local, std::uint32_t bits, PlatMeta *meta, std::uint32_t *err);

protected:
    const char *GetClassName() const override { return "QLX_StsManager"; }
    std::uint32_t GetEngineType() const override { return 3; }
    // Through a connection of its own, as the workers' are gone by then.
    void ApplyDirMetaPairs(const std::vector<std::pair<std::string, std::string>> &pairs,
                           std::uint32_t bits) override;
    QLX_FsdScanWorker *CreateScanWorker() override;
    QLX_FsdSyncWorker *CreateSyncWorker() override;
    // Opens the connections of every worker at once, not one worker after
    // the other: each costs several round trips and a login.
    void PrepareWorkers() override;
    void WorkersStopped() override;
    int FlushFarTree(std::uint32_t *err) override;

private:
    // ConnectToServer without the pool; errors are recorded only with record set.
    int OpenConnection(QLX_CobalithInterface **connection, bool record);
    // The parked connection when it is still up (one that went down gives
    // its peer's missing kinds first), else a new one; 1 with it.
    int TakeParkedConnection(QLX_CobalithInterface **connection, bool record);
    void DropPool();

    std::uint32_t m_ConnectTimeout = 3000;
    std::uint32_t m_ReplyTimeout = 0;
    std::uint32_t m_FrameDeadline = 0;
    std::mutex m_PoolLock;
    std::vector<QLX_CobalithInterface *> m_Pool;  // opened ahead, not yet taken
    bool m_PoolFailed = false;                     // opening ahead failed (recorded)
    QLX_CobalithInterface *m_Parked = nullptr;     // kept for the directory metadata
    std::atomic<std::uint32_t> m_PeerMissing{0};   // QLX_NetMeta kinds the peer did not take
    std::uint32_t m_DirBits = 0;
    std::mutex m_AlikeLock;
    std::unordered_set<std::string> m_AlikeDirs;
};

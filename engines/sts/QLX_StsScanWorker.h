#pragma once
#include <cstdint>
#include <string>

#include "engines/QLX_FsdListing.h"
#include "engines/fsd/QLX_FsdScanWorker.h"

class QLX_CobalithInterface;
class QLX_StsManager;

// A scan thread of the server-to-server engine: the periodic engine's scan
// with the destination side of every pair tested and listed on the
// destination server through the worker's own connection, which lives from
// StartProcess to StopProcess.
class QLX_StsScanWorker : public QLX_FsdScanWorker {
public:
    explicit QLX_StsScanWorker(QLX_StsManager *engine);
    ~QLX_StsScanWorker() override;

    // Connects first; 0 (state unchanged) when the connection fails.
    int StartProcess() override;
    int StopProcess() override;

protected:
    // Below the root the directory's listing answers whether it is there
    // (one request instead of two); the listing is kept for the
    // ParseDestDir of the same path that follows.
    int IsDestPathExists(const char *path, std::uint32_t level, int *exists,
                         std::uint32_t *code) override;
    int ParseDestDir(const char *path, QLX_FsdListing *listing, std::uint32_t *code) override;
    const char *GetReportName() const override { return "QLX_StsScan"; }
    // The comparison from the remote listing's owners and metadata digests;
    // only a pair that differs costs a request.
    void SyncFileMetaData(const QLX_FsdEntry &src, const QLX_FsdEntry &dst) override;
    // From the remote listing's mode, owner, times and digest: a pair
    // alike already costs no metadata request at the end of the run.
    void NoteDirPair(const QLX_FsdEntry &src, const QLX_FsdEntry &dst) override;
    int IsDirMetaAlike(const char *source) override;

private:
    // Replaces the owned connection (null: none).
    void SetConnection(QLX_CobalithInterface *connection);

    QLX_StsManager *m_StsEngine;
    QLX_CobalithInterface *m_Connection = nullptr;
    // The listing IsDestPathExists read (or the code it failed with) for
    // m_ListedPath; empty path: none.
    std::string m_ListedPath;
    QLX_FsdListing m_Listed;
    std::uint32_t m_ListedCode = 0;
};

#pragma once
#include <cstdint>
#include <string>

#include "common/base/QLX_Object.h"

class QLX_RtdScanManager;
class QLX_FsdListing;

// One waiting or running comparison of a directory pair, one level deep.
class QLX_RtdScan : public QLX_Object {
public:
    QLX_RtdScan() { m_Valid = 1; }
    void Destroy() override { delete this; }

    // 0 (level 5) for an empty source or destination.
    int Init(std::uint32_t id, std::uint32_t levels, const char *source, const char *dest);
    // Compares the pair by the command's sync mode and queues what must be
    // done with the engine. 0 with *code when a listing or a queuing failed
    // (the rest of the pair then waits for its next change).
    int DoProcess(QLX_RtdScanManager *manager, std::uint32_t *code);

    const std::string &GetSource() const { return m_Source; }
    const std::string &GetDest() const { return m_Dest; }
    std::uint32_t GetId() const { return m_Id; }
    std::uint32_t GetLevels() const { return m_Levels; }
    // A request absorbed by this waiting scan may ask for deeper copies.
    void RaiseLevels(std::uint32_t levels)
    {
        if (levels > m_Levels)
            m_Levels = levels;
    }
    std::uint64_t GetCreated() const { return m_Created; }
    void SetStarted(std::uint64_t t) { m_Started = t; }
    void SetEnded(std::uint64_t t) { m_Ended = t; }

private:
    // sourceMissing: the source directory is gone; only the destination is
    // listed (two-way, a directory the record knows).
    int CompareDirs(std::uint32_t *code, bool sourceMissing = false);
    // Two-way: the destination directory of a source directory that is gone.
    int SyncMissingSource(std::uint32_t *code);
    // Makes the missing source directory before an item goes back into it.
    int EnsureSourceDir(std::uint32_t *code);
    int SyncSourceDirs(const QLX_FsdListing &src, const QLX_FsdListing &dst, std::uint32_t *code);
    int SyncSourceFiles(const QLX_FsdListing &src, const QLX_FsdListing &dst, std::uint32_t *code);
    int SyncDestDirs(const QLX_FsdListing &src, const QLX_FsdListing &dst, std::uint32_t *code);
    int SyncDestFiles(const QLX_FsdListing &src, const QLX_FsdListing &dst, std::uint32_t *code);
    int Paths(const std::string &name);
    // A name that is a directory on one side and a file on the other: 1
    // when the source's item may replace the destination's (modes 0 and 1),
    // else the conflict is recorded and 0.
    int ResolveConflict();

    std::string m_Source;
    std::string m_Dest;
    int m_RulesActive = 0;
    std::uint32_t m_Id = 0;
    std::uint32_t m_Levels = 0;
    std::uint64_t m_Created = 0, m_Started = 0, m_Ended = 0;
    QLX_RtdScanManager *m_Manager = nullptr;
    std::uint32_t m_Mode = 0;
    bool m_SourceMissing = false;
    char m_SourcePath[4096];
    char m_DestPath[4096];
};

#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatFd.h"

struct PlatMeta;

// A file being received: written under a temporary name beside its final
// path and renamed into place by Commit; dropped (temporary file removed)
// when not committed.
//
// Blocks of a file larger than one transfer block are written by a writer
// thread of the file's own, so the receiving thread goes on opening the next
// block while one is written; a write error is reported by a later Write or
// by Commit. A file of one block or less is written inline by Write. One
// thread calls the operations.
class QLX_NetRecvFile {
public:
    QLX_NetRecvFile() = default;
    ~QLX_NetRecvFile() { Drop(); }
    QLX_NetRecvFile(const QLX_NetRecvFile &) = delete;
    QLX_NetRecvFile &operator=(const QLX_NetRecvFile &) = delete;

    // Checks finalPath (QLX_NetFileOps::CheckTargetPath; an existing
    // directory there is refused with EISDIR) and creates the temporary file.
    // A file of one block or less is checked by the create and the rename
    // themselves, with the same codes (a missing or non-directory parent:
    // ENOENT / ENOTDIR at once; a directory at finalPath: EISDIR from
    // Commit), which saves two path look-ups per small file.
    int Create(const char *finalPath, std::uint64_t size, std::uint32_t *code);
    // The same for the single name finalName in the directory dirFd (see
    // PlatFileOpenAt), which the file keeps using (never closes) until it is
    // committed or dropped: the temporary file, its rename and its removal
    // stay in that directory, wherever its path leads by then.
    int CreateAt(int dirFd, const char *finalName, std::uint64_t size, std::uint32_t *code);
    // Queues one block (copied) for writing; a block at an offset already
    // written replaces it (a resent block) and is counted once. A block
    // starts at a multiple of QLX_NET_BLOCK_SIZE and is that long (the last
    // one: the rest of the file). 0 with *code (EINVAL) for any other
    // piece, or after a write failed.
    int Write(const void *data, std::size_t len, std::uint64_t offset, std::uint32_t *code);
    // As Write, taking the block's buffer over instead of copying it (data
    // is left holding a spare buffer, or empty).
    int WriteOwned(std::vector<std::uint8_t> *data, std::uint64_t offset, std::uint32_t *code);
    // Waits for the queued blocks, checks that every block was written and
    // that the file has the announced size, sets the modification time (and
    // the permission bits without set-uid and set-gid when setMode) on the
    // open file and renames it over the final path. On failure the file is
    // dropped and the final path is left as it was.
    int Commit(std::int64_t mtimeNs, std::uint32_t mode, bool setMode, std::uint32_t *code);
    // As Commit, with the metadata of meta that bits name (PLAT_META_*;
    // mode and times come from meta as well) set on the open file before
    // the rename: owner, permission bits (never set-uid or set-gid), ACLs,
    // extended attributes (never "security.capability", which would grant
    // what a set-id bit grants), then the modification time (access time
    // the same). *metaFailed (may be null) is set to 1 when that failed.
    int Commit(const PlatMeta &meta, std::uint32_t bits, std::uint32_t *code, int *metaFailed = nullptr);
    void Drop();
    std::uint64_t GetSize() const { return m_Size; }
    // After a Commit: the modification time the file was given, as its file
    // system keeps it (read from the file before it was named).
    std::int64_t GetCommittedMtimeNs() const { return m_CommittedMtimeNs; }
    bool IsOpen() const { return m_Fd.IsOpen(); }

private:
    struct Block {
        std::uint64_t Offset;
        std::vector<std::uint8_t> Data;
    };
    void WriterLoop();
    // Writes a block at once (no writer thread).
    int WriteInline(const void *data, std::size_t len, std::uint64_t offset, std::uint32_t *code);
    // Waits for room in the queue: 1 queue the block (a place of the
    // budget taken), 2 write it inline (no place; the writer is idle), 0
    // with *code after a write failed.
    int WaitForRoom(std::unique_lock<std::mutex> &lock, std::uint32_t *code);
    void Queue(std::unique_lock<std::mutex> &lock, Block &&b);
    void StopWriter();
    // Returns the budget places no waiting block needs (lock held).
    void GiveBack();

    // The checked file made: the temporary file created, the state reset.
    int Start(std::uint64_t size, std::uint32_t *code);

    PlatFd m_Fd;
    int m_Dir = -1;  // where m_Final and m_Temp are names (-1: they are paths)
    std::uint64_t m_Size = 0;
    std::uint64_t m_Written = 0;
    std::int64_t m_CommittedMtimeNs = 0;
    std::map<std::uint64_t, std::size_t> m_Blocks;  // offset -> length of each block queued
    std::string m_Final;
    std::string m_Temp;

    std::thread m_Writer;
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::deque<Block> m_Queue;         // blocks waiting for the writer
    std::vector<std::vector<std::uint8_t>> m_Spare;  // buffers to reuse
    std::size_t m_Budget = 0;  // places held in QLX_NetBlockBudget
    bool m_Writing = false;    // the writer holds a block
    bool m_Stop = false;
    std::uint32_t m_WriteError = 0;
};

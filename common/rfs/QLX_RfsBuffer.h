#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// One block of file data as it travels: where it starts in the file, its
// length before compression, and the bytes on the wire.
struct tagQLX_RFS_BLOCK {
    std::uint64_t Offset = 0;
    std::uint32_t RawLength = 0;
    std::uint32_t Flags = 0;  // QLX_RFS_FLAG_* of the frame that carries it
    std::vector<unsigned char> Data;
};

// Staging buffer of one direction of a remote file service connection: the
// blocks of the file in hand and what has passed through it in all.
// Not thread-safe; owned by its client or agent.
class QLX_RfsBuffer {
public:
    explicit QLX_RfsBuffer(std::uint32_t id = 0) : m_BufferId(id) {}
    QLX_RfsBuffer(const QLX_RfsBuffer &) = delete;
    QLX_RfsBuffer &operator=(const QLX_RfsBuffer &) = delete;

    std::uint32_t GetBufferId() const { return m_BufferId; }
    std::uint32_t GetBufferLength() const { return m_BufferLength; }
    void SetBufferLength(std::uint32_t len) { m_BufferLength = len; }
    // Bytes of file data of the file in hand so far.
    std::uint32_t GetTransferDataLength() const { return m_TransferDataLength; }
    // Bytes of file data that passed through the buffer over its life.
    std::uint64_t GetTotalDataLength() const { return m_TotalDataLength; }
    bool IsLastBuffer() const { return m_LastBuffer; }
    void SetLastBuffer(bool last) { m_LastBuffer = last; }
    std::vector<tagQLX_RFS_BLOCK> &GetBlockList() { return m_Blocks; }

    // Counts len bytes of file data as passed.
    void AddData(std::uint32_t len)
    {
        m_TransferDataLength += len;
        m_TotalDataLength += len;
    }
    // Starts the next file: its count and blocks are cleared, the total kept.
    void Reset()
    {
        m_TransferDataLength = 0;
        m_LastBuffer = false;
        m_Blocks.clear();
    }

private:
    std::uint32_t m_BufferId = 0;
    std::uint32_t m_BufferLength = 0;
    std::uint32_t m_TransferDataLength = 0;
    std::uint64_t m_TotalDataLength = 0;
    bool m_LastBuffer = false;
    std::vector<tagQLX_RFS_BLOCK> m_Blocks;
};

#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// The blocks of a file being sent, read ahead by a reader thread of the
// file's own, so the sending thread seals and sends one block while the next
// is read. Every block read ahead (and a spare buffer kept for the next
// one) holds a place of QLX_NetBlockBudget; with no place to be had the
// sending thread reads the next block itself, so many streams keep only the
// block each one sends. The counterpart of QLX_NetRecvFile's writer. One
// thread calls the operations; the file descriptor stays the caller's.
class QLX_NetSendFile {
public:
    QLX_NetSendFile() = default;
    ~QLX_NetSendFile() { Stop(); }
    QLX_NetSendFile(const QLX_NetSendFile &) = delete;
    QLX_NetSendFile &operator=(const QLX_NetSendFile &) = delete;

    // Starts reading the blocks at offsets, in their order, from fd (a file
    // of size bytes, blocks of blockSize). With crc the CRC-32 of each block
    // is taken where it was read (by the reader, while the sending thread
    // seals and sends the one before). 0 with *code when no thread could be
    // started.
    int Start(int fd, std::uint64_t size, std::uint32_t blockSize, std::vector<std::uint64_t> offsets,
              std::uint32_t *code, bool crc = false);
    // Takes the next block: its bytes into *data (whose old buffer is kept
    // for reuse), its offset and, when Start was asked for it, its CRC-32
    // into *crc (may be null). 0 with *code when reading it failed (EIO for
    // a file that shrank) or when no block is left (code 0).
    int Next(std::vector<std::uint8_t> *data, std::uint64_t *offset, std::uint32_t *code,
             std::uint32_t *crc = nullptr);
    // Ends the reader (blocks not taken are dropped).
    void Stop();

private:
    struct Block {
        std::uint64_t Offset;
        std::vector<std::uint8_t> Data;
        std::uint32_t Crc = 0;
    };
    void ReaderLoop();
    // Returns the budget places no waiting block needs (lock held).
    void GiveBack();
    // Hands the spare buffers over to QLX_NetBlockPool.
    void DropSpares();

    int m_Fd = -1;
    std::uint64_t m_Size = 0;
    std::uint32_t m_BlockSize = 0;
    bool m_Crc = false;
    std::vector<std::uint64_t> m_Offsets;

    std::thread m_Reader;
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    // Reads the block at offset into *data (resized to the block's length).
    // With m_Crc set, *crc gets the block's CRC-32.
    bool ReadBlock(std::uint64_t offset, std::vector<std::uint8_t> *data, std::uint32_t *crc,
                   std::uint32_t *code) const;

    std::deque<Block> m_Ready;                       // read ahead, not yet taken
    std::vector<std::vector<std::uint8_t>> m_Spare;  // buffers to reuse, each with a place
    std::size_t m_Claimed = 0;                       // offsets read or being read
    std::size_t m_Taken = 0;                         // blocks handed out
    std::size_t m_Budget = 0;                        // places held in QLX_NetBlockBudget
    bool m_Reading = false;                          // the reader is reading block m_Claimed - 1
    bool m_Stop = false;
    bool m_Done = false;  // the reader ended (all read, or an error)
    std::uint32_t m_ReadError = 0;
};

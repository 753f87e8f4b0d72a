#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PlatCrypto.h"

// SHA-256 of a stream of blocks on a thread of its own, so that hashing
// overlaps reading, writing and the network. Blocks are hashed in the order
// they are pushed. One producer thread drives a pipe: Begin, Push..., Final.
class PlatHashPipe {
public:
    PlatHashPipe();
    ~PlatHashPipe();
    PlatHashPipe(const PlatHashPipe &) = delete;
    PlatHashPipe &operator=(const PlatHashPipe &) = delete;

    // A buffer of at least size bytes to fill and push (reused when one
    // has been hashed, else new).
    std::vector<unsigned char> Take(std::size_t size);
    // Gives back a buffer that was taken but not pushed.
    void Recycle(std::vector<unsigned char> &&buf);
    // Starts a new stream.
    void Begin();
    // Hands over buf; bytes [offset, offset + length) are hashed. Waits
    // while several blocks are still waiting.
    void Push(std::vector<unsigned char> &&buf, std::size_t offset, std::size_t length);
    // Waits until every pushed block is hashed and gives the digest.
    void Final(unsigned char out[PLAT_SHA256_LEN]);

private:
    struct Item {
        std::vector<unsigned char> Buf;
        std::size_t Offset;
        std::size_t Length;
    };
    void Run();

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<Item> m_Queue;
    std::vector<std::vector<unsigned char>> m_Free;
    bool m_Busy = false;
    bool m_Quit = false;
    PlatSha256Ctx m_Sha;
    std::thread m_Thread;
};

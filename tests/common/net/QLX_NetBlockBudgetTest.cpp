// The block budget and the store of idle block buffers that all transfers
// of a process share: streams reading ahead and writing behind at once
// never hold more places than the budget nor more idle buffers than the
// store's limit, every file arrives whole (each block with the CRC-32 of
// its bytes) even with no places at all, and every place and idle buffer
// comes back when a file ends, is stopped or is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/net/QLX_NetBlockBudget.h"
#include "common/net/QLX_NetBlockPool.h"
#include "common/net/QLX_NetRecvFile.h"
#include "common/net/QLX_NetSendFile.h"
#include "common/net/QLX_NetTransport.h"
#include "platform/PlatCompress.h"

namespace {

std::string Read(const std::string &path)
{
    std::string out;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

} // namespace

TEST(QLX_NetBlockBudget, StreamsStayWithinItAndGiveEveryPlaceBack)
{
    char dirName[] = "/tmp/cbl_budget_XXXXXX";
    ASSERT_NE(mkdtemp(dirName), nullptr);
    const std::string dir = dirName;
    const std::size_t kBlock = QLX_NET_BLOCK_SIZE;
    const std::size_t kSize = 6 * kBlock + 123;
    std::string data(kSize, 0);
    for (std::size_t i = 0; i < kSize; ++i)
        data[i] = static_cast<char>(i * 31 + i / 4093);
    const std::string src = dir + "/src";
    {
        FILE *f = std::fopen(src.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    for (std::uint32_t limit : {0u, 2u, 8u}) {
        SCOPED_TRACE(limit);
        QLX_NetBlockBudget::SetLimit(limit);
        std::atomic<bool> done{false};
        std::atomic<std::uint32_t> most{0};
        std::atomic<std::size_t> mostIdle{0};
        std::thread watch([&] {
            while (!done) {
                std::uint32_t n = QLX_NetBlockBudget::GetInUse();
                if (n > most)
                    most = n;
                std::size_t idle = QLX_NetBlockPool::GetIdle();
                if (idle > mostIdle)
                    mostIdle = idle;
                std::this_thread::yield();
            }
        });
        // Eight streams at once, each sending the file into a file of its own.
        std::vector<std::thread> streams;
        std::atomic<int> good{0};
        for (int s = 0; s < 8; ++s) {
            streams.emplace_back([&, s] {
                int fd = open(src.c_str(), O_RDONLY);
                std::vector<std::uint64_t> offsets;
                for (std::uint64_t off = 0; off < kSize; off += kBlock)
                    offsets.push_back(off);
                QLX_NetSendFile reader;
                QLX_NetRecvFile writer;
                std::uint32_t code = 0;
                std::string dest = dir + "/dst" + std::to_string(s);
                bool ok = reader.Start(fd, kSize, kBlock, offsets, &code, true) &&
                          writer.Create(dest.c_str(), kSize, &code);
                std::vector<std::uint8_t> block;
                std::uint64_t off = 0;
                for (std::size_t i = 0; ok && i < offsets.size(); ++i) {
                    std::uint32_t crc = 0;
                    ok = reader.Next(&block, &off, &code, &crc) && crc == PlatCrc32(block.data(), block.size()) &&
                         writer.WriteOwned(&block, off, &code);
                }
                ok = ok && writer.Commit(0, 0644, false, &code);
                close(fd);
                if (ok && Read(dest) == data)
                    ++good;
            });
        }
        for (auto &t : streams)
            t.join();
        EXPECT_EQ(good.load(), 8);
        // Stopped and dropped halfway: what they held comes back as well.
        {
            int fd = open(src.c_str(), O_RDONLY);
            QLX_NetSendFile reader;
            std::vector<std::uint64_t> offsets(20, 0);
            ASSERT_EQ(reader.Start(fd, kSize, kBlock, offsets, nullptr), 1);
            QLX_NetRecvFile writer;
            ASSERT_EQ(writer.Create((dir + "/dropped").c_str(), kSize, nullptr), 1);
            std::vector<std::uint8_t> block;
            std::uint64_t off = 0;
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(reader.Next(&block, &off, nullptr), 1);
                ASSERT_EQ(writer.Write(block.data(), block.size(), off, nullptr), 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reader.Stop();
            writer.Drop();
            close(fd);
        }
        done = true;
        watch.join();
        EXPECT_LE(most.load(), limit);
        EXPECT_EQ(QLX_NetBlockBudget::GetInUse(), 0u);
        EXPECT_LE(mostIdle.load(), 4u);
        EXPECT_EQ(QLX_NetBlockPool::GetIdle(), 0u);  // an idle process keeps no buffer
    }
    QLX_NetBlockBudget::SetLimit(8);
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(QLX_NetBlockPool, KeepsOnlyBlockBuffersWithinItsLimitWhileTransfersRun)
{
    const std::size_t kBlock = QLX_NET_BLOCK_SIZE;
    auto buffer = [](std::size_t cap) {
        std::vector<std::uint8_t> v;
        v.reserve(cap);
        v.resize(cap / 2, 7);
        return v;
    };
    struct {
        const char *what;
        bool running;     // a transfer has entered
        std::size_t cap;  // of the buffer given
        std::size_t kept;
    } rows[] = {
        {"no transfer running", false, kBlock, 0},
        {"a block's buffer", true, kBlock, 1},
        {"two blocks' worth", true, 2 * kBlock, 1},
        {"smaller than a block", true, kBlock - 1, 0},
        {"grown past two blocks", true, 2 * kBlock + 1, 0},
    };
    for (auto &r : rows) {
        if (r.running)
            QLX_NetBlockPool::Enter();
        std::vector<std::uint8_t> v = buffer(r.cap);
        QLX_NetBlockPool::Give(&v);
        EXPECT_EQ(v.capacity(), 0u) << r.what;
        EXPECT_EQ(QLX_NetBlockPool::GetIdle(), r.kept) << r.what;
        std::vector<std::uint8_t> got;
        QLX_NetBlockPool::Take(&got);
        EXPECT_EQ(got.capacity() >= kBlock, r.kept == 1) << r.what;
        EXPECT_TRUE(got.empty()) << r.what;
        if (r.running)
            QLX_NetBlockPool::Leave();
    }
    // Past the limit buffers are freed; the last transfer's end frees the rest.
    QLX_NetBlockPool::Enter();
    QLX_NetBlockPool::Enter();
    for (int i = 0; i < 6; ++i) {
        std::vector<std::uint8_t> v = buffer(kBlock);
        QLX_NetBlockPool::Give(&v);
    }
    EXPECT_EQ(QLX_NetBlockPool::GetIdle(), 4u);
    std::vector<std::uint8_t> big = buffer(kBlock);
    QLX_NetBlockPool::Take(&big);  // holds a block's capacity already
    EXPECT_EQ(QLX_NetBlockPool::GetIdle(), 4u);
    QLX_NetBlockPool::Leave();
    EXPECT_EQ(QLX_NetBlockPool::GetIdle(), 4u);
    QLX_NetBlockPool::Leave();
    EXPECT_EQ(QLX_NetBlockPool::GetIdle(), 0u);
}

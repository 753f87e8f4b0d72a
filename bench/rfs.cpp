// Remote file service throughput on loopback next to a plain TCP copy of the
// same data, alternating, three rounds, medians.
//   bench_rfs [large file in MiB, default 200] [small files, default 2500]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatSocket.h"
#include "common/rfs/QLX_RfsClient.h"
#include "common/rfs/QLX_RfsServer.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Needs at least one value. The three rounds give v[1], the middle one.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Fills the file from rng, which is passed by reference so that each file continues the sequence
// and gets different data. With 0 bytes an empty file is made.
void WriteRandom(const fs::path &p, std::uint64_t bytes, std::mt19937_64 &rng)
{
    // The extra word covers sizes that are not a multiple of 8: 1000 bytes give 125 + 1 words,
    // 1008 bytes, and the write below is cut to 1000.
    std::vector<std::uint64_t> block(std::min<std::uint64_t>(bytes, 1 << 20) / 8 + 1);
    std::ofstream out(p, std::ios::binary);
    while (bytes) {
        for (auto &w : block)
            w = rng();
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, block.size() * 8));
        out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(n));
        bytes -= n;
    }
}

// Plain TCP: read each file, send it, the receiver writes it under its name.
double RawCopy(const std::vector<fs::path> &files, const fs::path &src, const fs::path &dst)
{
    PlatSocket listener;
    int e = 0;
    // Listening starts before the receiver thread exists, so the port is known and the connection
    // can wait in the queue until it is accepted.
    listener.Listen(0, true, &e);
    std::uint16_t port = listener.GetLocalPort();
    // The stream carries no names or lengths. Both sides walk files in the same order, and the
    // receiver relies on these sizes to know where one file ends and the next begins.
    std::vector<std::uint64_t> sizes;
    for (auto &f : files)
        sizes.push_back(fs::file_size(f));
    // The lambda uses locals of RawCopy by reference, which holds because the thread is joined
    // before the function returns.
    std::thread receiver([&] {
        PlatSocket c;
        int e2 = 0;
        while (!listener.Accept(&c, 100, &e2)) {
        }
        std::vector<char> buf(1 << 20);
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Keeps the layout below src: src/tree/d3/f3 ends up as tree/d3/f3 below dst.
            fs::path out = dst / fs::relative(files[i], src);
            fs::create_directories(out.parent_path());
            std::ofstream o(out, std::ios::binary);
            for (std::uint64_t left = sizes[i]; left;) {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
                if (!c.RecvAll(buf.data(), n, 30000, &e2))
                    return;
                o.write(buf.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
    });
    // Connecting is timed, as it is in RfsCopy; collecting the sizes and starting the thread are
    // not.
    auto start = std::chrono::steady_clock::now();
    PlatSocket s;
    s.Connect("127.0.0.1", port, 2000, &e);
    std::vector<char> buf(1 << 20);
    for (auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        for (std::uint64_t left = fs::file_size(f); left;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
            in.read(buf.data(), static_cast<std::streamsize>(n));
            if (!s.SendAll(buf.data(), n, 30000, &e))
                break;
            left -= n;
        }
    }
    // Waits until the receiver has written the last file, so the time covers delivery and not just
    // the handing over of data to the socket.
    receiver.join();
    return Seconds(start);
}

// Queues files as send requests and processes them each time batch of them are waiting, and once
// more for the rest. With 2500 files and a batch of 100 that is 25 rounds; a single large file
// goes at once because it is the last. The first failed connection or batch clears *ok and ends
// the loop, and the time so far is still returned.
double RfsCopy(const std::vector<fs::path> &files, std::uint16_t port, std::uint32_t level, std::uint32_t batch,
               bool *ok)
{
    auto start = std::chrono::steady_clock::now();
    QLX_RfsClient client;
    client.SetCompressionLevel(level);
    *ok = client.Connect("127.0.0.1", port, nullptr);
    for (std::size_t i = 0; *ok && i < files.size(); ++i) {
        client.AddRequest(QLX_RFS_REQ_SEND, 0, files[i].c_str(), files[i].c_str(), nullptr);
        if (client.GetRequestCount() >= batch || i + 1 == files.size()) {
            *ok = client.ProcessRequests(nullptr) && client.GetErrorCount() == 0;
            // Takes the finished requests out of the queue, so that the count tested above starts
            // again for the next batch.
            client.RemoveCompletedRequests(nullptr);
        }
    }
    return Seconds(start);
}

} // namespace

int main(int argc, char **argv)
{
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    std::size_t small = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2500;
    fs::path dir = fs::temp_directory_path() / ("cbl_bench_rfs_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "src/tree");
    // A fixed seed gives the same sizes and contents on each run with the same arguments, which
    // keeps results comparable.
    std::mt19937_64 rng(7);
    std::vector<fs::path> large{dir / "src/large.bin"};
    WriteRandom(large[0], mib << 20, rng);
    std::vector<fs::path> tree;
    std::uint64_t treeBytes = 0;
    for (std::size_t i = 0; i < small; ++i) {
        // Spreads the files over 50 directories: file 123 becomes d23/f123.
        fs::path p = dir / "src/tree" / ("d" + std::to_string(i % 50)) / ("f" + std::to_string(i));
        fs::create_directories(p.parent_path());
        // Sizes range from 512 to 16895 bytes.
        std::uint64_t n = 512 + rng() % 16384;
        WriteRandom(p, n, rng);
        tree.push_back(p);
        treeBytes += n;
    }
    QLX_RfsServer server;
    fs::create_directories(dir / "recv");
    server.SetReceiveRoot((dir / "recv").c_str(), nullptr);
    // The port is not chosen here; the copies ask the server for it through GetPort.
    if (!server.StartProcess(0)) {
        std::printf("cannot start the service\n");
        return 1;
    }
    std::vector<double> rawL, rfsL, rfs0L, rawT, rfsT;
    bool ok = true, good = true;
    for (int round = 0; round < 3; ++round) {
        // Each copy starts from an empty destination.
        auto clean = [&] {
            fs::remove_all(dir / "raw");
            // Files are sent under their full source path, so they land below recv in that same
            // path without the leading slash: /tmp/x/src is received as recv/tmp/x/src. Removing a
            // path that does not exist is not an error for remove_all.
            fs::remove_all(dir / "recv" / fs::relative(dir / "src", "/"));
        };
        rawL.push_back(RawCopy(large, dir / "src", dir / "raw"));
        clean();
        rfsL.push_back(RfsCopy(large, server.GetPort(), 1, 100, &good));
        // good is overwritten by each copy, so failures are gathered in ok, which stays false once
        // any copy has failed.
        ok = ok && good;
        clean();
        rfs0L.push_back(RfsCopy(large, server.GetPort(), 0, 100, &good));
        ok = ok && good;
        clean();
        rawT.push_back(RawCopy(tree, dir / "src", dir / "raw"));
        clean();
        rfsT.push_back(RfsCopy(tree, server.GetPort(), 1, 100, &good));
        ok = ok && good;
        clean();
    }
    // The service is stopped before its receive directory is deleted.
    server.StopAll();
    fs::remove_all(dir);
    double mb = double(mib);
    double tmb = double(treeBytes) / (1 << 20);
    // The percentage compares speeds, so the raw time is on top: 0.20 s raw against 0.25 s through
    // the service is 80% of raw.
    std::printf("large file %llu MiB: raw TCP %.1f MB/s, send_file %.1f MB/s (%.0f%% of raw), "
                "without compression %.1f MB/s (%.0f%%)\n",
                static_cast<unsigned long long>(mib), mb / Median(rawL), mb / Median(rfsL),
                100.0 * Median(rawL) / Median(rfsL), mb / Median(rfs0L), 100.0 * Median(rawL) / Median(rfs0L));
    std::printf("%zu small files (%.1f MiB): raw TCP %.1f MB/s, send_dir %.1f MB/s (%.0f%% of raw), %.0f files/s\n",
                small, tmb, tmb / Median(rawT), tmb / Median(rfsT), 100.0 * Median(rawT) / Median(rfsT),
                double(small) / Median(rfsT));
    // The figures are printed even after a failure, when they may rest on incomplete copies; the
    // message and exit status 1 mark them as such.
    if (!ok) {
        std::printf("a transfer failed\n");
        return 1;
    }
    return 0;
}

// Upload and download throughput of one large file over loopback on a
// sealed control connection, next to a plain TCP copy of the same file.
//   bench_transport [size in MiB, default 1024] [directory, default the temp directory]
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/net/QLX_CobalithInterface.h"
#include "common/net/QLX_NetServerAgent.h"
#include "common/net/QLX_NetTransport.h"
#include "common/net/QLX_VirtualCmdServer.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatFile.h"
#include "platform/PlatSocket.h"

namespace fs = std::filesystem;

namespace {

// Shared by the server's GetLoginPassword and the client's Login in main, so the two ends agree
// whatever the text is.
const char *kPassword = "bench-password";

class BenchServer : public QLX_VirtualCmdServer {
public:
    BenchServer() : QLX_VirtualCmdServer("bench", 0, nullptr, true) { SetReady(true); }
    // Stops the server while this class is still whole: once the base destructor runs, virtual
    // calls no longer reach the overrides below.
    ~BenchServer() override
    {
        StopAll();
        Unlock("bench");
    }
    // Gives the same password for whatever user name is asked about, so the name main logs in with
    // is not checked here. snprintf cuts the text to size and terminates it.
    int GetLoginPassword(QLX_NetServerAgent *, const char *, char *pw, std::uint32_t size) override
    {
        std::snprintf(pw, size, "%s", kPassword);
        return 1;
    }
    int IsFileTransferEnabled(QLX_NetServerAgent *) override { return 1; }
};

// Writes a phase's output back to disk before the next phase starts, so no
// phase pays for the write-back of another.
void Flush(const fs::path &p)
{
    PlatOpenSpec spec;
    PlatFd fd;
    std::uint32_t e = 0;
    if (PlatFileOpen(p.c_str(), spec, fd, &e))
        PlatFileSync(fd.Get(), &e);
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Plain TCP: read the file, send it, the receiver writes it.
double RawCopy(const fs::path &from, const fs::path &to, std::uint64_t size)
{
    PlatSocket listener;
    int e = 0;
    // Listens on port 0, so the system picks a free port. This comes before the receiver starts
    // and before Connect, which needs the number.
    listener.Listen(0, true, &e);
    std::uint16_t port = listener.GetLocalPort();
    std::thread receiver([&] {
        PlatSocket c;
        // The receiver keeps its own error variable, because the sending thread writes to e at the
        // same time.
        int e2 = 0;
        while (!listener.Accept(&c, 100, &e2)) {
        }
        std::ofstream out(to, std::ios::binary);
        std::vector<char> buf(1 << 20);
        std::uint64_t left = size;
        while (left) {
            // The last piece may be smaller than the buffer: with 2.5 MiB the pieces are 1, 1 and
            // 0.5 MiB. Sender and receiver cut the same way from the same size.
            std::size_t n = left < buf.size() ? left : buf.size();
            if (!c.RecvAll(buf.data(), n, 30000, &e2))
                break;
            out.write(buf.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    });
    auto start = std::chrono::steady_clock::now();
    PlatSocket s;
    s.Connect("127.0.0.1", port, 2000, &e);
    std::ifstream in(from, std::ios::binary);
    std::vector<char> buf(1 << 20);
    std::uint64_t left = size;
    while (left) {
        std::size_t n = left < buf.size() ? left : buf.size();
        in.read(buf.data(), static_cast<std::streamsize>(n));
        if (!s.SendAll(buf.data(), n, 30000, &e))
            break;
        left -= n;
    }
    // The clock stops only after the receiver has ended and its stream is closed, so receiving and
    // writing the last piece count too.
    receiver.join();
    return Seconds(start);
}

} // namespace

int main(int argc, char **argv)
{
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    fs::path dir = fs::path(argc > 2 ? argv[2] : fs::temp_directory_path().string()) /
                   ("cbl_bench_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    std::uint64_t size = mib << 20;
    {
        // The fixed seed gives the same content on each run with the same size, so runs can be
        // compared.
        std::mt19937_64 rng(7);
        std::vector<std::uint64_t> block((1 << 20) / 8);
        // The stream closes at the end of this block, so its buffered data is written out before
        // Flush opens the file.
        std::ofstream out(dir / "src", std::ios::binary);
        for (std::uint64_t i = 0; i < mib; ++i) {
            for (auto &w : block)
                w = rng();
            out.write(reinterpret_cast<const char *>(block.data()), 1 << 20);
        }
    }
    // Rates are in decimal megabytes while the size is in MiB: 1024 MiB is about 1073.7 MB.
    double mb = static_cast<double>(size) / 1e6;
    Flush(dir / "src");
    double raw1 = RawCopy(dir / "src", dir / "raw", size);
    Flush(dir / "raw");
    fs::remove(dir / "raw");

    // Declared before the client, so the client is destroyed first, while the server still exists.
    BenchServer server;
    QLX_CobalithInterface client;
    std::uint32_t err = 0, flag = 0, r1 = 0;
    char r2[256];
    if (!server.IsValid() || !client.Connect("127.0.0.1", server.GetPort(), 2000, &err) ||
        !client.Login("bench", "admin", kPassword, &flag, &r1, r2) || !flag) {
        std::fprintf(stderr, "cannot connect and log in (%" PRIu32 ")\n", err);
        return 1;
    }
    QLX_NetTransport *t = client.GetNetTransport();
    auto start = std::chrono::steady_clock::now();
    int up = t->UploadFile((dir / "src").c_str(), (dir / "up").c_str(), 0, &err);
    double upSec = Seconds(start);
    Flush(dir / "up");
    start = std::chrono::steady_clock::now();
    // Reads back the uploaded copy, which is why that file is not removed after its phase as the
    // others are.
    int down = t->DownloadFile((dir / "up").c_str(), (dir / "down").c_str(), 0, &err);
    double downSec = Seconds(start);
    Flush(dir / "down");
    fs::remove(dir / "down");
    start = std::chrono::steady_clock::now();
    // Same source as the first upload with only the flag changed, so the difference between the
    // two times shows what the flag costs.
    int upCrc = t->UploadFile((dir / "src").c_str(), (dir / "up2").c_str(), QLX_XFER_CRC, &err);
    double upCrcSec = Seconds(start);
    Flush(dir / "up2");
    fs::remove(dir / "up2");
    // The plain copy once more, and the mean of both, as the reference.
    double raw2 = RawCopy(dir / "src", dir / "raw", size);
    Flush(dir / "raw");
    // Averages the times, not the rates: runs of 1 s and 3 s give 2 s. One run came before the
    // transfers and one after, which evens out a steady drift of the machine.
    double raw = (raw1 + raw2) / 2;

    std::printf("file %" PRIu64 " MiB, sealed connection (AES-256-GCM)\n", mib);
    std::printf("raw TCP copy        %8.1f MB/s  (runs %.1f and %.1f)\n", mb / raw, mb / raw1, mb / raw2);
    // Both times are for the same number of bytes, so raw time over upload time is the ratio of
    // the speeds: 2 s raw against 4 s is 50 %.
    std::printf("upload              %8.1f MB/s  (%.0f%% of raw)%s\n", mb / upSec, 100.0 * raw / upSec,
                up ? "" : "  FAILED");
    std::printf("download            %8.1f MB/s  (%.0f%% of raw)%s\n", mb / downSec, 100.0 * raw / downSec,
                down ? "" : "  FAILED");
    std::printf("upload, CRC blocks  %8.1f MB/s  (%.0f%% of raw)%s\n", mb / upCrcSec, 100.0 * raw / upCrcSec,
                upCrc ? "" : "  FAILED");
    std::error_code ec;
    // The error_code form does not throw, so a failed cleanup leaves the exit code to the
    // transfers alone.
    fs::remove_all(dir, ec);
    return up && down && upCrc ? 0 : 1;
}

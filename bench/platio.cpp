// Throughput of the file-copy and digest paths the engines depend on:
// SHA-256 of a buffer, copy_file_range between two files, and a
// read/write copy through 256 KiB blocks. Run: bench_platio [MiB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/PlatCrypto.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"
#include "platform/PlatSystem.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    // Also the number of passes in the loops below, since the block is exactly 1 MiB.
    std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    std::string block(1 << 20, '\0');
    PlatRandomBytes(block.data(), block.size());

    auto t0 = std::chrono::steady_clock::now();
    PlatSha256Ctx ctx;
    ctx.Reset();
    // Hashes the same block in memory again and again, so no file access enters the figure.
    for (std::size_t i = 0; i < mib; ++i)
        ctx.Update(block.data(), block.size());
    unsigned char d[32];
    ctx.Final(d);
    // Seconds is called after Final, so finishing the digest is part of the time.
    std::printf("sha256          %8.1f MiB/s\n", mib / Seconds(t0));

    std::string dir = PlatGetEnv("TMPDIR").empty() ? "/tmp" : PlatGetEnv("TMPDIR");
    std::string src = PlatPathJoin(dir, "cbl-bench-src"), dst = PlatPathJoin(dir, "cbl-bench-dst");
    PlatOpenSpec w;
    w.Write = true;
    w.Create = PLAT_CREATE_ALWAYS;
    PlatFd out;
    if (!PlatFileOpen(src.c_str(), w, out, nullptr))
        return 1;
    for (std::size_t i = 0; i < mib; ++i)
        PlatWriteFull(out.Get(), block.data(), block.size(), nullptr);
    // Closes the source before the passes open it for reading.
    out.Reset();

    // Pass 0 copies by range, pass 1 through a buffer. Both files are opened before the clock
    // starts, and each pass opens dst anew with the create-always spec.
    for (int pass = 0; pass < 2; ++pass) {
        PlatFd in, to;
        PlatOpenSpec r;
        PlatFileOpen(src.c_str(), r, in, nullptr);
        PlatFileOpen(dst.c_str(), w, to, nullptr);
        t0 = std::chrono::steady_clock::now();
        if (pass == 0) {
            std::uint64_t done = 0;
            // The length is in bytes: 256 MiB becomes 256 << 20 = 268435456.
            PlatCopyRange(in.Get(), to.Get(), std::uint64_t(mib) << 20, &done, nullptr);
        } else {
            std::string buf(256 << 10, '\0');
            std::size_t got = 0;
            // A read of zero bytes marks the end of the file. The last block may be short, so got
            // bytes are written, not the buffer size.
            while (PlatReadFull(in.Get(), buf.data(), buf.size(), &got, nullptr) && got)
                PlatWriteFull(to.Get(), buf.data(), got, nullptr);
        }
        // Flushed before the clock is read, so both figures include getting the data to the disk,
        // not just into the page cache.
        PlatFileSync(to.Get(), nullptr);
        std::printf("%-15s %8.1f MiB/s\n", pass == 0 ? "copy_file_range" : "read/write", mib / Seconds(t0));
    }
    PlatDeleteFile(src.c_str(), nullptr);
    PlatDeleteFile(dst.c_str(), nullptr);
    return 0;
}

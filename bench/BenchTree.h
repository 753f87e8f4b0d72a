#pragma once
// Pieces the periodic benchmarks share: the generated tree, a work
// directory of their own, timing of shell commands and medians, and the
// plain parallel copy that the engine's copy path is measured against.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PlatDir.h"
#include "platform/PlatFile.h"

namespace benchtree {

constexpr int kTopDirs = 50;
constexpr int kSubDirs = 49;       // 50 + 50 * 49 = 2 500 directories
constexpr int kFilesPerDir = 20;   // 50 000 files
inline const std::uint64_t kBigFiles[] = {10, 30, 50, 70, 90, 100, 100, 100};  // MiB

inline std::uint64_t &Seed()
{
    static std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    return seed;
}
inline std::uint64_t Next()
{
    std::uint64_t &s = Seed();
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

inline bool WriteData(const std::string &path, std::uint64_t size, std::string &buf)
{
    PlatOpenSpec spec;
    spec.Read = false;
    spec.Write = true;
    spec.Create = PLAT_CREATE_ALWAYS;
    PlatFd fd;
    std::uint32_t err = 0;
    if (!PlatFileOpen(path.c_str(), spec, fd, &err))
        return false;
    while (size) {
        std::size_t n = size < buf.size() ? (std::size_t)size : buf.size();
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::uint64_t v = Next();
            std::memcpy(&buf[i], &v, 8);
        }
        if (!PlatWriteFull(fd.Get(), buf.data(), n, &err))
            return false;
        size -= n;
    }
    return true;
}

// The tree: 2 500 directories, 50 000 files of 512 B to 64 KiB plus a
// directory of 1 000 and eight large files; about 1.2 GB. *files gets the
// file count.
inline std::uint64_t Generate(const std::string &root, std::uint32_t *files = nullptr)
{
    std::string buf(1 << 20, 0);
    std::uint64_t total = 0;
    std::uint32_t count = 0;
    int big = 0;
    for (int t = 0; t < kTopDirs; ++t) {
        std::string top = PlatPathJoin(root, "top" + std::to_string(t));
        for (int s = -1; s < kSubDirs; ++s) {
            std::string dir = s < 0 ? top : PlatPathJoin(top, "sub" + std::to_string(s));
            PlatMakeDirs(dir.c_str(), 0755, nullptr);
            if (s < 0)
                continue;  // files live in the leaves; the top levels are pure structure
            for (int f = 0; f < kFilesPerDir + (t == 0 && s == 0 ? 50 * kFilesPerDir : 0); ++f) {
                std::uint64_t size = (std::uint64_t)(512.0 * std::pow(2.0, (Next() % 7000) / 1000.0));
                if (big < 8 && (t * kSubDirs + s) % 300 == 299 && f == 0)
                    size = kBigFiles[big++] << 20;
                std::string name = PlatPathJoin(dir, "file" + std::to_string(f) + ".dat");
                if (!WriteData(name, size, buf)) {
                    std::fprintf(stderr, "cannot write %s\n", name.c_str());
                    std::exit(1);
                }
                total += size;
                ++count;
            }
        }
    }
    if (files)
        *files = count;
    return total;
}

inline double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs cmd after a sync; a failing command fails the benchmark.
inline double TimeShell(const std::string &cmd)
{
    std::system("sync");
    auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    return Seconds(start);
}

// A fresh directory of the benchmark's own below parent; the benchmark
// removes only this one.
inline std::string MakeWorkDir(const char *parent, const char *prefix)
{
    std::string base = parent && *parent ? parent : "/tmp";
    for (int i = 0; i < 100; ++i) {
        std::string candidate = PlatPathJoin(base, std::string(prefix) + std::to_string(Next() % 1000000));
        std::uint32_t err = 0;
        if (PlatMakeDir(candidate.c_str(), 0700, &err))
            return candidate;
    }
    std::fprintf(stderr, "cannot make a work directory below %s\n", base.c_str());
    std::exit(1);
}

// A plain parallel copy of src into dst with `threads` threads: each file
// copy_file_range'd to a temporary name, its times and mode set, renamed.
// The reference for the engine's copy path.
inline double PlainParallelCopy(const std::string &src, const std::string &dst, unsigned threads)
{
    std::system("sync");
    auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, std::string>> dirs{{src, dst}};
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        PlatMakeDirs(dirs[i].second.c_str(), 0755, nullptr);
        std::vector<PlatDirEntry> entries;
        PlatListDir(dirs[i].first.c_str(), entries, nullptr);
        for (auto &e : entries) {
            auto pair = std::make_pair(PlatPathJoin(dirs[i].first, e.Name), PlatPathJoin(dirs[i].second, e.Name));
            if (e.Stat.Kind == PLAT_KIND_DIR)
                dirs.push_back(pair);
            else if (e.Stat.Kind == PLAT_KIND_FILE)
                files.push_back(pair);
        }
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < files.size();) {
            PlatOpenSpec rs;
            PlatFd in, out;
            if (!PlatFileOpen(files[i].first.c_str(), rs, in, nullptr))
                continue;
            std::string tmp = PlatMakeTempPath(files[i].second);
            PlatOpenSpec ws;
            ws.Read = false;
            ws.Write = true;
            ws.Create = PLAT_CREATE_NEW;
            if (!PlatFileOpen(tmp.c_str(), ws, out, nullptr))
                continue;
            std::uint64_t done = 0;
            PlatCopyRange(in.Get(), out.Get(), UINT64_MAX, &done, nullptr);
            out.Reset();
            PlatCopyMeta(files[i].first.c_str(), tmp.c_str(), PLAT_META_MODE | PLAT_META_TIMES, nullptr);
            PlatRename(tmp.c_str(), files[i].second.c_str(), nullptr);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (auto &t : pool)
        t.join();
    return Seconds(start);
}

} // namespace benchtree

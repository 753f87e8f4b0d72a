#pragma once
// Small fixture helpers for the engine tests: real files in a temporary
// directory, times set explicitly so that comparisons are deterministic.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "platform/PlatDir.h"
#include "platform/PlatFile.h"

namespace enginetest {

namespace fs = std::filesystem;

// A fresh directory under the system temporary directory, removed (links
// not followed) when the object goes.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        for (int i = 0; i < 100; ++i) {
            fs::path p = fs::temp_directory_path() /
                         ("cbl-engine-" + std::to_string(rd()) + std::to_string(i));
            std::error_code ec;
            if (fs::create_directory(p, ec)) {
                m_Path = p.string();
                break;
            }
        }
    }
    ~TempDir()
    {
        if (!m_Path.empty())
            PlatRemoveTree(m_Path.c_str(), nullptr);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const { return m_Path; }
    std::string operator/(const std::string &rel) const { return m_Path + "/" + rel; }

private:
    std::string m_Path;
};

constexpr std::int64_t kSec = 1000000000LL;

// Writes content to path (parents created) and sets its times to mtimeSec.
inline void WriteFile(const std::string &path, const std::string &content,
                      std::int64_t mtimeSec = 1600000000)
{
    fs::create_directories(fs::path(path).parent_path());
    std::uint32_t err = 0;
    PlatWriteFileAtomic(path.c_str(), content.data(), content.size(), 0644, &err);
    PlatSetTimes(path.c_str(), mtimeSec * kSec, mtimeSec * kSec, &err);
}

// A directory whose files copy in order 1.bin (8 MiB), 2.bin (16 GiB sparse:
// with verification its copy reads and checks every block, far longer than
// a test runs), 3.bin (8 MiB). The content of 1.bin and 3.bin is returned.
inline std::string WriteLongCopyDir(const std::string &dir)
{
    const std::string large(8u << 20, 'x');
    WriteFile(dir + "/1.bin", large);
    WriteFile(dir + "/2.bin", "s");
    WriteFile(dir + "/3.bin", large);
    PlatOpenSpec spec;
    spec.Write = true;
    PlatFd fd;
    std::uint32_t err = 0;
    if (PlatFileOpen((dir + "/2.bin").c_str(), spec, fd, &err))
        PlatFileTruncate(fd.Get(), 16ull << 30, &err);
    return large;
}

inline void MakeDir(const std::string &path) { fs::create_directories(path); }

inline std::string ReadFile(const std::string &path)
{
    std::string out;
    std::uint32_t err = 0;
    if (!PlatReadWholeFile(path.c_str(), out, &err))
        return "<missing>";
    return out;
}

// The tree below root as relative path -> "D" (directory), "L:target"
// (link) or the file's content; temporary copy names are included so that
// a leftover one shows.
inline std::map<std::string, std::string> Snapshot(const std::string &root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec))
        return out;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            out[rel] = "L:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "D";
        else
            out[rel] = ReadFile(it->path().string());
    }
    return out;
}

// Snapshot, with each file's modification time in ms after an "@".
inline std::map<std::string, std::string> TimedSnapshot(const std::string &root)
{
    std::map<std::string, std::string> out = Snapshot(root);
    for (auto &entry : out) {
        if (entry.second == "D" || entry.second.rfind("L:", 0) == 0)
            continue;
        PlatStat st;
        std::uint32_t err = 0;
        PlatLstat((root + "/" + entry.first).c_str(), &st, &err);
        entry.second += "@" + std::to_string(st.MtimeNs / 1000000);
    }
    return out;
}

inline int Shell(const std::string &command) { return std::system(command.c_str()); }

// What a shell command prints on its standard output.
inline std::string Capture(const std::string &command)
{
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace enginetest

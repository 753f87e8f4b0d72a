#pragma once
// Replaces a destination directory by a link to a directory outside the
// tree in the middle of a copy: at the write of the nth file of a given
// size, after the files before it were written into the real directory
// (which the worker then knows and checks no more).
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

#include "platform/PlatFile.h"

namespace enginetest {

class SwapDirOnWrite {
public:
    enum How {
        kRemoved,  // the real directory removed with what it holds
        kMoved,    // the real directory moved to dir + ".moved", in the tree
    };
    SwapDirOnWrite(const std::string &dir, const std::string &outside, std::size_t size, int nth, How how)
    {
        State &s = Get();
        s.Dir = dir;
        s.Outside = outside;
        s.Size = size;
        s.Nth = nth;
        s.Way = how;
        s.Seen = 0;
        s.Done = 0;
        PlatSetWriteFaultHook([](int, std::size_t len) {
            State &st = Get();
            if (len == st.Size && st.Seen.fetch_add(1) + 1 == st.Nth) {
                namespace fs = std::filesystem;
                if (st.Way == kRemoved)
                    fs::remove_all(st.Dir);
                else
                    fs::rename(st.Dir, st.Dir + ".moved");
                fs::create_directory_symlink(st.Outside, st.Dir);
                st.Done = 1;
            }
            return 0;
        });
    }
    ~SwapDirOnWrite() { PlatSetWriteFaultHook(nullptr); }
    SwapDirOnWrite(const SwapDirOnWrite &) = delete;
    SwapDirOnWrite &operator=(const SwapDirOnWrite &) = delete;
    static int Done() { return Get().Done.load(); }

private:
    struct State {
        std::string Dir, Outside;
        std::size_t Size = 0;
        int Nth = 0;
        How Way = kRemoved;
        std::atomic<int> Seen{0}, Done{0};
    };
    static State &Get()
    {
        static State s;
        return s;
    }
};

// The names of a snapshot (path -> content) that after lacks or holds
// otherwise than before, and those it holds newly, space-separated.
inline std::string ChangedNames(const std::map<std::string, std::string> &before,
                                const std::map<std::string, std::string> &after)
{
    std::string changed;
    for (const auto &[name, content] : after)
        if (!before.count(name) || before.at(name) != content)
            changed += name + " ";
    for (const auto &[name, content] : before)
        if (!after.count(name))
            changed += name + " ";
    return changed;
}

}  // namespace enginetest

#pragma once
// A directory of a tree exchanged with a link to somewhere outside, again
// and again: a look at its place and a use of it just after see different
// items whenever an exchange falls between them.
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace enginetest {

// Flips while it lives; dir is left the real one.
struct FlipWithLink {
    std::string Dir, Link;
    std::atomic<bool> Stop{false};
    std::atomic<long> Flips{0};
    std::thread Flipper;
    // link: where the link waits its turn, outside the tree.
    FlipWithLink(std::string dir, const std::string &outside, std::string link)
        : Dir(std::move(dir)), Link(std::move(link))
    {
        std::filesystem::create_directory_symlink(outside, Link);
        Flipper = std::thread([this] {
            // A pause after each: the caller sees either item for a while,
            // whatever the scheduler does with these two threads.
            while (!Stop) {
                if (::renameat2(AT_FDCWD, Dir.c_str(), AT_FDCWD, Link.c_str(), RENAME_EXCHANGE) == 0)
                    ++Flips;
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    ~FlipWithLink()
    {
        Stop = true;
        Flipper.join();
        if (std::filesystem::is_symlink(Dir))
            ::renameat2(AT_FDCWD, Dir.c_str(), AT_FDCWD, Link.c_str(), RENAME_EXCHANGE);
        // A copy that replaced the link by a directory of its own leaves
        // two directories to exchange: the one put away goes.
        std::error_code ec;
        std::filesystem::remove_all(Link, ec);
    }
};

// Calls are far quicker than exchanges: a loop of calls raced against them
// goes on for at least 400 calls and until 200 exchanges fell among them,
// for at most 10 s.
//   RaceLoop race(flip);
//   for (int i = 0; race.On(i); ++i) ...
class RaceLoop {
public:
    explicit RaceLoop(const FlipWithLink &flip)
        : m_Flip(flip), m_First(flip.Flips), m_Until(std::chrono::steady_clock::now() + std::chrono::seconds(10))
    {
    }
    bool On(int i) const
    {
        return (i < 400 || m_Flip.Flips - m_First < 200) && std::chrono::steady_clock::now() < m_Until;
    }

private:
    const FlipWithLink &m_Flip;
    const long m_First;
    const std::chrono::steady_clock::time_point m_Until;
};

}  // namespace enginetest

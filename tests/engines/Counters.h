#pragma once
// A run's counters as the engine tests compare them, printed in one line
// when a comparison fails.
#include <cstdint>
#include <ostream>

namespace enginetest {

struct Counters {
    std::uint32_t Status, TotalDirs, TotalFiles;
    std::uint64_t TotalSpace;
    std::uint32_t SyncDirs, SyncFiles;
    std::uint64_t SyncSpace;
    std::uint32_t SyncErrors;
    bool operator==(const Counters &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Counters &c)
{
    return os << "(ST=" << c.Status << " TD=" << c.TotalDirs << " TF=" << c.TotalFiles
              << " TS=" << c.TotalSpace << " SD=" << c.SyncDirs << " SF=" << c.SyncFiles
              << " SS=" << c.SyncSpace << " SE=" << c.SyncErrors << ")";
}

} // namespace enginetest

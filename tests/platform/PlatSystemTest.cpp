/*
 * Checks that the process memory reading follows pages in use: writing 64 MiB must raise it by at
 * least 32 MiB.
 */
#include "platform/PlatSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(PlatSystem, ProcessMemoryIsTheResidentSizeAndGrowsWithTouchedPages)
{
    std::uint64_t before = PlatGetProcessMemoryUsage();
    ASSERT_GT(before, 1u << 20);
    const std::size_t big = 64u << 20;
    std::unique_ptr<char[]> block(new char[big]);
    // Untouched pages of a large block are not resident until written.
    std::memset(block.get(), 1, big);
    std::uint64_t after = PlatGetProcessMemoryUsage();
    EXPECT_GE(after, before + big / 2);
    EXPECT_EQ(block[big - 1], 1);
}

} // namespace

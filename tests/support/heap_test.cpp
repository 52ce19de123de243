// The program's allocator: its figures follow what the program holds, and freed pages that it
// would keep until they decay go back to the system when asked.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/heap.hpp"
#include "testing/resident.hpp"

namespace merivane::heap {
namespace {

using testing::resident_bytes;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// `total` bytes in blocks of `block`, each written so that its pages are resident.
std::vector<std::unique_ptr<char[]>> written_blocks(std::size_t total, std::size_t block) {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t n = 0; n < total; n += block) {
        blocks.emplace_back(new char[block]);
        std::memset(blocks.back().get(), 0x5a, block);
    }
    return blocks;
}

TEST(Heap, FiguresFollowWhatTheProgramHolds) {
    const auto before = figures();
    ASSERT_TRUE(before) << "the allocator keeps no statistics";
    auto blocks = written_blocks(16 * kMiB, 1024);
    const auto held = figures();
    ASSERT_TRUE(held);
    EXPECT_GE(held->allocated, before->allocated + 15 * kMiB); // a thread cache's share is counted later
    EXPECT_GE(held->resident, held->allocated);
    EXPECT_GE(held->mapped, held->resident);
    blocks.clear();
    const auto freed = figures();
    ASSERT_TRUE(freed);
    EXPECT_LE(freed->allocated + 15 * kMiB, held->allocated);
}

TEST(Heap, ReleaseHandsFreedPagesBackAtOnce) {
    const std::size_t start = resident_bytes();
    auto blocks = written_blocks(128 * kMiB, 64 * 1024);
    blocks.clear();
    // Freed, the pages stay with the allocator for a while.
    const std::size_t kept = resident_bytes();
    EXPECT_GE(kept, start + 48 * kMiB) << "start " << (start >> 20) << " MiB, kept " << (kept >> 20) << " MiB";
    ASSERT_TRUE(release_free_memory());
    const std::size_t released = resident_bytes();
    EXPECT_LE(released, start + 16 * kMiB) << "kept " << (kept >> 20) << " MiB, " << (released >> 20) << " MiB after the release";
    // The allocator serves the next requests as before.
    auto again = written_blocks(8 * kMiB, 64 * 1024);
    EXPECT_EQ(again.size(), 128u);
}

} // namespace
} // namespace merivane::heap

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json/text_buffers.hpp"

namespace merivane::wire {
namespace {

// Empties the process-wide pool, so that a case sees only its own buffers.
void drain_text_buffers() {
    while (kept_text_buffers() > 0) take_text_buffer();
}

std::string text_of_capacity(std::size_t capacity) {
    std::string s;
    s.reserve(capacity);
    s.assign(100, 'x');
    return s;
}

TEST(TextBuffers, KeepOnlyBuffersWithinTheBoundsClearedAndLargestFirst) {
    drain_text_buffers();
    EXPECT_TRUE(take_text_buffer().empty());

    give_back_text_buffer(text_of_capacity(kKeptTextBufferMin / 2));
    give_back_text_buffer(text_of_capacity(kKeptTextBufferMax + 1));
    EXPECT_EQ(kept_text_buffers(), 0u) << "too small or too large to keep";

    give_back_text_buffer(text_of_capacity(kKeptTextBufferMin));
    give_back_text_buffer(text_of_capacity(kKeptTextBufferMax));
    ASSERT_EQ(kept_text_buffers(), 2u);
    auto first = take_text_buffer();
    EXPECT_TRUE(first.empty()) << "kept buffers come back cleared";
    EXPECT_GE(first.capacity(), kKeptTextBufferMax);
    auto second = take_text_buffer();
    EXPECT_GE(second.capacity(), kKeptTextBufferMin);
    EXPECT_LT(second.capacity(), kKeptTextBufferMax);
    EXPECT_EQ(kept_text_buffers(), 0u);
}

TEST(TextBuffers, AFullPoolKeepsTheLargest) {
    drain_text_buffers();
    std::vector<std::size_t> sizes;
    for (std::size_t i = 1; i <= kKeptTextBuffers; ++i) {
        sizes.push_back(kKeptTextBufferMin * (i + 1));
        give_back_text_buffer(text_of_capacity(sizes.back()));
    }
    // Smaller than every kept one: dropped. Larger than the smallest: replaces it.
    give_back_text_buffer(text_of_capacity(kKeptTextBufferMin));
    give_back_text_buffer(text_of_capacity(kKeptTextBufferMin * 10));
    ASSERT_EQ(kept_text_buffers(), kKeptTextBuffers);
    std::vector<std::size_t> taken;
    while (kept_text_buffers() > 0) taken.push_back(take_text_buffer().capacity());
    ASSERT_EQ(taken.size(), kKeptTextBuffers);
    EXPECT_GE(taken.front(), kKeptTextBufferMin * 10);
    EXPECT_GE(taken.back(), sizes[1]) << "the smallest kept one was the one replaced";
}

} // namespace
} // namespace merivane::wire

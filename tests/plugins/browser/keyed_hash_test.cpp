#include <gtest/gtest.h>

#include <string>

#include "plugins/browser/keyed_hash.hpp"

namespace merivane::browser {
namespace {

// The reference key 00 01 .. 0f, as two little-endian words.
constexpr std::array<std::uint64_t, 2> kReferenceKey = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

std::string keyed_hash_bytes(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(i));
    return out;
}

TEST(SipHash, MatchesThePublishedVectors) {
    struct Case {
        int length;  // message 00 01 .. length-1
        int c, d;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0, 2, 4, 0x726fdb47dd0e0e31ULL},
        {8, 2, 4, 0x93f5f5799a932462ULL},   // exactly one whole word, then the length word
        {15, 2, 4, 0xa129ca6149be45e5ULL},  // the worked example of the algorithm's paper
        {0, 1, 3, 0xabac0158050fc4dcULL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sip_hash(kReferenceKey, keyed_hash_bytes(c.length), c.c, c.d), c.expected)
            << "length " << c.length << ", SipHash-" << c.c << "-" << c.d;
}

TEST(SeededTextHash, OneHasherIsStableAndTwoHashersAreKeyedApart) {
    SeededTextHash a;
    SeededTextHash copy = a;
    SeededTextHash b;
    const std::string key = "7d3f2c1e-download";
    EXPECT_EQ(a(key), a(std::string_view(key)));
    EXPECT_EQ(a(key), copy(key));
    // Equal for two fresh 128-bit keys with probability 2^-64.
    EXPECT_NE(a(key), b(key));
    EXPECT_NE(a(""), b(""));
}

} // namespace
} // namespace merivane::browser

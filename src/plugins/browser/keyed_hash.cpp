#include "plugins/browser/keyed_hash.hpp"

#include <cstring>

#include "support/random.hpp"

namespace merivane::browser {

namespace {

std::uint64_t rotl64(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void rounds(int count) {
        for (int i = 0; i < count; ++i) {
            v0 += v1;
            v1 = rotl64(v1, 13);
            v1 ^= v0;
            v0 = rotl64(v0, 32);
            v2 += v3;
            v3 = rotl64(v3, 16);
            v3 ^= v2;
            v0 += v3;
            v3 = rotl64(v3, 21);
            v3 ^= v0;
            v2 += v1;
            v1 = rotl64(v1, 17);
            v1 ^= v2;
            v2 = rotl64(v2, 32);
        }
    }
    void absorb(std::uint64_t word, int count) {
        v3 ^= word;
        rounds(count);
        v0 ^= word;
    }
};

std::uint64_t load_le64(const unsigned char* p, std::size_t n) {
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < n; ++i) out |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return out;
}

std::array<std::uint64_t, 2> fresh_key() {
    // 16 random bytes as 32 hex digits, read back as two words.
    const std::string hex = random::hex_token(16);
    std::array<std::uint64_t, 2> key{};
    for (std::size_t i = 0; i < hex.size(); ++i) {
        const char c = hex[i];
        const auto nibble = static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        key[i / 16] = (key[i / 16] << 4) | nibble;
    }
    return key;
}

} // namespace

std::uint64_t sip_hash(const std::array<std::uint64_t, 2>& key, std::string_view bytes, int compression_rounds,
                       int finalization_rounds) {
    SipState s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL, key[0] ^ 0x6c7967656e657261ULL,
               key[1] ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() - bytes.size() % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le64(p + i, 8), compression_rounds);
    // The last word holds the remaining bytes and, in its top byte, the length modulo 256.
    const std::uint64_t last =
        load_le64(p + whole, bytes.size() - whole) | (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56);
    s.absorb(last, compression_rounds);
    s.v2 ^= 0xff;
    s.rounds(finalization_rounds);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

SeededTextHash::SeededTextHash() : key_(fresh_key()) {}

std::size_t SeededTextHash::operator()(std::string_view text) const {
    // The variant with one compression and three finalization rounds: fast for short keys, and
    // still keyed.
    return static_cast<std::size_t>(sip_hash(key_, text, 1, 3));
}

} // namespace merivane::browser

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace merivane::browser {

// SipHash with `compression_rounds` rounds per 8-byte word and `finalization_rounds` at the end,
// keyed by the two 64-bit halves of a 128-bit key (each read little-endian from the key bytes).
std::uint64_t sip_hash(const std::array<std::uint64_t, 2>& key, std::string_view bytes, int compression_rounds,
                       int finalization_rounds);

// A hash of text under a key drawn from the system's random source when the hasher is made, so
// that keys that arrive from pages cannot be chosen to fall into one bucket. Copies share the key;
// two hashers made apart do not. Lookups may pass any text view (transparent).
class SeededTextHash {
public:
    using is_transparent = void;

    SeededTextHash();

    std::size_t operator()(std::string_view text) const;

private:
    std::array<std::uint64_t, 2> key_;
};

} // namespace merivane::browser

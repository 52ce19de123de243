#pragma once

#include <compare>
#include <cstdint>

namespace merivane::wire {

// An unsigned machine-word count; its failure texts name "usize".
struct Usize {
    std::uint64_t value = 0;
    constexpr Usize() = default;
    constexpr Usize(std::uint64_t v) : value(v) {}
    constexpr operator std::uint64_t() const { return value; }
    auto operator<=>(const Usize&) const = default;
};

} // namespace merivane::wire

#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace merivane::wire {

// A UUID held as its 16 bytes. Its text is the hyphenated lower-case form.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces or after
    // "urn:uuid:"; digits in either case. Failures read "UUID parsing failed: <reason>".
    static Result<Uuid> parse(std::string_view text);
    std::string to_string() const;

    auto operator<=>(const Uuid&) const = default;
};

} // namespace merivane::wire

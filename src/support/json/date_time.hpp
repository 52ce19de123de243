#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace merivane::wire {

// An instant, held in UTC with nanosecond precision.
struct DateTime {
    std::chrono::sys_time<std::chrono::nanoseconds> instant{};

    // RFC 3339: date, "T" (also "t" or a space), time, optional fraction, "Z" ("z") or +hh:mm /
    // -hh:mm. The failure text is the reason alone.
    static Result<DateTime> parse(std::string_view text);
    // "YYYY-MM-DDTHH:MM:SS[.fraction]Z", the fraction without trailing zeros.
    std::string to_string() const;

    auto operator<=>(const DateTime&) const = default;
};

} // namespace merivane::wire

#pragma once

#include <fmt/format.h>

#include "support/error.hpp" // also std::int32_t, std::string, std::string_view
#include "support/json/wire.hpp"

namespace merivane::types {

// The failure that a command or an event reports to the pages: a number whose meaning is local
// to the reporting feature, and a text for people. A plain value; written, never read back.
struct Error {
    std::int32_t code = 0;
    std::string message;

    bool operator==(const Error&) const = default;
    // The program's failure of this kind: the record's code as data.
    operator merivane::Error() const { return merivane::Error::coded(code, message); }
};


inline constexpr std::string_view kInternalErrorMessage = "Unexpected internal error";
inline constexpr std::int32_t kInternalErrorCode = 500;

// The shared fallback: the detail is dropped, never logged nor returned.
Error internal_error(std::string_view detail);

// Error { code: 200, message: "..." } for log lines.
std::string debug_string(const Error& error);

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE(types::Error) {
    static constexpr std::string_view module = "types::error";
    static constexpr auto fields = wire::fields(required("code", &T::code), required("message", &T::message));
};
} // namespace merivane::wire

namespace merivane::types {
// The record a page receives for `error`: its code (500 when it has none) and its full text.
Error record_of(const merivane::Error& error);
// Whether a page would receive `record` for `error`: it carries that code and renders that text.
bool operator==(const merivane::Error& error, const Error& record);
} // namespace merivane::types

template <>
struct fmt::formatter<merivane::types::Error> : fmt::formatter<std::string_view> {
    auto format(const merivane::types::Error& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(merivane::types::debug_string(e), ctx);
    }
};

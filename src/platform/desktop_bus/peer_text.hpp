#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/json/utf8.hpp"

// What a peer on a bus says is kept and logged only up to a bound of the caller's.
namespace merivane::platform::desktop_bus {

// A bus error's text as it is kept and logged: its name and the start of its message.
inline constexpr std::size_t kBusErrorTextLimit = 1024;

// `text` cut to at most `limit` bytes at a character boundary.
inline std::string bounded_text(std::string_view text, std::size_t limit) { return std::string(wire::utf8::cut(text, limit)); }

// "{what}: {message}" of a failed bus call, its message bounded; none: "unknown error".
inline std::string bus_error_text(std::string_view what, const char* message) {
    return fmt::format("{}: {}", what, message ? bounded_text(message, kBusErrorTextLimit) : "unknown error");
}

} // namespace merivane::platform::desktop_bus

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

// A location a peer named (a URI, a path) as a text names it: its start, bounded as a bus error's
// text is.
inline std::string peer_location_text(std::string_view location) { return bounded_text(location, kBusErrorTextLimit); }

// `text` with each `location` in it named by its start; a text that does not name it, bounded whole.
inline std::string text_naming_location(std::string_view text, std::string_view location) {
    if (location.empty() || text.find(location) == std::string_view::npos) return peer_location_text(text);
    const std::string shown = peer_location_text(location);
    std::string out;
    for (auto at = text.find(location); at != std::string_view::npos; at = text.find(location)) {
        out.append(text.substr(0, at)).append(shown);
        text.remove_prefix(at + location.size());
    }
    return out.append(text);
}

// "{what}: {message}" of a failed bus call, its message bounded; none: "unknown error".
inline std::string bus_error_text(std::string_view what, const char* message) {
    return fmt::format("{}: {}", what, message ? bounded_text(message, kBusErrorTextLimit) : "unknown error");
}

} // namespace merivane::platform::desktop_bus

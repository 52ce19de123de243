#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What a peer on a bus says is kept and logged only up to a bound of the caller's.
namespace merivane::platform::desktop_bus {

// A bus error's text as it is kept and logged: its name and the start of its message.
inline constexpr std::size_t kBusErrorTextLimit = 1024;

// `text` cut to at most `limit` bytes at a character boundary.
inline std::string bounded_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

} // namespace merivane::platform::desktop_bus

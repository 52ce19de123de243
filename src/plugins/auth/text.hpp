#pragma once

#include <string>
#include <string_view>

namespace merivane::auth {

inline constexpr std::string_view kBlanks = " \t\r\n\v\f";

// Empty, or white space only.
inline bool is_blank(std::string_view text) { return text.find_first_not_of(kBlanks) == std::string_view::npos; }

// Without surrounding white space.
inline std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

} // namespace merivane::auth

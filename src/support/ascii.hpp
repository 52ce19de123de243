#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// ASCII case and white space, whatever the C locale: bytes outside A-Z and a-z (UTF-8 included) are
// left as they are.
namespace merivane::ascii {

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower(c);
    return out;
}
inline std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_upper(c);
    return out;
}

constexpr bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return to_lower(x) == to_lower(y); });
}
constexpr bool istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}
constexpr bool iends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

// ASCII white space, the bytes the C locale's isspace takes: space, tab, line feed, vertical tab,
// form feed, carriage return. Nothing above 0x7f, whatever the locale.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

constexpr bool is_white_space(char c) { return kWhiteSpace.find(c) != std::string_view::npos; }

// The text without the bytes of `set` at its start, its end, or both.
constexpr std::string_view trim_start(std::string_view text, std::string_view set = kWhiteSpace) {
    const auto first = text.find_first_not_of(set);
    return first == std::string_view::npos ? text.substr(text.size()) : text.substr(first);
}
constexpr std::string_view trim_end(std::string_view text, std::string_view set = kWhiteSpace) {
    const auto last = text.find_last_not_of(set);
    return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}
constexpr std::string_view trim(std::string_view text, std::string_view set = kWhiteSpace) {
    return trim_end(trim_start(text, set), set);
}

} // namespace merivane::ascii

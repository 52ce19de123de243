#include "plugins/db/mutations/text_rules.hpp"

#include <cmath>

#include <fmt/format.h>

#include "support/json/utf8.hpp"

namespace merivane::db {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char b : text)
        if (!is_continuation(b)) ++n;
    return n;
}

std::string truncate_to_chars(std::string_view text, std::size_t max_chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i])) continue;
        if (seen == max_chars) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    // From the front: decode forward while the scalar is white space.
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t len = wire::utf8::decode(text, c);
        if (len == 0 || !is_white_space(c)) break;
        text.remove_prefix(len);
    }
    // From the back: step to the start of the last scalar.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation(text[start])) --start;
        char32_t c = 0;
        const std::size_t len = wire::utf8::decode(text.substr(start), c);
        if (len == 0 || start + len != text.size() || !is_white_space(c)) break;
        text.remove_suffix(len);
    }
    return text;
}

Result<> require_non_empty(std::string_view value, std::string_view key) {
    if (value.empty()) return fail(fmt::format("{} must be a non-empty string", key));
    return {};
}

Result<> require_non_blank(std::string_view value, std::string_view key) {
    if (trim_unicode_whitespace(value).empty()) return fail(fmt::format("{} must be a non-blank string", key));
    return {};
}

Result<> require_finite(double value, std::string_view key) {
    if (!std::isfinite(value)) return fail(fmt::format("{} must be finite", key));
    return {};
}

Result<> require_at_most_chars(std::string_view value, std::string_view key, std::size_t max_chars) {
    if (char_count(value) > max_chars) return fail(fmt::format("{} must not exceed {} characters", key, max_chars));
    return {};
}

} // namespace merivane::db

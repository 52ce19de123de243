/*
 * Measures and checks argument text by its UTF-8 lead bytes: counting and cutting both skip
 * continuation bytes, and the require functions turn a broken rule into a message naming the key.
 */
#include "plugins/db/mutations/text_rules.hpp"

#include <cmath>

#include <fmt/format.h>

#include "support/json/utf8.hpp"

namespace merivane::db {
namespace {

// Continuation bytes have the form 10xxxxxx. In C3 A9 (one character), C3 masks to C0 and counts,
// A9 masks to 80 and does not.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

} // namespace

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char b : text)
        if (!is_continuation(b)) ++n;
    return n;
}

std::string truncate_to_chars(std::string_view text, std::size_t max_chars) {
    return std::string(text.substr(0, chars_prefix_size(text, max_chars)));
}

std::size_t chars_prefix_size(std::string_view text, std::size_t max_chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i])) continue;
        // Returning at the next lead byte keeps the last character whole: for "aéb" and 2 the
        // result is 3 bytes, not 2.
        if (seen == max_chars) return i;
        ++seen;
    }
    // Reached when the text has no more than `max_chars` characters.
    return text.size();
}

std::string_view trim_unicode_whitespace(std::string_view text) { return wire::utf8::trim_white_space(text); }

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

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/result.hpp"

// The argument rules of the mutation handlers. Counts and cuts are in Unicode scalar values of
// well-formed UTF-8 (what the argument reader hands over), never in bytes.
namespace merivane::db {

std::size_t char_count(std::string_view text);
// The first `max_chars` scalar values of `text`.
std::string truncate_to_chars(std::string_view text, std::size_t max_chars);
// The size in bytes of those values.
std::size_t chars_prefix_size(std::string_view text, std::size_t max_chars);
// `text` without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// "<key> must be a non-empty string" for an empty text; white space alone passes.
Result<> require_non_empty(std::string_view value, std::string_view key);
// "<key> must be a non-blank string" when nothing but white space is left after trimming.
Result<> require_non_blank(std::string_view value, std::string_view key);
// "<key> must be finite" for an infinity or NaN.
Result<> require_finite(double value, std::string_view key);
// "<key> must not exceed <max> characters".
Result<> require_at_most_chars(std::string_view value, std::string_view key, std::size_t max_chars);

} // namespace merivane::db

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text rules shared by the notification kinds: trimming of Unicode white space, blank texts as
// absent, and a cut after a number of characters.
namespace merivane::notifications {

// `text` without Unicode White_Space at either end (invalid UTF-8 bytes count as text).
std::string trim_notification_text(std::string_view text);
// The trimmed text, none when it is blank.
std::optional<std::string> non_blank_text(std::string_view text);
std::optional<std::string> non_blank_text_of(const std::optional<std::string>& text);
// The first `n` characters followed by "…" when `text` has more than `n`; otherwise `text`.
std::string truncate_notification_chars(std::string_view text, std::size_t n);

} // namespace merivane::notifications

#include "plugins/notifications/kinds/kind_text.hpp"

namespace merivane::notifications {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The length in bytes of the character starting at `i` (an invalid byte counts as one).
std::size_t kind_text_char_len(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

char32_t kind_text_decode(std::string_view s, std::size_t i, std::size_t n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (n == 1) return c;
    char32_t value = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) value = (value << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return value;
}

bool kind_text_is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::string trim_notification_text(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto n = kind_text_char_len(text, i);
        if (!kind_text_is_space(kind_text_decode(text, i, n))) {
            if (begin == text.size()) begin = i;
            end = i + n;
        }
        i += n;
    }
    if (begin >= end) return {};
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> non_blank_text(std::string_view text) {
    auto trimmed = trim_notification_text(text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::string> non_blank_text_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return non_blank_text(std::string_view(*text));
}

std::string truncate_notification_chars(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += kind_text_char_len(text, i)) {
        if (count == n) return std::string(text.substr(0, i)) + std::string(kEllipsis);
        ++count;
    }
    return std::string(text);
}

} // namespace merivane::notifications

#include "plugins/notifications/kinds/kind_text.hpp"

#include "support/json/utf8.hpp"

namespace merivane::notifications {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

} // namespace

std::string trim_notification_text(std::string_view text) { return std::string(wire::utf8::trim_white_space(text)); }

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
    char32_t c = 0;
    for (std::size_t i = 0; i < text.size(); i += wire::utf8::decode_lossy(text.substr(i), c)) {
        if (count == n) return std::string(text.substr(0, i)) + std::string(kEllipsis);
        ++count;
    }
    return std::string(text);
}

} // namespace merivane::notifications

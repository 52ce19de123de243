#include "platform/shell/file_dialog_filters.hpp"

#include <string_view>

#include "support/json/utf8.hpp"

namespace merivane::platform::shell {
namespace {

// Unicode White_Space.
bool is_filter_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::string_view trim_filter_piece(std::string_view text) {
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t len = wire::utf8::decode(text, c);
        if (len == 0 || !is_filter_white_space(c)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && is_utf8_continuation(text[start])) --start;
        char32_t c = 0;
        const std::size_t len = wire::utf8::decode(text.substr(start), c);
        if (len == 0 || start + len != text.size() || !is_filter_white_space(c)) break;
        text.remove_suffix(len);
    }
    return text;
}

} // namespace

std::vector<std::string> file_dialog_filter_extensions(const std::vector<std::string>& filters) {
    std::vector<std::string> out;
    for (const auto& filter : filters) {
        std::string_view rest = filter;
        for (;;) {
            const std::size_t cut = rest.find(';');
            std::string_view piece = trim_filter_piece(rest.substr(0, cut));
            piece.remove_prefix(std::min(piece.find_first_not_of('*'), piece.size()));
            piece.remove_prefix(std::min(piece.find_first_not_of('.'), piece.size()));
            if (!piece.empty() && piece != "*") out.emplace_back(piece);
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
    }
    return out;
}

} // namespace merivane::platform::shell

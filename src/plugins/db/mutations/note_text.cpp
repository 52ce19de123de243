#include "plugins/db/mutations/note_text.hpp"

#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "plugins/db/mutations/path_row_checks.hpp"
#include "plugins/db/mutations/text_rules.hpp"
#include "support/ascii.hpp"

namespace merivane::db {
namespace {

std::optional<std::string> color_from_number(double value) {
    if (!std::isfinite(value) || value != std::floor(value) || value < 0 || value > 16777215) return std::nullopt;
    return fmt::format("#{:06X}", static_cast<unsigned>(value));
}

std::optional<std::string> color_from_text(std::string_view text) {
    text = trim_unicode_whitespace(text);
    if (text.empty() || text.front() != '#') return std::nullopt;
    const std::string_view digits = text.substr(1);
    if (digits.size() != 3 && digits.size() != 6 && digits.size() != 8) return std::nullopt;
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    if (digits.size() == 3) return "#" + ascii::upper(double_color_digits(digits));
    return "#" + ascii::upper(std::string(digits.substr(0, 6)));
}

} // namespace

std::string normalize_note_color(const std::optional<types::args::CanvasNoteColorInput>& input) {
    std::optional<std::string> color;
    if (input) {
        if (const auto* number = std::get_if<double>(&*input)) color = color_from_number(*number);
        else color = color_from_text(std::get<std::string>(*input));
    }
    return color ? *color : std::string(kDefaultNoteColor);
}

std::string normalize_note_line_endings(const std::optional<std::string>& text) {
    if (!text) return {};
    std::string out;
    out.reserve(text->size());
    for (std::size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (c != '\r') {
            out += c;
            continue;
        }
        out += '\n';
        if (i + 1 < text->size() && (*text)[i + 1] == '\n') ++i;
    }
    return truncate_to_chars(out, kNoteContentMaxChars);
}

} // namespace merivane::db

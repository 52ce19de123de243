/*
 * Turns colour and text input for notes into the one form that is stored. A colour goes to the
 * number or the text parser by the type the input holds, and an empty result from either falls
 * through to the default, so bad input is never reported as an error.
 */
#include "plugins/db/mutations/note_text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "plugins/db/mutations/path_row_checks.hpp"
#include "plugins/db/mutations/text_rules.hpp"
#include "support/ascii.hpp"

namespace merivane::db {
namespace {

std::optional<std::string> color_from_number(double value) {
    // The range test must come before the cast below, since converting a NaN or an out-of-range
    // double to unsigned is undefined. 255 gives "#0000FF"; 1.5 is refused.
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
    // With eight digits this drops the last two: "#11223344" becomes "#112233".
    std::optional<std::string> color(std::in_place, text.substr(0, 7)); // '#' and six digits
    for (char& c : *color) c = ascii::to_upper(c);
    return color;
}

} // namespace

std::string normalize_note_color(const std::optional<types::args::CanvasNoteColorInput>& input) {
    if (input) {
        const auto* number = std::get_if<double>(&*input);
        if (auto color = number != nullptr ? color_from_number(*number) : color_from_text(std::get<std::string>(*input)))
            return std::move(*color);
    }
    return std::string(kDefaultNoteColor);
}

std::string normalize_note_line_endings(const std::optional<std::string>& text) {
    if (!text) return {};
    const std::string_view in = *text;
    // The text up to its first CR is kept as it is.
    std::size_t i = std::min(in.find('\r'), in.size());
    std::string out;
    out.reserve(in.size());
    out.assign(in.substr(0, i));
    for (; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '\r') {
            out += c;
            continue;
        }
        out += '\n';
        // Skips the LF of a CR LF pair, so "a\r\nb\rc" becomes "a\nb\nc".
        if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    }
    // Cutting after the conversion makes a CR LF pair count as one character towards the limit.
    out.resize(chars_prefix_size(out, kNoteContentMaxChars));
    return out;
}

} // namespace merivane::db

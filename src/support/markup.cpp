/*
 * Writes and reads character references in a single pass from left to right, so what a replacement
 * has produced is not scanned again.
 */
#include "support/markup.hpp"

#include <utility>

namespace merivane::markup {

void escape_into(std::string_view text, EscapeSet set, std::string& out) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&' && set.has(Escape::amp)) out += "&amp;";
        else if (c == '<' && set.has(Escape::lt)) out += "&lt;";
        else if (c == '>' && set.has(Escape::gt)) out += "&gt;";
        else if (c == '"' && set.has(Escape::quot)) out += "&quot;";
        else if (c == '\'' && set.has(Escape::apos)) out += "&apos;";
        else if (c == '\xC2' && set.has(Escape::nbsp) && i + 1 < text.size() && text[i + 1] == '\xA0') {
            // U+00A0 is the two bytes C2 A0 in UTF-8, so the second is skipped as well; a C2 that
            // ends the text is copied like any other byte.
            out += "&nbsp;";
            ++i;
        } else {
            out.push_back(c);
        }
    }
}

std::string escape(std::string_view text, EscapeSet set) {
    std::string out;
    escape_into(text, set, out);
    return out;
}

std::string unescape(std::string_view text) {
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool matched = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : entities) {
                if (text.substr(i).starts_with(entity)) {
                    out.push_back(c);
                    // Skips the whole entity, so its character cannot start another: &amp;lt;
                    // gives &lt; and not <.
                    i += entity.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) out.push_back(text[i++]);
    }
    return out;
}

} // namespace merivane::markup

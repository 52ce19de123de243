/*
 * Builds each quoted form byte by byte, so UTF-8 sequences pass unchanged and an empty text gives
 * just the two quotes.
 */
#include "support/quote.hpp"

#include <fmt/format.h>

namespace merivane::quote {

std::string plain(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string with_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        // As a signed char, a byte from 0x80 up would be negative and count as below 0x20.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7F)
                out += fmt::format("\\u{{{:x}}}", u);
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

} // namespace merivane::quote

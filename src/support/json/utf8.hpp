#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace merivane::wire::utf8 {

// Decodes one well-formed UTF-8 sequence at the start of `text` (no overlongs, no surrogates,
// nothing above U+10FFFF). Returns its length, or 0 when the bytes are not well-formed.
inline std::size_t decode(std::string_view text, char32_t& out) {
    if (text.empty()) return 0;
    auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t c;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return len;
}

// Whether every byte belongs to a well-formed sequence (as `decode` reads them).
inline bool valid(std::string_view text) {
    char32_t c = 0;
    while (!text.empty()) {
        const std::size_t len = decode(text, c);
        if (len == 0) return false;
        text.remove_prefix(len);
    }
    return true;
}

// Decodes as `decode` does, reading a byte that starts no well-formed sequence as U+FFFD: the
// length taken, at least 1 (0 only for empty text).
inline std::size_t decode_lossy(std::string_view text, char32_t& out) {
    const std::size_t len = decode(text, out);
    if (len != 0 || text.empty()) return len;
    out = 0xFFFD;
    return 1;
}

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a sequence:
// a character the bound falls in is left out whole.
constexpr std::string_view cut(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Unicode's White_Space property.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without White_Space at either end; a byte that starts no well-formed sequence is not
// white space. Reads only the ends.
inline std::string_view trim_white_space(std::string_view text) {
    char32_t c = 0;
    while (!text.empty()) {
        const std::size_t len = decode(text, c);
        if (len == 0 || !is_white_space(c)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t len = decode(text.substr(start), c);
        if (len == 0 || start + len != text.size() || !is_white_space(c)) break;
        text.remove_suffix(len);
    }
    return text;
}

inline void encode(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text with each byte that starts no well-formed sequence replaced by U+FFFD.
inline std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t len = decode(text, c);
        if (len == 0) {
            encode(out, 0xFFFD);
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, len));
            text.remove_prefix(len);
        }
    }
    return out;
}

} // namespace merivane::wire::utf8

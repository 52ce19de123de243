/*
 * Turns origins and escaped URL text into forms meant for reading. The host of an origin is split
 * at its dots, and each xn-- label is decoded through ICU and shown decoded only when it passes
 * the character and script checks. Escaped text is decoded one character at a time. In both, a
 * label or escape that fails a check stays encoded while the rest is still decoded.
 */
#include "support/url/display.hpp"

#include <unicode/uidna.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <array>
#include <optional>
#include <vector>

#include "support/url/url.hpp"

namespace merivane::url {

namespace {

// ASCII bytes that reading may unescape (1) or must leave escaped (0).
constexpr std::array<bool, 128> kReadableAscii = [] {
    std::array<bool, 128> table{};
    for (int c = 0x21; c < 0x7f; ++c) table[c] = true;
    // Unescaping these would change how the text parses: %2F would become a path separator, and
    // %2541 would turn into %41, a different escape.
    for (char c : std::string_view("#%&+,/;=?\\")) table[static_cast<unsigned char>(c)] = false;
    return table;
}();

int display_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<unsigned char> escaped_byte_at(std::string_view text, std::size_t i) {
    // An escape needs three characters, so a text ending in %4 is refused here before the digits
    // are read.
    if (i + 2 >= text.size()) return std::nullopt;
    if (text[i] != '%') return std::nullopt;
    const int hi = display_hex_digit(text[i + 1]);
    const int lo = display_hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<unsigned char>(hi * 16 + lo);
}

// Characters that would hide or reorder what the reader sees.
bool is_deceptive_code_point(UChar32 c) {
    // The last test ignores the low bit and so matches the final two code points of each plane:
    // 0x1ffff & 0xfffe is 0xfffe.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x00ad || c == 0x061c || c == 0x115f || c == 0x1160 ||
           c == 0x3164 || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x206f) || c == 0xfeff || (c >= 0xfff0 && c <= 0xffff) ||
           (c >= 0xe0000 && c <= 0xe0fff) || (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe;
}

// A decoded host label is shown only when it keeps to one script besides the shared ones.
bool label_is_plain(std::string_view label) {
    UScriptCode seen = USCRIPT_COMMON;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(label.size());) {
        UChar32 c;
        U8_NEXT(label.data(), i, static_cast<std::int32_t>(label.size()), c);
        if (c < 0 || is_deceptive_code_point(c)) return false;
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &status);
        if (U_FAILURE(status)) return false;
        // Digits, hyphens and other shared characters fit any script and leave seen alone. Once a
        // Latin letter has set it, a Cyrillic one fails the label.
        if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED) continue;
        if (seen == USCRIPT_COMMON) seen = script;
        else if (seen != script) return false;
    }
    return true;
}

const UIDNA* display_idna() {
    // Opened once, on first use, and kept for the life of the process. A failed open is kept as
    // null too, and labels then stay encoded.
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_UNICODE, &status);
        return U_FAILURE(status) ? nullptr : made;
    }();
    return idna;
}

std::string display_label(std::string_view label) {
    if (label.size() < 4 || !(label.substr(0, 4) == "xn--")) return std::string(label);
    const UIDNA* idna = display_idna();
    if (!idna) return std::string(label);
    std::string out(256, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const auto n = uidna_labelToUnicodeUTF8(idna, label.data(), static_cast<std::int32_t>(label.size()), out.data(),
                                            static_cast<std::int32_t>(out.size()), &info, &status);
    // ICU reports a result too long for the buffer through status, but an invalid label through
    // info.errors, so both are looked at.
    if (U_FAILURE(status) || info.errors != 0 || n <= 0) return std::string(label);
    out.resize(static_cast<std::size_t>(n));
    return label_is_plain(out) ? out : std::string(label);
}

} // namespace

std::string security_display_origin(std::string_view origin) {
    const auto parsed = parse(origin);
    if (!parsed || !parsed->host || parsed->host->empty()) return {};
    const auto& scheme = parsed->scheme;
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return {};
    std::string host;
    // A bracketed IPv6 address has no labels to decode and is copied whole.
    if (parsed->host->front() == '[') {
        host = *parsed->host;
    } else {
        std::string_view rest = *parsed->host;
        while (true) {
            const auto dot = rest.find('.');
            host += display_label(rest.substr(0, dot));
            if (dot == std::string_view::npos) break;
            host += '.';
            rest.remove_prefix(dot + 1);
        }
    }
    std::string out = scheme + "://" + host;
    if (parsed->port) out += ":" + std::to_string(*parsed->port);
    return out;
}

std::string uridecode_normal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = escaped_byte_at(text, i);
        if (!byte) {
            out += text[i++];
            continue;
        }
        if (*byte < 0x80) {
            if (kReadableAscii[*byte]) out += static_cast<char>(*byte);
            else out.append(text.substr(i, 3));
            i += 3;
            continue;
        }
        // A run of escaped bytes: decode it as one UTF-8 sequence when it is one.
        std::vector<unsigned char> bytes;
        // Four bytes is the longest UTF-8 sequence. An ASCII escape ends the run, since it cannot
        // continue a character.
        for (std::size_t j = i; j < text.size() && bytes.size() < 4;) {
            const auto next = escaped_byte_at(text, j);
            if (!next || *next < 0x80) break;
            bytes.push_back(*next);
            j += 3;
        }
        std::int32_t at = 0;
        UChar32 c;
        U8_NEXT(bytes.data(), at, static_cast<std::int32_t>(bytes.size()), c);
        // Only the first escape is kept and the scan resumes at the next, so a bad byte does not
        // cost the character after it: %FF%C3%A9 keeps %FF and still decodes the é.
        if (c < 0 || is_deceptive_code_point(c)) {
            out.append(text.substr(i, 3));
            i += 3;
            continue;
        }
        for (std::int32_t k = 0; k < at; ++k) out += static_cast<char>(bytes[static_cast<std::size_t>(k)]);
        // U8_NEXT leaves at just past the one character it read, and each of its bytes took three
        // characters of text: %C3%A9 gives 2 and moves i by 6. Later bytes in the run are gathered
        // again.
        i += static_cast<std::size_t>(at) * 3;
    }
    return out;
}

} // namespace merivane::url

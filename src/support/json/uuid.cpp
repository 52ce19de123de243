/*
 * Converts UUIDs between text and their 16 bytes. Uuid::parse strips an accepted wrapper, then
 * checks the characters, then the length or the hyphen groups, and only then packs the digits; the
 * order of the checks decides which reason a text with several faults reports. Uuid::to_string
 * writes the hyphenated form back.
 */
#include "support/json/uuid.hpp"

#include <fmt/format.h>

namespace merivane::wire {
namespace {

constexpr std::string_view kParseFailed = "UUID parsing failed: ";
constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::unexpected<Error> parse_failure(const std::string& reason) { return fail(fmt::format("{}{}", kParseFailed, reason)); }

} // namespace

Result<Uuid> Uuid::parse(std::string_view text) {
    std::string_view body = text;
    std::size_t offset = 0;  // position of `body` within `text`, for the reasons
    // 45 is the 9-byte prefix plus 36, and 38 is 36 plus two braces. A wrapped text of another
    // length is not stripped, so its first wrapper character is reported as invalid.
    if (body.size() == 45 && body.starts_with(kUrnPrefix)) {
        body.remove_prefix(kUrnPrefix.size());
        offset = kUrnPrefix.size();
    } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
        body = body.substr(1, 36);
        offset = 1;
    }
    // Counts bytes from 1. In a braced text whose first digit is `g`, pos is 1 and offset is 1, so
    // the reason says "at 2".
    std::size_t pos = 0;
    for (char ch : body) {
        ++pos;
        if (hex(ch) < 0 && ch != '-') {
            // Show the whole character, not one byte of it.
            std::size_t at = pos - 1;
            std::size_t len = 1;
            auto b = static_cast<unsigned char>(body[at]);
            if (b >= 0xF0) len = 4;
            else if (b >= 0xE0) len = 3;
            else if (b >= 0xC0) len = 2;
            return parse_failure(fmt::format("invalid character: found `{}` at {}", body.substr(at, len), offset + pos));
        }
    }
    // Empty text also comes here and reports a found length of 0.
    if (body.find('-') == std::string_view::npos) {
        if (body.size() != 32)
            return parse_failure(fmt::format("invalid length: expected length 32 for simple format, found {}", body.size()));
    } else {
        std::size_t groups = 0;
        std::size_t start = 0;
        std::size_t lengths[64];
        while (true) {
            std::size_t dash = body.find('-', start);
            std::size_t end = dash == std::string_view::npos ? body.size() : dash;
            // Groups past the 64th are counted but not stored, which keeps the write inside the
            // array while the reason still gives the true count.
            if (groups < 64) lengths[groups] = end - start;
            ++groups;
            if (dash == std::string_view::npos) break;
            start = dash + 1;
        }
        if (groups != 5) return parse_failure(fmt::format("invalid group count: expected 5, found {}", groups));
        for (std::size_t g = 0; g < 5; ++g)
            if (lengths[g] != kGroupLengths[g])
                return parse_failure(fmt::format("invalid group length in group {}: expected {}, found {}", g + 1,
                                                 kGroupLengths[g], lengths[g]));
    }
    // Exactly 32 hex digits remain, as 8+4+4+4+12 is also 32, so nibble / 2 stays below 16.
    Uuid out;
    std::size_t nibble = 0;
    for (char c : body) {
        if (c == '-') continue;
        auto& b = out.bytes[nibble / 2];
        // The even digit sets the high half and the odd one is added below it: "a7" gives 0xa0,
        // then 0xa7.
        b = static_cast<std::uint8_t>(nibble % 2 ? (b | hex(c)) : (hex(c) << 4));
        ++nibble;
    }
    return out;
}

std::string Uuid::to_string() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    return out;
}

} // namespace merivane::wire

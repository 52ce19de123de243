/*
 * Measures and cuts UTF-8 text by characters and converts between date-time text and UTC time
 * points. Nothing here keeps state. Counting and splitting read only the bits that mark lead and
 * continuation bytes, so malformed text is not reported. The date reader checks fixed columns
 * first, then the variable part: fraction, then offset.
 */
#include "plugins/agent/tools/tool_text.hpp"

#include <fmt/format.h>

#include "support/quote.hpp"

namespace merivane::agent::tools {

namespace {

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
std::size_t tool_text_sequence_length(unsigned char lead) {
    // Bytes below 0x80 are ASCII and 0x80 to 0xBF are continuation bytes; both advance by one, so
    // a stray byte cannot stall a caller.
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Reads exactly `count` ASCII digits, without sign or blanks. The range check comes first, so a
// caller may probe past the end; on failure `value` may hold a partial number.
bool tool_text_digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    // Each byte not of the form 10xxxxxx starts a character: "é" is C3 A9, of which only C3
    // counts.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::vector<std::string> split_by_chars(std::string_view text, std::size_t n) {
    std::vector<std::string> pieces;
    // With zero characters per piece `end` would never pass `at` and the outer loop would not
    // finish.
    if (n == 0) n = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        // Steps one whole sequence at a time, so a valid character is never cut: "aéb" with n = 2
        // gives "aé" and "b". The clamp covers a sequence cut off by the end of the text.
        for (std::size_t chars = 0; chars < n && end < text.size(); ++chars)
            end = std::min(text.size(), end + tool_text_sequence_length(static_cast<unsigned char>(text[end])));
        pieces.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return pieces;
}

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text, bool lenient) {
    using namespace std::chrono;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The size test stands before the first direct index; it keeps every fixed column up to 18 in
    // range.
    if (!tool_text_digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !tool_text_digits(text, 5, 2, month) ||
        text[7] != '-' || !tool_text_digits(text, 8, 2, day))
        return std::nullopt;
    const char sep = text[10];
    if (!(sep == 'T' || (lenient && (sep == 't' || sep == ' ')))) return std::nullopt;
    if (!tool_text_digits(text, 11, 2, hour) || text[13] != ':' || !tool_text_digits(text, 14, 2, minute) || text[16] != ':' ||
        !tool_text_digits(text, 17, 2, second))
        return std::nullopt;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // `ok()` refuses days the month lacks, such as 2025-02-29.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    // A leap second becomes second 59 and keeps its fraction, so 23:59:60.5 reads as 23:59:59.5.
    if (second == 60) second = 59;
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t start = at;
        // The first digit is worth 100 ms in nanoseconds: ".12" gives 120000000. After nine digits
        // the scale is 0, so further digits are accepted but add nothing.
        std::int64_t scale = 100000000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanos += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    std::string_view rest = text.substr(at);
    int offset_minutes = 0;
    if (rest == "Z" || (lenient && rest == "z")) {
        offset_minutes = 0;
    } else {
        int sign = 0;
        if (rest.starts_with("+")) {
            sign = 1;
            rest.remove_prefix(1);
        } else if (rest.starts_with("-")) {
            sign = -1;
            rest.remove_prefix(1);
        } else if (lenient && rest.starts_with("\xE2\x88\x92")) {
            sign = -1;
            rest.remove_prefix(3);
        } else {
            return std::nullopt;
        }
        int oh = 0, om = 0;
        // Exactly "hh:mm" must remain, which refuses "+0200" as well as trailing text.
        if (rest.size() != 5 || !tool_text_digits(rest, 0, 2, oh) || rest[2] != ':' || !tool_text_digits(rest, 3, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        offset_minutes = sign * (oh * 60 + om);
    }
    sys_time<nanoseconds> local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + nanoseconds(nanos);
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 10:15+02:00 becomes
    // 08:15.
    return local - minutes(offset_minutes);
}

std::string sync_time_text(SysMillis time) {
    using namespace std::chrono;
    // Rounding down keeps the time of day non-negative before 1970: -1 ms gives 1969-12-31 and
    // 23:59:59.999.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{time - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                       clock.subseconds().count());
}

} // namespace merivane::agent::tools

/*
 * Builds failure texts, from short descriptions of a found value up to whole messages. The found_
 * functions give fragments shaped to fit the found argument of invalid_type and invalid_value, and
 * at_position adds a place to a message. Floats and quoted strings are formatted by hand here, and
 * no state is kept between calls.
 */
#include "support/json/messages.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "support/json/unicode_escape.hpp"
#include "support/json/utf8.hpp"

namespace merivane::wire::msg {

namespace {
// Takes the shortest digits and the decimal exponent from to_chars, then lays them out itself. For
// 1234.5 the scientific text is 1.2345e+03, so the digits are 12345, the exponent is 3 and the
// first 4 digits go before the point.
template <class F>
void append_float_impl(std::string& out, F value) {
    // NaN and infinity must leave here, since their to_chars text has no exponent to split at.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buf[64];
    // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // The sign is read from the text, so negative zero keeps it and comes out as -0.0.
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so the plus is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    // The shortest form of a double has at most 17 significant digits, so they fit.
    char digits[32];
    std::size_t n = 0;
    for (char c : mantissa)
        if (c != '.') digits[n++] = c;
    if (exponent >= -5 && exponent <= 15) {
        if (exponent >= 0) {
            auto whole = static_cast<std::size_t>(exponent) + 1;
            // Zeros stand in once the digits run out: 1500 has digits 15 and exponent 3, so two
            // zeros fill the four places and .0 follows.
            for (std::size_t i = 0; i < whole; ++i) out += i < n ? digits[i] : '0';
            out += '.';
            if (n > whole)
                out.append(digits + whole, n - whole);
            else
                out += '0';
        } else {
            out += "0.";
            // For 0.00012 the exponent is -4, which gives three zeros after the point and then 12.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, n);
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits + 1, n - 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    // to_string drops the zero padding that to_chars writes, so 1e-07 becomes 1e-7.
    out += std::to_string(exponent < 0 ? -exponent : exponent);
}

} // namespace

void append_float(std::string& out, double value) { append_float_impl(out, value); }
// Needs its own overload: widening 0.1f to double first would print 0.10000000149011612.
void append_float(std::string& out, float value) { append_float_impl(out, value); }

std::string float_text(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

std::string quoted_debug(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t len = utf8::decode(text.substr(i), c);
        // A zero length marks bytes that don't decode. Stepping one byte keeps the loop moving and
        // gives each such byte its own replacement escape.
        if (len == 0) {
            out += "\\u{fffd}";
            ++i;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (needs_debug_escape(c))
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            else
                out.append(text.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string name_list(std::span<const std::string> names) {
    std::string out;
    if (names.size() == 1) return "`" + names[0] + "`";
    if (names.size() == 2) return "`" + names[0] + "` or `" + names[1] + "`";
    out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string found_u64(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string found_i64(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string found_f64(double value) { return "floating point `" + float_text(value) + "`"; }
std::string found_string(std::string_view text) { return "string " + quoted_debug(text); }

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string unknown_field(std::string_view key, std::span<const std::string> keys) {
    // The empty list is answered first because name_list would return a bare "one of " for it.
    if (keys.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
    return fmt::format("unknown field `{}`, expected {}", key, name_list(keys));
}
std::string unknown_variant(std::string_view name, std::span<const std::string> names) {
    if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
    return fmt::format("unknown variant `{}`, expected {}", name, name_list(names));
}
std::string untagged_mismatch(std::string_view enum_name) {
    return fmt::format("data did not match any variant of untagged enum {}", enum_name);
}
std::string with_elements(std::string_view prefix, std::size_t count) {
    // Only a count of 1 drops the s, so zero reads as "0 elements".
    return fmt::format("{} with {} element{}", prefix, count, count == 1 ? "" : "s");
}
std::string elements_in_sequence(std::size_t count) {
    return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}
std::string at_position(std::string_view message, std::size_t line, std::size_t column) {
    return fmt::format("{} at line {} column {}", message, line, column);
}

} // namespace merivane::wire::msg

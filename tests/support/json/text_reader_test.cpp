#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "support/json/tape.hpp"
#include "support/json/wire.hpp"
#include "support/json/wire_test_util.hpp"

namespace merivane::wire::testing {
namespace {

TEST(TextReader, MalformedTextFailsWithTextAndPosition) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[1, 2", "EOF while parsing a list at line 1 column 5"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru e", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"[1,\n  }", "expected value at line 2 column 3"},
        {"\"a\\qb\"", "invalid escape at line 1 column 4"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"{1: 2}", "key must be a string at line 1 column 2"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
        {"[1, 2,]", "trailing comma at line 1 column 7"},
        {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"ab\xe2\x82\"", "invalid unicode code point at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto r = parse_value(c.input);
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error().message(), c.expected) << c.input;
    }
}

TEST(TextReader, NestingBeyond128LevelsFails) {
    std::string ok = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse_value(ok).has_value());
    std::string deep = std::string(129, '[') + std::string(129, ']');
    auto r = parse_value(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 129");
    std::string objects;
    for (int i = 0; i < 200; ++i) objects += "{\"a\":";
    EXPECT_EQ(parse_value(objects).error().message(), "recursion limit exceeded at line 1 column 641");
    // Very deep input must not exhaust the stack.
    std::string huge(1'000'000, '[');
    EXPECT_FALSE(parse_value(huge).has_value());
}

TEST(TextReader, NumbersKeepTheirClass) {
    struct NumberCase {
        std::string text;
        JsonValue::value_t type;
        std::string described;
    };
    const NumberCase cases[] = {
        {"0", JsonValue::value_t::number_unsigned, "integer `0`"},
        {"18446744073709551615", JsonValue::value_t::number_unsigned, "integer `18446744073709551615`"},
        {"18446744073709551616", JsonValue::value_t::number_float, "floating point `1.8446744073709552e+19`"},
        {"-1", JsonValue::value_t::number_integer, "integer `-1`"},
        {"-9223372036854775808", JsonValue::value_t::number_integer, "integer `-9223372036854775808`"},
        {"-9223372036854775809", JsonValue::value_t::number_float, "floating point `-9.223372036854776e+18`"},
        {"-0", JsonValue::value_t::number_float, "floating point `-0.0`"},
        {"5.0", JsonValue::value_t::number_float, "floating point `5.0`"},
        {"1e2", JsonValue::value_t::number_float, "floating point `100.0`"},
        {"1e-400", JsonValue::value_t::number_float, "floating point `0.0`"},
        {"2.5E-3", JsonValue::value_t::number_float, "floating point `0.0025`"},
    };
    for (const auto& c : cases) {
        auto v = parse_value(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message();
        EXPECT_EQ(v->type(), c.type) << c.text;
        EXPECT_EQ(describe_found(*v), c.described) << c.text;
    }
}

// A decimal of at most 19 digits, 2^53 or less, scaled by at most 10^22 is read by one exact
// product or quotient; any other goes through from_chars. Both must give from_chars' double.
TEST(TextReader, DecimalsReadAsTheNearestDouble) {
    std::vector<std::string> texts = {
        "0.25", "-0.5", "0.0", "-0.0", "0e5", "-0E-5", "1.5e3", "0.1", "0.3", "3.141592653589793",
        "1e22", "1e23", "-1e22", "1e-22", "1e-23", "1.0e22", "10.0e21", "0.1e-21", "0.1e-22",
        "9007199254740992.0", "9007199254740993.0", "9007199254740992e-22", "9007199254740993e-22",
        "1234567890123456789.0", "123456789012345678.9", "12345678901234567.89", "1234567890123456.789",
        "0.0000000000000000001", "0.00000000000000000001", "0.1234567890123456789", "1.7976931348623157e308",
        "2.2250738585072014e-308", "18446744073709551615.5", "18446744073709551616.0", "123e-2", "5E+1",
    };
    // Digit runs of every length up to 21 with the point anywhere and exponents around the exact
    // range, from a fixed seed.
    std::uint64_t seed = 0x9e3779b97f4a7c15u;
    auto next = [&](std::uint64_t bound) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return (seed >> 33) % bound;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string digits;
        const std::size_t count = 1 + next(21);
        for (std::size_t d = 0; d < count; ++d) digits += static_cast<char>('0' + next(10));
        const std::size_t point = next(count);  // digits before the point
        std::string text = next(2) ? "-" : "";
        std::string whole = digits.substr(0, point + 1);
        whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
        text += whole;
        if (point + 1 < count) text += "." + digits.substr(point + 1);
        if (next(2) || point + 1 == count) text += "e" + std::to_string(static_cast<int>(next(61)) - 30);
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        double expected = 0;
        ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), expected).ec, std::errc()) << text;
        Tape tape(text);
        ASSERT_FALSE(tape.has_syntax_error()) << text << ": " << tape.syntax_error();
        ASSERT_EQ(tape.nodes()[0].kind, Kind::Float) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(tape.nodes()[0].f), std::bit_cast<std::uint64_t>(expected)) << text;
    }
}

// A short text's nodes stay in the tape until they outgrow it, a long text's go to the heap at
// once, and either may grow: the tree read is the one the JSON library reads.
TEST(TextReader, TextsOfAnyNodeCountReadAsTheLibraryReadsThem) {
    std::vector<std::string> texts;
    for (int n : {0, 1, 15, 16, 30, 31, 32, 33, 64, 65, 200}) {
        std::string ones = "[", members = "{";
        for (int i = 0; i < n; ++i) {
            ones += i ? ",1" : "1";
            members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + ",null,\"v\\n\"]";
        }
        texts.push_back(ones + "]");
        texts.push_back(members + "}");
        texts.push_back("{\"a\":" + ones + "],\"b\":" + members + "}}");
    }
    for (const auto& text : texts) {
        auto v = parse_value(text);
        ASSERT_TRUE(v.has_value()) << text << ": " << v.error().message();
        EXPECT_EQ(*v, JsonValue::parse(text)) << text;
    }
}

// Keys are ordered by their first byte, then eight, four or one bytes a step: order and equality
// must be those of the bytes, whatever the lengths, the place of the first difference and the
// bytes there (above 0x7f too).
TEST(TextReader, KeysOrderByTheirBytes) {
    const char bytes[] = {'\0', 'a', 'k', '\x7f', '\x80', '\xff'};
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (std::size_t length = 0; length <= 20; ++length) {
        for (std::size_t other : {length, length + 1, length + 9}) {
            for (std::size_t at = 0; at <= length; ++at) {
                for (char x : bytes) {
                    for (char y : bytes) {
                        std::string a(length, 'k'), b(other, 'k');
                        if (at < length) {
                            a[at] = x;
                            b[at] = y;
                        }
                        for (const auto& [p, q] : {std::pair{a, b}, std::pair{b, a}}) {
                            const std::string_view l = p, r = q;
                            EXPECT_EQ(sign(key_bytes_order(l, r)), sign(l.compare(r))) << length << " " << other << " " << at;
                            EXPECT_EQ(key_bytes_before(l, r), l < r) << length << " " << other << " " << at;
                            EXPECT_EQ(same_key(l, r), l == r) << length << " " << other << " " << at;
                        }
                    }
                }
            }
        }
    }
}

TEST(TextReader, ObjectsSortKeysByBytesAndKeepTheLaterOfRepeatedKeys) {
    auto v = parse_value(R"({"rows":1,"rowCount":2,"Zeta":3,"alpha":4,"id":5,"idx":6,"rows":7})");
    ASSERT_TRUE(v.has_value());
    std::vector<std::string> keys;
    for (const auto& [k, _] : v->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "alpha", "id", "idx", "rowCount", "rows"}));
    EXPECT_EQ((*v)["rows"], 7);
}

TEST(TextReader, EscapesDecode) {
    auto v = parse_value(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d", "\ud83d\ude00", "\u0000"])");
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ((*v)[0], "\"\\/\b\f\n\r\t");
    EXPECT_EQ((*v)[1], "\xc3\xa9\xe4\xb8\xad");
    EXPECT_EQ((*v)[2], "\xf0\x9f\x98\x80");
    EXPECT_EQ((*v)[3].get<std::string>(), std::string(1, '\0'));
}

// Plain text is scanned several bytes a step: a byte that ends the run (a quote, an escape, a
// control character, a multi-byte character or an invalid byte) is found at every offset of a long
// string, escaped text keeps the plain text around it, and a string may end at any offset.
TEST(TextReader, LongStringsFindEverySpecialByte) {
    struct Insert {
        std::string text;     // as written in the string
        std::string decoded;  // its value, empty for a failure
        std::string failure;  // failure text before the position
    };
    const Insert inserts[] = {
        {"\\n", "\n", ""},
        {"\\\"", "\"", ""},
        {"\\\\", "\\", ""},
        {"\xc3\xa9", "\xc3\xa9", ""},
        {"\xe2\x82\xac", "\xe2\x82\xac", ""},
        {"\x7f", "\x7f", ""},
        {"~", "~", ""},
        {" ", " ", ""},
        {"\t", "", "control character (\\u0000-\\u001F) found while parsing a string"},
        {std::string(1, '\x1f'), "", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\xff", "", "invalid unicode code point"},
    };
    for (std::size_t at = 0; at < 20; ++at) {
        const std::string before = std::string(at, 'a'), after = std::string(19 - at, 'b') + "\\tz";
        for (const auto& insert : inserts) {
            // Alone, and followed by more text, which the steps may read into.
            const std::string string = "\"" + before + insert.text + after + "\"";
            for (const bool followed : {false, true}) {
                const std::string text = followed ? "[" + string + ",\"" + std::string(40, 'y') + "\"]" : string;
                auto v = parse_value(text);
                if (insert.failure.empty()) {
                    ASSERT_TRUE(v.has_value()) << text << ": " << v.error().message();
                    EXPECT_EQ((followed ? (*v)[0] : *v).get<std::string>(),
                              before + insert.decoded + std::string(19 - at, 'b') + "\tz")
                        << text;
                } else {
                    ASSERT_FALSE(v.has_value()) << text;
                    EXPECT_EQ(v.error().message(), insert.failure + " at line 1 column " + std::to_string(at + 2 + followed))
                        << text;
                }
            }
        }
        const std::string cut = "[\"" + before + "\",\"" + std::string(at, 'c');
        auto v = parse_value(cut);
        ASSERT_FALSE(v.has_value()) << cut;
        EXPECT_EQ(v.error().message(), "EOF while parsing a string at line 1 column " + std::to_string(cut.size())) << cut;
        auto whole = parse_value("[\"" + before + "\",\"" + std::string(at, 'c') + "\"]");
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ((*whole)[0], before);
        EXPECT_EQ((*whole)[1], std::string(at, 'c'));
    }
}

} // namespace
} // namespace merivane::wire::testing

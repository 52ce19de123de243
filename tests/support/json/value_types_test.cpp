/*
 * Runs JSON values through the readers for UUIDs, UTC times, integers and string pairs, and
 * compares either the normal form or the full failure message. The UUID and time tests fold a
 * reader's result into one string, so accepted and refused inputs can share a table. The pair test
 * does the same through the shared outcome helpers, once by way of a parsed value and once
 * straight from text. Messages are matched whole, so rewording one in a reader means changing its
 * row here.
 */
#include <gtest/gtest.h>

#include "support/json/value_readers.hpp"
#include "support/json/wire.hpp"
#include "wire_test_util.hpp"

namespace merivane::wire::testing {
namespace {

// Success gives the UUID written out again rather than the input, so an accepted row also fixes
// the normal form: lowercase, with hyphens.
std::string uuid_outcome(const JsonValue& v) {
    auto r = uuid_from_json_value(v);
    return r ? r->to_string() : r.error().message();
}

TEST(UuidValue, AcceptedFormsAndFailures) {
    // Groups and characters are counted from one in the messages: the `Z` at 36 is the last of 36
    // characters. Text without hyphens is measured as a whole against 32 digits, while text with
    // hyphens is judged by its groups.
    const std::pair<JsonValue, std::string> cases[] = {
        {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"67E55044-10B1-426F-9247-BB680E5FE0C8", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"67e5504410b1426f9247bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c", "UUID parsing failed: invalid group length in group 5: expected 12, found 11"},
        {"67e5504410b1426f9247bb680e5fe0c", "UUID parsing failed: invalid length: expected length 32 for simple format, found 31"},
        {"67e55044-10b1-426f-9247", "UUID parsing failed: invalid group count: expected 5, found 4"},
        {"67e55044-10b1-426f-9247-bb680e5fe0cZ", "UUID parsing failed: invalid character: found `Z` at 36"},
        {5, "invalid type: integer `5`, expected a formatted UUID string"},
        {nullptr, "invalid type: null, expected a formatted UUID string"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(uuid_outcome(input), expected) << input.dump();
}

std::string time_outcome(const JsonValue& v) {
    auto r = datetime_from_json_value(v);
    return r ? r->to_string() : r.error().message();
}

TEST(DateTimeValue, ReadsToUtcAndFailsWithTheReason) {
    // The offset is taken away to reach UTC: 12:00 at +03:00 is 09:00, 01:00 at -02:30 is 03:30,
    // and 00:30 at +01:00 falls back to 23:30 on the leap day. A time without an offset is
    // refused, not taken as UTC.
    const std::pair<JsonValue, std::string> cases[] = {
        {"2024-03-01T12:00:00Z", "2024-03-01T12:00:00Z"},
        {"2024-03-01T12:00:00+03:00", "2024-03-01T09:00:00Z"},
        {"2024-03-01T01:00:00-02:30", "2024-03-01T03:30:00Z"},
        {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
        {"2024-03-01T12:00:00.123456789Z", "2024-03-01T12:00:00.123456789Z"},
        {"2024-03-01t12:00:00.5z", "2024-03-01T12:00:00.5Z"},
        {"2024-03-01 12:00:00Z", "2024-03-01T12:00:00Z"},
        {"2024-02-30T12:00:00Z", "input is out of range"},
        {"2024-13-01T12:00:00Z", "input is out of range"},
        {"2024-03-01T24:00:00Z", "input is out of range"},
        {"2024-03-01T12:00", "premature end of input"},
        {"2024-03-01T12:00:00", "premature end of input"},
        {"2024-03-01X12:00:00Z", "input contains invalid characters"},
        {"2024-03-01T12:00:00Zjunk", "trailing input"},
        {true, "invalid type: boolean `true`, expected an RFC 3339 formatted date and time string"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(time_outcome(input), expected) << input.dump();
}

TEST(SharedValueReaders, IntegerRules) {
    // A number of the right kind but outside the range is an "invalid value"; another kind of JSON
    // value is an "invalid type". The second group includes 2.0, which is refused although it is
    // whole.
    EXPECT_EQ(json_value_to_u8(255).value(), 255);
    EXPECT_EQ(json_value_to_u8(256).error().message(), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(json_value_to_i64(-5).value(), -5);
    EXPECT_EQ(json_value_to_i64(2.0).error().message(), "invalid type: floating point `2.0`, expected i64");
    EXPECT_EQ(json_value_to_usize(-1).error().message(), "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(json_value_to_usize("3").error().message(), "invalid type: string \"3\", expected usize");
}

TEST(Writer, InvalidUtf8IsReplacedSoTheOutputStaysJson) {
    // The literal is split because a hex escape takes in all hex digits after it, and `b` is one.
    // The cut sequence E2 82 yields two replacement characters, one for each byte.
    std::string bad = std::string("a\xff") + "b\xe2\x82";
    std::string out = to_text(bad);
    EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_TRUE(parse_value(out).has_value());
    EXPECT_EQ(to_text(std::string("\xf0\x9f\x98\x80")), "\"\xf0\x9f\x98\x80\"");
}

} // namespace
} // namespace merivane::wire::testing

namespace merivane::wire::testing {
namespace {

using TextPair = std::pair<std::string, std::string>;

TEST(PairValue, WrittenAndReadAsATwoElementArray) {
    EXPECT_EQ(to_text(TextPair{"E1", "boom"}), R"(["E1","boom"])");
    // Too few and too many elements are worded differently, and a wrong element reports its own
    // type error rather than one about the pair.
    const Case cases[] = {
        {R"(["a","b"])", "ok"},
        {R"(["a"])", "invalid length 1, expected a tuple of size 2"},
        {R"([])", "invalid length 0, expected a tuple of size 2"},
        {R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
        {R"(["a",1])", "invalid type: integer `1`, expected a string"},
        {R"({"a":"b"})", "invalid type: map, expected a tuple of size 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_outcome<TextPair>(c.input), c.expected) << c.input;
    // Column 5 is the closing bracket of `["a"]`, the point where the missing element becomes
    // known.
    EXPECT_EQ(text_outcome<TextPair>(R"(["a"])"), "invalid length 1, expected a tuple of size 2 at line 1 column 5");
}

} // namespace
} // namespace merivane::wire::testing

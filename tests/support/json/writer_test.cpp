/*
 * Pins the exact text the writer produces for numbers, strings, records and enums, both compact
 * and indented, and checks that written text can be read back. Typed values go straight to text in
 * one path and through a JsonValue in another, and the two differ in key order. Some tests drive
 * the text sink directly, which appends to a string owned by the caller. The last test covers the
 * wording used to describe found values in failure messages.
 */
#include <cmath>
#include <limits>
#include <string>

using namespace std::string_literals;

#include <gtest/gtest.h>

#include "sample_types.hpp"
#include "support/json/messages.hpp"

namespace merivane::wire::testing {
namespace {

TEST(Writer, FloatsUseTheShortestTextWithAFractionOrExponent) {
    struct FloatCase {
        double value;
        std::string text;
    };
    // Whole numbers keep a `.0` up to 1e15 and turn to an exponent with a plus sign at 1e16. At
    // the small end 0.00001 is still written plainly, while 1e-6 is not.
    const FloatCase cases[] = {
        {3, "3.0"},
        {2, "2.0"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {-7.25, "-7.25"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e21, "1e+21"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {123456789.125, "123456789.125"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_text(c.value), c.text) << c.text;
        auto back = parse_value(c.text);
        ASSERT_TRUE(back.has_value());
        // The comparison is exact, so the short text must still hold enough digits to give the
        // same double. Zero and minus zero compare equal here; the text check above is what tells
        // them apart.
        EXPECT_EQ(back->get<double>(), c.value) << c.text;
    }
    // JSON has no spelling for infinity or NaN, so both become null, and infinity does so in a
    // JsonValue too.
    EXPECT_EQ(to_text(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(to_text(std::nan("")), "null");
    // A float is shortened at its own precision. Widened to double first, it would come out as
    // 0.10000000149011612.
    EXPECT_EQ(to_text(0.1f), "0.1");
    EXPECT_TRUE(to_value(std::numeric_limits<double>::infinity()).is_null());
}

TEST(Writer, StringsEscapeOnlyWhatJsonNeeds) {
    EXPECT_EQ(to_text(std::string("a\tb\"c\\d/\xd0\x96\n")), "\"a\\tb\\\"c\\\\d/\xd0\x96\\n\"");
    EXPECT_EQ(to_text(std::string("\x01\x1f\b\f\r")), R"("\u0001\u001f\b\f\r")");
    // Built by count, because a plain literal holding a NUL would convert to an empty string.
    EXPECT_EQ(to_text(std::string(1, '\0')), R"("\u0000")");
}

TEST(Writer, EscapedTextsAppendAfterWhatIsThere) {
    struct EscapeCase {
        std::string text;
        std::string written;
    };
    const EscapeCase cases[] = {
        {"", R"("")"},
        {"plain text ~\x7f", "\"plain text ~\x7f\""},
        {"ends with a quote\"", R"("ends with a quote\"")"},
        {"\\starts with a backslash", R"("\\starts with a backslash")"},
        {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
        {std::string(70000, 'a'), "\"" + std::string(70000, 'a') + "\""},
    };
    // One string grows through all the rows, so a row that overwrote or cut off earlier output
    // would show up at once.
    std::string out = "[";
    std::string expected = "[";
    for (const auto& c : cases) {
        TextSink::append_escaped(out, c.text);
        expected += c.written;
        // Stops at the first mismatch, since a wrong prefix would make the later rows fail as
        // well. The label is cut to 40 characters because of the 70000-byte row.
        ASSERT_EQ(out, expected) << c.written.substr(0, 40);
    }
    // A byte to escape at any place of a longer text, whichever eight-byte word it falls in.
    const std::pair<std::string, std::string> specials[] = {
        {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x1f", "\\u001f"}, {" ", " "}, {"\x7f", "\x7f"}, {"\xc3\xa9", "\xc3\xa9"}};
    for (const auto& [raw, escaped] : specials) {
        // Offsets 0 to 7 and 8 to 15 cover two full words, and 16 and 17 the bytes left over. The
        // two-byte character also straddles a word boundary, for instance at offset 7.
        for (std::size_t at = 0; at <= 17; ++at) {
            const std::string text = std::string(at, 'k') + raw + std::string(17 - at, 'k');
            std::string written;
            TextSink::append_escaped(written, text);
            EXPECT_EQ(written, "\"" + std::string(at, 'k') + escaped + std::string(17 - at, 'k') + "\"") << at << " " << escaped;
        }
    }
    // Keys: the escapes of strings, plain or not.
    std::string record;
    // The sink writes into `record` and puts in the colons and commas itself; the caller gives
    // only keys and values in turn. The text is complete once the object is ended.
    TextSink sink(record);
    sink.begin_object();
    sink.key("a\"b");
    sink.u64(1);
    sink.key("plain");
    sink.null();
    sink.end_object();
    EXPECT_EQ(record, R"({"a\"b":1,"plain":null})");
}

TEST(Writer, RecordsWriteEveryKeyInDeclaredOrder) {
    // An empty optional is not treated alike everywhere: `color` is written as null, while the
    // unset `size` of Patchable is left out. A cleared Patch is written as null, so a reader can
    // tell it from an absent field.
    NoteUpdate n{"a", std::nullopt, "x"};
    EXPECT_EQ(to_text(n), R"({"id":"a","color":null,"content":"x"})");
    SearchInput s{"q", 5, -2};
    EXPECT_EQ(to_text(s), R"({"query":"q","maxTextLength":5,"offset":-2})");
    Patchable p{"i", Patch<std::string>::clear(), std::nullopt};
    EXPECT_EQ(to_text(p), R"({"id":"i","title":null})");
    p.size = 4;
    p.title = Patch<std::string>::set("t");
    EXPECT_EQ(to_text(p), R"({"id":"i","title":"t","size":4})");
    // The map entries go in as b, a and come out as a, b, while the record's own members keep
    // their declared order.
    Outer o{{"p", true}, {}, {{"b", 1}, {"a", -1}}, Probe{SetTheme{"day"}}};
    EXPECT_EQ(to_text(o),
              R"({"entry":{"Path":"p","IsDir":true},"entries":[],"counts":{"a":-1,"b":1},"probe":{"type":"setTheme","theme":"day"}})");
    EXPECT_EQ(to_text(Wrapper{"w"}), R"("w")");
    EXPECT_EQ(to_text(Nothing{}), "null");
}

// The enclosing type decides the encoding, not the payload: the same Ready gives an object with
// `type`, an object with `event`, or the bare string "empty". Event puts its payload under `data`
// and drops that key when there is none, while Probe lays the payload's fields beside the tag.
TEST(Writer, EnumsInEachEncoding) {
    EXPECT_EQ(to_text(Side::Fullscreen), R"("fullscreen")");
    EXPECT_EQ(to_text(Lone::MessengerAvatar), R"("messenger-avatar")");
    EXPECT_EQ(to_text(Probe{Ready{}}), R"({"type":"ready"})");
    EXPECT_EQ(to_text(Probe{GetChats{{"1"}}}), R"({"type":"getChats","ids":["1"]})");
    EXPECT_EQ(to_text(Event{Ready{}}), R"({"event":"ready"})");
    EXPECT_EQ(to_text(Event{Update{"k", std::nullopt}}), R"({"event":"updateNotification","data":{"key":"k","messageId":null}})");
    EXPECT_EQ(to_text(Event{std::int64_t{3}}), R"({"event":"count","data":3})");
    EXPECT_EQ(to_text(ColorInput{std::string("red")}), R"("red")");
    EXPECT_EQ(to_text(ColorInput{2.0}), "2.0");
    EXPECT_EQ(to_text(Shape{Rect{1, 2}}), R"({"rect":{"w":1.0,"h":2.0}})");
    EXPECT_EQ(to_text(Shape{Ready{}}), R"("empty")");
    EXPECT_EQ(to_text(Shape{1.5}), R"({"circle":1.5})");
}

TEST(Writer, WrittenTextReadsBack) {
    Outer o{{"p", true}, {{"x", false}}, {{"k", 9}}, Probe{GetChats{{"a", "b"}}}};
    auto back = read_text<Outer>(to_text(o));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    // Compared as text, so Outer needs no equality operator.
    EXPECT_EQ(to_text(*back), to_text(o));
    Event e{Update{"k", 12}};
    auto e2 = read_text<Event>(to_text(e));
    ASSERT_TRUE(e2.has_value());
    EXPECT_EQ(std::get<Update>(*e2).message_id, 12);
}

TEST(Writer, IndentedForm) {
    Outer o{{"p", true}, {}, {}, std::nullopt};
    std::string out;
    write_indented(o, out);
    // Two spaces per level and no newline at the end; empty arrays and objects stay on one line.
    EXPECT_EQ(out,
              "{\n"
              "  \"entry\": {\n"
              "    \"Path\": \"p\",\n"
              "    \"IsDir\": true\n"
              "  },\n"
              "  \"entries\": [],\n"
              "  \"counts\": {},\n"
              "  \"probe\": null\n"
              "}");
    std::string list;
    write_indented(std::vector<std::int64_t>{1, -2}, list);
    EXPECT_EQ(list, "[\n  1,\n  -2\n]");
}

TEST(Writer, ThroughAJsonValueKeysComeOutSorted) {
    {
        SearchInput s{"q", std::nullopt, 1};
        JsonValue v = to_value(s);
        // The declared order, with `query` first, is lost because a JsonValue hands its keys back
        // sorted.
        EXPECT_EQ(to_text(v), R"({"maxTextLength":null,"offset":1,"query":"q"})");
    }
    JsonValue rows = parse_value(R"({"rows":[1],"rowCount":1})").value();
    // Sorting goes by character code, so `rowCount` precedes `rows`: uppercase `C` is lower than
    // `s`.
    EXPECT_EQ(to_text(rows), R"({"rowCount":1,"rows":[1]})");
    JsonValue neg = to_value(std::int64_t{-5});
    EXPECT_TRUE(neg.is_number_integer());
    // The same C++ type gives a signed or an unsigned JSON number depending on its sign, so code
    // that tests the kind must allow for both.
    EXPECT_TRUE(to_value(std::int64_t{5}).is_number_unsigned());
}

TEST(Writer, FailureTextsDescribeFoundValues) {
    // The `s` suffix keeps the length of the literal; as a C string it would end at the NUL and
    // lose the final `e`.
    EXPECT_EQ(msg::quoted_debug("a\"b\\c\td\r\n\0e"s), R"("a\"b\\c\td\r\n\0e")");
    EXPECT_EQ(msg::quoted_debug("\x01\x7f"), R"("\u{1}\u{7f}")");
    // A no-break space and a combining accent are escaped by code point because they would be hard
    // to see in a message; the letter and plain spaces stay.
    EXPECT_EQ(msg::quoted_debug("\xd0\x96 \xc2\xa0 e\xcc\x81"), "\"\xd0\x96 \\u{a0} e\\u{301}\"");
    EXPECT_EQ(msg::found_f64(2.0), "floating point `2.0`");
    EXPECT_EQ(msg::found_f64(1e16), "floating point `1e+16`");
}

} // namespace
} // namespace merivane::wire::testing

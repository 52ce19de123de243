/*
 * Reads enums in each JSON layout, from bare names and one-key objects to internally tagged,
 * adjacently tagged and untagged content, and compares the outcome with "ok" or the exact failure
 * text. Tables go through value_outcome, which reads a parsed value; selected inputs go through
 * text_outcome, which reads the text itself and adds a position to failures. The two routes can
 * give different results for the same input, so an expectation must not be copied from one to the
 * other.
 */
#include <gtest/gtest.h>

#include "sample_types.hpp"
#include "wire_test_util.hpp"

namespace merivane::wire::testing {
namespace {

TEST(EnumRead, UnitEnumsAcceptAStringOrAOneKeyObject) {
    // A variant without content may be written as its name or as an object with that name as sole
    // key and null as value. Names match exactly, including case and spaces, and an unknown key of
    // the record, such as other, is ignored.
    const Case direct[] = {
        {R"({"side":"left"})", "ok"},
        {R"({"side":{"left":null}})", "ok"},
        {R"({"side":{"left":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"side":{"left":{}}})", "invalid type: map, expected unit"},
        {R"({"side":{}})", "invalid value: map, expected map with a single key"},
        {R"({"side":{"left":null,"right":null}})", "invalid value: map, expected map with a single key"},
        {R"({"side":1})", "invalid type: integer `1`, expected string or map"},
        {R"({"side":null})", "invalid type: null, expected string or map"},
        {R"({"side":"Left"})", "unknown variant `Left`, expected one of `fullscreen`, `left`, `right`"},
        {R"({"side":" left"})", "unknown variant ` left`, expected one of `fullscreen`, `left`, `right`"},
        {R"({"side":{"up":null}})", "unknown variant `up`, expected one of `fullscreen`, `left`, `right`"},
        {R"({"side":"left","other":null,"sides":["right",{"fullscreen":null}]})", "ok"},
        {R"({"side":"left","sides":["right",3]})", "invalid type: integer `3`, expected string or map"},
    };
    for (const auto& c : direct) EXPECT_EQ(value_outcome<Holder>(c.input), c.expected) << c.input;

    // The wording follows the number of variants: one is named alone, two are joined by "or", and
    // three or more follow "one of".
    EXPECT_EQ(value_outcome<Kind2>(R"("external")"), "unknown variant `external`, expected `External` or `Telegram`");
    EXPECT_EQ(value_outcome<Lone>(R"("avatar")"), "unknown variant `avatar`, expected `messenger-avatar`");
    EXPECT_EQ(value_outcome<Lone>(R"("messenger-avatar")"), "ok");

    // From text, anything but a string or an object is not a value an enum can start with.
    EXPECT_EQ(text_outcome<Side>("1"), "expected value at line 1 column 1");
    EXPECT_EQ(text_outcome<Side>(R"({"left":null})"), "ok");
    EXPECT_EQ(text_outcome<Side>(R"({"left":null,"right":null})"), "expected value at line 1 column 20");
    // Column 6 is the closing quote: the name is judged once the whole string has been read.
    EXPECT_EQ(text_outcome<Side>(R"("Left")"), "unknown variant `Left`, expected one of `fullscreen`, `left`, `right` at line 1 column 6");

    auto h = read_text<Holder>(R"({"side":{"right":null},"extra":{"b":[1,2.5],"a":null}})");
    ASSERT_TRUE(h.has_value()) << h.error().message();
    EXPECT_EQ(h->side, Side::Right);
    // The object is dumped with sorted keys, so a comes first although the input has b first.
    EXPECT_EQ(h->extra.dump(), R"({"a":null,"b":[1,2.5]})");
}

TEST(EnumRead, InternallyTagged) {
    // In object form the tag may stand anywhere and unknown keys are ignored. In array form the
    // tag is the first element and the lengths in failures count only what follows it:
    // ["setTheme"] has length 0 and ["setTheme","day","night"] has length 2.
    const Case direct[] = {
        {R"({"type":"setTheme","theme":"day","x":1})", "ok"},
        {R"({"theme":"day","type":"setTheme"})", "ok"},
        {R"(["setTheme","day"])", "ok"},
        {R"(["setTheme"])", "invalid length 0, expected struct variant Probe::SetTheme with 1 element"},
        {R"(["setTheme","day","night"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"theme":"day"})", "missing field `type`"},
        {R"([])", "missing field `type`"},
        {R"({"type":"ready","whatever":1})", "ok"},
        {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"([1,"day"])", "invalid type: integer `1`, expected variant identifier"},
        {R"({"type":"nope"})", "unknown variant `nope`, expected one of `getChats`, `setTheme`, `ready`"},
        {R"({"type":"setTheme"})", "missing field `theme`"},
        {R"({"type":"getChats","ids":"a"})", "invalid type: string \"a\", expected a sequence"},
        {R"("setTheme")", "invalid type: string \"setTheme\", expected internally tagged enum Probe"},
    };
    for (const auto& c : direct) EXPECT_EQ(value_outcome<Probe>(c.input), c.expected) << c.input;

    // Checked from text, where the reader meets both keys. Column 22 ends the second key, so the
    // failure comes before its value is read.
    EXPECT_EQ(text_outcome<Probe>(R"({"type":"ready","type":"ready"})"), "duplicate field `type` at line 1 column 22");
    // The ids come before the tag, so they must be kept until the variant is known.
    auto p = read_text<Probe>(R"({"ids":["1","2"],"type":"getChats"})");
    ASSERT_TRUE(p.has_value()) << p.error().message();
    ASSERT_TRUE(std::holds_alternative<GetChats>(*p));
    EXPECT_EQ(std::get<GetChats>(*p).ids, (std::vector<std::string>{"1", "2"}));
}

TEST(EnumRead, AdjacentlyTagged) {
    // In object form, data may be absent or null for a unit variant but is required for one with
    // content, and the tag may itself be a one-key object such as {"count":null}. The array form
    // needs exactly two elements, so ["ready"] fails although {"event":"ready"} passes.
    const Case direct[] = {
        {R"({"event":"ready","extra":true})", "ok"},
        {R"({"event":"ready","data":null})", "ok"},
        {R"({"event":"ready","data":1})", "invalid type: integer `1`, expected unit variant Event::Ready"},
        {R"({"data":{"key":"k"},"event":"updateNotification"})", "ok"},
        {R"({"data":{"key":5},"event":"updateNotification"})", "invalid type: integer `5`, expected a string"},
        {R"({"event":"updateNotification"})", "missing field `data`"},
        {R"({"data":{"key":"k"}})", "missing field `event`"},
        {R"({"event":{"count":null},"data":4})", "ok"},
        {R"({"event":5,"data":4})", "invalid type: integer `5`, expected string or map"},
        {R"({"event":"count","data":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"(["ready"])", "invalid length 1, expected adjacently tagged enum Event"},
        {R"([])", "invalid length 0, expected adjacently tagged enum Event"},
        {R"([1,{}])", "invalid type: integer `1`, expected variant identifier"},
        {R"(["count",3,4])", "invalid length 3, expected fewer elements in array"},
        {R"(["updateNotification",["k",null]])", "ok"},
        {R"(["updateNotification",["k"]])", "invalid length 1, expected struct Update with 2 elements"},
        {R"(true)", "invalid type: boolean `true`, expected adjacently tagged enum Event"},
    };
    for (const auto& c : direct) EXPECT_EQ(value_outcome<Event>(c.input), c.expected) << c.input;

    // Content met before the tag is held aside and read with the rules of content set aside; a
    // JsonValue always yields "data" before "event".
    EXPECT_EQ(value_outcome<Event>(R"({"event":"updateNotification","data":["k",null,1]})"),
              "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(text_outcome<Event>(R"({"data":["k",null,1],"event":"updateNotification"})"),
              "invalid length 3, expected 2 elements in sequence at line 1 column 20");
    // With the tag first, the content is read straight from the text: reading stops at the
    // unexpected third element, column 48, instead of counting all three.
    EXPECT_EQ(text_outcome<Event>(R"({"event":"updateNotification","data":["k",null,1]})"),
              "trailing characters at line 1 column 48");

    // A closed enum refuses extra keys, whereas Event accepts "extra" in the first case above.
    // ClosedEvent also uses its own key names, name and args.
    EXPECT_EQ(value_outcome<ClosedEvent>(R"({"name":"ready","args":null,"meta":1})"),
              "invalid value: string \"meta\", expected \"name\" or \"args\"");
    EXPECT_EQ(text_outcome<Event>(R"({"event":"ready","event":"ready"})"), "duplicate field `event` at line 1 column 24");
    // The same input read as a value reports length 3; the text reader stops at the element after
    // the pair.
    EXPECT_EQ(text_outcome<Event>(R"(["count",3,4])"), "trailing characters at line 1 column 12");

    // Content held aside still follows the rename rule of its record: messageId fills message_id
    // once the tag has selected Update.
    auto e = read_text<Event>(R"({"data":{"messageId":-4,"key":"k"},"event":"updateNotification"})");
    ASSERT_TRUE(e.has_value()) << e.error().message();
    EXPECT_EQ(std::get<Update>(*e).message_id, -4);
}

TEST(EnumRead, UntaggedAndExternalWithContent) {
    // When no variant fits, the failure names only the enum, not the reason each variant refused
    // the content.
    const Case color[] = {
        {"1.5", "ok"},
        {"7", "ok"},
        {R"("red")", "ok"},
        {"true", "data did not match any variant of untagged enum ColorInput"},
        {"[1]", "data did not match any variant of untagged enum ColorInput"},
    };
    for (const auto& c : color) EXPECT_EQ(value_outcome<ColorInput>(c.input), c.expected) << c.input;
    // An integer is accepted by the floating point variant, so 7 is held as 7.0.
    EXPECT_EQ(std::get<double>(*read_text<ColorInput>("7")), 7.0);

    // The single key selects the variant and its value is the content. A bare string stands for a
    // variant without content, so "empty" passes while "circle" and "rect" fail. A record variant
    // read from a value must be an object.
    const Case shape[] = {
        {R"({"circle":2})", "ok"},
        {R"({"rect":{"w":1,"h":2}})", "ok"},
        {R"({"rect":[1,2]})", "invalid type: sequence, expected struct variant"},
        {R"({"rect":5})", "invalid type: integer `5`, expected struct variant"},
        {R"("circle")", "invalid type: unit variant, expected newtype variant"},
        {R"("rect")", "invalid type: unit variant, expected struct variant"},
        {R"("empty")", "ok"},
        {R"({"empty":null})", "ok"},
        {R"({"rect":{"w":1}})", "missing field `h`"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"(3)", "invalid type: integer `3`, expected string or map"},
    };
    for (const auto& c : shape) EXPECT_EQ(value_outcome<Shape>(c.input), c.expected) << c.input;
    // Text reads a record variant in either form.
    EXPECT_EQ(text_outcome<Shape>(R"({"rect":[1,2]})"), "ok");
    // The array form still needs one element per field; the count is known at the closing bracket,
    // column 11.
    EXPECT_EQ(text_outcome<Shape>(R"({"rect":[1]})"),
              "invalid length 1, expected struct variant Shape::Rect with 2 elements at line 1 column 11");
}

} // namespace
} // namespace merivane::wire::testing

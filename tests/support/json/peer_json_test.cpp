#include <gtest/gtest.h>

#include <string>

#include "support/json/peer_json.hpp"

namespace merivane::wire {
namespace {

std::string nested_arrays(std::size_t depth, std::string_view inner = "1") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    text += "null";
    text += std::string(depth, '}');
    return text;
}

// Depth of a value counted without recursion: containers inside each other.
std::size_t depth_of(const auto& value) {
    std::size_t depth = 0;
    const auto* at = &value;
    while (at->is_structured() && !at->empty()) {
        ++depth;
        at = at->is_array() ? &(*at)[0] : &at->begin().value();
    }
    return depth + (at->is_structured() ? 1 : 0);
}

struct BoundCase {
    const char* name;
    std::string text;
    PeerJsonBounds bounds;
    const char* failure; // nullptr: parsed
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class PeerJsonBoundsTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PeerJsonBoundsTest, TextPastABoundFailsBeforeItIsParsed) {
    const auto& c = GetParam();
    auto parsed = parse_peer_json(c.text, c.bounds);
    if (c.failure == nullptr) {
        ASSERT_TRUE(parsed.has_value()) << parsed.error().render();
        EXPECT_FALSE(parse_peer_json_or_discarded(c.text, c.bounds).is_discarded());
        return;
    }
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().render(), c.failure);
    EXPECT_TRUE(parse_peer_json_or_discarded(c.text, c.bounds).is_discarded());
}

INSTANTIATE_TEST_SUITE_P(
    PeerJson, PeerJsonBoundsTest,
    ::testing::Values(
        BoundCase{"within_depth", nested_arrays(128), {}, nullptr},
        BoundCase{"arrays_past_depth", nested_arrays(129), {}, "JSON nesting exceeds 128 levels at byte 128"},
        BoundCase{"objects_past_depth", nested_objects(200000), {}, "JSON nesting exceeds 128 levels at byte 640"},
        BoundCase{"deep_arrays", nested_arrays(200000), {}, "JSON nesting exceeds 128 levels at byte 128"},
        BoundCase{"brackets_in_strings", "[\"" + std::string(1000, '[') + "\\\"{{{\"]", {}, nullptr},
        BoundCase{"one_level_too_deep", "[[[]]]", {.max_bytes = 1 << 20, .max_depth = 2}, "JSON nesting exceeds 2 levels at byte 2"},
        BoundCase{"siblings_do_not_add_up", "[" + [] {
            std::string items;
            for (int i = 0; i < 300; ++i) items += "[],";
            return items;
        }() + "{}]", {.max_bytes = 1 << 20, .max_depth = 2}, nullptr},
        BoundCase{"past_size", "[1,2,3]", {.max_bytes = 6, .max_depth = 128}, "JSON text exceeds 6 bytes"},
        BoundCase{"at_size", "[1,2,3]", {.max_bytes = 7, .max_depth = 128}, nullptr},
        BoundCase{"not_json", "[1,", {}, "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error "
                                         "while parsing value - unexpected end of input; expected '[', '{', or a literal"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeerJson, DeepValuesConvertBothWaysWithoutRecursion) {
    // Built in place, past any bound a peer's text may have: a conversion must still not recurse.
    constexpr std::size_t kDepth = 200000;
    Json deep = Json::array();
    Json* at = &deep;
    for (std::size_t i = 1; i < kDepth; ++i) {
        *at = Json::array({Json::object({{"k", "v"}})});
        at = &(*at)[0]["k"];
    }
    *at = "leaf";
    const JsonValue converted = to_wire_value(deep);
    EXPECT_EQ(depth_of(converted), depth_of(deep));
    Json back = to_json(JsonValue(to_wire_value(deep)));
    EXPECT_EQ(depth_of(back), depth_of(deep));
}

TEST(PeerJson, ConversionKeepsEveryKindAndTheSourceOrder) {
    const Json source = Json::parse(R"({"z":[1,-2,3.5,"s",true,null,{}],"a":{"y":18446744073709551615,"b":[]}})");
    const JsonValue wire = to_wire_value(source);
    EXPECT_EQ(wire, JsonValue::parse(source.dump()));
    EXPECT_TRUE(wire["z"][0].is_number_unsigned());
    EXPECT_TRUE(wire["z"][1].is_number_integer());
    EXPECT_TRUE(wire["a"]["y"].is_number_unsigned());
    const Json back = to_json(JsonValue(wire));
    EXPECT_EQ(back.dump(), R"({"a":{"b":[],"y":18446744073709551615},"z":[1,-2,3.5,"s",true,null,{}]})");
    Json ordered = Json::object();
    ordered["z"] = 1;
    ordered["a"] = 2;
    EXPECT_EQ(to_json(to_wire_value(ordered)).dump(), R"({"a":2,"z":1})") << "a wire value keeps keys sorted";
}

} // namespace
} // namespace merivane::wire

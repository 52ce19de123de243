#include <gtest/gtest.h>

#include "sample_types.hpp"
#include "wire_test_util.hpp"

namespace merivane::wire::testing {

struct Settings {
    std::string theme = "dark";
    std::uint32_t zoom = 100;
};
struct Renamed {
    std::string user_id;
};
struct MenuNode {
    std::string label;
    std::vector<MenuNode> children;
};

} // namespace merivane::wire::testing

namespace merivane::wire {
MERIVANE_DESCRIBE(testing::Settings) {
    static constexpr bool defaulted = true;
    static constexpr auto fields = wire::fields(required("theme", &T::theme), required("zoom", &T::zoom));
};
MERIVANE_DESCRIBE(testing::Renamed) {
    static constexpr auto rename = Rename::CamelCase;
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(required("user_id", &T::user_id).alias("uid"));
};
MERIVANE_DESCRIBE(testing::MenuNode) {
    static constexpr std::string_view doc = "One entry of a menu";
    static constexpr auto fields = wire::fields(required("label", &T::label), defaulted("children", &T::children));
};
MERIVANE_WIRE_INSTANTIATE(testing::Settings, testing::Renamed, testing::MenuNode)
} // namespace merivane::wire

namespace merivane::wire::testing {
namespace {

TEST(Descriptor, RenameRules) {
    const struct {
        std::string_view declared;
        Rename rule;
        bool variant;
        std::string wire;
    } cases[] = {
        {"context_id", Rename::CamelCase, false, "contextId"},
        {"context_id", Rename::KebabCase, false, "context-id"},
        {"context_id", Rename::None, false, "context_id"},
        {"FilesAndFolders", Rename::CamelCase, true, "filesAndFolders"},
        {"RetryableFailure", Rename::SnakeCase, true, "retryable_failure"},
        {"SwitchAppForward", Rename::KebabCase, true, "switch-app-forward"},
        {"Ok", Rename::LowerCase, true, "ok"},
        {"External", Rename::None, true, "External"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_rename(c.declared, c.rule, c.variant), c.wire) << c.declared;
}

TEST(Descriptor, AliasesAreAcceptedOnReadOnly) {
    EXPECT_EQ(value_outcome<Renamed>(R"({"userId":"a"})"), "ok");
    EXPECT_EQ(value_outcome<Renamed>(R"({"uid":"a"})"), "ok");
    EXPECT_EQ(value_outcome<Renamed>(R"({"uid":"a","userId":"b"})"), "duplicate field `userId`");
    EXPECT_EQ(value_outcome<Renamed>(R"({"user_id":"a"})"), "unknown field `user_id`, expected `userId`");
    EXPECT_EQ(to_text(Renamed{"x"}), R"({"userId":"x"})");
}

TEST(Descriptor, RecordDefaultedAsAWholeTakesItsDefaults) {
    auto s = read_text<Settings>(R"({"zoom":150})");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->theme, "dark");
    EXPECT_EQ(s->zoom, 150u);
    auto empty = read_text<Settings>("[]");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->zoom, 100u);
    EXPECT_EQ(text_outcome<Settings>(R"({"zoom":null})"), "invalid type: null, expected u32 at line 1 column 12");
}

TEST(Descriptor, InternalTagFromContentSetAsideMayBeAnIndex) {
    auto read_aside = [](std::string_view text) -> std::string {
        JsonValue v = *parse_value(text);
        Probe p;
        auto r = read_into(ValueSource(v, true), p);
        return r ? std::to_string(p.index()) : r.error().message();
    };
    EXPECT_EQ(read_aside(R"({"type":1,"theme":"day"})"), "1");
    EXPECT_EQ(read_aside(R"({"type":"ready"})"), "2");
    EXPECT_EQ(read_aside(R"({"type":3})"), "invalid value: integer `3`, expected variant index 0 <= i < 3");
    EXPECT_EQ(read_aside(R"({"type":-1})"), "invalid type: integer `-1`, expected variant identifier");
    // Read directly, an index is no tag.
    EXPECT_EQ(value_outcome<Probe>(R"({"type":1,"theme":"day"})"), "invalid type: integer `1`, expected variant identifier");
}

TEST(Descriptor, UntaggedContentIsTriedInDeclaredOrder) {
    EXPECT_EQ(value_outcome<ColorInput>("-0.5"), "ok");
    auto c = read<ColorInput>(JsonValue("blue"));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(std::get<std::string>(*c), "blue");
}

TEST(Descriptor, TypeDescriptionsFollowTheDescriptors) {
    JsonValue search = describe<SearchInput>();
    EXPECT_EQ(search["kind"], "struct");
    EXPECT_EQ(search["name"], "SearchInput");
    ASSERT_EQ(search["fields"].size(), 3u);
    EXPECT_EQ(search["fields"][0]["key"], "query");
    EXPECT_EQ(search["fields"][0]["doc"], "What to look for");
    EXPECT_EQ(search["fields"][1]["key"], "maxTextLength");
    EXPECT_EQ(search["fields"][1]["presence"], "optional");
    EXPECT_EQ(search["fields"][1]["type"]["of"]["type"], "u32");
    EXPECT_EQ(search["fields"][2]["presence"], "defaulted");

    JsonValue menu = describe<MenuNode>();
    EXPECT_EQ(menu["doc"], "One entry of a menu");
    EXPECT_EQ(menu["fields"][1]["type"]["of"], (JsonValue{{"kind", "ref"}, {"name", "MenuNode"}}));

    JsonValue probe = describe<Probe>();
    EXPECT_EQ(probe["tagging"], "internal");
    EXPECT_EQ(probe["tag"], "type");
    EXPECT_EQ(probe["variants"][1]["name"], "setTheme");
    EXPECT_EQ(probe["variants"][1]["kind"], "struct");
    EXPECT_EQ(probe["variants"][2]["kind"], "unit");

    JsonValue side = describe<Side>();
    EXPECT_EQ(side["variants"][0]["name"], "fullscreen");
    EXPECT_EQ(describe<Event>()["content"], "data");
}

TEST(Descriptor, RecursiveRecordsReadAndWrite) {
    auto m = read_text<MenuNode>(R"({"label":"a","children":[{"label":"b"},["c",[["d"]]]]})");
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(to_text(*m), R"({"label":"a","children":[{"label":"b","children":[]},{"label":"c","children":[{"label":"d","children":[]}]}]})");
}

} // namespace
} // namespace merivane::wire::testing

/*
 * Describes three small record types to the wire library and checks how the descriptors shape
 * reading, writing and cataloguing. The types come first because the descriptors take pointers to
 * their members, and the codecs are instantiated once the descriptors are in place. Some tests
 * call the rename and name table functions directly, others pass JSON through the read and write
 * helpers, and one renders a TypeCatalogue filled from the descriptors.
 */
#include <gtest/gtest.h>

#include "support/catalogue/render.hpp"

#include "sample_types.hpp"
#include "wire_test_util.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire::testing {

struct Settings {
    std::string theme = "dark";
    std::uint32_t zoom = 100;
};
struct Renamed {
    std::string user_id;
};
// The vector of its own, still incomplete type is allowed by std::vector as long as the type is
// complete before a member of the vector is used.
struct MenuNode {
    std::string label;
    std::vector<MenuNode> children;
};

} // namespace merivane::wire::testing

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("tests::support::json::descriptor_test");
MERIVANE_DESCRIBE(testing::Settings) {
    // Lets the fields below be absent although they are declared required: an absent one keeps its
    // member initialiser, so {"zoom":150} gives theme "dark". A key that is present must still
    // hold a valid value.
    static constexpr bool defaulted = true;
    static constexpr auto fields = wire::fields(required("theme", &T::theme), required("zoom", &T::zoom));
};
MERIVANE_DESCRIBE(testing::Renamed) {
    static constexpr auto rename = Rename::CamelCase;
    static constexpr bool closed = true;
    // The rename rule applies to the declared name, so the key is userId, while the alias is
    // matched as written. Because the record is closed, user_id itself is refused as unknown.
    static constexpr auto fields = wire::fields(required("user_id", &T::user_id).alias("uid"));
};
MERIVANE_DESCRIBE(testing::MenuNode) {
    static constexpr std::string_view doc = "One entry of a menu";
    // An absent list reads as empty, but an empty list is still written as "children":[].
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
        // Tells apart the two styles of declared name: false for a field in snake_case, true for a
        // variant in PascalCase. CamelCase thus joins context_id into contextId, but only lowers
        // the first letter of FilesAndFolders.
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

// A name is found by a search over the table's names sorted by length and bytes: it must give the
// entry a scan in declared order gives, the first that accepts the name (aliases included, also
// an alias that repeats another entry's name), and -1 for a name no entry accepts.
TEST(Descriptor, NameLookupFindsTheFirstEntryAcceptingAName) {
    // Reference answer for the lookup: a plain walk in declared order, where the first entry that
    // accepts the key wins.
    const auto scan = [](const NameTable& t, std::string_view key) {
        for (std::size_t i = 0; i < t.accepted.size(); ++i)
            for (const auto& a : t.accepted[i])
                if (a == key) return static_cast<int>(i);
        return -1;
    };
    std::vector<std::string> generated;
    // Numbers run down from 39, and two names in three get a suffix (field_39, field_38_x,
    // field_37_x, field_36), so declared order differs from sorted order and lengths vary.
    for (int i = 0; i < 40; ++i) generated.push_back("field_" + std::to_string(39 - i) + (i % 3 ? "_x" : ""));
    // Names overlap on purpose: bName is accepted by entries 0 and 1, a by 1 and 2, renamed by 3
    // and 5, c by 4 and 5. The lower index must win each time.
    std::vector<KeySpelling> keys = {
        {"b_name"},
        {"a", "", {"bName", "zz"}},
        {"alpha", "", {"a", ""}},
        {"beta", "renamed"},
        {"gamma", "", {"b", "c"}},
        {"c_name", "", {"renamed", "c"}},
    };
    for (const auto& g : generated) keys.push_back({g, "", {"zz", g + "_alias"}});
    // Tables are built from the first 1, 3, 6 and all 46 keys, so the search also runs on a single
    // entry.
    for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{6}, keys.size()}) {
        const NameTable t = build_names(std::span(keys.data(), n), Rename::CamelCase, false);
        // Mostly near misses: bNam and bNamee are one byte shorter and longer than bName.
        std::vector<std::string> probes = {"", "x", "bNam", "bNamee", "zzz", "renamed", "field", "field_1", "c"};
        for (const auto& names : t.accepted)
            for (const auto& a : names) probes.push_back(a);
        for (const auto& key : probes) EXPECT_EQ(t.find(key), scan(t, key)) << n << " names, key " << key;
        // Fixed answers, so that a mistake shared by the scan and the search would still show. The
        // guards below keep out tables too short to hold the expected entry.
        EXPECT_EQ(t.find("bName"), 0);
        if (n >= 3) {
            EXPECT_EQ(t.find("a"), 1);
        }
        if (n >= 6) {
            EXPECT_EQ(t.find("c"), 4);
        }
    }
}

TEST(Descriptor, AliasesAreAcceptedOnReadOnly) {
    EXPECT_EQ(value_outcome<Renamed>(R"({"userId":"a"})"), "ok");
    EXPECT_EQ(value_outcome<Renamed>(R"({"uid":"a"})"), "ok");
    // An alias and the key itself fill the same field, so together they count as a duplicate,
    // reported under the written key.
    EXPECT_EQ(value_outcome<Renamed>(R"({"uid":"a","userId":"b"})"), "duplicate field `userId`");
    EXPECT_EQ(value_outcome<Renamed>(R"({"user_id":"a"})"), "unknown field `user_id`, expected `userId`");
    EXPECT_EQ(to_text(Renamed{"x"}), R"({"userId":"x"})");
}

TEST(Descriptor, RecordDefaultedAsAWholeTakesItsDefaults) {
    auto s = read_text<Settings>(R"({"zoom":150})");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->theme, "dark");
    EXPECT_EQ(s->zoom, 150u);
    // An array gives the fields by position; an empty one leaves both absent, and both take their
    // defaults.
    auto empty = read_text<Settings>("[]");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->zoom, 100u);
    EXPECT_EQ(text_outcome<Settings>(R"({"zoom":null})"), "invalid type: null, expected u32 at line 1 column 12");
}

TEST(Descriptor, InternalTagFromContentSetAsideMayBeAnIndex) {
    auto read_aside = [](std::string_view text) -> std::string {
        // The parse result is dereferenced unchecked, so the inputs must be valid JSON.
        JsonValue v = *parse_value(text);
        Probe p;
        // The true flag marks the value as content set aside, which is what lets a number serve as
        // the tag.
        auto r = read_into(ValueSource(v, true), p);
        return r ? std::to_string(p.index()) : r.error().message();
    };
    EXPECT_EQ(read_aside(R"({"type":1,"theme":"day"})"), "1");
    EXPECT_EQ(read_aside(R"({"type":"ready"})"), "2");
    // Probe has three variants, so 3 is an index out of range, whereas -1 is refused as the wrong
    // type.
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
    catalogue::TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<SearchInput>(cat).has_value());
    ASSERT_TRUE(wire::describe<MenuNode>(cat).has_value());
    ASSERT_TRUE(wire::describe<Probe>(cat).has_value());
    ASSERT_TRUE(wire::describe<Side>(cat).has_value());
    auto structure = [&](std::string_view name) {
        for (const auto& e : cat.entries())
            if (e.named.name == name) return catalogue::render(*e.named.structure);
        // An absent name gives a default Json, which matches none of the values expected below.
        return Json();
    };

    Json search = structure("SearchInput");
    EXPECT_EQ(search["kind"], "record");
    ASSERT_EQ(search["fields"].size(), 3u);
    EXPECT_EQ(search["fields"][0]["name"], "query");
    EXPECT_EQ(search["fields"][0]["doc"], "What to look for");
    // The catalogue keeps names as declared and carries the rename rule as a separate attribute,
    // so this is not maxTextLength.
    EXPECT_EQ(search["fields"][1]["name"], "max_text_length");
    EXPECT_EQ(search["fields"][1]["type"]["kind"], "nullable");
    EXPECT_EQ(search["fields"][1]["type"]["inner"]["primitive"], "u32");
    EXPECT_EQ(search["fields"][2]["attributes"]["default_when_missing"], true);
    EXPECT_EQ(search["attributes"]["rename_all_on_write"], "camelCase");

    Json menu = structure("MenuNode");
    // The list is described in place, but its element only refers to MenuNode by identity; that
    // reference is what ends the recursion.
    const Json& children = menu["fields"][1]["type"];
    EXPECT_EQ(children["form"], "inline");
    EXPECT_EQ(children["structure"]["element"]["form"], "plain");
    EXPECT_EQ(children["structure"]["element"]["identity"], "merivane_lib::tests::support::json::descriptor_test::MenuNode");

    Json probe = structure("Probe");
    EXPECT_EQ(probe["attributes"]["tag"], "type");
    EXPECT_EQ(probe["variants"][1]["name"], "SetTheme");
    EXPECT_EQ(probe["variants"][1]["form"], "named");
    EXPECT_EQ(probe["variants"][2]["form"], "unit");

    EXPECT_EQ(structure("Side")["attributes"]["rename_all_on_read"], "lowercase");
}

TEST(Descriptor, RecursiveRecordsReadAndWrite) {
    // Mixes object and array forms: ["c",[["d"]]] is label c with one child, ["d"], whose absent
    // children default to none. Writing gives the object form throughout.
    auto m = read_text<MenuNode>(R"({"label":"a","children":[{"label":"b"},["c",[["d"]]]]})");
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(to_text(*m), R"({"label":"a","children":[{"label":"b","children":[]},{"label":"c","children":[{"label":"d","children":[]}]}]})");
}

} // namespace
} // namespace merivane::wire::testing

/*
 * Checks which rename rule and module each descriptor ends up with: the defaults of the file it
 * stands in, unless it sets its own. The first test shows the effect on JSON keys and variant
 * names, the second on the module, source location and attributes recorded in a TypeCatalogue.
 */
#include <gtest/gtest.h>

#include "support/catalogue/render.hpp"

#include "sample_types.hpp"
#include "wire_test_util.hpp"
#include "support/json/codec_instances.hpp"

// A file whose defaults differ from those of the header it includes (sample_types.hpp: no rename
// rule), so that each descriptor is seen to take its own file's defaults.
namespace merivane::wire::testing {

struct DefaultedRecord {
    std::string user_id;
    std::uint32_t item_count = 0;
};
struct OwnRuleRecord {
    std::string user_id;
};
enum class DefaultedEdge { LeftEdge, RightEdge };

} // namespace merivane::wire::testing

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("tests::support::json::file_defaults", Rename::CamelCase);
MERIVANE_DESCRIBE(testing::DefaultedRecord) {
    static constexpr auto fields = wire::fields(required("user_id", &T::user_id), required("item_count", &T::item_count));
};
MERIVANE_DESCRIBE(testing::OwnRuleRecord) {
    static constexpr std::string_view module = "tests::support::json::elsewhere";
    // None is a choice of its own, not the absence of one: without this line the file's CamelCase
    // would turn user_id into userId.
    static constexpr auto rename = Rename::None;
    static constexpr auto fields = wire::fields(required("user_id", &T::user_id));
};
// The catalogue lists this enum as Edge, the name the second test looks up.
MERIVANE_DESCRIBE_AS(testing::DefaultedEdge, "Edge") {
    static constexpr auto variants = wire::variants(unit("LeftEdge", E::LeftEdge), unit("RightEdge", E::RightEdge));
};
MERIVANE_WIRE_INSTANTIATE(testing::DefaultedRecord, testing::OwnRuleRecord, testing::DefaultedEdge)
} // namespace merivane::wire

namespace merivane::wire::testing {
namespace {

TEST(FileDefaults, KeysFollowTheFileRuleUnlessTheDescriptorHasItsOwn) {
    EXPECT_EQ(to_text(DefaultedRecord{"u1", 3}), R"({"userId":"u1","itemCount":3})");
    EXPECT_EQ(to_text(OwnRuleRecord{"u2"}), R"({"user_id":"u2"})");
    EXPECT_EQ(to_text(DefaultedEdge::RightEdge), R"("rightEdge")");
    EXPECT_EQ(text_outcome<DefaultedRecord>(R"({"userId":"a","itemCount":1})"), "ok");
    // The record is not closed, so user_id is passed over as unknown and the failure is the absent
    // userId, reported at the closing brace, column 30.
    EXPECT_EQ(text_outcome<DefaultedRecord>(R"({"user_id":"a","item_count":1})"), "missing field `userId` at line 1 column 30");
    // The included header's descriptors keep their own file's defaults (names as declared).
    EXPECT_EQ(to_text(Kind2::Telegram), R"("Telegram")");
}

TEST(FileDefaults, CatalogueTakesTheModuleOfEachDescriptorsFile) {
    catalogue::TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<DefaultedRecord>(cat).has_value());
    ASSERT_TRUE(wire::describe<OwnRuleRecord>(cat).has_value());
    ASSERT_TRUE(wire::describe<DefaultedEdge>(cat).has_value());
    ASSERT_TRUE(wire::describe<Kind2>(cat).has_value());
    auto entry = [&](std::string_view name) -> const catalogue::NamedTypeDescription* {
        for (const auto& e : cat.entries())
            if (e.named.name == name) return &e.named;
        return nullptr;
    };
    const struct {
        std::string_view name;
        std::string_view module;
        // Follows the module name, not the place of the code: the part after merivane_lib:: goes
        // under src/ with slashes, so OwnRuleRecord is listed under elsewhere although it is
        // described here.
        std::string_view file;
        std::string_view rule;  // empty: no rename rule
    } cases[] = {
        {"DefaultedRecord", "merivane_lib::tests::support::json::file_defaults", "src/tests/support/json/file_defaults", "camelCase"},
        {"OwnRuleRecord", "merivane_lib::tests::support::json::elsewhere", "src/tests/support/json/elsewhere", ""},
        {"Edge", "merivane_lib::tests::support::json::file_defaults", "src/tests/support/json/file_defaults", "camelCase"},
        {"Kind2", "merivane_lib::tests::support::json::sample_types", "src/tests/support/json/sample_types", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* e = entry(c.name);
        // Ends the whole test when a name is absent, before the null pointer is used below.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->module.view(), c.module);
        EXPECT_EQ(e->location.file, c.file);
        // The exact line is left open, so moving a descriptor does not break the test.
        EXPECT_GT(e->location.line, 0u);
        Json structure = catalogue::render(*e->structure);
        // With no rule the attribute must be absent altogether, not present and empty.
        if (c.rule.empty()) EXPECT_FALSE(structure["attributes"].contains("rename_all_on_write"));
        else EXPECT_EQ(structure["attributes"]["rename_all_on_write"], c.rule);
    }
}

} // namespace
} // namespace merivane::wire::testing

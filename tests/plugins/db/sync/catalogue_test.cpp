/*
 * Checks the sync table catalogue from two sides: the built-in tables are ordered, looked up and
 * turned into SQL fragments and column values, and small hand-made catalogues are put through the
 * validator. The expectations are exact strings and lists, so a change to a table's key,
 * dependencies or column types shows up here. No database is started; each test calls the
 * catalogue functions directly.
 */
#include "plugins/db/sync/catalogue.hpp"

#include <gtest/gtest.h>

namespace merivane::db {
namespace {

// Reduces each level's entry pointers to their keys, keeping level boundaries and order, so a
// comparison also fails when two tables swap places within one level.
std::vector<std::vector<std::string>> level_keys(const SyncTableLevels& levels) {
    std::vector<std::vector<std::string>> out;
    for (const auto& level : levels) {
        out.emplace_back();
        for (const auto* entry : level) out.back().emplace_back(entry->key);
    }
    return out;
}

TEST(SyncCatalogueTest, DependencyLevelsFollowTheCatalogue) {
    auto levels = sync_tables_in_order();
    ASSERT_TRUE(levels) << levels.error().render();
    EXPECT_EQ(level_keys(*levels), (std::vector<std::vector<std::string>>{
                                       {"cef_profile"},
                                       {"context"},
                                       {"messenger_added_chat", "canvas_group", "search_history"},
                                       {"canvas_app", "canvas_note", "canvas_file"},
                                       {"canvas_split", "usage_event"}}));
    EXPECT_TRUE(validate_sync_tables());
}

// The two names differ for search_history, which makes it the entry that can tell a key lookup
// from a table lookup. Matching is case-sensitive, and an unknown key gives a null pointer rather
// than an error.
TEST(SyncCatalogueTest, LookupIsByKeyNotByTableName) {
    const auto* search = sync_table_definition("search_history");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->table, "search_query_history");
    EXPECT_EQ(sync_table_definition("search_query_history"), nullptr);
    EXPECT_EQ(sync_table_definition("Context"), nullptr);
}

TEST(SyncCatalogueTest, PlaceholdersAndSelectItemsCarryTheDeclaredTypes) {
    const auto& app = *sync_table_definition("canvas_app");
    // The first argument is the placeholder's number; a column such as scale gets the bare
    // placeholder without a cast.
    EXPECT_EQ(*sync_column_cast_type(1, app, "app_type"), "$1::CANVAS_APP_TYPE");
    EXPECT_EQ(*sync_column_cast_type(4, app, "scale"), "$4");
    auto missing = sync_column_cast_type(2, *sync_table_definition("usage_event"), "created_at");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(), "sync table usage_event has no column created_at");

    EXPECT_EQ(*sync_select_item(app, "context_id"), "context_id::text AS context_id");
    EXPECT_EQ(*sync_select_item(app, "name"), "name");
    EXPECT_EQ(sync_select_item(app, "Name").error().render(), "unsafe SQL identifier Name");
}

// With no updated_at in the row, usage_event falls back to occurred_at and canvas_note to
// created_at; with no source at all the value is null. A row's deleted = true still yields false.
TEST(SyncCatalogueTest, ServerRowValuesFillUpdatedAtAndNeverDelete) {
    const Json event = {{"occurred_at", "2026-01-01T00:00:00Z"}};
    EXPECT_EQ(shape_row_column_value("usage_event", event, "updated_at"), "2026-01-01T00:00:00Z");
    const Json note = {{"created_at", "2025-05-05T00:00:00Z"}, {"deleted", true}};
    EXPECT_EQ(shape_row_column_value("canvas_note", note, "updated_at"), "2025-05-05T00:00:00Z");
    EXPECT_EQ(shape_row_column_value("canvas_note", note, "deleted"), false);
    EXPECT_TRUE(shape_row_column_value("canvas_note", Json::object(), "updated_at").is_null());
    EXPECT_TRUE(shape_row_column_value("canvas_note", note, "content").is_null());
}

constexpr std::string_view kSelf[] = {"a"};
constexpr std::string_view kOnA[] = {"a"};
constexpr std::string_view kOnGhost[] = {"ghost"};
// Holds three columns despite its name; a span over just the first leaves updated_at undeclared,
// which one case below relies on.
constexpr SyncColumn kIdOnly[] = {{"id", SyncColumnType::Uuid}, {"updated_at", SyncColumnType::Timestamp},
                                  {"deleted", SyncColumnType::Bool}};
constexpr SyncColumn kTwice[] = {{"id", SyncColumnType::Uuid}, {"id", SyncColumnType::Uuid}};

SyncTableDef entry(std::string_view key, std::span<const std::string_view> deps, std::span<const SyncColumn> columns = kIdOnly) {
    return SyncTableDef{key, key, "/x", "local:x-read-v1", deps, columns, {}, {}, {}, SyncRestoreKind::Plain, true, false};
}

TEST(SyncCatalogueTest, BrokenCataloguesAreRefusedWithTheirFault) {
    struct Case {
        std::vector<SyncTableDef> tables;
        const char* error;
    };
    // In the first case a depends on itself and b waits for a, so neither can be placed and both
    // are named; c has no dependencies and stays out of the message.
    const std::vector<Case> cases = {
        {{entry("a", kSelf), entry("b", kOnA), entry("c", {})}, "sync dependency cycle involving: a, b"},
        {{entry("a", {}), entry("a", {})}, "sync table keys must be unique"},
        {{entry("a", kOnGhost)}, "sync table a depends on unknown table ghost"},
        {{entry("a", {}, kTwice)}, "sync table a declares a column twice"},
        {{entry("a", {}, std::span<const SyncColumn>(kIdOnly, 1))}, "sync table a uses column updated_at without declaring its type"},
    };
    for (const auto& c : cases) {
        auto checked = validate_sync_tables(c.tables);
        ASSERT_FALSE(checked) << c.error;
        EXPECT_EQ(checked.error().render(), c.error);
    }
}

} // namespace
} // namespace merivane::db

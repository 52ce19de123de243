#include <gtest/gtest.h>

#include "support/json/sorted_tape_source.hpp"
#include "support/json/tape.hpp"
#include "support/json/wire.hpp"
#include "types/db/db_command_records.hpp"

namespace merivane::db {
namespace {

using types::args::DbGlobalSearchInput;

// Reads the "input" argument as the command layer does: keys visited in byte order.
Result<DbGlobalSearchInput> read_input(std::string_view text) {
    wire::Tape tape(text);
    DbGlobalSearchInput out{};
    TRY(wire::read_into(wire::SortedTapeSource(tape, 0), out));
    return out;
}

std::string error_of(std::string_view text) {
    auto r = read_input(text);
    return r ? std::string("<read>") : r.error().render();
}

TEST(SearchInputReader, OptionalPartsAndUnknownKeys) {
    auto plain = MUST(read_input(R"({"query": "x"})"));
    EXPECT_EQ(plain.query, "x");
    EXPECT_FALSE(plain.filters || plain.limits || plain.max_text_length);

    auto empty_filter = MUST(read_input(R"({"query": "x", "filters": {}})"));
    ASSERT_TRUE(empty_filter.filters.has_value());
    EXPECT_FALSE(empty_filter.filters->context_ids || empty_filter.filters->kinds);
    EXPECT_FALSE(empty_filter.filters->include_archived.has_value());
    EXPECT_FALSE(MUST(read_input(R"({"query": "x", "filters": {"includeArchived": null}})")).filters->include_archived.has_value());
    EXPECT_FALSE(MUST(read_input(R"({"query": "x", "filters": null})")).filters.has_value());

    auto extra = MUST(read_input(R"({"query": "", "page": 2})"));
    EXPECT_EQ(extra.query, "");

    auto full = MUST(read_input(
        R"({"query":"q","filters":{"contextIds":["not-a-uuid","not-a-uuid"],"kinds":["canvasNote",{"context":null},"canvasNote"],)"
        R"("includeArchived":true},"limits":{"contexts":0,"entities":4294967295},"maxTextLength":0})"));
    EXPECT_EQ(*full.filters->context_ids, (std::vector<std::string>{"not-a-uuid", "not-a-uuid"}));
    EXPECT_EQ(*full.filters->kinds, (std::vector{types::DbSearchKind::CanvasNote, types::DbSearchKind::Context,
                                                 types::DbSearchKind::CanvasNote}));
    EXPECT_EQ(full.filters->include_archived, true);
    EXPECT_EQ(full.limits->contexts, 0u);
    EXPECT_EQ(full.limits->entities, 4294967295u);
    EXPECT_EQ(full.max_text_length, 0u);

    auto positional = MUST(read_input(R"({"query":"q","filters":[["id-1"],["context"],true]})"));
    EXPECT_EQ(*positional.filters->context_ids, std::vector<std::string>{"id-1"});
    EXPECT_EQ(positional.filters->include_archived, true);
}

TEST(SearchInputReader, RefusalTexts) {
    struct Case {
        const char* input;
        const char* error;
    };
    const Case cases[] = {
        {R"({"query": null})", "invalid type: null, expected a string"},
        {R"({"filters": {"kinds": ["canvasApp"]}, "query": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"filters": {"kinds": ["app"]}, "query": 1})",
         "unknown variant `app`, expected one of `context`, `canvasApp`, `canvasSplit`, `canvasNote`, `messengerChat`"},
        {R"({"query": "x", "filters": {"kinds": ["CanvasApp"]}})",
         "unknown variant `CanvasApp`, expected one of `context`, `canvasApp`, `canvasSplit`, `canvasNote`, `messengerChat`"},
        {R"({"query": "x", "filters": {"kinds": "canvasApp"}})", "invalid type: string \"canvasApp\", expected a sequence"},
        {R"({"query": "x", "filters": {"contextIds": [1]}})", "invalid type: integer `1`, expected a string"},
        {R"({"query": "x", "filters": {"includeArchived": "yes"}})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"query": "x", "limits": {"contexts": 5, "entities": -1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"query": "x", "limits": {"contexts": 5.0}})", "invalid type: floating point `5.0`, expected u32"},
        {R"({"query": "x", "maxTextLength": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"query": "x", "filters": "all"})", "invalid type: string \"all\", expected struct DbSearchFilters"},
        {R"({"query": "x", "limits": true})", "invalid type: boolean `true`, expected struct DbSearchLimits"},
        {R"({"page": 1})", "missing field `query`"},
        {R"("x")", "invalid type: string \"x\", expected struct DbGlobalSearchInput"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input;
}

} // namespace
} // namespace merivane::db

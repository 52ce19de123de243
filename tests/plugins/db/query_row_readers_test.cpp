/*
 * Checks how single database rows, given as JSON text, become typed records, and which error text
 * a malformed row gives. Rows may be objects keyed by column or arrays in field order, and both
 * forms go through the same readers. read_error() shows the bare error of one row through
 * read_row, while the batch readers put their own context text in front of it. One bad row makes
 * the whole batch fail.
 */
#include <gtest/gtest.h>

#include "plugins/db/records/row_records.hpp"

namespace merivane::db {
namespace {

std::vector<Json> reader_rows(const char* json) { return Json::parse(json).get<std::vector<Json>>(); }

template <class T>
std::string read_error(const char* row) {
    // A row that reads gives the marker "<read>", so a case that expected an error shows up as a
    // plain text mismatch.
    auto r = read_row<T>(Json::parse(row));
    return r ? std::string("<read>") : r.error().render();
}

TEST(QueryRowReaders, UsageFactsHoldUtcTimes) {
    // The first row is an object with an unknown key, which is skipped, and without the last-call
    // columns, which then hold no value. The second is the array form of the same record.
    auto facts = MUST(read_app_usage_facts(reader_rows(
        R"([{"context_entry_count":7,"first_context_entry_at":null,"app_id":"a","call_count":3,)"
        R"("created_at":"2026-01-01T05:30:00+05:30","extra":[1]},)"
        R"([2,"2026-01-02T00:00:00Z","b",0,"2026-01-01T00:00:00.5Z","2026-01-03T00:00:00-01:00","2026-01-03 01:00:00+00"]])")));
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_FALSE(facts[0].first_context_entry_at || facts[0].last_called_at || facts[0].last_called_at_text);
    // 05:30 at offset +05:30 is midnight UTC; the offset is applied, not dropped.
    EXPECT_EQ(facts[0].created_at.to_string(), "2026-01-01T00:00:00Z");
    // Midnight at offset -01:00 is 01:00 UTC. The text column beside it is kept exactly as it
    // came, without being parsed.
    EXPECT_EQ(facts[1].last_called_at->to_string(), "2026-01-03T01:00:00Z");
    EXPECT_EQ(facts[1].last_called_at_text, "2026-01-03 01:00:00+00");

    struct Case {
        const char* row;
        const char* error;
    };
    // The row holding only context_entry_count is reported for app_id, although
    // first_context_entry_at is missing too: the optional times may be left out. A count with a
    // fraction is refused instead of rounded.
    const Case cases[] = {
        {R"({"context_entry_count":1,"app_id":"a","call_count":1.5,"created_at":"2026-01-01T00:00:00Z"})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({})", "missing field `context_entry_count`"},
        {R"({"context_entry_count":1})", "missing field `app_id`"},
        {R"({"context_entry_count":1,"app_id":"a","call_count":1,"created_at":5})",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {R"([1])", "invalid length 1, expected struct AppUsageFacts with 7 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<AppUsageFacts>(c.row), c.error) << c.row;
    auto failed = read_app_usage_facts(reader_rows(R"([{}])"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().render(), "invalid usage stats row: missing field `context_entry_count`");
}

TEST(QueryRowReaders, InventoryIdsAreUuids) {
    auto lower = MUST(read_context_inventory_rows(reader_rows(R"([{"id":"0f4e7d0a-7d4c-4f8d-8f2f-4d7a9d0c2a11","active":true}])")));
    auto upper = MUST(read_context_inventory_rows(reader_rows(R"([["0F4E7D0A-7D4C-4F8D-8F2F-4D7A9D0C2A11",false]])")));
    // IDs compare as parsed UUIDs, so the letter case of the input makes no difference, and
    // printing gives lower case.
    EXPECT_EQ(lower[0].id, upper[0].id);
    EXPECT_EQ(upper[0].id.to_string(), "0f4e7d0a-7d4c-4f8d-8f2f-4d7a9d0c2a11");
    EXPECT_EQ(read_error<ContextInventoryRow>(R"({"id":"0f4e7d0a-7d4c-4f8d-8f2f-4d7a9d0c2a11","active":"true"})"),
              "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(read_error<ContextInventoryRow>(R"({"id":5,"active":true})"),
              "invalid type: integer `5`, expected a formatted UUID string");
    EXPECT_TRUE(read_error<ContextInventoryRow>(R"({"id":"nope","active":true})").starts_with("UUID parsing failed: "));
    auto failed = read_context_inventory_rows(reader_rows(R"([{"id":"nope","active":true}])"));
    ASSERT_FALSE(failed.has_value());
    // message() is the outer context text alone; the parse error lies beneath it as the cause.
    EXPECT_EQ(failed.error().message(), "failed to decode context inventory row");
}

TEST(QueryRowReaders, SummaryAndCanvasRowsWithTheirPrefixes) {
    // A missing column and an explicit null both read as no context.
    EXPECT_FALSE(MUST(read_active_context_row(Json::parse("{}"))).context_id);
    EXPECT_FALSE(MUST(read_active_context_row(Json::parse(R"({"contextId":null})"))).context_id);
    EXPECT_EQ(read_error<NoteRow>(R"("x")"), "invalid type: string \"x\", expected struct NoteRow");

    // The first row is complete and the second lacks its content, so the one bad row costs the
    // caller both.
    auto notes = read_note_rows(reader_rows(R"([{"id":"n","content":"c","deleted":false,"updatedAt":"t"},{"id":"m"}])"));
    ASSERT_FALSE(notes.has_value());
    EXPECT_EQ(notes.error().render(), "Malformed context summary row: missing field `content`");
    auto apps = read_app_rows(reader_rows(R"([["a","n","u",false]])"));
    ASSERT_FALSE(apps.has_value());
    EXPECT_EQ(apps.error().render(), "Malformed context summary row: invalid length 4, expected struct AppRow with 5 elements");

    auto canvas = MUST(read_canvas_app_records(reader_rows(
        R"([{"appId":"a","contextId":"c","profileId":"p","title":null,"url":"u","fileSource":null}])")));
    // Null and missing are the same for these optional columns: title and fileSource are null,
    // filePath is not there at all.
    EXPECT_FALSE(canvas[0].title || canvas[0].file_source || canvas[0].file_path);
    // The missing title is accepted, so the first fault is the null url, which is a required text.
    auto bad = read_canvas_app_records(reader_rows(R"([{"appId":"a","contextId":"c","profileId":"p","url":null}])"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().render(), "[load_canvas_apps] malformed canvas app row: invalid type: null, expected a string");
}

} // namespace
} // namespace merivane::db

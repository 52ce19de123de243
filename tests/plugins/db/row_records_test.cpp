/*
 * Covers two families of row readers with opposite attitudes. The strict ones refuse a row with a
 * missing or mistyped field and wrap the detail in a context text; the lenient ones fill in
 * defaults, or skip a value, and fail only for certain fields. Most inputs are JSON arrays of
 * rows, so that one call shows how good and bad rows mix. The last part runs a table of array-form
 * rows through one dispatcher and compares the innermost error, then checks that each position
 * lands in the right field.
 */
#include <gtest/gtest.h>

#include "plugins/db/records/file_browser_sort_preference.hpp"
#include "plugins/db/records/lenient_readers.hpp"
#include "plugins/db/records/row_records.hpp"

namespace merivane::db {
namespace {

std::vector<Json> json_rows(const char* json) { return Json::parse(json).get<std::vector<Json>>(); }

TEST(RowRecords, SortPreferencesReadStrictlyWithContextText) {
    // One row is an object with an extra key, which is ignored, and the other lists the same three
    // fields in declaration order.
    auto ok = MUST(read_rows<FileBrowserSortPreference>(
        json_rows(R"([{"folderKey":"os:/home","column":"modified","direction":"desc","extra":1},["context:x","name","asc"]])"),
        "failed to decode file browser sort preference"));
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_EQ(ok[0], (FileBrowserSortPreference{"os:/home", FileBrowserSortColumn::Modified, FileBrowserSortDirection::Desc}));
    EXPECT_EQ(ok[1], (FileBrowserSortPreference{"context:x", FileBrowserSortColumn::Name, FileBrowserSortDirection::Asc}));

    // An unknown column name after a good row, a missing direction, a short array and a number
    // where text is due: each must fail the whole read.
    const char* bad[] = {
        R"([{"folderKey":"a","column":"name","direction":"asc"},{"folderKey":"b","column":"size","direction":"asc"}])",
        R"([{"folderKey":"a","column":"name"}])",
        R"([["a","name"]])",
        R"([{"folderKey":1,"column":"name","direction":"asc"}])",
    };
    for (const char* b : bad) {
        auto r = read_rows<FileBrowserSortPreference>(json_rows(b), "failed to decode file browser sort preference");
        ASSERT_FALSE(r.has_value()) << b;
        EXPECT_EQ(r.error().message(), "failed to decode file browser sort preference");
        // The context text hides the reason from message(), so the cause must be there and must
        // say something.
        ASSERT_NE(r.error().cause(), nullptr);
        EXPECT_FALSE(r.error().cause()->message().empty());
    }
}

TEST(RowRecords, UsageFactsAndInventoryValidateDatesAndIds) {
    auto facts = MUST(read_app_usage_facts(json_rows(
        R"([{"context_entry_count":2,"first_context_entry_at":null,"app_id":"a","call_count":0,)"
        R"("created_at":"2025-01-31T08:15:02.123456+00:00","last_called_at":null,"last_called_at_text":null}])")));
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_FALSE(facts[0].last_called_at.has_value());
    EXPECT_FALSE(facts[0].last_called_at_text.has_value());
    // created_at is required, so null is refused here, unlike the null times in the row above. The
    // last row has a fraction where an integer is due.
    for (const char* bad : {
             R"([{"context_entry_count":2,"app_id":"a","call_count":0,"created_at":null}])",
             R"([{"context_entry_count":2,"app_id":"a","call_count":0,"created_at":"yesterday"}])",
             R"([{"context_entry_count":2.5,"app_id":"a","call_count":0,"created_at":"2025-01-31T08:15:02Z"}])",
         }) {
        auto r = read_app_usage_facts(json_rows(bad));
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().message(), "invalid usage stats row");
    }
    EXPECT_TRUE(read_context_inventory_rows(json_rows(R"([{"id":"0f4e7d0a-7d4c-4f8d-8f2f-4d7a9d0c2a11","active":true}])")).has_value());
    auto bad_id = read_context_inventory_rows(json_rows(R"([{"id":"not-a-uuid","active":true}])"));
    ASSERT_FALSE(bad_id.has_value());
    EXPECT_EQ(bad_id.error().message(), "failed to decode context inventory row");
}

TEST(RowRecords, ShapeMessagesDefaultEveryFieldButAPresentHeaderMustBeAnObject) {
    auto m = MUST(read_electric_shape_message(Json::parse(R"({"headers":{"operation":"insert"},"key":"k","value":{"id":1}})")));
    EXPECT_EQ(m.headers["operation"], "insert");
    EXPECT_EQ(m.key, Json("k"));
    EXPECT_EQ(m.value, Json::parse(R"({"id":1})"));
    // A null that is present is not treated like a missing key: headers may be left out, but once
    // given they must be an object.
    for (const char* bad : {R"({"headers":[1]})", R"({"headers":null})", R"({"headers":"x","value":1})"}) {
        auto refused = read_electric_shape_message(Json::parse(bad));
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_TRUE(refused.error().message().ends_with(", expected a map")) << refused.error().message();
    }
    EXPECT_EQ(read_electric_shape_message(Json::parse(R"({"headers":null})")).error().message(),
              "invalid type: null, expected a map");
    // Without headers: the empty map; null key and value are no value; other keys are skipped.
    auto bare = MUST(read_electric_shape_message(Json::parse(R"({"value":1})")));
    EXPECT_TRUE(bare.headers.is_object());
    EXPECT_TRUE(bare.headers.empty());
    EXPECT_FALSE(bare.key.has_value());
    EXPECT_EQ(bare.value, Json(1));
    // The third input has null for key and value, which reads as no value, and an unknown key,
    // which is skipped.
    for (const char* empty : {"{}", R"({"headers":{}})", R"({"key":null,"value":null,"offset":"0_0"})"}) {
        auto none = MUST(read_electric_shape_message(Json::parse(empty)));
        EXPECT_TRUE(none.headers.is_object() && none.headers.empty()) << empty;
        EXPECT_FALSE(none.key.has_value()) << empty;
        EXPECT_FALSE(none.value.has_value()) << empty;
    }
    for (const char* wrong : {R"("text")", "5"}) {
        auto refused = read_electric_shape_message(Json::parse(wrong));
        ASSERT_FALSE(refused.has_value()) << wrong;
        const std::string text = refused.error().message();
        EXPECT_TRUE(text.starts_with("invalid type: ")) << text;
        EXPECT_TRUE(text.ends_with(", expected struct ElectricShapeMessage")) << text;
        // The text between prefix and suffix must not be empty: the message has to name the type
        // it found.
        EXPECT_GT(text.size(), std::string("invalid type: , expected struct ElectricShapeMessage").size()) << text;
    }
    // The array form: headers, key, value.
    auto array = read_electric_shape_message(Json::parse(R"([{"operation":"delete"},"k",null])"));
    ASSERT_TRUE(array.has_value()) << array.error().message();
    EXPECT_EQ(array->headers["operation"], "delete");
}

TEST(LenientReaders, DefaultsForMissingOrMistypedColumns) {
    // created_at is a number and becomes an empty text without conversion. The second row is not
    // an object at all, yet still yields an entry with empty fields, so the count matches the
    // input.
    auto history = read_search_history_entries(json_rows(R"([{"id":"1","query":"q","created_at":5},7])"));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].created_at, "");
    EXPECT_EQ(history[0].query, "q");
    EXPECT_EQ(history[1].id, "");
    auto previews = read_canvas_app_previews(json_rows(R"([{"context_id":"c","app_id":"a"}])"));
    // Only the icon is written as an empty text when missing; the other absent columns leave no
    // key in the output.
    EXPECT_EQ(Json::parse(wire::to_text(previews[0])), Json::parse(R"({"contextId":"c","appId":"a","icon":""})"));
    // The result is a set, so the repeated ID collapses to one, and the numeric one is skipped
    // without an error.
    EXPECT_EQ(read_client_batch_ids(json_rows(R"([{"client_batch_id":"b"},{"client_batch_id":"b"},{"client_batch_id":1}])")),
              std::set<std::string>{"b"});
    auto snapshot = read_live_snapshot_rows(json_rows(R"([{"id":1},[1]])"));
    // A row that is not an object becomes an empty object and keeps its place in the list.
    EXPECT_EQ(snapshot[1], Json::object());
}

TEST(LenientReaders, ErrorTextsOfTheFirstOffendingRow) {
    // The readers return different types, so each is stored as a function that gives only success
    // or the error, which lets one table hold them all.
    struct Case {
        std::function<Result<>(std::vector<Json>)> read;
        const char* input;
        const char* error;
    };
    // Wraps a reader so that its rows are thrown away; TRY returns early with the reader's error
    // if there is one.
    auto drop = [](auto f) {
        return [f](std::vector<Json> r) -> Result<> {
            TRY(f(std::move(r)));
            return {};
        };
    };
    // The blocked mutations show the order of checks: values_hash comes first, so an empty row is
    // reported for it. Null is allowed there but a missing key is not, which is why the row with a
    // null hash gets as far as table_key. In the chats case the first row is fine and the second
    // causes the failure.
    const Case cases[] = {
        {drop(read_restored_sync_rows), R"([1])", "restored sync row must be an object"},
        {drop(read_restored_sync_rows), R"([{"id":1}])", "missing or invalid string field id"},
        {drop(read_outbox_mutation_ids), R"([{"id":"x"}])", "missing or invalid string field client_mutation_id"},
        {drop(read_blocked_outbox_mutations), R"([{"table_key":"t","op":"o","pk_hash":"p"}])",
         "blocked outbox mutation has invalid values_hash"},
        {drop(read_blocked_outbox_mutations), R"([{}])", "blocked outbox mutation has invalid values_hash"},
        {drop(read_blocked_outbox_mutations), R"([{"values_hash":null,"op":"o"}])", "missing or invalid string field table_key"},
        {drop(read_messenger_chats), R"([{"chatId":"1","authId":"a"},{"chatId":"2"}])", "Telegram auth ID is missing"},
        {drop(read_messenger_avatars), R"([{"ref":"r"}])", "global search row has invalid url"},
        {drop(read_messenger_avatars), R"(["x"])", "messenger avatar row is not an object"},
    };
    for (const auto& c : cases) {
        auto r = c.read(json_rows(c.input));
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error().render(), c.error) << c.input;
    }
    auto blocked = MUST(read_blocked_outbox_mutations(json_rows(R"([{"values_hash":null,"table_key":"t","op":"o","pk_hash":"p"}])")));
    ASSERT_EQ(blocked.size(), 1u);
    // The null hash is kept as "no value" and is distinct from an empty text.
    EXPECT_FALSE(blocked.begin()->values_hash.has_value());
    auto avatars = MUST(read_messenger_avatars(json_rows(R"([{"ref":"r","url":"1"},{"ref":"r","url":"2"}])")));
    // Two rows with the same ref give one entry, and the later row wins.
    EXPECT_EQ(avatars.at("r"), "2");
}

TEST(LenientReaders, ProviderModelsKeepAllowedIdsWithTheirCase) {
    // Matching ignores letter case, but the two spellings stay separate entries, each with the ID
    // as given. It compares the whole ID, so the longer "gpt-5.6-mini" and the shorter "gpt-5"
    // both drop out. A model without a display name gets its ID as the name, and the input order
    // is kept.
    auto models = filter_provider_models({{"GPT-5.6", std::nullopt},
                                          {"gpt-5.6", "GPT five six"},
                                          {"gpt-5.6-mini", std::nullopt},
                                          {"gpt-5", std::nullopt},
                                          {"claude-haiku-4-5-20251001", std::nullopt}});
    EXPECT_EQ(models, (std::vector<AgentProviderModel>{{"GPT-5.6", "GPT-5.6"},
                                                      {"gpt-5.6", "GPT five six"},
                                                      {"claude-haiku-4-5-20251001", "claude-haiku-4-5-20251001"}}));
}

} // namespace
} // namespace merivane::db

namespace merivane::db {
namespace {

// The array forms of the row records, by case: the JSON array and the innermost error text, or
// nothing when the array reads.
enum class RowReader { UsageFacts, Inventory, Note, App, ActiveContext, ShapeMessage, CanvasAppRecord };

struct ArrayFormCase {
    // Becomes part of the generated test name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    RowReader reader;
    const char* array;
    const char* error; // nullptr: reads
};

// Follows the causes down to the last one. Some readers wrap the parse error in a context text and
// others return it bare, so comparing the innermost message lets one table serve both. The result
// refers into the error passed in, which must outlive it.
const merivane::Error& innermost(const merivane::Error& error) {
    const merivane::Error* e = &error;
    while (e->cause()) e = e->cause();
    return *e;
}

// Drops the value and passes the error on, so that readers with different row types can share one
// return type.
template <class T>
Result<> outcome(Result<T> read) {
    if (!read) return std::unexpected(std::move(read.error()));
    return {};
}

// Chooses the reader for a case. Most of them take a batch, so the row is wrapped in a list of
// one; the active context and the shape message are read as a single row.
Result<> read_array(RowReader reader, const Json& row) {
    switch (reader) {
    case RowReader::UsageFacts: return outcome(read_app_usage_facts({row}));
    case RowReader::Inventory: return outcome(read_context_inventory_rows({row}));
    case RowReader::Note: return outcome(read_note_rows({row}));
    case RowReader::App: return outcome(read_app_rows({row}));
    case RowReader::ActiveContext: return outcome(read_active_context_row(row));
    case RowReader::ShapeMessage: return outcome(read_electric_shape_message(row));
    case RowReader::CanvasAppRecord: return outcome(read_canvas_app_records({row}));
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return {};
}

class RowArrayForms : public ::testing::TestWithParam<ArrayFormCase> {};

TEST_P(RowArrayForms, ReadOrNameTheFault) {
    const auto& c = GetParam();
    auto read = read_array(c.reader, Json::parse(c.array));
    if (!c.error) {
        // The streamed part is evaluated only when the check fails, so error() is not called on a
        // successful read.
        EXPECT_TRUE(read.has_value()) << c.array << ": " << innermost(read.error()).message();
        return;
    }
    ASSERT_FALSE(read.has_value()) << c.array;
    EXPECT_EQ(innermost(read.error()).message(), c.error) << c.array;
}

// Most records need their exact length: six of seven elements fail even if the missing last one
// could be null. The shape message is the exception, reading with zero to three elements and
// refusing only a fourth. IDs are checked in the inventory row but not in the app row, which takes
// any text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowArrayForms,
    ::testing::Values(
        ArrayFormCase{"UsageFactsWithoutFirstEntry", RowReader::UsageFacts, R"([2,null,"a",0,"2025-01-31T08:15:02Z",null,null])", nullptr},
        ArrayFormCase{"UsageFactsNullCreated", RowReader::UsageFacts, R"([2,null,"a",0,null,null,null])",
                      "invalid type: null, expected an RFC 3339 formatted date and time string"},
        ArrayFormCase{"UsageFactsShort", RowReader::UsageFacts, R"([2,null,"a",0,"2025-01-31T08:15:02Z",null])",
                      "invalid length 6, expected struct AppUsageFacts with 7 elements"},
        ArrayFormCase{"InventoryRow", RowReader::Inventory, R"(["0f4e7d0a-7d4c-4f8d-8f2f-4d7a9d0c2a11",true])", nullptr},
        ArrayFormCase{"InventoryIntegerId", RowReader::Inventory, R"([42,true])",
                      "invalid type: integer `42`, expected a formatted UUID string"},
        ArrayFormCase{"NoteRow", RowReader::Note, R"(["n","text",false,"2025-01-01"])", nullptr},
        ArrayFormCase{"NoteRowShort", RowReader::Note, R"(["n","text",false])",
                      "invalid length 3, expected struct NoteRow with 4 elements"},
        ArrayFormCase{"AppRowTextIdsUnchecked", RowReader::App, R"(["not-a-uuid","Mail","https://m",true,"t"])", nullptr},
        ArrayFormCase{"AppRowShort", RowReader::App, R"(["a","Mail","https://m",true])",
                      "invalid length 4, expected struct AppRow with 5 elements"},
        ArrayFormCase{"ActiveContextNull", RowReader::ActiveContext, R"([null])", nullptr},
        ArrayFormCase{"ActiveContextEmpty", RowReader::ActiveContext, R"([])",
                      "invalid length 0, expected struct ActiveContextRow with 1 element"},
        ArrayFormCase{"ShapeMessageHeadersKeyValue", RowReader::ShapeMessage, R"([{},"k",null])", nullptr},
        ArrayFormCase{"ShapeMessageEmpty", RowReader::ShapeMessage, R"([])", nullptr},
        ArrayFormCase{"ShapeMessageHeadersAndKey", RowReader::ShapeMessage, R"([{},"k"])", nullptr},
        ArrayFormCase{"ShapeMessageNullHeaders", RowReader::ShapeMessage, R"([null])", "invalid type: null, expected a map"},
        ArrayFormCase{"ShapeMessageLong", RowReader::ShapeMessage, R"([{},"k",null,1])",
                      "invalid length 4, expected fewer elements in array"},
        ArrayFormCase{"CanvasAppNullOptionals", RowReader::CanvasAppRecord, R"(["a","c","p",null,"https://u",null,null])", nullptr},
        ArrayFormCase{"CanvasAppShort", RowReader::CanvasAppRecord, R"(["a","c","p",null,"https://u",null])",
                      "invalid length 6, expected struct CanvasApp with 7 elements"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table's cases are registered under the prefix "Cases/", so this plain test may use the same
// suite name. Its values differ where a swap of two fields of one type would otherwise go
// unnoticed, such as 2 entries against 5 calls.
TEST(RowArrayForms, FieldsLandInDeclarationOrder) {
    auto facts = MUST(read_app_usage_facts({Json::parse(R"([2,null,"a",5,"2025-01-31T08:15:02Z",null,"x"])")}));
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].context_entry_count, 2);
    EXPECT_FALSE(facts[0].first_context_entry_at.has_value());
    EXPECT_EQ(facts[0].app_id, "a");
    EXPECT_EQ(facts[0].call_count, 5);
    // The text column accepts "x", since unlike the time before it, it is not parsed as a date.
    EXPECT_EQ(facts[0].last_called_at_text, "x");
    auto app = MUST(read_app_rows({Json::parse(R"(["i","Mail","https://m",true,"t"])")}));
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(app[0].name, "Mail");
    EXPECT_EQ(app[0].url, "https://m");
    EXPECT_TRUE(app[0].deleted);
    // Likewise plain text: any string is accepted as the update time.
    EXPECT_EQ(app[0].updated_at, "t");
    EXPECT_FALSE(MUST(read_active_context_row(Json::parse("[null]"))).context_id.has_value());
    EXPECT_EQ(MUST(read_active_context_row(Json::parse(R"(["ctx"])"))).context_id, "ctx");
    auto keyed = MUST(read_electric_shape_message(Json::parse(R"([{},"k",null])")));
    EXPECT_TRUE(keyed.headers.empty());
    EXPECT_EQ(keyed.key, Json("k"));
    auto bare = MUST(read_electric_shape_message(Json::parse("[]")));
    EXPECT_TRUE(bare.headers.is_object() && bare.headers.empty());
    EXPECT_FALSE(bare.key.has_value());
    EXPECT_FALSE(bare.value.has_value());
    // Two elements set the headers and the key; the value that is not there reads as none, just as
    // a trailing null does.
    auto short_keyed = MUST(read_electric_shape_message(Json::parse(R"([{"operation":"update"},"k"])")));
    EXPECT_EQ(short_keyed.headers["operation"], "update");
    EXPECT_EQ(short_keyed.key, Json("k"));
    EXPECT_FALSE(short_keyed.value.has_value());
    // The null sits in the sixth place and "f" in the seventh, so exchanging the file source with
    // the file path would fail the last two checks.
    auto canvas = MUST(read_canvas_app_records({Json::parse(R"(["a","c","p","T","https://u",null,"f"])")}));
    ASSERT_EQ(canvas.size(), 1u);
    EXPECT_EQ(canvas[0].profile_id, "p");
    EXPECT_EQ(canvas[0].title, "T");
    EXPECT_EQ(canvas[0].url, "https://u");
    EXPECT_FALSE(canvas[0].file_source.has_value());
    EXPECT_EQ(canvas[0].file_path, "f");
}

} // namespace
} // namespace merivane::db

/*
 * Follows a database change from its entry in meta.pool_change_log to the change set that pages
 * receive. The first tests need no database: they parse log rows and compare the quick and the
 * full way of turning a row's text into page values. The collecting tests share one order of
 * calls: open a transaction, begin a batch, write, take the batch's entries, then commit or roll
 * back. The batch id ties these together, as the writes log their entries under the id the
 * transaction then holds. Another fixture calls the SQL function that reads an entry's live row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/live/live_row_text.hpp"
#include "support/random.hpp"
#include "schema_fixture.hpp"
#include "support/ascii.hpp"

namespace merivane::db {
namespace {

// ---- the change-log row parse ----

struct ParseCase {
    const char* name;
    // A patch that row_with lays over a valid row, so a case names just the fields it changes; a
    // text that is not an object stands for the whole row.
    const char* row; // JSON text
    // Compared with the whole rendered error, trailing space included: the case with an empty op
    // expects a text that ends in "op " because the value is put after it.
    const char* error; // nullptr: accepted
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// bytes. The suite below has no name generator, so a failing test is listed by its index and this
// text tells which case it was.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class PoolChangeRowParse : public ::testing::TestWithParam<ParseCase> {};

// A complete valid row, with `patch` merged over it (null values delete keys).
Json row_with(const char* patch) {
    Json row = Json::parse(R"({"table_name":"canvas_note","pool_name":"pool.canvasNote.byContext","snapshot":false,
        "op":"INSERT","row_id":"r1","context_id":"c1","row_json":{"id":"r1"}})");
    Json p = Json::parse(patch);
    // A patch such as [1] has no fields to lay over the row and goes to the parser in its place,
    // which is how a row that is no object is tried.
    if (!p.is_object()) return p;
    for (auto& [k, v] : p.items()) {
        // The text "<absent>" is what removes a key. A null in the patch is stored as a JSON null,
        // so {"row_json":null} tries a present null and {"row_json":"<absent>"} a key that is not
        // there.
        if (v.is_string() && v == "<absent>") row.erase(k);
        else row[k] = v;
    }
    return row;
}

// Cases with several bad fields fix which one is reported: context_id comes before op, the kind of
// row_json before op, and table_name before pool_name, snapshot and row_id. A reordering of the
// parser's checks would give another message for the same row and fail here.
TEST_P(PoolChangeRowParse, ChecksFieldsInOrder) {
    const auto& c = GetParam();
    auto parsed = db_pool_change_row_parse(row_with(c.row));
    if (c.error == nullptr) {
        ASSERT_TRUE(parsed.has_value()) << parsed.error().render();
    } else {
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().render(), c.error);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, PoolChangeRowParse, ::testing::Values(
    ParseCase{"valid", "{}", nullptr},
    ParseCase{"not_object", "[1]", "embedded DB pool change log row must be an object"},
    ParseCase{"context_number", R"({"context_id":5})", "embedded DB pool change log has invalid context_id"},
    ParseCase{"context_null", R"({"context_id":null})", nullptr},
    ParseCase{"context_before_op", R"({"context_id":5,"op":7})", "embedded DB pool change log has invalid context_id"},
    ParseCase{"row_json_text_object", R"({"row_json":"{\"id\":\"r1\"}"})", nullptr},
    ParseCase{"row_json_text_array", R"({"row_json":"[1]"})", "embedded DB pool change row_json must be an object"},
    ParseCase{"row_json_number", R"({"row_json":3})", "embedded DB pool change row_json must be an object"},
    ParseCase{"row_json_before_op", R"({"row_json":3,"op":"bad"})", "embedded DB pool change row_json must be an object"},
    ParseCase{"op_missing", R"({"op":"<absent>"})", "embedded DB pool change log is missing op"},
    ParseCase{"op_wrong_kind", R"({"op":1})", "embedded DB pool change log is missing op"},
    ParseCase{"op_empty", R"({"op":""})", "embedded DB pool change log has unsupported op "},
    ParseCase{"op_lower_case", R"({"op":"insert"})", "embedded DB pool change log has unsupported op insert"},
    ParseCase{"update_accepted", R"({"op":"UPDATE"})", nullptr},
    ParseCase{"insert_without_row", R"({"row_json":null})", "embedded DB pool change log INSERT is missing row_json"},
    ParseCase{"update_without_row", R"({"op":"UPDATE","row_json":"<absent>"})", "embedded DB pool change log UPDATE is missing row_json"},
    ParseCase{"delete_without_row", R"({"op":"DELETE","row_json":null})", nullptr},
    ParseCase{"table_missing", R"({"table_name":"<absent>"})", "embedded DB pool change log is missing table_name"},
    ParseCase{"table_wrong_kind", R"({"table_name":false})", "embedded DB pool change log is missing table_name"},
    ParseCase{"pool_missing", R"({"pool_name":null})", "embedded DB pool change log is missing pool_name"},
    ParseCase{"snapshot_text", R"({"snapshot":"false"})", "embedded DB pool change log is missing snapshot"},
    ParseCase{"row_id_number", R"({"row_id":1})", "embedded DB pool change log is missing row_id"},
    ParseCase{"table_before_pool", R"({"table_name":1,"pool_name":1,"snapshot":1,"row_id":1})",
              "embedded DB pool change log is missing table_name"}));
// clang-format on

TEST(PoolChangeRowParseText, RowJsonThatIsNotJsonNamesTheParseFailureAsCause) {
    auto parsed = db_pool_change_row_parse(row_with(R"({"row_json":"{nope"})"));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), "failed to parse embedded DB pool change row_json");
    // render() adds the cause to message(). Comparing lengths shows that a cause is there without
    // tying the test to the JSON parser's own wording.
    EXPECT_GT(parsed.error().render().size(), parsed.error().message().size()) << "the parser's text follows as cause";
}

// row_json may arrive as an object or as text that holds one, and both must leave the parser as
// the same value, so that later steps need not know which form the log row had.
TEST(PoolChangeRowParseText, RowJsonTextReadsLikeTheObject) {
    auto from_text = MUST(db_pool_change_row_parse(row_with(R"({"row_json":"{\"id\":\"r1\",\"n\":2}"})")));
    auto from_object = MUST(db_pool_change_row_parse(row_with(R"({"row_json":{"id":"r1","n":2}})")));
    EXPECT_EQ(from_text.row_json, from_object.row_json);
    EXPECT_EQ(from_text.context_id, std::optional<std::string>("c1"));
}

// ---- row values as pages receive them ----

TEST(LiveRowValues, NumbersAreDoublesUnlessADoubleWouldLoseTheInteger) {
    struct Case {
        Json cell;
        std::string written;
    };
    // The border is 2^53 = 9007199254740992. One more, 9007199254740993, has no double of its own
    // and would round to 9007199254740992, so it stays an integer and is written without a
    // fraction; the negative side mirrors this. 1e16 is past the border but was a double from the
    // start and stays one. Digits inside a string are left alone. The nested case shows that the
    // rule reaches into arrays and objects and that keys are written in sorted order.
    const Case cases[] = {
        {Json(5), "5.0"},
        {Json(std::int64_t{-3}), "-3.0"},
        {Json(std::uint64_t{1} << 53), "9007199254740992.0"},
        {Json(-(std::int64_t{1} << 53)), "-9007199254740992.0"},
        {Json((std::uint64_t{1} << 53) + 1), "9007199254740993"},
        {Json(-(std::int64_t{1} << 53) - 1), "-9007199254740993"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Json(1.5), "1.5"},
        {Json(1e16), "1e+16"},
        {Json("9007199254740993"), R"("9007199254740993")"},
        {Json(nullptr), "null"},
        {Json::parse(R"({"z":[1,{"b":2,"a":9007199254740995}],"a":false})"), R"({"a":false,"z":[1.0,{"a":9007199254740995,"b":2.0}]})"},
    };
    for (const auto& c : cases) {
        const DbLiveRow row = db_live_row(Json{{"v", c.cell}});
        EXPECT_EQ(wire::to_text(row), R"({"v":)" + c.written + "}") << c.cell.dump();
        // Read from the row's text, as a set statement gives it back: the same form.
        const auto from_text = db_live_row_from_text(R"({"v": )" + c.cell.dump() + "}");
        ASSERT_TRUE(from_text) << from_text.error().render();
        EXPECT_EQ(wire::to_text(*from_text), R"({"v":)" + c.written + "}") << c.cell.dump();
    }
    // Parsed JSON that is not an object gives an empty row without an error, while the reader of
    // texts refuses "[1]", as the next test checks.
    EXPECT_TRUE(db_live_row(Json::array({1})).empty());
}

TEST(LiveRowValues, TextReadsAsItsParsedRow) {
    // Escapes, keys out of order, nesting and every scalar, as the server writes a row's object.
    const std::string texts[] = {
        R"({"id": "a", "content": "line\nnext \u00e9 \"q\"", "scale": 1, "x": -0.25, "ok": true, "none": null})",
        R"({"z": {"y": [1, 2.5, {"b": null, "a": "9007199254740993"}], "x": {}}, "a": [], "m": 12345678901234567890})",
        R"({})",
    };
    for (const auto& text : texts) {
        const auto from_text = db_live_row_from_text(text);
        ASSERT_TRUE(from_text) << from_text.error().render();
        EXPECT_EQ(wire::to_text(*from_text), wire::to_text(db_live_row(Json::parse(text)))) << text;
    }
    // Valid JSON that is not an object, an object cut short, text after its end and empty input
    // are all refused, so none of them passes for a row without members.
    for (const std::string bad : {"[1]", "\"row\"", "{\"a\": 1", "{\"a\": 1} x", ""})
        EXPECT_FALSE(db_live_row_from_text(bad)) << bad;
}

// The one-pass reading of plain row texts gives what the full reader gives; a text it does not
// take is left to the full reader, which reads or refuses it as before. The one-pass writing of a
// change's text gives what the wire writer writes for the full reader's row with the change's two
// members set over it, and takes the same texts.
TEST(LiveRowValues, PlainTextReadsAsTheFullReaderReadsIt) {
    // The full reader alone: the tape's values, with integers a double holds exactly made doubles.
    const std::function<void(wire::JsonValue&)> page_numbers = [&](wire::JsonValue& v) {
        constexpr double kExact = 9007199254740992.0;
        // An array or object is walked, not changed itself, so a number at any depth is reached:
        // the 1 in [1, 2.5] becomes 1.0. The function calls itself, which it can do because it is
        // held in a std::function.
        if (v.is_structured()) {
            for (auto& item : v) page_numbers(item);
        } else if (v.is_number_unsigned() && static_cast<double>(v.get<std::uint64_t>()) <= kExact) {
            // Unsigned values have a branch of their own: 12345678901234567890 does not fit
            // std::int64_t, so the signed branch below must not see it.
            v = static_cast<double>(v.get<std::uint64_t>());
        } else if (v.is_number_integer() && !v.is_number_unsigned() && std::abs(static_cast<double>(v.get<std::int64_t>())) <= kExact) {
            v = static_cast<double>(v.get<std::int64_t>());
        }
    };
    const auto full_row = [&](std::string_view text) -> std::optional<DbLiveRow> {
        auto row = wire::read_text<DbLiveRow>(text);
        if (!row) return std::nullopt;
        for (auto& [key, item] : *row) page_numbers(item.value);
        return std::move(*row);
    };
    const auto full = [&](std::string_view text) -> std::optional<std::string> {
        auto row = full_row(text);
        if (!row) return std::nullopt;
        return wire::to_text(*row);
    };
    const auto full_change = [&](std::string_view text, const char* op, const char* source) -> std::optional<std::string> {
        auto row = full_row(text);
        if (!row) return std::nullopt;
        // insert_or_assign and not insert: a row may bring its own "__op__", and the change's
        // value has to win over it. For a row with "__op__": "DELETE" and the op INSERT, the text
        // must say INSERT.
        row->insert_or_assign("__op__", types::args::DbLiveValue{op});
        row->insert_or_assign("__source__", types::args::DbLiveValue{source});
        return wire::to_text(*row);
    };
    struct Case {
        const char* text;
        // False does not mean invalid: the case with escapes is sound JSON that the full reader
        // takes, while the one with a trailing comma is not JSON at all.
        bool plain; // taken in one pass
    };
    // In the raw literals \n is a backslash and a letter, so an escape; the others hold real bytes
    // such as the two of é. Integers in these cases are plain up to 15 digits: 999999999999999 is
    // taken in one pass, 1234567890123456 with 16 digits is not, although it lies below 2^53.
    // Duplicate keys, also inside a nested object, numbers outside a double's range such as 1e400,
    // and malformed UTF-8 are left to the full reader too.
    const Case cases[] = {
        {R"({"id": "a", "scale": 1, "x": -0.25, "ok": true, "no": false, "none": null})", true},
        {R"({"n": 123456789012345, "m": -123456789012345, "z": 0, "negative zero": -0, "f": 1.0, "e": 1e16, "E": -2.5E-3})", true},
        {R"({"nested": {"b": [1, 2.5, {"y": null, "x": "9007199254740993"}], "a": {}}, "list": [], "deep": [[[[]]]]})", true},
        {"{\"text\": \"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\"}", true},
        {"\t{ \"spaced\" :\r\n 1 , \"k\":\"v\" }\n", true},
        {R"({})", true},
        {R"({"big": 1234567890123456})", false},
        {R"({"bigger": 12345678901234567890, "neg": -9223372036854775808})", false},
        {R"({"escaped": "line\nnext \u00e9 \"q\" \\ \/"})", false},
        {R"({"twice": 1, "twice": 2})", false},
        {R"({"o": {"twice": 1, "twice": 2}})", false},
        {R"({"tiny": 1e-400})", false},
        {R"({"huge": 1e400})", false},
        {"{\"bad utf8\": \"\xc3\x28\"}", false},
        {"{\"surrogate\": \"\xed\xa0\x80\"}", false},
        {R"({"lead zero": 01})", false},
        {R"({"dot": 1.})", false},
        {R"({"a": 1} x)", false},
        {R"({"a": 1)", false},
        {R"([1])", false},
        {R"("row")", false},
        {"", false},
        {R"({"a": tru})", false},
        {R"({"a": 1,})", false},
        // Long strings, whose stop byte lies anywhere in an eight-byte word.
        {R"({"long": "abcdefghijklmnopqrstuvwxyz0123456789", "k": "0123456", "l": "01234567", "m": "012345678"})", true},
        {"{\"u\": \"abcdefghijk\xc3\xa9lmnopqrstu\", \"v\": \"abcdefgh\xe4\xb8\xadijklmnopqrstuvw\"}", true},
        {"{\"ctl\": \"abcdefghijklmnop\x01q\"}", false},
        {R"({"bs": "abcdefghij\nklmnopqrs"})", false},
        {R"({"quote": "abcdefghijklmnopqrstuvw\"xyz"})", false},
        {"{\"bad\": \"abcdefghijklmnopq\xff\"}", false},
        // Numbers whose text is already the page form's, and ones written anew.
        {R"({"a": 0.00001, "b": 0.000012, "c": 0.0000012, "d": 999999999999999, "e": -999999999999999, "f": 0.1})", true},
        {R"({"a": 0.10, "b": 100.25, "c": -0.5, "d": 12345678901234.5, "e": 1234567890123.45, "f": 0.1234567890123456})", true},
        {R"({"a": 123456789012345.6, "b": 0.000000001, "c": 10.0, "d": -0.0, "e": 1.25e2, "f": 5e-324})", true},
        // The change's own members among the row's: set over them, and sorted among their neighbours.
        {R"({"__op__": "DELETE", "__source__": 5, "_": 1, "Z": 2, "__op": 3, "__op__x": {"__source__": 4}, "a": 5})", true},
        {R"({"__op__": 1, "__op__": 2})", false},
        {R"({"\u005f_op__": 1})", false},
        // A member the change sets over is still read: one the full reader refuses is not plain.
        {R"({"__op__": 1e400})", false},
        {R"({"__source__": [1, {"x": 1e-400}]})", false},
        // Keys that share their first eight bytes, an empty key, a key beyond ASCII, and keys among
        // the last eight bytes of their object's text.
        {"{\"position_y\": 1, \"position_x\": 2, \"position\": 3, \"positions\": 4, \"position_x2\": 5, \"\": \"\", \"\xc3\xa9\": 6, \"z\": {\"b\": 1, \"a\": 2}}", true},
        {R"({"position_x": 1, "position_x": 2})", false},
        {R"({"a": {"position_y": [], "position_y": {}}})", false},
        // A value longer than the short copies, and a compact text whose page form outgrows the
        // room first made for it, with more members than an object keeps in place.
        {R"({"text": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})", true},
        {R"({"a":1e5,"b":1e5,"c":1e5,"d":1e5,"e":1e5,"f":1e5,"g":1e5,"h":1e5,"i":1e5,"j":1e5,"k":1e5,"l":1e5,"m":1e5,"n":1e5,"o":1e5,"p":1e5,"q":1e5,"r":1e5,"s":1e5,"t":1e5,"u":1e5,"v":1e5,"w":1e5,"x":1e5,"y":1e5,"z":1e5,"A":1e5,"B":1e5,"C":1e5,"D":1e5,"E":1e5,"F":1e5,"G":1e5,"H":1e5})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto plain = db_live_row_from_plain_text(c.text);
        EXPECT_EQ(plain.has_value(), c.plain);
        const auto read = db_live_row_from_text(c.text);
        const auto expected = full(c.text);
        EXPECT_EQ(read.has_value(), expected.has_value()) << "read or refused as the full reader does";
        if (read && expected) {
            EXPECT_EQ(wire::to_text(*read), *expected);
        }
        if (plain && expected) {
            EXPECT_EQ(wire::to_text(*plain), *expected);
        }
        // The implication runs one way. A quick read of a text that the full reader refuses would
        // let a bad row through, while a declined good text merely costs the slower path.
        if (plain) {
            EXPECT_TRUE(expected.has_value()) << "taken in one pass only when the full reader takes it";
        }
        for (const auto& [op, source] : {std::pair{"INSERT", "local"}, std::pair{"UPDATE", "server-echo"}}) {
            const auto change = db_live_change_text_from_plain_text(c.text, op, source);
            EXPECT_EQ(change.has_value(), c.plain) << "written in one pass just when read in one pass";
            if (change) {
                EXPECT_EQ(*change, full_change(c.text, op, source));
                // And the change held as that text reads and writes as its row.
                const auto held = types::events::DbLiveChange::of_text(*change);
                EXPECT_EQ(wire::to_text(held), *change);
                EXPECT_EQ(held.row(), MUST(wire::read_text<DbLiveRow>(*change)));
                EXPECT_EQ(wire::to_text(types::events::DbLiveChange(held.row())), *change);
            }
        }
    }
    // A value the program would not write plain leaves the change to the tree.
    EXPECT_FALSE(db_live_change_text_from_plain_text(R"({"a": 1})", "IN\"SERT", "local"));
    EXPECT_FALSE(db_live_change_text_from_plain_text(R"({"a": 1})", "INSERT", "lo\ncal"));
    // Negative zero stays a double, as the full reader keeps it; page numbers of nested values too.
    const auto zero = db_live_row_from_plain_text(R"({"z": -0, "n": [3]})");
    ASSERT_TRUE(zero.has_value());
    // signbit is needed because -0.0 == 0.0 holds; a comparison would also pass if the sign had
    // been lost by way of the integer 0.
    EXPECT_TRUE(std::signbit(zero->at("z").value.get<double>()));
    EXPECT_TRUE(zero->at("n").value[0].is_number_float());
}

// ---- collecting a batch on the real schema ----

class LiveBatchCollect : public test::SchemaTest {
protected:
    // Runs `writes` inside one transaction with a live batch and returns the collected set; the
    // transaction commits.
    LiveChangeSet collect(const std::function<void(DbSqlExecutor&)>& writes, std::string_view source = kLiveSourceLocal) {
        // The batch begins before the writes, since an entry is logged under the batch id set at
        // that time, and entries under another id are not collected. Collecting comes before the
        // commit because it also deletes the batch's entries, which has to be part of the same
        // transaction as the writes.
        auto tx = MUST(DbTransaction::begin(*db_));
        auto batch = MUST(db_live_batch_begin(*tx, source));
        writes(*tx);
        auto set = MUST(db_live_batch_collect(batch, *tx));
        MUST(tx->commit());
        return set;
    }
    static void run(DbSqlExecutor& tx, std::string_view sql, const std::vector<Json>& params = {}) {
        MUST(tx.db_query(sql, params));
    }
    long log_rows() { return one("SELECT count(*)::int8 AS n FROM meta.pool_change_log")["n"].get<long>(); }
};

TEST_F(LiveBatchCollect, WriteOfNoPooledRowYieldsNothing) {
    auto set = collect([](DbSqlExecutor& tx) {
        run(tx, "CREATE TEMP TABLE scratch (v int)");
        run(tx, "INSERT INTO scratch VALUES (1)");
    });
    EXPECT_TRUE(set.snapshots.empty());
    EXPECT_TRUE(set.changed_rows.empty());
    EXPECT_FALSE(set.change_sets.has_value());
    EXPECT_TRUE(set.empty());
}

// The second batch begun in a transaction takes over the setting, so writes after it are logged
// under b. In the id's text of 36 characters, index 14 follows two groups of 8 and 4 digits and
// two hyphens (8 + 1 + 4 + 1 = 14) and holds the version digit, 4 for a random UUID.
TEST_F(LiveBatchCollect, BatchIdIsAFreshLowerCaseUuidPerBatch) {
    auto tx = MUST(DbTransaction::begin(*db_));
    auto a = MUST(db_live_batch_begin(*tx, kLiveSourceLocal));
    auto b = MUST(db_live_batch_begin(*tx, kLiveSourceServerEcho));
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.id.size(), 36u);
    EXPECT_EQ(a.id[14], '4');
    EXPECT_EQ(a.id.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_EQ(b.source, "server-echo");
    EXPECT_EQ(MUST(tx->db_query_optional_text("SELECT current_setting('merivane.pool_change_batch_id') AS v")), b.id);
    MUST(tx->rollback());
}

TEST_F(LiveBatchCollect, MovingAnAppToAnotherContextYieldsADeleteAndAnInsertSet) {
    const auto from = context("From"), to = context("To");
    const auto app_id = app(from);
    auto set = collect([&](DbSqlExecutor& tx) {
        run(tx, "UPDATE canvas_app SET context_id = $1::uuid WHERE id = $2::uuid", {to, app_id});
    });
    ASSERT_TRUE(set.change_sets.has_value());
    ASSERT_EQ(set.change_sets->size(), 2u);
    // The sets are ordered by the contexts' ids, which says nothing about which is the old context
    // and which the new one, so they are looked up by id.
    std::map<std::string, DbLiveRow> by_context;
    for (const auto& s : *set.change_sets) {
        EXPECT_EQ(s.name, "pool.canvasApp.byContext");
        ASSERT_EQ(s.changes.size(), 1u);
        by_context[*s.context_id] = s.changes[0].row();
    }
    EXPECT_EQ(wire::to_text(by_context[from]), R"({"__op__":"DELETE","__source__":"local","id":")" + app_id + R"("})");
    const auto& inserted = by_context[to];
    EXPECT_EQ(inserted.at("__op__").value, "INSERT");
    EXPECT_EQ(inserted.at("__source__").value, "local");
    EXPECT_EQ(inserted.at("context_id").value, to);
    EXPECT_EQ(inserted.at("name").value, "Mail");
    EXPECT_FALSE(inserted.contains("deleted")) << "only the pool's public columns travel";
    EXPECT_TRUE(inserted.at("position_x").value.is_number_float()) << "numbers travel as doubles";
    // Sets are ordered by context id text; the changed row is the last entry's (the insert).
    EXPECT_LT(*(*set.change_sets)[0].context_id, *(*set.change_sets)[1].context_id);
    // One app gives two changed rows here, one for each context it was logged under, while two
    // edits within one context give a single one.
    ASSERT_EQ(set.changed_rows.size(), 2u);
    EXPECT_EQ(log_rows(), 0) << "the batch's entries are deleted before COMMIT";
}

TEST_F(LiveBatchCollect, LastSnapshotOfAPoolWinsAndAddsNoChangedRow) {
    const auto a = context("A"), b = context("B");
    auto set = collect([&](DbSqlExecutor& tx) {
        run(tx, "UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {a});
        run(tx, "UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {b});
    });
    // Two updates, one snapshot: the later replaces the earlier of the same pool, so the row holds
    // b. Row changes are kept one by one instead, as the next test shows.
    ASSERT_EQ(set.snapshots.size(), 1u);
    EXPECT_EQ(set.snapshots[0].name, "pool.appState");
    ASSERT_EQ(set.snapshots[0].rows.size(), 1u);
    EXPECT_EQ(set.snapshots[0].rows[0].at("active_context_id").value, b);
    EXPECT_TRUE(set.changed_rows.empty());
    EXPECT_FALSE(set.change_sets.has_value());
}

TEST_F(LiveBatchCollect, TwoEditsOfOneNoteKeepBothChangesButOneChangedRow) {
    const auto ctx = context();
    const auto n = note(ctx);
    auto set = collect([&](DbSqlExecutor& tx) {
        run(tx, "UPDATE canvas_note SET content = 'one' WHERE id = $1::uuid", {n});
        run(tx, "UPDATE canvas_note SET content = 'two' WHERE id = $1::uuid", {n});
    });
    ASSERT_TRUE(set.change_sets.has_value());
    ASSERT_EQ(set.change_sets->size(), 1u);
    const auto& changes = (*set.change_sets)[0].changes;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].row().at("content").value, "one");
    EXPECT_EQ(changes[1].row().at("content").value, "two");
    // An edit of a live note travels as INSERT although the SQL was an UPDATE, so INSERT does not
    // tell that the id is new.
    EXPECT_EQ(changes[1].row().at("__op__").value, "INSERT");
    // The changed rows name what was touched, not how often, so the two edits fold into one entry
    // with the last state, not deleted.
    ASSERT_EQ(set.changed_rows.size(), 1u);
    EXPECT_EQ(set.changed_rows[0], (ChangedRowRef{"canvas_note", n, ctx, false}));
}

TEST_F(LiveBatchCollect, RowInsertedThenRemovedInOneBatchEndsDeleted) {
    const auto ctx = context();
    auto set = collect([&](DbSqlExecutor& tx) {
        auto id = MUST(tx.db_query_optional_text(
            "INSERT INTO canvas_note (context_id, position_x, position_y) VALUES ($1::uuid, 0, 0) RETURNING id::text AS id", {ctx}));
        run(tx, "UPDATE canvas_note SET deleted = true WHERE id = $1::uuid", {*id});
    });
    ASSERT_EQ(set.changed_rows.size(), 1u);
    // The last entry for the row decides: INSERT then DELETE ends deleted, while both changes stay
    // in the set. Setting the deleted column is a DELETE for the pool; the row itself remains in
    // the table.
    EXPECT_TRUE(set.changed_rows[0].deleted);
    ASSERT_EQ((*set.change_sets)[0].changes.size(), 2u);
    EXPECT_EQ((*set.change_sets)[0].changes[1].row().at("__op__").value, "DELETE");
}

TEST_F(LiveBatchCollect, RemovingAContextIsAChangedRowMarkedDeletedAndASetWithoutContext) {
    const auto ctx = context();
    auto set = collect([&](DbSqlExecutor& tx) { run(tx, "UPDATE context SET deleted = true WHERE id = $1::uuid", {ctx}); },
                       kLiveSourceServerEcho);
    // A context belongs to no other context, so its changed row and its set both go without a
    // context id; the row's own id stands in the second field.
    EXPECT_EQ(set.changed_rows, (std::vector<ChangedRowRef>{{"context", ctx, std::nullopt, true}}));
    ASSERT_TRUE(set.change_sets.has_value());
    const auto& s = (*set.change_sets)[0];
    EXPECT_EQ(s.name, "pool.context");
    EXPECT_FALSE(s.context_id.has_value());
    EXPECT_EQ(s.changes[0].row().at("__source__").value, "server-echo");
    // On the wire the missing context is an explicit null; a member left out would fail here.
    EXPECT_EQ(wire::to_text(s).find(R"("contextId":null)") != std::string::npos, true) << wire::to_text(s);
}

TEST_F(LiveBatchCollect, SetsAreOrderedByPoolThenContextWithAbsentFirst) {
    const auto ctx = context();
    auto set = collect([&](DbSqlExecutor& tx) {
        run(tx, "INSERT INTO canvas_note (context_id, position_x, position_y) VALUES ($1::uuid, 0, 0)", {ctx});
        run(tx, "INSERT INTO canvas_app (context_id, name, position_x, position_y, url) VALUES ($1::uuid, 'x', 0, 0, 'u')", {ctx});
        run(tx, "UPDATE context SET title = 'Renamed' WHERE id = $1::uuid", {ctx});
    });
    std::vector<std::string> names;
    for (const auto& s : *set.change_sets) names.push_back(s.name);
    // Plain text order of the pool names, not the order of the writes: canvasApp before canvasNote
    // by A < N, and both before context by a < o in the second letter.
    EXPECT_EQ(names, (std::vector<std::string>{"pool.canvasApp.byContext", "pool.canvasNote.byContext", "pool.context"}));
    // Changed rows by table name: canvas_app, canvas_note, context.
    ASSERT_EQ(set.changed_rows.size(), 3u);
    EXPECT_EQ(set.changed_rows[0].table_name, "canvas_app");
    EXPECT_EQ(set.changed_rows[2].table_name, "context");
}

TEST_F(LiveBatchCollect, MalformedLogEntryFailsTheCollectionWithItsParseError) {
    auto tx = MUST(DbTransaction::begin(*db_));
    auto batch = MUST(db_live_batch_begin(*tx, kLiveSourceLocal));
    // Written straight into the log, because the entry has to be an INSERT without row_json, which
    // the writes in the other tests do not produce.
    MUST(tx->db_query("INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, op, row_id) "
                      "VALUES ($1, 'canvas_note', 'pool.canvasNote.byContext', 'INSERT', 'x')",
                      {batch.id}));
    auto set = db_live_batch_collect(batch, *tx);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().render(), "embedded DB pool change log INSERT is missing row_json");
    MUST(tx->rollback());
}

TEST_F(LiveBatchCollect, EntriesOfOtherBatchesAreLeftAlone) {
    const auto ctx = context();
    // The third argument of set_config, true, limits the id to this transaction, so the batch
    // begun next does not inherit it. The UPDATE has no WHERE: the count of 1 at the end rests on
    // there being one context.
    script("BEGIN; SELECT set_config('merivane.pool_change_batch_id', 'other', true); "
           "UPDATE context SET title = 'x'; COMMIT");
    auto set = collect([&](DbSqlExecutor& tx) { run(tx, "UPDATE context SET title = 'y' WHERE id = $1::uuid", {ctx}); });
    EXPECT_EQ((*set.change_sets)[0].changes.size(), 1u);
    EXPECT_EQ(one("SELECT count(*)::int8 AS n FROM meta.pool_change_log WHERE batch_id = 'other'")["n"], 1);
}

// The settled take with a read beside it: the read's columns stand in each entry's row, in log
// order, or alone in one row of no entry; parted, the entries read as a take without it.
TEST_F(LiveBatchCollect, SettledTakeCarriesAReadBesideEveryEntryOrAloneInARowOfNoEntry) {
    const auto ctx = context();
    struct Case {
        const char* name;
        int notes;
        const char* beside;
        Json mark; // what the beside row holds
    };
    // The four cases cross entries or none with a read that finds a row or none. A read without a
    // row still gives its column, as null, so the row of no entry exists even in the last case.
    const Case cases[] = {
        {"two entries", 2, "SELECT 'seen'::text AS mark", "seen"},
        {"no entry", 0, "SELECT 'seen'::text AS mark", "seen"},
        {"read of no row", 1, "SELECT 'seen'::text AS mark WHERE false", nullptr},
        {"neither", 0, "SELECT 'seen'::text AS mark WHERE false", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tx = MUST(DbTransaction::begin(*db_));
        auto batch = MUST(db_live_batch_begin(*tx, kLiveSourceLocal));
        std::vector<std::string> ids;
        for (int i = 0; i < c.notes; ++i) {
            ids.push_back(random::uuid_v4());
            run(*tx, "INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, $3)",
                {ids.back(), ctx, "note " + std::to_string(i)});
        }
        auto out = tx->db_query_cached_together({db_live_batch_take_settled_beside(batch, c.beside)});
        ASSERT_FALSE(out.error.has_value()) << out.error->render();
        Rows taken = out.rows.at(0);
        // Two notes give two rows, each with the mark; no note gives one row, since the read needs
        // a place to stand.
        ASSERT_EQ(taken.size(), std::max<std::size_t>(ids.size(), 1));
        for (std::size_t i = 0; i < taken.size(); ++i) {
            EXPECT_EQ(taken[i].at("mark"), c.mark) << i;
            EXPECT_EQ(taken[i].at("log_id").is_null(), ids.empty()) << i;
        }
        // Changes taken in place: the read's columns are returned once, and the row of no entry is
        // dropped, so taken goes from one row to none in the cases without notes. Until this has
        // run, the size of taken does not tell the number of entries.
        const Json beside = db_live_batch_beside_part(taken);
        EXPECT_EQ(beside.at("mark"), c.mark);
        EXPECT_FALSE(beside.contains("row_json") || beside.contains("log_id")) << "the read's columns alone: " << beside.dump();
        ASSERT_EQ(taken.size(), ids.size());
        for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i].at("row_id"), ids[i]) << "log order";
        auto set = MUST(db_live_batch_read(batch, taken));
        ASSERT_EQ(set.changed_rows.size(), ids.size());
        EXPECT_EQ(set.change_sets.has_value(), !ids.empty());
        if (!ids.empty()) {
            EXPECT_EQ(set.change_sets->at(0).changes.size(), ids.size());
        }
        for (const auto& id : ids) EXPECT_TRUE(set.resource_reads.contains({"canvas_note", id})) << id;
        EXPECT_EQ(log_rows(), 0);
        MUST(tx->rollback());
    }

    // Parting puts the entries in log order whatever order the rows came in.
    Rows shuffled = {Json{{"log_id", 7}, {"mark", "m"}}, Json{{"log_id", nullptr}, {"mark", "m"}},
                     Json{{"log_id", 3}, {"mark", "m"}}, Json{{"log_id", 5}, {"mark", "m"}}};
    // The row with the null log_id goes, and 7, 3, 5 come out as 3, 5, 7. The mark is the same in
    // each row, so any row can supply it.
    EXPECT_EQ(db_live_batch_beside_part(shuffled).at("mark"), "m");
    ASSERT_EQ(shuffled.size(), 3u);
    EXPECT_EQ(shuffled[0].at("log_id"), 3);
    EXPECT_EQ(shuffled[1].at("log_id"), 5);
    EXPECT_EQ(shuffled[2].at("log_id"), 7);
    Rows none;
    // No rows at all give null, not an empty object.
    EXPECT_TRUE(db_live_batch_beside_part(none).is_null());
}

// A settled take whose result the connection keeps is read from it straight into the change set:
// the same set and read beside it as its rows give, and no rows are made for it.
TEST_F(LiveBatchCollect, HeldSettledTakeReadsAsItsRows) {
    const auto a = context("A"), b = context("B");
    const auto kept = note(a);
    const auto app_id = app(a);
    auto tx = MUST(DbTransaction::begin(*db_));
    auto batch = MUST(db_live_batch_begin(*tx, kLiveSourceLocal));
    const std::string first = random::uuid_v4(), second = random::uuid_v4();
    // The notes go into different contexts, and the content holds a character beyond ASCII, a line
    // break and quotes, so the held result has to be unescaped just as the rows are.
    for (const auto& [id, ctx] : {std::pair{first, b}, std::pair{second, a}})
        run(*tx, "INSERT INTO canvas_note (id, context_id, position_x, position_y, scale, content) "
                 "VALUES ($1::uuid, $2::uuid, 0.5, -2, 1, $3)", {id, ctx, "note \u00e9\n\"q\""});
    run(*tx, "UPDATE canvas_note SET content = 'edited', position_x = 3 WHERE id = $1::uuid", {kept});
    run(*tx, "UPDATE canvas_note SET content = 'twice' WHERE id = $1::uuid", {first});
    run(*tx, "UPDATE canvas_app SET name = 'Renamed' WHERE id = $1::uuid", {app_id});
    run(*tx, "UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {b});
    // A text, a number and a boolean, so that reading the held result has to give each column its
    // JSON type and not plain text.
    const char* beside = "SELECT 'seen'::text AS mark, 7::int8 AS n, true AS flag";
    // A take deletes its entries. Going back to this savepoint restores them, so that both ways of
    // reading see the very same log.
    MUST(tx->db_exec_batch("SAVEPOINT before_take"));

    // Shared with the statement: the connection puts the kept result into it during the call, and
    // the test reads it from here afterwards.
    auto slot = std::make_shared<PgResultSlot>();
    auto held_out = tx->db_query_cached_together({db_live_batch_take_settled_held(batch, beside, slot)});
    ASSERT_FALSE(held_out.error.has_value()) << held_out.error->render();
    ASSERT_TRUE(slot->result.has_value()) << "the connection kept the result";
    EXPECT_TRUE(held_out.rows.at(0).empty()) << "and made no rows of it";
    const auto held = MUST(db_live_batch_read_held(batch, *slot, held_out.rows.at(0)));
    EXPECT_EQ(log_rows(), 0);

    // The same entries again, given back as rows.
    MUST(tx->db_exec_batch("ROLLBACK TO SAVEPOINT before_take"));
    auto rows_out = tx->db_query_cached_together({db_live_batch_take_settled_beside(batch, beside)});
    ASSERT_FALSE(rows_out.error.has_value()) << rows_out.error->render();
    // An empty slot makes the same reader turn to the rows, so the two change sets differ in their
    // source alone.
    PgResultSlot none;
    const auto from_rows = MUST(db_live_batch_read_held(batch, none, rows_out.rows.at(0)));
    MUST(tx->rollback());

    EXPECT_EQ(held.beside, (Json{{"flag", true}, {"mark", "seen"}, {"n", 7}}));
    EXPECT_EQ(held.beside, from_rows.beside);
    const auto& set = held.change_set;
    const auto& expected = from_rows.change_set;
    EXPECT_EQ(set.changed_rows, expected.changed_rows);
    EXPECT_EQ(set.changed_rows.size(), 4u) << "three notes and the app";
    EXPECT_EQ(set.resource_reads, expected.resource_reads);
    // The read beside an entry gives the note as it stands at the take, so the content is the
    // later edit, although the insert was logged with the first text.
    EXPECT_EQ(set.resource_reads.at({"canvas_note", first}).at("content"), "twice");
    ASSERT_EQ(set.snapshots.size(), expected.snapshots.size());
    ASSERT_EQ(set.snapshots.size(), 1u);
    EXPECT_EQ(set.snapshots[0].name, expected.snapshots[0].name);
    EXPECT_EQ(wire::to_text(set.snapshots[0].rows.at(0)), wire::to_text(expected.snapshots[0].rows.at(0)));
    ASSERT_TRUE(set.change_sets.has_value());
    ASSERT_TRUE(expected.change_sets.has_value());
    ASSERT_EQ(set.change_sets->size(), expected.change_sets->size());
    for (std::size_t i = 0; i < set.change_sets->size(); ++i) {
        const auto& got = (*set.change_sets)[i];
        const auto& want = (*expected.change_sets)[i];
        SCOPED_TRACE(got.name);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.context_id, want.context_id);
        ASSERT_EQ(got.changes.size(), want.changes.size());
        for (std::size_t c = 0; c < got.changes.size(); ++c) EXPECT_EQ(wire::to_text(got.changes[c]), wire::to_text(want.changes[c]));
    }
    // The log's order within a set: the first note's insert before its edit.
    const auto in_b = std::find_if(set.change_sets->begin(), set.change_sets->end(),
                                   [&](const auto& s) { return s.name == "pool.canvasNote.byContext" && s.context_id == b; });
    ASSERT_NE(in_b, set.change_sets->end());
    ASSERT_EQ(in_b->changes.size(), 2u);
    // An entry keeps the row as it was when written: the first change still has the old content
    // after the edit.
    EXPECT_EQ(in_b->changes[0].row().at("content").value, "note \u00e9\n\"q\"");
    EXPECT_EQ(in_b->changes[1].row().at("content").value, "twice");
    EXPECT_TRUE(in_b->changes[0].row().at("position_y").value.is_number_float());
}

// The held take's reader leaves the check of a resource entry's row id to the statement: an id that
// is not a UUID's text fails the settled take, and the take of a write run step by step reads no row
// for it; a UUID's text, in either case, reads the row in both takes alike.
TEST_F(LiveBatchCollect, SettledTakeLetsThroughJustTheResourceEntriesNamedByAUuidsText) {
    const std::string id = random::uuid_v4();
    std::string moved = id;
    // Index 8 is the first hyphen. Swapping it with the digit after it keeps the length of 36 and
    // the same characters, so a check of length or character set alone would let the text pass.
    std::swap(moved[8], moved[9]);
    std::string bare = id;
    std::erase(bare, '-');
    struct Case {
        const char* name;
        std::string row_id;
        // Whether the text has the hyphenated form of 36 characters, in either case; braces and
        // bare digits count as false even though PostgreSQL's uuid type reads them.
        bool uuid;
    };
    const Case cases[] = {
        {"lower case", id, true},
        {"upper case", ascii::upper(id), true},
        {"in braces", "{" + id + "}", false},
        {"hyphen moved", moved, false},
        {"without hyphens", bare, false},
        {"36 characters, one not ASCII", id.substr(0, 35) + "\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tx = MUST(DbTransaction::begin(*db_));
        auto batch = MUST(db_live_batch_begin(*tx, kLiveSourceLocal));
        // The entry is written by hand, since a note's own id could not be spelt in some of these
        // ways. The UUID cases find no stored note either, and still count as read below.
        run(*tx, "INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, op, row_id, row_json) "
                 "VALUES ($1, 'canvas_note', 'pool.canvasNote.byContext', 'INSERT', $2, jsonb_build_object('id', $2::text))",
            {batch.id, c.row_id});
        // Serves both outcomes: after a failed take PostgreSQL refuses further statements until a
        // rollback to here, and after a good one the rollback brings back the entry for the second
        // take.
        MUST(tx->db_exec_batch("SAVEPOINT before_take"));
        auto slot = std::make_shared<PgResultSlot>();
        auto held_out = tx->db_query_cached_together({db_live_batch_take_settled_held(batch, "SELECT 1 AS one", slot)});
        EXPECT_EQ(held_out.error.has_value(), !c.uuid) << (held_out.error ? held_out.error->render() : "taken");
        MUST(tx->db_exec_batch("ROLLBACK TO SAVEPOINT before_take"));
        const auto stepwise = MUST(db_live_batch_collect(batch, *tx));
        // The odd id is no error for this take: the change is still reported, and just the row
        // beside it is missing.
        ASSERT_EQ(stepwise.changed_rows.size(), 1u);
        EXPECT_EQ(stepwise.resource_reads.contains({"canvas_note", c.row_id}), c.uuid);
        if (c.uuid && !held_out.error) {
            const auto held = MUST(db_live_batch_read_held(batch, *slot, held_out.rows.at(0)));
            EXPECT_EQ(held.change_set.resource_reads, stepwise.resource_reads);
            EXPECT_EQ(held.change_set.changed_rows, stepwise.changed_rows);
        }
        MUST(tx->rollback());
    }
}

// ---- timestamps: the executor's text is the change log's ----

TEST_F(LiveBatchCollect, TimestampsReadAsTheChangeLogWritesThem) {
    // Offsets of whole hours, of +05:30 and of -03:30 or -02:30 by season, with dates in winter
    // and summer, so that both the minutes of an offset and daylight saving are covered.
    for (const char* zone : {"UTC", "Asia/Kolkata", "America/St_Johns", "Europe/Berlin"}) {
        // SET takes no bind parameters, so the zone goes into the statement's text; the names come
        // from the fixed list above.
        script(fmt::format("SET TimeZone = '{}'", zone));
        for (const char* value : {"2025-01-31 08:15:02.123+00", "2025-06-30 23:59:59+00", "1999-12-31 00:00:00.000001+00"}) {
            // to_jsonb supplies the text to match. Both types are checked, with and without a time
            // zone, as the cast to timestamp drops the offset.
            auto row = one("SELECT $1::timestamptz AS t, to_jsonb($1::timestamptz) AS j, $1::timestamptz::timestamp AS plain, "
                           "to_jsonb($1::timestamptz::timestamp) AS plain_j",
                           {value});
            EXPECT_EQ(row["t"], row["j"]) << zone << " " << value;
            EXPECT_EQ(row["plain"], row["plain_j"]) << zone << " " << value;
        }
    }
    // The zone belongs to the session and outlasts the loop; the fixed text below is for UTC.
    script("SET TimeZone = 'UTC'");
    // PostgreSQL's own text would be 2025-01-31 08:15:02.123+00; the expected one has a T between
    // date and time and an offset with minutes.
    EXPECT_EQ(one("SELECT '2025-01-31 08:15:02.123+00'::timestamptz AS t")["t"], "2025-01-31T08:15:02.123+00:00");
    EXPECT_EQ(one("SELECT 'infinity'::timestamptz AS t")["t"], "infinity");
}


// ---- the row the take reads beside an entry ----

struct ResourceReadCase {
    // Also the test's name, through the generator at the end of the list, so it must be unique and
    // made of letters, digits and underscores.
    const char* name;
    const char* table;
    const char* row; // a key of the fixture's rows, or a literal row id
    bool snapshot;
    const char* op;
    const char* expected; // JSON object with "<ctx>" for the context's id; nullptr: nothing read
};

void PrintTo(const ResourceReadCase& c, std::ostream* os) { *os << c.name; }

// SchemaTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class PoolChangeResource : public test::SchemaTest, public ::testing::WithParamInterface<ResourceReadCase> {
protected:
    void SetUp() override {
        test::SchemaTest::SetUp();
        ctx_ = context();
        std::string vector = "[";
        // Builds the text [0,0,...] with 1536 zeros, the first without a comma. The values do not
        // matter, because the tests look at the stored hash alone.
        for (int i = 0; i < 1536; ++i) vector += i ? ",0" : "0";
        vector += "]";
        auto embed = [&](const char* type, const std::string& key, const char* hash) {
            q("INSERT INTO agent_resource_embedding (context_id, resource_key, resource_type, embed_vector, content_hash) "
              "VALUES ($1::uuid, $2, $3::agent_resource_type, $4::vector, $5)",
              {ctx_, key, type, vector, hash});
        };
        auto note_with = [&](const char* content, bool deleted) {
            return one("INSERT INTO canvas_note (context_id, position_x, position_y, content, deleted) "
                       "VALUES ($1::uuid, 0, 0, $2, $3) RETURNING id::text AS id",
                       {ctx_, content, deleted})["id"].get<std::string>();
        };
        rows_["note"] = note_with(" Groceries ", false);
        // Stored under the id's text as the database writes it, in lower case; the upper-case
        // spelling below finds the note but not this hash.
        embed("canvas_note", rows_["note"], "note-hash");
        // The note's id spelt otherwise: only its 36-character text names it, in either case, not the
        // other spellings the uuid type reads.
        const std::string id = rows_["note"];
        std::string upper = id;
        upper = ascii::upper(upper);
        rows_["note upper case"] = upper;
        rows_["note in braces"] = "{" + id + "}";
        std::string moved = id;
        std::swap(moved[8], moved[9]);
        rows_["note hyphen moved"] = moved;
        std::string bare = id;
        std::erase(bare, '-');
        rows_["note without hyphens"] = bare;
        rows_["note non-ascii"] = id.substr(0, 35) + "\xc3\xa9";
        rows_["deleted note"] = note_with("gone", true);
        rows_["app"] = app(ctx_, " Mail ", "https://mail.example ");
        embed("canvas_app", rows_["app"], "app-hash");
        auto chat_with = [&](const char* id, const char* title, bool deleted) {
            q("INSERT INTO messenger_chat (id, messenger, auth_id, chat_id, data, deleted) "
              "VALUES ($1::uuid, 'Telegram', 'a', $1, jsonb_build_object('title', $2::text), $3)",
              {id, title, deleted});
            return std::string(id);
        };
        auto added = [&](const char* id, const std::string& chat) {
            // The added chat's own title is 'x', while the expected one is "Family" from the chat
            // it refers to, so the title must be taken through chat_ref.
            q("INSERT INTO messenger_added_chat (id, context_id, chat_ref, messenger, auth_id, chat_id, title) "
              "VALUES ($1::uuid, $2::uuid, $3::uuid, 'Telegram', 'a', $3, 'x')",
              {id, ctx_, chat});
            return std::string(id);
        };
        rows_["added chat"] = added("00000000-0000-4000-8000-0000000000a1", chat_with("00000000-0000-4000-8000-0000000000c1", "Family", false));
        // The added chat itself is live here; the deleted chat behind it is what makes the read
        // come back empty.
        rows_["added gone chat"] =
            added("00000000-0000-4000-8000-0000000000a2", chat_with("00000000-0000-4000-8000-0000000000c2", "Old", true));
    }
    std::string ctx_;
    std::map<std::string, std::string> rows_;
};

TEST_P(PoolChangeResource, ReadsTheLiveRowOfTheEntrysOwnTableOnly) {
    const auto& c = GetParam();
    // A case's row that is no key here, such as not-a-uuid, goes to the function as it stands.
    const auto it = rows_.find(c.row);
    const std::string row = it == rows_.end() ? c.row : it->second;
    const Json read = one("SELECT to_jsonb(r) AS r FROM meta.pool_change_resource($1, $2, $3, $4) AS r",
                          {c.table, row, c.snapshot, c.op})["r"];
    Json fields = Json::object();
    if (c.expected != nullptr) {
        std::string text = c.expected;
        if (const auto at = text.find("<ctx>"); at != std::string::npos) text.replace(at, 5, ctx_);
        fields = Json::parse(text);
    }
    ASSERT_TRUE(read.is_object()) << read.dump();
    // Six fields whether or not a row was found, so a new column in the function has to be added
    // to the list below too.
    EXPECT_EQ(read.size(), 6u) << read.dump();
    // A key missing from the read yields "<absent>" and a field missing from the case yields null,
    // so a null in the read passes and a key that is gone fails.
    for (const char* key : {"context_id", "content", "name", "url", "title", "content_hash"})
        EXPECT_EQ(read.value(key, Json("<absent>")), fields.value(key, Json())) << key;
}

// Several cases name the same live note and change one part of the entry: DELETE, a snapshot or
// another table gives nothing, although the note is there to be read. The literal id at the end
// has the right form but no row.
INSTANTIATE_TEST_SUITE_P(
    Entries, PoolChangeResource,
    ::testing::Values(
        ResourceReadCase{"note", "canvas_note", "note", false, "INSERT",
                         R"({"context_id":"<ctx>","content":" Groceries ","content_hash":"note-hash"})"},
        ResourceReadCase{"note_update", "canvas_note", "note", false, "UPDATE",
                         R"({"context_id":"<ctx>","content":" Groceries ","content_hash":"note-hash"})"},
        ResourceReadCase{"app", "canvas_app", "app", false, "INSERT",
                         R"({"context_id":"<ctx>","name":" Mail ","url":"https://mail.example ","content_hash":"app-hash"})"},
        ResourceReadCase{"added_chat_without_embedding", "messenger_added_chat", "added chat", false, "INSERT",
                         R"({"context_id":"<ctx>","title":"Family"})"},
        ResourceReadCase{"added_chat_of_deleted_chat", "messenger_added_chat", "added gone chat", false, "INSERT", nullptr},
        ResourceReadCase{"deleted_note", "canvas_note", "deleted note", false, "INSERT", nullptr},
        ResourceReadCase{"delete_entry", "canvas_note", "note", false, "DELETE", nullptr},
        ResourceReadCase{"snapshot_entry", "canvas_note", "note", true, "INSERT", nullptr},
        ResourceReadCase{"row_of_another_table", "canvas_app", "note", false, "INSERT", nullptr},
        ResourceReadCase{"table_without_resource", "context", "note", false, "INSERT", nullptr},
        ResourceReadCase{"row_id_not_a_uuid", "canvas_note", "not-a-uuid", false, "INSERT", nullptr},
        // The stored embedding is keyed by the id's own text.
        ResourceReadCase{"row_id_in_upper_case", "canvas_note", "note upper case", false, "INSERT",
                         R"({"context_id":"<ctx>","content":" Groceries "})"},
        ResourceReadCase{"row_id_in_braces", "canvas_note", "note in braces", false, "INSERT", nullptr},
        ResourceReadCase{"row_id_hyphen_moved", "canvas_note", "note hyphen moved", false, "INSERT", nullptr},
        ResourceReadCase{"row_id_without_hyphens", "canvas_note", "note without hyphens", false, "INSERT", nullptr},
        ResourceReadCase{"row_id_with_a_non_ascii_character", "canvas_note", "note non-ascii", false, "INSERT", nullptr},
        ResourceReadCase{"unknown_row", "canvas_note", "00000000-0000-4000-8000-00000000dead", false, "INSERT", nullptr}),
    [](const ::testing::TestParamInfo<ResourceReadCase>& info) { return std::string(info.param.name); });

// The change log's entries never outlive their transaction: it writes no WAL.
TEST_F(LiveBatchCollect, ChangeLogIsUnlogged) {
    // "u" is PostgreSQL's mark for an unlogged table, "p" would be a permanent one. The server
    // empties such a table after a crash.
    EXPECT_EQ(one("SELECT relpersistence::text AS p FROM pg_class WHERE oid = 'meta.pool_change_log'::regclass")["p"], "u");
}

} // namespace
} // namespace merivane::db

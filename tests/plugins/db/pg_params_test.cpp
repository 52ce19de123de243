/*
 * Checks that a parameter has the same text whether it starts as a C++ value or as JSON, and that
 * the server receives that text. The PgParamText tests use no server: they compare typed,
 * JSON-made and borrowed parameters with expected texts and with each other. The parameterized
 * suite sends one twelve-column SELECT through each entry of a command table and reads the
 * parameters back as text columns. Borrowed lists point into their JSON, which has to outlive
 * them.
 */
#include "plugins/db/engine/pg_params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "db_test_server.hpp"
#include "plugins/db/engine/pg_connection.hpp"

namespace merivane::db {
namespace {

// A value made straight into a parameter gives the server the text that the same value given as
// JSON gave it.
TEST(PgParamText, TypedValuesSendTheTextTheirJsonFormSent) {
    struct Case {
        const char* name;
        PgParam typed;
        Json json;
        std::optional<std::string> text; // nullopt: NULL
    };
    // NaN and infinity become the text null, four letters, as JSON writes them; only the rows
    // ending in std::nullopt are SQL NULL. A whole double keeps its fraction, so 1.0 gives "1.0"
    // where the integer 0 gives "0".
    const Case cases[] = {
        {"string", PgParam(std::string("a b")), Json("a b"), "a b"},
        {"empty string", PgParam(std::string()), Json(""), ""},
        {"literal", PgParam("lit"), Json("lit"), "lit"},
        {"view", PgParam(std::string_view("view")), Json("view"), "view"},
        {"non-ascii", PgParam(std::string("\u00e9\u4e2d")), Json("\u00e9\u4e2d"), "\u00e9\u4e2d"},
        {"zero", PgParam(0), Json(0), "0"},
        {"negative", PgParam(-42), Json(-42), "-42"},
        {"int64 min", PgParam(std::numeric_limits<std::int64_t>::min()), Json(std::numeric_limits<std::int64_t>::min()),
         "-9223372036854775808"},
        {"uint64 max", PgParam(std::numeric_limits<std::uint64_t>::max()), Json(std::numeric_limits<std::uint64_t>::max()),
         "18446744073709551615"},
        {"size", PgParam(std::size_t{7}), Json(std::size_t{7}), "7"},
        {"half", PgParam(0.5), Json(0.5), "0.5"},
        {"whole double", PgParam(1.0), Json(1.0), "1.0"},
        {"negative zero", PgParam(-0.0), Json(-0.0), "-0.0"},
        {"tenth", PgParam(0.1), Json(0.1), "0.1"},
        {"large", PgParam(1e300), Json(1e300), "1e+300"},
        {"small", PgParam(1.5e-7), Json(1.5e-7), "1.5e-07"},
        {"float", PgParam(0.25f), Json(0.25f), "0.25"},
        {"not a number", PgParam(std::nan("")), Json(std::nan("")), "null"},
        {"infinite", PgParam(std::numeric_limits<double>::infinity()), Json(std::numeric_limits<double>::infinity()), "null"},
        {"true", PgParam(true), Json(true), "true"},
        {"false", PgParam(false), Json(false), "false"},
        {"null", PgParam(nullptr), Json(nullptr), std::nullopt},
        {"no value", PgParam(std::optional<std::string>()), Json(nullptr), std::nullopt},
        {"a value", PgParam(std::optional<double>(2.5)), Json(2.5), "2.5"},
        {"object", PgParam(Json{{"b", 1}, {"a", "x"}}), Json{{"b", 1}, {"a", "x"}}, R"({"b":1,"a":"x"})"},
        {"array", PgParam(std::vector<std::string>{"x", "y"}), Json::array({"x", "y"}), R"(["x","y"])"},
        {"json string", PgParam(Json("j")), Json("j"), "j"},
        {"json number", PgParam(Json(3)), Json(3), "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pg_param_text(c.typed), c.text);
        EXPECT_EQ(pg_param_text(c.json), c.text) << "as JSON values have always been sent";
        EXPECT_EQ(PgParam(c.json), c.typed) << "a JSON value becomes the same parameter";
    }
}

// Doubles written without the general conversion (whole sixteenths below 1e10) and those beside
// them that are not give the text JSON writes for them.
TEST(PgParamText, DoublesOfFewDigitsSendTheTextJsonWrites) {
    // Values on both sides of each limit: 9999999999.9375 is the last sixteenth below 1e10, 0.0625
    // / 2 is half a sixteenth, and two nextafter values miss 0.25 by one step. -0.0 is listed
    // because the loop below reaches only 0 / 16.0, which is positive.
    std::vector<double> values = {0.0, -0.0, 1.0 / 3, 0.1, 0.3, 0.05, 1e-5, 0.0625 / 2, 1e15, 1e16, 123456789.0625,
                                  9999999999.9375, 1e10, -1e10, 1e10 - 0.5, std::nextafter(1e10, 0.0), 4503599627370495.5,
                                  std::nextafter(0.25, 1.0), std::nextafter(0.25, 0.0), 2.5e-7, 1e21};
    // Every sixteenth from -1250 to 1250, each exact in binary: k = 3 gives 0.1875.
    for (int k = -20000; k <= 20000; ++k) values.push_back(k / 16.0);
    // Climbs through 1, 3.7, 13.69 and so on; the last pass, near 1.7e10, lies above the limit.
    // For 13.69 it adds 13.4375 and -13.5.
    for (double big = 1.0; big < 2e10; big *= 3.7) {
        values.push_back(std::floor(big) + 0.4375);
        values.push_back(-std::floor(big) - 0.5);
    }
    // Texts are compared, not numbers, because 0.0 == -0.0 would hide a lost sign.
    for (const double v : values) EXPECT_EQ(PgParam(v).text(), Json(v).dump()) << v;
}

// A list built from JSON by copy, from a temporary or by borrowing must equal the list written out
// with C++ values.
TEST(PgParamText, ParametersFromJsonListsKeepOrderAndTexts) {
    const std::vector<Json> values = {"id", 5, 0.5, nullptr, true, Json::array({1})};
    const PgParams made = values;
    const PgParams moved = std::vector<Json>(values);
    const PgParams borrowing = PgParams::borrowing(values);
    const PgParams typed{"id", 5, 0.5, nullptr, true, Json::array({1})};
    for (const PgParams* params : {&made, &moved, &borrowing}) {
        EXPECT_EQ(*params, typed);
        // Back to JSON and again: the same texts reach the server.
        EXPECT_EQ(PgParams(pg_params_json(*params)), typed);
    }
    ASSERT_EQ(typed.size(), 6u);
    EXPECT_TRUE(typed[3].is_null());
    // Converting back gives strings, not the first types, while NULL stays null. The round trip
    // above still holds because the string "5" and the number 5 make equal parameters.
    EXPECT_EQ(pg_params_json(typed), (std::vector<Json>{"id", "5", "0.5", nullptr, "true", "[1]"}));
}

// A borrowing parameter points at its JSON string; anything that keeps it longer holds its own copy.
TEST(PgParamText, CopiesOfBorrowingParametersHoldTheirOwnText) {
    std::vector<Json> values = {std::string(40, 'a'), 2};
    const PgParams borrowing = PgParams::borrowing(values);
    const PgParams copy = borrowing;
    PgParams other = PgParams::borrowing(values);
    // Moving out of a borrowing list also has to take a copy of the text, or moved would follow
    // the change to values below.
    const PgParam moved = std::move(other[0]);
    values[0] = std::string(40, 'b');
    EXPECT_EQ(borrowing[0].text(), std::string(40, 'b')) << "the borrowed text is the JSON string itself";
    EXPECT_EQ(copy[0].text(), std::string(40, 'a'));
    EXPECT_EQ(moved.text(), std::string(40, 'a'));
    EXPECT_EQ(copy[1].text(), "2");
}

// One way of sending a statement with parameters; run returns the rows of sql alone, whatever else
// the command sends with it.
struct ParamCommand {
    const char* name;
    std::function<Result<Rows>(PgConnection&, const std::string& sql, const PgParams& params)> run;
};

void PrintTo(const ParamCommand& command, std::ostream* os) { *os << command.name; }

const ParamCommand kParamCommands[] = {
    {"query", [](PgConnection& c, const std::string& sql, const PgParams& p) { return c.query(sql, p); }},
    {"query_prepared", [](PgConnection& c, const std::string& sql, const PgParams& p) { return c.query_prepared(sql, p); }},
    {"send_prepared",
     [](PgConnection& c, const std::string& sql, const PgParams& p) -> Result<Rows> {
         TRY(c.send_prepared(sql, p));
         return c.receive();
     }},
    {"query_isolated",
     [](PgConnection& c, const std::string& sql, const PgParams& p) { return c.query_isolated(sql, p, ResultLimits{}); }},
    {"pipeline",
     [](PgConnection& c, const std::string& sql, const PgParams& p) -> Result<Rows> {
         // Both steps number their parameters from $1, so a mix-up between their lists would show
         // in p01: it must be "first", not 1. Index 1 picks the rows of sql.
         auto rows = TRY(c.pipeline({PgStep{"SELECT $1::int AS before", {1}}, PgStep{sql, p, true}}));
         return std::move(rows.at(1));
     }},
    {"deferred",
     [](PgConnection& c, const std::string& sql, const PgParams& p) -> Result<Rows> {
         // The queued statement has its own $1, which must neither shift the parameters of sql nor
         // put its rows in place of the ones query returns.
         c.defer(PgStep{"SELECT $1::text AS queued", {"q"}});
         return c.query(sql, p);
     }},
};

class PgParamsSent : public ::testing::TestWithParam<ParamCommand> {
protected:
    void SetUp() override { conn_ = test::fresh_database(); }
    std::unique_ptr<PgConnection> conn_;
};

// More parameters than fit in place, NULLs among them and strings borrowed from JSON: each reaches
// the server as its own text, in its place.
TEST_P(PgParamsSent, EachParameterReachesTheServerAsItsText) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const PgParams typed{"first", 7, 0.5, nullptr, true, "", -1.25e-9, std::optional<int>(), Json{{"k", 1}}, "\u00e9",
                         kMax, std::string(300, 'x')};
    const std::vector<Json> json = {"first", 7, 0.5, nullptr, true, "", -1.25e-9, nullptr, Json{{"k", 1}}, "\u00e9",
                                    kMax, std::string(300, 'x')};
    const PgParams borrowing = PgParams::borrowing(json);
    std::string sql = "SELECT ";
    // Names are padded to two digits because a row lists its columns in byte-wise name order,
    // where p10 would come before p2. With p01 to p12, name order is parameter order, which the
    // walk over the row relies on. i = 3 adds ", $3::text AS p03".
    for (std::size_t i = 1; i <= typed.size(); ++i)
        sql += (i > 1 ? ", $" : "$") + std::to_string(i) + "::text AS p" + (i < 10 ? "0" : "") + std::to_string(i);
    for (const PgParams* params : {&typed, &borrowing}) {
        SCOPED_TRACE(params == &typed ? "typed" : "borrowed from JSON");
        const auto rows = GetParam().run(*conn_, sql, *params);
        ASSERT_TRUE(rows.has_value()) << rows.error().render();
        ASSERT_EQ(rows->size(), 1u);
        const Json& row = rows->front();
        ASSERT_EQ(row.size(), params->size());
        std::size_t i = 0;
        for (const auto& [key, value] : row.items()) {
            SCOPED_TRACE(key);
            // An empty string must come back as "" and not as NULL, which p06 checks through the
            // other branch.
            if ((*params)[i].is_null()) EXPECT_TRUE(value.is_null());
            else EXPECT_EQ(value, (*params)[i].text());
            ++i;
        }
        // The loop takes its expected text from the parameter itself, so a wrong text could agree
        // on both sides; these literals do not depend on it.
        EXPECT_EQ(row.at("p02"), "7");
        EXPECT_EQ(row.at("p03"), "0.5");
        EXPECT_TRUE(row.at("p04").is_null());
        EXPECT_EQ(row.at("p07"), "-1.25e-09");
        EXPECT_TRUE(row.at("p08").is_null());
        EXPECT_EQ(row.at("p09"), R"({"k":1})");
        EXPECT_EQ(row.at("p12"), std::string(300, 'x'));
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, PgParamsSent, ::testing::ValuesIn(kParamCommands),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::db

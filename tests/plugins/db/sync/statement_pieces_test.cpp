/*
 * Checks the SQL text and bound values that three builders of sync statements return, without a
 * database. The first two builders reach the column catalogue through a callback, so a test can
 * hand in its own and record which columns were asked about. That record shows where a builder
 * stops and which column it handles by itself. The UUID builder takes only a set of texts, and is
 * judged by its literals or by its error and the cause beneath it.
 */
#include "plugins/db/sync/statement_pieces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace merivane::db {
namespace {

// A small catalogue: the columns of "context" and their casts ("" for none).
Result<std::string> context_catalogue_cast(std::size_t number, std::string_view table, std::string_view column) {
    // The transparent comparator std::less<> lets find take the string_view without building a
    // std::string first.
    static const std::map<std::string, std::string, std::less<>> casts = {
        {"id", "uuid"}, {"title", ""}, {"updated_at", "timestamptz"}, {"deleted", ""}};
    auto it = casts.find(column);
    // Both halves matter: a known column of a foreign table is refused just like an unknown
    // column.
    if (table != "context" || it == casts.end())
        return fail(fmt::format("unknown sync column {}.{}", table, column));
    // Number 4 with "id" gives "$4::uuid"; number 3 with "title" has no cast and gives "$3".
    return "$" + std::to_string(number) + (it->second.empty() ? "" : "::" + it->second);
}

using Texts = std::vector<std::string>;

TEST(SyncAssignmentListTest, NumbersParametersUpFromTheFirstWithTheCatalogueCasts) {
    // Starting at 3 leaves $1 and $2 to the rest of a statement. The numbers follow the order the
    // columns are passed in, not the sorted order of the catalogue map.
    auto list = sync_assignment_list("context", {"title", "id", "updated_at"}, 3, context_catalogue_cast);
    ASSERT_TRUE(list.has_value()) << list.error().render();
    EXPECT_EQ(*list, (Texts{"title = $3", "id = $4::uuid", "updated_at = $5::timestamptz"}));

    // No columns is a success with an empty list, not an error.
    auto none = sync_assignment_list("context", {}, 1, context_catalogue_cast);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(SyncAssignmentListTest, FirstRefusedColumnEndsTheList) {
    // Recording the questions shows that the builder stops at "colour": "title" is valid, yet it
    // is never looked up.
    std::vector<std::string> asked;
    auto list = sync_assignment_list("context", {"id", "colour", "title"}, 1,
                                     [&](std::size_t n, std::string_view table, std::string_view column) {
                                         asked.emplace_back(column);
                                         return context_catalogue_cast(n, table, column);
                                     });
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().render(), "unknown sync column context.colour");
    EXPECT_EQ(asked, (Texts{"id", "colour"}));

    // "id" is in the catalogue, so this refusal comes from the table name alone.
    auto other_table = sync_assignment_list("stage", {"id"}, 1, context_catalogue_cast);
    ASSERT_FALSE(other_table.has_value());
    EXPECT_EQ(other_table.error().render(), "unknown sync column stage.id");
}

TEST(SyncRowParameterValuesTest, IdBindsTheRowKeyAndOtherColumnsTheCatalogueValue) {
    // The row's "id" differs from the key passed below, so the result tells which of the two was
    // bound.
    const Json row = {{"id", "row-own-id"}, {"name", "Work"}, {"updated_at", "2026-01-02T03:04:05Z"}};
    std::vector<std::string> asked;
    auto catalogue_value = [&](std::string_view table, const Json& r, std::string_view column) -> Json {
        asked.push_back(std::string(table) + "." + std::string(column));
        return r.contains(column) ? r.at(std::string(column)) : Json(nullptr);
    };
    auto values = sync_row_parameter_values("context", "6f1c0b6e-1111-4222-8333-944445555666", row,
                                            {"name", "id", "missing", "updated_at"}, catalogue_value);
    // Four columns give four values in the same order. The absent column keeps its place as null,
    // because dropping it would shift "updated_at" onto the wrong parameter.
    EXPECT_EQ(values, (std::vector<Json>{"Work", "6f1c0b6e-1111-4222-8333-944445555666", nullptr,
                                         "2026-01-02T03:04:05Z"}));
    // "id" never asks the catalogue: the row's own "id" is not what binds.
    EXPECT_EQ(asked, (Texts{"context.name", "context.missing", "context.updated_at"}));
}

// One accepted spelling of a UUID. The name becomes the suffix of the test's name, so it may hold
// only letters, digits and underscores.
struct UuidLiteralCase {
    const char* name;
    std::string text;
    std::string literal;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const UuidLiteralCase& c, std::ostream* os) { *os << c.name; }

class SyncDependencyUuidLiteralTest : public ::testing::TestWithParam<UuidLiteralCase> {};

TEST_P(SyncDependencyUuidLiteralTest, StandardFormsBecomeLowerCaseHyphenatedLiterals) {
    auto literals = sync_dependency_uuid_literals({GetParam().text});
    ASSERT_TRUE(literals.has_value()) << literals.error().render();
    EXPECT_EQ(*literals, Texts{GetParam().literal});
}

// The forms below spell the same UUID, so one literal serves them: letter case, braces, missing
// hyphens and the urn prefix must leave no trace.
constexpr const char* kLowerLiteral = "'3f2504e0-4f89-41d3-9a0c-0305e82c3301'::uuid";

INSTANTIATE_TEST_SUITE_P(
    Forms, SyncDependencyUuidLiteralTest,
    ::testing::Values(UuidLiteralCase{"hyphenated", "3f2504e0-4f89-41d3-9a0c-0305e82c3301", kLowerLiteral},
                      UuidLiteralCase{"upper_case", "3F2504E0-4F89-41D3-9A0C-0305E82C3301", kLowerLiteral},
                      UuidLiteralCase{"braced", "{3F2504E0-4f89-41d3-9a0c-0305e82c3301}", kLowerLiteral},
                      UuidLiteralCase{"simple", "3F2504E04F8941D39A0C0305E82C3301", kLowerLiteral},
                      UuidLiteralCase{"urn", "urn:uuid:3f2504e0-4f89-41d3-9a0c-0305E82C3301", kLowerLiteral}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncDependencyUuidLiteralsTest, EveryIdOfTheSetOnce) {
    // The second id is braced and ends in a capital A; its literal ends in a small one, without
    // braces.
    auto literals = sync_dependency_uuid_literals(
        {"00000000-0000-0000-0000-000000000001", "{00000000-0000-0000-0000-00000000000A}"});
    ASSERT_TRUE(literals.has_value());
    std::sort(literals->begin(), literals->end()); // the set has no fixed order
    EXPECT_EQ(*literals, (Texts{"'00000000-0000-0000-0000-000000000001'::uuid",
                                "'00000000-0000-0000-0000-00000000000a'::uuid"}));
    auto none = sync_dependency_uuid_literals({});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(SyncDependencyUuidLiteralsTest, TextThatIsNoUuidFailsTheWholeStep) {
    // The second text starts with a well-formed UUID, so a check of the beginning alone would let
    // the rest into the statement. The third is a UUID already in quotes.
    struct {
        std::string text;
    } refused[] = {{"abc"}, {"3f2504e0-4f89-41d3-9a0c-0305e82c3301'::uuid; DROP TABLE context; --"},
                   {"'3f2504e0-4f89-41d3-9a0c-0305e82c3301'"}, {""}};
    for (const auto& c : refused) {
        // A valid id goes along with the bad one, to show that one bad id fails the call instead
        // of giving a shorter list.
        auto literals = sync_dependency_uuid_literals({"3f2504e0-4f89-41d3-9a0c-0305e82c3301", c.text});
        ASSERT_FALSE(literals.has_value()) << c.text;
        EXPECT_EQ(literals.error().message(), "invalid sync dependency UUID " + c.text);
        // Must be fatal, since the next line reads through this pointer.
        ASSERT_NE(literals.error().cause(), nullptr) << c.text;
        EXPECT_TRUE(literals.error().cause()->message().starts_with("UUID parsing failed: ")) << c.text;
    }
}

} // namespace
} // namespace merivane::db

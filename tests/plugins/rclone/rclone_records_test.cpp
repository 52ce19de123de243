/*
 * Feeds JSON text to the readers of list entries, list output and the persisted sync root, and
 * checks either that a record is read or the exact text of the error. Tables of RecordReadCase
 * rows drive the parameterised suites, while the plain tests check field values, order and written
 * text. Every row passes through records_case_value first, so its text has to be valid JSON and
 * the fault under test lies in the shape of the record. The sync root is read by two routes, from
 * a parsed value and from file text, and these differ in the keys they accept.
 */
#include <gtest/gtest.h>

#include "plugins/rclone/rclone_records.hpp"
#include "support/json/json_value.hpp"

namespace merivane::rclone {
namespace {

// One row of a table. The name becomes part of the gtest test name, so it has to be unique within
// its suite and made of letters, digits and underscores. The pointers refer to string literals,
// which live as long as the program, so rows can be copied freely.
struct RecordReadCase {
    const char* name;
    const char* json;
    const char* error;  // nullptr: reads
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RecordReadCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const RecordReadCase& c, std::ostream* os) { *os << c.name; }

// Takes a C string because the rows hold literals; callers with a std::string pass c_str() and
// keep the string alive during the call.
wire::JsonValue records_case_value(const char* text) { return MUST(wire::parse_value(text)); }

class ListEntryRead : public ::testing::TestWithParam<RecordReadCase> {};

TEST_P(ListEntryRead, ReadsOrNamesTheFault) {
    const auto& c = GetParam();
    auto entry = rclone_list_item_from_json_value(records_case_value(c.json));
    // A row without an error only has to be read, and its values are not compared here. The early
    // return keeps such rows away from error(), which has a meaning only after a failed read.
    if (!c.error) {
        ASSERT_TRUE(entry.has_value()) << entry.error().render();
        return;
    }
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().render(), c.error);
}

std::vector<ListEntryRead::ParamType> list_entry_read_cases() {
    // Object keys are matched by exact case and others are skipped, so "path" counts as an unknown
    // key and the fault is the missing `Path`. The array form is positional, path first and kind
    // second. One element is too few and gives the count with the expected struct, while three are
    // too many and give a different message.
    return {RecordReadCase{"other_keys_skipped", R"({"Path":"docs","Other":3,"IsDir":false})", nullptr},
            RecordReadCase{"array_form", R"(["x",true])", nullptr},
            RecordReadCase{"missing_is_dir", R"({"Path":"x"})", "missing field `IsDir`"},
            RecordReadCase{"missing_path", R"({"IsDir":true})", "missing field `Path`"},
            RecordReadCase{"keys_match_exactly", R"({"path":"x","IsDir":true})", "missing field `Path`"},
            RecordReadCase{"string_for_boolean", R"({"Path":"x","IsDir":"true"})",
                           "invalid type: string \"true\", expected a boolean"},
            RecordReadCase{"short_array", R"(["x"])", "invalid length 1, expected struct ListEntry with 2 elements"},
            RecordReadCase{"long_array", R"(["x",true,1])", "invalid length 3, expected fewer elements in array"},
            RecordReadCase{"not_a_record", R"("x")", "invalid type: string \"x\", expected struct ListEntry"}};
}
// The lambda turns the row's name into the test name; without it gtest would number the cases, and
// a failure would not tell which row it came from.
INSTANTIATE_TEST_SUITE_P(Cases, ListEntryRead, ::testing::ValuesIn(list_entry_read_cases()),
    [](const auto& info) { return std::string(info.param.name); });

// Covers what the table leaves open: the values themselves. It reads the same text as the row
// other_keys_skipped, so the extra key must not disturb the two fields.
TEST(ListEntryRead, KeepsPathAndKind) {
    auto entry = MUST(rclone_list_item_from_json_value(records_case_value(R"({"Path":"docs","Other":3,"IsDir":false})")));
    EXPECT_EQ(entry, (ListEntry{"docs", false}));
}

class ListOutputRead : public ::testing::TestWithParam<RecordReadCase> {};

TEST_P(ListOutputRead, ReadsOrNamesTheFault) {
    const auto& c = GetParam();
    auto output = rclone_list_output_from_json_value(records_case_value(c.json));
    if (!c.error) {
        ASSERT_TRUE(output.has_value()) << output.error().render();
        return;
    }
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().render(), c.error);
}

std::vector<ListOutputRead::ParamType> list_output_read_cases() {
    // The brackets matter in the array rows. `[]` is the record itself with 0 of its 1 elements
    // and fails, while `[[]]` is a record whose single element is an empty list and is read. Both
    // forms of an entry may be mixed in one list. A fault inside an element is reported with the
    // entry's own message, without an index: the second element lacking IsDir reads just like a
    // lone entry lacking it.
    return {RecordReadCase{"missing_list", "{}", "missing field `list`"},
            RecordReadCase{"null_list", R"({"list":null})", "invalid type: null, expected a sequence"},
            RecordReadCase{"bad_element", R"({"list":[5]})", "invalid type: integer `5`, expected struct ListEntry"},
            RecordReadCase{"bad_second_element", R"({"list":[{"Path":"a","IsDir":true},{"Path":"b"}]})",
                           "missing field `IsDir`"},
            RecordReadCase{"empty_list", R"({"list":[]})", nullptr},
            RecordReadCase{"empty_array", "[]", "invalid length 0, expected struct ListOutput with 1 element"},
            RecordReadCase{"array_of_empty_list", "[[]]", nullptr},
            RecordReadCase{"array_of_array_entries", R"([[["a",true],{"Path":"b","IsDir":false}]])", nullptr},
            RecordReadCase{"not_a_record", "true", "invalid type: boolean `true`, expected struct ListOutput"}};
}
INSTANTIATE_TEST_SUITE_P(Cases, ListOutputRead, ::testing::ValuesIn(list_output_read_cases()),
    [](const auto& info) { return std::string(info.param.name); });

// Unknown keys are placed at both levels, Size in an entry and extra in the record, to show that
// neither level refuses them. The directory "b" comes before "b/a.txt", and the result has to keep
// that order.
TEST(ListOutputRead, KeepsEntriesInOrder) {
    auto output = MUST(rclone_list_output_from_json_value(
        records_case_value(R"({"list":[{"Path":"b","IsDir":true,"Size":-1},{"Path":"b/a.txt","IsDir":false}],"extra":1})")));
    EXPECT_EQ(output.list, (std::vector<ListEntry>{{"b", true}, {"b/a.txt", false}}));
}

// The members without the surrounding braces, so that a test can append more keys. Their order and
// the lack of spaces are part of the expected written form, so a change here changes what the
// writer is tested against.
constexpr const char* kAllNine =
    R"("schemaVersion":1,"kind":"a","ownerUserId":"b","libraryId":"c","libraryName":"d","rootKey":"e","remoteRoot":"f","compare":"g","bootstrapped":false)";

// A non-empty extra has to begin with its own comma: `,"note":1` gives an object of ten keys. An
// empty one gives exactly the text the writer should produce.
std::string records_object_with(const std::string& extra) { return std::string("{") + kAllNine + extra + "}"; }

// The text is compared before the round trip, because reading back alone would also pass if writer
// and reader agreed on a different layout.
TEST(PersistedSyncRootForm, WritesTheNineKeysCompactInOrder) {
    const PersistedSyncRoot root{1, "a", "b", "c", "d", "e", "f", "g", false};
    EXPECT_EQ(persisted_sync_root_to_text(root), records_object_with(""));
    EXPECT_EQ(MUST(persisted_sync_root_from_file_text(persisted_sync_root_to_text(root))), root);
}

TEST(PersistedSyncRootForm, RefusesUnknownKeysButDropsFilterRevisionOfOldFiles) {
    const auto with_note = records_object_with(R"(,"note":1)");
    // The message lists the accepted keys in record order, so adding or renaming a field means
    // changing this text too.
    auto refused = persisted_sync_root_from_json_value(records_case_value(with_note.c_str()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(),
              "unknown field `note`, expected one of `schemaVersion`, `kind`, `ownerUserId`, `libraryId`, "
              "`libraryName`, `rootKey`, `remoteRoot`, `compare`, `bootstrapped`");
    EXPECT_FALSE(persisted_sync_root_from_file_text(with_note).has_value());

    // The same extra key is refused when it comes through the parsed value but dropped when it
    // comes through file text. The exception belongs to the file route alone and covers
    // filterRevision, not note, which both routes refuse.
    const auto with_revision = records_object_with(R"(,"filterRevision":3)");
    EXPECT_FALSE(persisted_sync_root_from_json_value(records_case_value(with_revision.c_str())).has_value());
    auto read = persisted_sync_root_from_file_text(with_revision);
    ASSERT_TRUE(read.has_value()) << read.error().render();
    EXPECT_EQ(read->compare, "g");
}

// The keys are in the reverse of the written order and spread over lines with spaces, so neither
// layout nor order may affect the result.
TEST(PersistedSyncRootForm, ReadsAnyKeyOrderAndLayoutAsTheSameRecord) {
    auto spaced = persisted_sync_root_from_file_text(
        "{\n  \"bootstrapped\": true,\n  \"compare\": \"g\", \"remoteRoot\": \"f\", \"rootKey\": \"e\",\n"
        "  \"libraryName\": \"d\", \"libraryId\": \"c\", \"ownerUserId\": \"b\", \"kind\": \"a\", \"schemaVersion\": 1\n}\n");
    ASSERT_TRUE(spaced.has_value()) << spaced.error().render();
    EXPECT_EQ(*spaced, (PersistedSyncRoot{1, "a", "b", "c", "d", "e", "f", "g", true}));
    // Guards the comparison itself: if equality ignored the last field, the check above would pass
    // even with bootstrapped read wrongly.
    EXPECT_NE(*spaced, (PersistedSyncRoot{1, "a", "b", "c", "d", "e", "f", "g", false}));
}

class PersistedSyncRootRead : public ::testing::TestWithParam<RecordReadCase> {};

// Unlike the list suites this one has no branch for success, so each row needs a non-null error.
TEST_P(PersistedSyncRootRead, NamesTheFault) {
    const auto& c = GetParam();
    auto root = persisted_sync_root_from_json_value(records_case_value(c.json));
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().render(), c.error);
}

std::vector<PersistedSyncRootRead::ParamType> persisted_sync_root_read_cases() {
    // 256 is one above the largest u8, 255, and is refused as a value, whereas the text "1" is
    // refused as a type. With both kind and compare missing, kind is reported because it comes
    // first in the record. The array `[1,"a"]` has two good elements, so its fault is the length,
    // 2 of 9.
    return {RecordReadCase{"version_too_large",
                           R"({"schemaVersion":256,"kind":"a","ownerUserId":"b","libraryId":"c","libraryName":"d","rootKey":"e","remoteRoot":"f","compare":"g","bootstrapped":false})",
                           "invalid value: integer `256`, expected u8"},
            RecordReadCase{"version_as_text",
                           R"({"schemaVersion":"1","kind":"a","ownerUserId":"b","libraryId":"c","libraryName":"d","rootKey":"e","remoteRoot":"f","compare":"g","bootstrapped":false})",
                           "invalid type: string \"1\", expected u8"},
            RecordReadCase{"bootstrapped_as_number",
                           R"({"schemaVersion":1,"kind":"a","ownerUserId":"b","libraryId":"c","libraryName":"d","rootKey":"e","remoteRoot":"f","compare":"g","bootstrapped":1})",
                           "invalid type: integer `1`, expected a boolean"},
            RecordReadCase{"missing_compare",
                           R"({"schemaVersion":1,"kind":"a","ownerUserId":"b","libraryId":"c","libraryName":"d","rootKey":"e","remoteRoot":"f","bootstrapped":false})",
                           "missing field `compare`"},
            RecordReadCase{"missing_kind_and_compare",
                           R"({"schemaVersion":1,"ownerUserId":"b","libraryId":"c","libraryName":"d","rootKey":"e","remoteRoot":"f","bootstrapped":false})",
                           "missing field `kind`"},
            RecordReadCase{"array_version_too_large", R"([256,"a","b","c","d","e","f","g",false])",
                           "invalid value: integer `256`, expected u8"},
            RecordReadCase{"short_array", R"([1,"a"])", "invalid length 2, expected struct PersistedSyncRoot with 9 elements"},
            RecordReadCase{"not_a_record", "null", "invalid type: null, expected struct PersistedSyncRoot"}};
}
INSTANTIATE_TEST_SUITE_P(Cases, PersistedSyncRootRead, ::testing::ValuesIn(persisted_sync_root_read_cases()),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::rclone

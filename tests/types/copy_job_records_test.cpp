/*
 * Checks the copy and move job records from two sides: the type entries that describing them adds
 * to a catalogue, and the JSON they are written as and read from. Helpers build full type
 * identities, list entries and look up described fields. A lookup works only after the record was
 * described into the same catalogue. Catalogue fields have snake_case names, while the JSON keys
 * are camelCase.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/catalogue/type_catalogue.hpp"
#include "support/json/wire.hpp"
#include "types/files/files_command_records.hpp"
#include "types/files/files_records.hpp"
#include "support/json/describe.hpp"

// The copy and move job records: what describing each adds to a fresh catalogue, which fields are
// paths, and the text written for them.
namespace merivane::types {
namespace {

using catalogue::TypeCatalogue;
using catalogue::TypeDescription;

// Prefix of the identities these records have in the catalogue. Builtin types such as
// "builtin::PathBuf" stand outside it, so the tests spell them out in full.
constexpr std::string_view kJobModule = "merivane_lib::plugins::files::copy_job::commands";

std::string job_identity(std::string_view name) { return std::string(kJobModule) + "::" + std::string(name); }

std::vector<std::string> job_entries(const TypeCatalogue& cat) {
    std::vector<std::string> out;
    for (const auto& e : cat.entries()) out.push_back(e.identity);
    return out;
}

// The returned reference points into the catalogue, so cat must outlive it. An undescribed type,
// an entry without a structure or an unknown field name throws, which fails the running test.
const catalogue::FieldDescription& job_field(const TypeCatalogue& cat, std::string_view type, std::string_view name) {
    const auto* named = cat.find(job_identity(type));
    if (!named || !named->structure) throw std::runtime_error("no entry " + std::string(type));
    const auto& fields = named->structure->fields;
    // names and fields run in parallel: index i means the same field in both.
    for (std::size_t i = 0; i < fields.names.size(); ++i)
        if (fields.names[i] == name) return fields.fields[i];
    throw std::runtime_error("no field " + std::string(name));
}

// A new catalogue per call keeps entries of one record out of another's list. If describing fails,
// the error text becomes the sole entry, so the comparison fails and prints the reason.
template <class T>
std::vector<std::string> entries_after_describing() {
    TypeCatalogue cat;
    auto d = wire::describe<T>(cat);
    if (!d) return {d.error().render()};
    return job_entries(cat);
}

TEST(CopyJobDescriptions, EachRecordRegistersExactlyWhatItRefersTo) {
    struct Case {
        std::string_view type;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"CopyJobRequest", entries_after_describing<args::CopyJobRequest>()},
        {"ReplaceMovePathRequest", entries_after_describing<args::ReplaceMovePathRequest>()},
        {"CopyJobUpdate", entries_after_describing<CopyJobUpdate>()},
        {"ReplaceMovePathResult", entries_after_describing<ReplaceMovePathResult>()},
    };
    // Rows pair with cases by index, and the order of entries counts. The record itself comes
    // first, then the types its fields refer to. PathBuf is listed once though two fields use it,
    // and the bool and copiedBytes fields add no entry.
    const std::vector<std::vector<std::string>> expected = {
        {job_identity("CopyJobRequest"), "builtin::PathBuf"},
        {job_identity("ReplaceMovePathRequest"), "builtin::PathBuf"},
        {job_identity("CopyJobUpdate"), "builtin::String", job_identity("CopyJobStatus"), "builtin::Vec"},
        {job_identity("ReplaceMovePathResult"), job_identity("ReplaceMovePathStatus"), "builtin::String",
         "builtin::Vec"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].entries, expected[i]) << cases[i].type;
}

TEST(CopyJobDescriptions, RequestPathsArePathsWhileReportedPathsAreText) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<args::CopyJobRequest>(cat).has_value());
    ASSERT_TRUE(wire::describe<args::ReplaceMovePathRequest>(cat).has_value());
    ASSERT_TRUE(wire::describe<CopyJobUpdate>(cat).has_value());
    ASSERT_TRUE(wire::describe<ReplaceMovePathResult>(cat).has_value());
    auto identity_of_field = [&](std::string_view type, std::string_view field) {
        return job_field(cat, type, field).described().ref().identity;
    };
    for (std::string_view type : {"CopyJobRequest", "ReplaceMovePathRequest"})
        for (std::string_view field : {"source_path", "destination_path"})
            EXPECT_EQ(identity_of_field(type, field), "builtin::PathBuf") << type << "." << field;
    // A list field refers to Vec and carries its element type as the first type argument; at(0)
    // throws if there is none.
    auto element_of = [&](std::string_view type, std::string_view field) {
        return job_field(cat, type, field).described().ref().arguments.at(0).type.ref().identity;
    };
    EXPECT_EQ(element_of("CopyJobUpdate", "cleanup_required_paths"), "builtin::String");
    EXPECT_EQ(element_of("ReplaceMovePathResult", "cleanup_required_paths"), "builtin::String");
    EXPECT_EQ(element_of("ReplaceMovePathResult", "recovery_required_paths"), "builtin::String");

    // Missing on read means false, yet the description keeps the field required.
    const auto& replace = job_field(cat, "CopyJobRequest", "replace_existing");
    EXPECT_FALSE(replace.optional);
    EXPECT_NE(replace.attributes.find(catalogue::attr::default_when_missing), nullptr);
    EXPECT_EQ(replace.described().primitive, catalogue::Primitive::Bool);
}

TEST(CopyJobWire, PathsTravelAsTheirTextAndAbsentValuesStayVisible) {
    struct Case {
        std::string written;
        std::string expected;
    };
    // 5ULL << 32 is 21474836480, whose low 32 bits are all zero, so a count cut to 32 bits would
    // be written as 0. Empty optionals appear as null, empty lists as [], and an empty path stays
    // an empty string.
    const Case cases[] = {
        {wire::to_text(args::CopyJobRequest{"/tmp/a b", "rel/ü", true}),
         R"({"sourcePath":"/tmp/a b","destinationPath":"rel/ü","replaceExisting":true})"},
        {wire::to_text(args::ReplaceMovePathRequest{"", "/x"}), R"({"sourcePath":"","destinationPath":"/x"})"},
        {wire::to_text(CopyJobUpdate{"j", CopyJobStatus::Queued, 5ULL << 32, std::nullopt, {}}),
         R"({"jobId":"j","status":"queued","copiedBytes":21474836480,"error":null,"cleanupRequiredPaths":[]})"},
        {wire::to_text(ReplaceMovePathResult{ReplaceMovePathStatus::Completed, std::nullopt, {}, {}}),
         R"({"status":"completed","error":null,"cleanupRequiredPaths":[],"recoveryRequiredPaths":[]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);

    auto back = wire::read_text<args::CopyJobRequest>(R"({"sourcePath":"./a","destinationPath":"b/../c"})");
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->source_path.native(), "./a");  // taken as given, not normalised
    EXPECT_EQ(back->destination_path.native(), "b/../c");
    EXPECT_FALSE(back->replace_existing);
}

} // namespace
} // namespace merivane::types

/*
 * Tests creating canvas files and updating their reference and position. Each table of cases lists
 * arguments with the exact error expected, empty for success, and cases with two faults fix which
 * rule is checked first. After the refusals, the tests read the rows to see that nothing was
 * written or that just the given fields changed.
 */
#include <gtest/gtest.h>

#include "mutation_fixture.hpp"

namespace merivane::db {
namespace {

using test::MutationTest;

constexpr const char* kFileId = "00000000-0000-4000-8000-00000000f001";

// The blanks around the name are deliberate: they count towards no rule here and must survive
// storage.
Json file_args(const std::string& ctx) {
    return {{"id", kFileId}, {"contextId", ctx}, {"fileSource", "context"}, {"filePath", "docs/a.txt"},
            {"name", " a.txt "}, {"isDirectory", false}, {"positionX", 0.5}, {"positionY", 0.5}, {"scale", 1}};
}

TEST_F(MutationTest, FileCreateRulesInOrder) {
    const auto c = context();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json patch;
        std::string expected;
    };
    // The rules run in the order scale, id, contextId, filePath, name and last the context lookup.
    // The long values are one character over their limits, 32768 against 32767 and 256 against
    // 255. A name of a tab and a no-break space counts as blank.
    const Case cases[] = {
        {{{"scale", 0}, {"id", ""}}, "scale must be positive"},
        {{{"scale", -1}}, "scale must be positive"},
        {{{"id", ""}, {"filePath", "   "}}, "id must be a non-empty string"},
        {{{"contextId", ""}}, "contextId must be a non-empty string"},
        {{{"filePath", "   "}, {"name", ""}}, "filePath must be a non-blank string"},
        {{{"filePath", std::string(32768, 'p')}}, "filePath must not exceed 32767 characters"},
        {{{"name", "\t\u00a0"}}, "name must be a non-blank string"},
        {{{"name", std::string(256, 'n')}}, "name must not exceed 255 characters"},
        {{{"contextId", "00000000-0000-4000-8000-00000000ffff"}},
         "context 00000000-0000-4000-8000-00000000ffff is missing or unavailable"},
    };
    for (const auto& cs : cases) {
        Json args = file_args(c);
        args.update(cs.patch);
        EXPECT_EQ(run("canvasFile.create", args), cs.expected) << cs.patch.dump().substr(0, 80);
    }
    // Infinite numbers never arrive as JSON; the handler still refuses them when built in code.
    types::args::CanvasFileCreateArgs built;
    built.id = kFileId;
    built.context_id = c;
    built.file_path = "a";
    built.name = "a";
    built.scale = inf;
    using types::args::ExecuteMutationInput;
    // The typed input skips the JSON step, so the infinite scale reaches the handler itself.
    EXPECT_EQ(run(ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::CanvasFileCreate>, built)),
              "scale must be finite");
    // The scale must be valid again, or its rule would answer before the one for positionY.
    built.scale = 1;
    built.position_y = inf;
    EXPECT_EQ(run(ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::CanvasFileCreate>, built)),
              "positionY must be finite");

    // None of the refused calls left a row, so the create below can use the same id.
    EXPECT_TRUE(q("SELECT id FROM canvas_file").empty());
    ASSERT_EQ(run("canvasFile.create", file_args(c)), "");
    EXPECT_EQ(one("SELECT name FROM canvas_file WHERE id = $1::uuid", {kFileId})["name"], " a.txt ") << "stored untrimmed";
}

TEST_F(MutationTest, FileUpdateReferenceChecksFieldsBeforeExistence) {
    const auto c = context();
    ASSERT_EQ(run("canvasFile.create", file_args(c)), "");
    // An id without a row shows the order of the checks: as long as a field rule is broken, its
    // message appears and not the one about the missing file. This is the reverse of
    // canvasApp.update, which looks for the app first.
    const std::string missing = "00000000-0000-4000-8000-00000000f0ff";
    struct Case {
        Json args;
        std::string expected;
    };
    // Source and path form one reference, so giving either alone is refused. The sixth case passes
    // the field rules and is the first to reach the lookup.
    const Case cases[] = {
        {{{"id", missing}}, "canvasFile.updateReference requires fileRef, name, or isDirectory"},
        {{{"id", missing}, {"fileSource", "os"}}, "canvasFile.updateReference requires fileSource and filePath together"},
        {{{"id", missing}, {"filePath", "x"}}, "canvasFile.updateReference requires fileSource and filePath together"},
        {{{"id", missing}, {"fileSource", "os"}, {"filePath", " "}}, "filePath must be a non-blank string"},
        {{{"id", missing}, {"name", std::string(256, 'n')}}, "name must not exceed 255 characters"},
        {{{"id", missing}, {"isDirectory", true}}, "canvasFile " + missing + " is missing or unavailable"},
        {{{"id", kFileId}, {"fileSource", "absolute"}, {"filePath", "/tmp/b"}, {"isDirectory", true}}, ""},
    };
    for (const auto& cs : cases) EXPECT_EQ(run("canvasFile.updateReference", cs.args), cs.expected) << cs.args.dump();
    auto row = one("SELECT file_source::text AS fs, file_path, name, is_directory FROM canvas_file WHERE id = $1::uuid",
                   {kFileId});
    EXPECT_EQ(row["fs"], "absolute");
    EXPECT_EQ(row["file_path"], "/tmp/b");
    // The successful update gave no name, so the stored one stays, blanks included.
    EXPECT_EQ(row["name"], " a.txt ");
    EXPECT_EQ(row["is_directory"], true);

    EXPECT_EQ(run("canvasFile.updatePosition", {{"id", kFileId}, {"positionX", 2}, {"positionY", 3}}), "");
    row = one("SELECT position_x, position_y FROM canvas_file WHERE id = $1::uuid", {kFileId});
    EXPECT_EQ(row["position_x"], 2.0);
    EXPECT_EQ(row["position_y"], 3.0);
    EXPECT_EQ(run("canvasFile.updatePosition", {{"id", missing}, {"positionX", 2}, {"positionY", 3}}),
              "canvasFile " + missing + " is missing or unavailable");
}

} // namespace
} // namespace merivane::db

/*
 * Runs four mutations whose arguments carry an embedded NUL and compares the workspace before and
 * after. One clean note is created first, and the snapshots are taken once it exists, so the
 * update case has a real row it could hit. The same refusal text is expected whichever argument
 * holds the NUL.
 */
#include "mutation_fixture.hpp"

// Page texts holding U+0000 fail the whole mutation before anything is written; cut at the NUL
// they would have been stored short or matched another row.
namespace merivane::db::test {
namespace {

using namespace std::string_literals;

using NulTexts = MutationTest;

// Matched as a substring, because the full message also names the parameter, which depends on the
// statement.
constexpr const char* kNulRefusal = "holds a NUL character (U+0000), which a database text cannot hold";

TEST_F(NulTexts, MutationsWithNulTextsFailAndWriteNothing) {
    const auto ctx = context();
    const std::string kept = "00000000-0000-4000-8000-0000000000b1";
    ASSERT_EQ(run("canvasNote.create",
                  {{"id", kept}, {"contextId", ctx}, {"positionX", 0}, {"positionY", 0}, {"content", "kept"}}),
              "");
    const Json before = workspace();
    const Json contexts_before = q("SELECT id, title FROM context ORDER BY id");

    // The s suffix keeps the whole length; a plain literal would end at the NUL and the case would
    // carry a clean text. In the update case, an id cut at the NUL would equal `kept` and the note
    // would read "changed".
    const std::vector<std::pair<std::string, Json>> cases = {
        {"canvasNote.create",
         {{"id", "00000000-0000-4000-8000-0000000000b2"}, {"contextId", ctx}, {"positionX", 0}, {"positionY", 0},
          {"content", "before\0after"s}}},
        {"context.create", {{"id", "00000000-0000-4000-8000-0000000000b3"}, {"title", "Title\0hidden"s}, {"color", "#112233"}}},
        {"canvasFile.create",
         {{"id", "00000000-0000-4000-8000-0000000000b4"}, {"contextId", ctx}, {"fileSource", "absolute"},
          {"filePath", "/safe/dir\0/../../etc/passwd"s}, {"name", "passwd"}, {"isDirectory", false}, {"positionX", 0},
          {"positionY", 0}, {"scale", 1}}},
        {"canvasNote.update", {{"id", kept + "\0' OR true --"s}, {"content", "changed"}}},
    };
    for (const auto& [name, args] : cases) {
        const std::string error = run(name, args);
        EXPECT_NE(error.find(kNulRefusal), std::string::npos) << name << ": " << error;
    }
    EXPECT_EQ(workspace(), before);
    EXPECT_EQ(q("SELECT id, title FROM context ORDER BY id"), contexts_before);
    EXPECT_EQ(one("SELECT content FROM canvas_note WHERE id = $1::uuid", {kept})["content"], "kept");
}

} // namespace
} // namespace merivane::db::test

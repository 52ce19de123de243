/*
 * Covers the clean-up of note colour and text, first as plain functions and then through the
 * canvasNote mutations. Mutation tests send a request, compare the returned error, where an empty
 * string means success, and read the row back to see what was stored. The signed-in user is state
 * that lasts through a test, and contexts made with context() before a sign-in are anonymous, so
 * the order of setup and sign-in decides who may write.
 */
#include <gtest/gtest.h>

#include "mutation_fixture.hpp"
#include "plugins/db/mutations/note_text.hpp"

namespace merivane::db {
namespace {

using test::MutationTest;
using types::args::CanvasNoteColorInput;

// Input that is no colour gives the default #F7EECC instead of an error. A number is read as
// 24-bit RGB and padded to six digits: 4660 is 0x1234, so it becomes #001234. Whole numbers from 0
// to 16777215 (0xFFFFFF) are accepted.
TEST(NoteText, ColourRules) {
    struct Case {
        std::optional<CanvasNoteColorInput> input;
        const char* expected;
    };
    // Strings are trimmed first, including the wide space U+3000. Three digits are doubled, so
    // #abc gives #AABBCC, and eight digits lose the last two.
    const Case cases[] = {
        {std::nullopt, "#F7EECC"},
        {CanvasNoteColorInput(std::string("")), "#F7EECC"},
        {CanvasNoteColorInput(std::string("red")), "#F7EECC"},
        {CanvasNoteColorInput(std::string("#ab")), "#F7EECC"},
        {CanvasNoteColorInput(std::string("#abcde")), "#F7EECC"},
        {CanvasNoteColorInput(std::string("#abg")), "#F7EECC"},
        {CanvasNoteColorInput(std::string("abc")), "#F7EECC"},
        {CanvasNoteColorInput(16777216.0), "#F7EECC"},
        {CanvasNoteColorInput(1.5), "#F7EECC"},
        {CanvasNoteColorInput(-1.0), "#F7EECC"},
        {CanvasNoteColorInput(std::numeric_limits<double>::infinity()), "#F7EECC"},
        {CanvasNoteColorInput(std::string("#abc")), "#AABBCC"},
        {CanvasNoteColorInput(std::string(" #abc ")), "#AABBCC"},
        {CanvasNoteColorInput(std::string("\t#a1b2c3\u3000")), "#A1B2C3"},
        {CanvasNoteColorInput(std::string("#a1b2c3d4")), "#A1B2C3"},
        {CanvasNoteColorInput(4660.0), "#001234"},
        {CanvasNoteColorInput(255.0), "#0000FF"},
        {CanvasNoteColorInput(0.0), "#000000"},
        {CanvasNoteColorInput(16777215.0), "#FFFFFF"},
    };
    for (const auto& c : cases) {
        // Many rows expect the same default, so this label tells them apart in a failure. The
        // empty case is tested first because an empty optional must not be dereferenced.
        std::string shown = !c.input ? "none"
                            : std::holds_alternative<double>(*c.input)
                                ? std::to_string(std::get<double>(*c.input))
                                : "'" + std::get<std::string>(*c.input) + "'";
        EXPECT_EQ(normalize_note_color(c.input), c.expected) << shown;
    }
}

TEST(NoteText, LineEndingsAndLength) {
    EXPECT_EQ(normalize_note_line_endings(std::nullopt), "");
    EXPECT_EQ(normalize_note_line_endings(std::string("a\r\nb\rc\n\r\n")), "a\nb\nc\n\n");
    // The first CR stands alone and the second belongs to the CR LF, so two breaks come out.
    // Replacing each CR by itself would give three.
    EXPECT_EQ(normalize_note_line_endings(std::string("\r\r\n")), "\n\n");
    EXPECT_EQ(normalize_note_line_endings(std::string("  kept  ")), "  kept  ");
    // The cut counts characters: 1501 two-byte letters keep 1500 of them (3000 bytes).
    std::string long_text;
    // 1501 letters are 3002 bytes in UTF-8. A cut at 1500 bytes would keep only 750 of them.
    for (int i = 0; i < 1501; ++i) long_text += "ж";
    EXPECT_EQ(normalize_note_line_endings(long_text).size(), 3000u);
    // CR LF pairs count once after the replacement.
    std::string crlf;
    // These are 3000 characters before the replacement. Cutting to 1500 first would leave only 750
    // line breaks.
    for (int i = 0; i < 1500; ++i) crlf += "\r\n";
    EXPECT_EQ(normalize_note_line_endings(crlf), std::string(1500, '\n'));
}

TEST_F(MutationTest, NoteCreateStoresNormalisedColourAndText) {
    const auto c = context();
    EXPECT_EQ(run("canvasNote.create", {{"id", "00000000-0000-4000-8000-0000000000a1"}, {"contextId", c},
                                        {"positionX", 0.25}, {"positionY", 0.5}, {"color", " #abc "},
                                        {"content", "a\r\nb\rc"}}),
              "");
    auto row = one("SELECT color, content, scale, group_id FROM canvas_note WHERE id = '00000000-0000-4000-8000-0000000000a1'");
    EXPECT_EQ(row["color"], "#AABBCC");
    EXPECT_EQ(row["content"], "a\nb\nc");
    // The request names neither scale nor group, so the row shows the defaults.
    EXPECT_EQ(row["scale"], 1.0);
    EXPECT_TRUE(row["group_id"].is_null());

    EXPECT_EQ(run("canvasNote.create", {{"id", "00000000-0000-4000-8000-0000000000a2"}, {"contextId", c},
                                        {"positionX", 0}, {"positionY", 0}, {"color", 4660}}),
              "");
    row = one("SELECT color, content FROM canvas_note WHERE id = '00000000-0000-4000-8000-0000000000a2'");
    EXPECT_EQ(row["color"], "#001234");
    EXPECT_EQ(row["content"], "") << "absent text is stored empty";
}

// The first row has both ids empty and reports id, so that check comes ahead of contextId. In the
// last row the zero scale goes unreported because the context is refused first.
TEST_F(MutationTest, NoteCreateChecksInOrder) {
    const auto c = context();
    // Must follow the creation of c, which is then anonymous and closed to user B. The context in
    // theirs belongs to user A.
    sign_in(test::kUserB);
    const auto theirs = owned_context(test::kUserA);
    struct Case {
        Json args;
        std::string expected;
    };
    const Case cases[] = {
        {{{"id", ""}, {"contextId", ""}, {"positionX", 0}, {"positionY", 0}}, "id must be a non-empty string"},
        {{{"id", "00000000-0000-4000-8000-0000000000b1"}, {"contextId", ""}, {"positionX", 0}, {"positionY", 0}},
         "contextId must be a non-empty string"},
        // An anonymous context is not the signed-in user's.
        {{{"id", "00000000-0000-4000-8000-0000000000b1"}, {"contextId", c}, {"positionX", 0}, {"positionY", 0}},
         "context " + c + " is missing or unavailable"},
        {{{"id", "00000000-0000-4000-8000-0000000000b1"}, {"contextId", theirs}, {"positionX", 0}, {"positionY", 0}},
         "context " + theirs + " is missing or unavailable"},
        {{{"id", "00000000-0000-4000-8000-0000000000b1"}, {"contextId", "not-a-uuid"}, {"positionX", 0}, {"positionY", 0}},
         "failed to query embedded DB existence: "},
        {{{"id", "00000000-0000-4000-8000-0000000000b1"}, {"contextId", c}, {"positionX", 0}, {"positionY", 0},
          {"scale", 0}},
         "context " + c + " is missing or unavailable"},
    };
    for (const auto& cs : cases) {
        const auto got = run("canvasNote.create", cs.args);
        // Only the start is compared, since database text follows the colon in the malformed UUID
        // row.
        EXPECT_EQ(got.substr(0, cs.expected.size()), cs.expected) << cs.args.dump();
        EXPECT_FALSE(got.empty()) << cs.args.dump();
    }
    EXPECT_TRUE(q("SELECT id FROM canvas_note").empty());
}

// A removed note keeps its row and therefore its id. That is why create fails on it while restore
// brings the same row back.
TEST_F(MutationTest, NoteRestoreRevivesOnlyOwnRows) {
    const auto c = context();
    const std::string id = "00000000-0000-4000-8000-0000000000c1";
    const Json args = {{"id", id}, {"contextId", c}, {"positionX", 1}, {"positionY", 2}, {"content", "back"}};
    ASSERT_EQ(run("canvasNote.create", args), "");
    const auto g = group(c);
    // Grouped before the removal, so that the null group seen after the restore is a cleared value
    // and not one that was never set.
    set_group("canvas_note", id, g);
    confirm("canvas_note", id);
    ASSERT_EQ(run("canvasNote.remove", {{"id", id}}), "");
    ASSERT_FALSE(live("canvas_note", id));

    EXPECT_NE(run("canvasNote.create", args), "") << "create over an existing id fails in the engine";
    ASSERT_EQ(run("canvasNote.restore", args), "");
    EXPECT_TRUE(live("canvas_note", id));
    EXPECT_TRUE(group_of("canvas_note", id).is_null());

    // Another owner's note with that id is not taken over: the restore is refused, nothing moves.
    sign_in(test::kUserA);
    // User A names a context of their own, so the refusal comes from who holds the note and not
    // from the context.
    const auto mine = owned_context(test::kUserA, "Mine");
    EXPECT_EQ(run("canvasNote.restore", {{"id", id}, {"contextId", mine}, {"positionX", 0}, {"positionY", 0}}),
              "canvasNote " + id + " is missing or unavailable");
    EXPECT_EQ(one("SELECT context_id::text AS c FROM canvas_note WHERE id = $1::uuid", {id})["c"], c);
}

TEST_F(MutationTest, NoteUpdateColourNullResetsContentNullKeeps) {
    const auto c = context();
    const std::string id = "00000000-0000-4000-8000-0000000000d1";
    ASSERT_EQ(run("canvasNote.create", {{"id", id}, {"contextId", c}, {"positionX", 0}, {"positionY", 0},
                                        {"color", "#123456"}, {"content", "x"}}),
              "");
    // A null colour resets to the default, while content, which this request leaves out, keeps its
    // value.
    ASSERT_EQ(run("canvasNote.update", {{"id", id}, {"color", nullptr}}), "");
    auto row = one("SELECT color, content FROM canvas_note WHERE id = $1::uuid", {id});
    EXPECT_EQ(row["color"], "#F7EECC");
    EXPECT_EQ(row["content"], "x");
    // Update cleans its input as create does: #0f0 doubles to #00FF00 and the lone CR becomes LF.
    ASSERT_EQ(run("canvasNote.update", {{"id", id}, {"color", "#0f0"}, {"content", "1\r2"}}), "");
    row = one("SELECT color, content FROM canvas_note WHERE id = $1::uuid", {id});
    EXPECT_EQ(row["color"], "#00FF00");
    EXPECT_EQ(row["content"], "1\n2");
    // The number 1 is a valid colour, so the unknown id alone causes the refusal.
    EXPECT_EQ(run("canvasNote.update", {{"id", "00000000-0000-4000-8000-0000000000d9"}, {"color", 1}}),
              "canvasNote 00000000-0000-4000-8000-0000000000d9 is missing or unavailable");
}

TEST_F(MutationTest, RectUpdatesWriteOnlyGivenColumnsWithoutRangeChecks) {
    const auto c = context();
    const auto n = note(c);
    ASSERT_EQ(run("canvasNote.updateRect", {{"id", n}, {"positionX", -5.5}}), "");
    auto row = one("SELECT position_x, position_y, scale FROM canvas_note WHERE id = $1::uuid", {n});
    EXPECT_EQ(row["position_x"], -5.5);
    EXPECT_EQ(row["position_y"], 0.0);
    // The existence check runs first, then the update. Placeholders are numbered over the given
    // fields, so with one column the id is $2.
    ASSERT_EQ(last_statements.size(), 2u);
    EXPECT_EQ(last_statements[1].sql, "UPDATE canvas_note SET position_x = $1 WHERE id = $2::uuid AND deleted = false");

    // With no field the SET list would be empty, which is not valid SQL, so no update is sent.
    ASSERT_EQ(run("canvasNote.updateRect", {{"id", n}}), "");
    EXPECT_EQ(last_statements.size(), 1u) << "no field: the existence check only";
    // The mutation passes the zero on, so the refusal comes back as a database error; the test
    // asks for an error but not for its wording.
    EXPECT_NE(run("canvasNote.updateRect", {{"id", n}, {"scale", 0}}), "") << "the table refuses a zero scale";
}

} // namespace
} // namespace merivane::db

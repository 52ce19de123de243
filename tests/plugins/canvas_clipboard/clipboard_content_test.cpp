// What counts as canvas clipboard content: the validation of content and notes, and the content
// read out of a clipboard payload (anything refused reads as none).
#include <gtest/gtest.h>

#include <limits>

#include "plugins/canvas_clipboard/pending_cut.hpp"
#include "types/canvas_clipboard/canvas_clipboard_records.hpp"

namespace merivane::canvas_clipboard {
namespace content_cases {

using types::args::CanvasClipboardContent;
using types::events::CanvasClipboardNote;

// The id has to parse as a UUID or every case built on the sample fails: validation refuses "x"
// with "UUID parsing failed", while this same id inside braces passes.
const std::string kOp = "00000000-0000-4000-8000-000000000001";
const std::string kA = "00000000-0000-4000-8000-00000000000a";
const std::string kB = "00000000-0000-4000-8000-00000000000b";

// A note that passes validation unchanged: scale above 0, no carriage return in the text, and a
// colour of # with six upper-case hex digits.
CanvasClipboardNote sample_note(std::string id) { return {std::move(id), {1, 2}, 1, "text", "#AABBCC"}; }

// Entity i carries the id of root i. Validation relies on that pairing, so a case can break it by
// changing either list alone. Each call returns a fresh value that the caller may alter.
CanvasClipboardContent sample_content() {
    CanvasClipboardContent c{"merivane", kOp, {{types::CanvasGroupMemberKind::Note, kA}, {types::CanvasGroupMemberKind::Note, kB}},
                             {sample_note(kA), sample_note(kB)}};
    return c;
}

TEST(ClipboardContentValidation, FirstFailureInOrderIsTheResult) {
    struct Case {
        const char* name;
        void (*change)(CanvasClipboardContent&);
        std::string error; // empty: valid
    };
    // Some rows break two rules to pin the order of the checks. "other product" also clears the
    // roots, yet the app error wins. "repeated root" leaves entity 1 with kB against a root now
    // holding kA, yet the duplicate is reported rather than the mismatch. "no roots" empties both
    // lists, so the counts agree at 0 and the refusal comes from emptiness itself.
    const std::vector<Case> cases = {
        {"valid", [](CanvasClipboardContent&) {}, ""},
        {"braced operation id", [](CanvasClipboardContent& c) { c.operation_id = "{" + kOp + "}"; }, ""},
        {"other product", [](CanvasClipboardContent& c) { c.app = "Merivane"; c.roots.clear(); }, "unsupported canvas clipboard"},
        {"operation id", [](CanvasClipboardContent& c) { c.operation_id = "x"; }, "UUID parsing failed"},
        {"no roots", [](CanvasClipboardContent& c) { c.roots.clear(); c.entities.clear(); }, "invalid clipboard roots"},
        {"roots and entities differ", [](CanvasClipboardContent& c) { c.entities.pop_back(); }, "invalid clipboard roots"},
        {"root id", [](CanvasClipboardContent& c) { c.roots[1].id = "nope"; }, "UUID parsing failed"},
        {"repeated root", [](CanvasClipboardContent& c) { c.roots[1].id = kA; }, "duplicate clipboard identity"},
        {"app root", [](CanvasClipboardContent& c) { c.roots[0].kind = types::CanvasGroupMemberKind::App; }, "invalid clipboard identity"},
        {"entity of another root",
         [](CanvasClipboardContent& c) { std::get<CanvasClipboardNote>(c.entities[0]).id = kA + " "; }, "invalid clipboard identity"},
        {"scale 0", [](CanvasClipboardContent& c) { std::get<CanvasClipboardNote>(c.entities[1]).scale = 0; }, "invalid clipboard geometry"},
        {"lower-case colour",
         [](CanvasClipboardContent& c) { std::get<CanvasClipboardNote>(c.entities[0]).color = "#aabbcc"; }, "invalid clipboard note data"},
        {"text with CR",
         [](CanvasClipboardContent& c) { std::get<CanvasClipboardNote>(c.entities[0]).content = "a\r\nb"; }, "invalid clipboard note data"},
    };
    for (const auto& c : cases) {
        auto content = sample_content();
        c.change(content);
        auto valid = types::canvas_clipboard_validate_content(content);
        if (c.error.empty()) {
            EXPECT_TRUE(valid) << c.name << ": " << valid.error().render();
        } else {
            // ASSERT leaves the test here if the content was accepted, because the next line calls
            // error(), which needs a failed result. The message is matched as a prefix, so text
            // after it is not pinned.
            ASSERT_FALSE(valid) << c.name;
            EXPECT_TRUE(valid.error().render().starts_with(c.error)) << c.name << ": " << valid.error().render();
        }
    }
}

// Notes are checked alone here. The id "n" is no UUID and the valid rows still pass, so the form
// of the id is left to the content check.
TEST(ClipboardNoteValidation, GeometryAndNormalForms) {
    struct Case {
        double x, y, scale;
        std::string content, color;
        std::string error;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Scale has an open lower bound at 0: even denorm_min passes. The text limit is 1500
    // characters, not bytes: 1500 "é" take 3000 bytes in UTF-8 and pass, while 1501 "x" are
    // refused.
    const std::vector<Case> cases = {
        {0, 0, 0, "", "#ABCDEF", "invalid clipboard geometry"},
        {0, 0, -1, "", "#ABCDEF", "invalid clipboard geometry"},
        {0, 0, std::numeric_limits<double>::quiet_NaN(), "", "#ABCDEF", "invalid clipboard geometry"},
        {inf, 0, 1, "", "#ABCDEF", "invalid clipboard geometry"},
        {0, -inf, 1, "", "#ABCDEF", "invalid clipboard geometry"},
        {0, 0, std::numeric_limits<double>::denorm_min(), "", "#ABCDEF", ""},
        {0, 0, 1, "a\rb", "#ABCDEF", "invalid clipboard note data"},
        {0, 0, 1, "", "#abcdef", "invalid clipboard note data"},
        {0, 0, 1, "", " #ABCDEF", "invalid clipboard note data"},
        {0, 0, 1, "", "#ABC", "invalid clipboard note data"},
        {0, 0, 1, std::string(1500, 'x'), "#ABCDEF", ""},
        {0, 0, 1, std::string(1501, 'x'), "#ABCDEF", "invalid clipboard note data"},
        {0, 0, 1, [] { std::string s; for (int i = 0; i < 1500; ++i) s += "é"; return s; }(), "#ABCDEF", ""},
    };
    for (const auto& c : cases) {
        auto valid = types::validate_clipboard_note({"n", {c.x, c.y}, c.scale, c.content, c.color});
        if (c.error.empty()) EXPECT_TRUE(valid) << c.scale << " " << c.color;
        else EXPECT_EQ(valid ? std::string("ok") : valid.error().render(), c.error) << c.scale << " " << c.color << " " << c.content.size();
    }
}

TEST(ClipboardContentFromPayload, RefusedOrInvalidContentReadsAsNone) {
    const std::string good = types::canvas_clipboard_content_json(sample_content());
    // The plain text plays no part in the result: it is "text" here, though the two sample notes
    // joined would give "text\ntext", and the content is still read.
    auto read = canvas_clipboard_content_from_payload({"text", good});
    ASSERT_TRUE(read);
    EXPECT_EQ(types::canvas_clipboard_content_json(*read), good);

    std::string repeated = good;
    // Position 1 is just after the opening brace, so the object gets a second "app" key with the
    // same value. The repetition alone causes the refusal.
    repeated.insert(1, R"("app":"merivane",)");
    std::string lower = good;
    lower.replace(lower.find("#AABBCC"), 7, "#aabbcc");
    std::string other = good;
    other.replace(other.find("merivane"), 8, "elsewhere");
    // The rows fail at different stages: no custom text, text that is not JSON, text the strict
    // reader refuses, and well-formed content that only validation refuses (lower and other).
    const std::vector<std::optional<std::string>> refused = {
        std::nullopt, "", "plain text", good + "x", repeated, lower, other,
        R"({"app":"merivane","operationId":")" + kOp + R"(","roots":)" + std::string(200, '[') + std::string(200, ']') + "}",
    };
    for (const auto& custom : refused)
        EXPECT_FALSE(canvas_clipboard_content_from_payload({"text", custom})) << custom.value_or("<none>").substr(0, 80);
}

TEST(ClipboardPayload, TextJoinsTheNotesByLineFeeds) {
    auto content = sample_content();
    std::get<CanvasClipboardNote>(content.entities[0]).content = "a";
    std::get<CanvasClipboardNote>(content.entities[1]).content = "";
    auto payload = types::canvas_clipboard_payload(content);
    // The empty second note still counts in the join: "a", a line feed, then nothing. Skipping
    // empty notes would give "a".
    EXPECT_EQ(payload.text, "a\n");
    EXPECT_EQ(payload.custom_json, types::canvas_clipboard_content_json(content));
}

} // namespace content_cases
} // namespace merivane::canvas_clipboard

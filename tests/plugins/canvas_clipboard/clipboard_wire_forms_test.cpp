// The wire forms of the clipboard's records and of the other positional argument records: array
// and object readers as arguments reach them, the strict text reader of the clipboard content,
// and the compact writer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/command_context.hpp"
#include "support/json/sorted_tape_source.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/canvas_clipboard/canvas_clipboard_records.hpp"
#include "types/clipboard/clipboard_command_records.hpp"
#include "types/notifications/notifications_command_records.hpp"
#include "types/window/window_command_records.hpp"

namespace merivane::types {
namespace wire_form_cases {

// Reads `text` as an argument value is read (parsed, then decoded into T): "ok <written>" or the
// reader's message.
template <class T>
std::string read_arg(std::string_view text) {
    wire::Tape tape(text);
    // This marker equals no expected value in the table, so a row with a typing mistake in its
    // JSON fails instead of passing for a refusal by the reader.
    if (tape.has_syntax_error()) return "<bad test json>";
    T value{};
    auto read = wire::read_into(wire::SortedTapeSource(tape, 0), value);
    // On failure the partly filled value is dropped and only the message is compared. On success
    // the record is written again, which shows the field types: 800 stays 800 in an i32 field,
    // while 1 in an f64 field comes back as 1.0.
    return read ? "ok " + commands::result_text(value) : read.error().render();
}

// One row of the argument table. The views point at string literals, so rows can be copied freely
// without owning text.
struct ArgCase {
    // Used only when a row is printed. The type actually read is fixed by the function in the next
    // field, so the two have to be kept in step by hand.
    std::string_view record;
    // A plain function pointer hides T, which lets one table hold rows for records of different
    // types.
    std::string (*read)(std::string_view);
    std::string_view input;
    // Compared in full, including key order. Fields are written in the record's own order whatever
    // the input order was: an entity given with "kind" last is written with it first.
    std::string_view expected;
};
// GoogleTest finds this overload through the namespace of ArgCase, so it has to stay beside the
// type. Without it a failing row would be shown as raw bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.record << " " << c.input; }

// The id equals the single root id in content_text, so the default content pairs its root with its
// entity.
constexpr std::string_view kNoteJson =
    R"({"kind":"note","id":"00000000-0000-4000-8000-00000000000a","position":{"x":1.0,"y":2.0},"scale":1.0,"content":"a","color":"#AABBCC"})";

// An array must hold exactly one element per field: for Rect, 3 gives "invalid length 3" and 5
// gives "expected fewer elements". Nullable fields count too, so [null] is too short for
// ClipboardPayload. An entity's tag is taken off before counting: ["note","n",[1,2],1,"a"] has
// five elements but reports length 4 against the note's 5 fields. In objects an unknown field is
// reported ahead of a missing one: {"x":1,"z":2} names z, not the absent y. Integers are range
// checked: 3000000000 exceeds the i32 maximum of 2147483647.
const ArgCase kArgCases[] = {
    // Geometry.
    {"Rect", read_arg<args::Rect>, "[0,0,800,600]", R"(ok {"x":0,"y":0,"width":800,"height":600})"},
    {"Rect", read_arg<args::Rect>, "[0,0,800]", "invalid length 3, expected struct Rect with 4 elements"},
    {"Rect", read_arg<args::Rect>, "[0,0,800,600,1]", "invalid length 5, expected fewer elements in array"},
    {"Rect", read_arg<args::Rect>, "[0,0,3000000000,600]", "invalid value: integer `3000000000`, expected i32"},
    {"Rect", read_arg<args::Rect>, "[0,0,1.5,600]", "invalid type: floating point `1.5`, expected i32"},
    {"ScrollPoint", read_arg<args::ScrollPoint>, "[-20,5]", R"(ok {"x":-20,"y":5})"},
    {"AttachedWindowBounds", read_arg<args::AttachedWindowBounds>, "[10,20.5,300,200]",
     R"(ok {"x":10.0,"y":20.5,"width":300.0,"height":200.0})"},
    {"AttachedWindowBounds", read_arg<args::AttachedWindowBounds>, "[10,20,null,200]", "invalid type: null, expected f64"},
    {"BrowserPositionAnchor", read_arg<args::BrowserPositionAnchor>, R"(["main",1,2.5])",
     R"(ok {"windowLabel":"main","x":1.0,"y":2.5})"},
    {"CanvasClipboardPoint", read_arg<events::CanvasClipboardPoint>, "[1,2]", R"(ok {"x":1.0,"y":2.0})"},
    {"CanvasClipboardPoint", read_arg<events::CanvasClipboardPoint>, "[1]",
     "invalid length 1, expected struct CanvasClipboardPoint with 2 elements"},
    {"CanvasClipboardPoint", read_arg<events::CanvasClipboardPoint>, R"({"x":1,"z":2})", "unknown field `z`, expected `x` or `y`"},
    // Notification templates: each nested record picks its own form.
    {"MessengerTemplates", read_arg<args::MessengerTemplates>, "[]",
     "invalid length 0, expected struct MessengerTemplates with 1 element"},
    {"AskTemplates", read_arg<args::AskTemplates>, R"(["a","b","c","d","e","f"])",
     "invalid length 6, expected struct AskTemplates with 7 elements"},
    {"NotificationTemplates", read_arg<args::NotificationTemplates>,
     R"([{"reactionGeneric":"r"},["replied",["1","2","3","4","5","6","7"]],["t","v"],["s","p","f","b"]])",
     R"(ok {"messenger":{"reactionGeneric":"r"},"agent":{"replied":"replied","ask":{"fileSearch":"1","fileRead":"2","fileWrite":"3","fileCopy":"4","fileMove":"5","fileDelete":"6","telegramChat":"7"}},"update":{"title":"t","version":"v"},"passwordsImport":{"succeeded":"s","partial":"p","failed":"f","body":"b"}})"},
    {"NotificationTemplates", read_arg<args::NotificationTemplates>, R"([7,["r",[]],["t","v"],["s","p","f","b"]])",
     "invalid type: integer `7`, expected struct MessengerTemplates"},
    {"AgentTemplates", read_arg<args::AgentTemplates>, R"(["r",7])", "invalid type: integer `7`, expected struct AskTemplates"},
    // The clipboard payload and the canvas clipboard's arguments.
    {"ClipboardPayload", read_arg<args::ClipboardPayload>, "[null,null]", R"(ok {"text":null,"customJson":null})"},
    {"ClipboardPayload", read_arg<args::ClipboardPayload>, "[null]",
     "invalid length 1, expected struct ClipboardPayload with 2 elements"},
    {"CanvasClipboardWriteArgs", read_arg<args::CanvasClipboardWriteArgs>, "[[],true]", R"(ok {"members":[],"cut":true})"},
    {"CanvasClipboardWriteArgs", read_arg<args::CanvasClipboardWriteArgs>, "[[],1]",
     "invalid type: integer `1`, expected a boolean"},
    {"CanvasClipboardWriteArgs", read_arg<args::CanvasClipboardWriteArgs>, "[{},true]", "invalid type: map, expected a sequence"},
    {"CanvasClipboardWriteArgs", read_arg<args::CanvasClipboardWriteArgs>, R"([[5],true])",
     "invalid type: integer `5`, expected struct CanvasGroupMemberRef"},
    {"CanvasClipboardScope", read_arg<args::CanvasClipboardScope>, "[3,null]", R"(ok {"generation":3,"ownerId":null})"},
    {"CanvasClipboardScope", read_arg<args::CanvasClipboardScope>, "[-1,null]", "invalid value: integer `-1`, expected u64"},
    {"CanvasClipboardScope", read_arg<args::CanvasClipboardScope>, "[3]",
     "invalid length 1, expected struct CanvasClipboardScope with 2 elements"},
    {"CanvasClipboardPasteArgs", read_arg<args::CanvasClipboardPasteArgs>, R"([5,"c",[],null,[0,null]])",
     "invalid type: integer `5`, expected struct CanvasClipboardContent"},
    {"CanvasClipboardPasteArgs", read_arg<args::CanvasClipboardPasteArgs>, R"([["merivane","o",[],[]],"c",[],null])",
     "invalid length 4, expected struct CanvasClipboardPasteArgs with 5 elements"},
    {"CanvasClipboardPasteArgs", read_arg<args::CanvasClipboardPasteArgs>, R"([["merivane","o",[],[]],"c",[7],null,[0,null]])",
     "invalid type: integer `7`, expected struct CanvasClipboardPlacement"},
    {"CanvasClipboardPlacement", read_arg<args::CanvasClipboardPlacement>, R"(["e","i",{"x":1,"y":2}])",
     R"(ok {"entityId":"e","id":"i","position":{"x":1.0,"y":2.0}})"},
    {"CanvasClipboardPlacement", read_arg<args::CanvasClipboardPlacement>, R"(["e","i",[1]])",
     "invalid length 1, expected struct CanvasClipboardPoint with 2 elements"},
    {"CanvasClipboardPlacement", read_arg<args::CanvasClipboardPlacement>, R"({"entityId":"e","id":"i","position":{"x":10,"y":20.5}})",
     R"(ok {"entityId":"e","id":"i","position":{"x":10.0,"y":20.5}})"},
    {"CanvasClipboardPlacement", read_arg<args::CanvasClipboardPlacement>, R"({"entityId":"e","id":"i","position":null})",
     "invalid type: null, expected struct CanvasClipboardPoint"},
    {"CanvasClipboardPlacement", read_arg<args::CanvasClipboardPlacement>, R"({"entityId":"e","id":"i","position":{"x":1}})",
     "missing field `y`"},
    {"CanvasClipboardPlacement", read_arg<args::CanvasClipboardPlacement>, R"({"id":"i","position":{"x":1,"y":2}})",
     "missing field `entityId`"},
    {"CanvasClipboardPlacement", read_arg<args::CanvasClipboardPlacement>, R"({"entityId":"e","id":"i","position":[1,2],"z":0})",
     "unknown field `z`, expected one of `entityId`, `id`, `position`"},
    // Content: kinds only, nothing across fields.
    {"CanvasClipboardContent", read_arg<args::CanvasClipboardContent>, R"({"app":"other","operationId":"o","roots":[],"entities":[]})",
     R"(ok {"app":"other","operationId":"o","roots":[],"entities":[]})"},
    {"CanvasClipboardContent", read_arg<args::CanvasClipboardContent>, "{}", "missing field `app`"},
    {"CanvasClipboardContent", read_arg<args::CanvasClipboardContent>, R"({"roots":[],"entities":[]})", "missing field `app`"},
    {"CanvasClipboardContent", read_arg<args::CanvasClipboardContent>, R"({"app":"m","operationId":"o","entities":[]})",
     "missing field `roots`"},
    {"CanvasClipboardContent", read_arg<args::CanvasClipboardContent>, R"({"app":"m","operationId":"o","roots":[],"entities":[],"scope":1})",
     "unknown field `scope`, expected one of `app`, `operationId`, `roots`, `entities`"},
    {"CanvasClipboardContent", read_arg<args::CanvasClipboardContent>, R"(["m","o",[],[]])",
     R"(ok {"app":"m","operationId":"o","roots":[],"entities":[]})"},
    {"CanvasClipboardContent", read_arg<args::CanvasClipboardContent>, R"(["m","o",[]])",
     "invalid length 3, expected struct CanvasClipboardContent with 4 elements"},
    // Entities: the tag anywhere, or first in an array.
    {"CanvasClipboardEntity", read_arg<events::CanvasClipboardEntity>,
     R"({"id":"n","position":{"x":1,"y":2},"scale":1,"content":"a","color":"#AABBCC","kind":"note"})",
     R"(ok {"kind":"note","id":"n","position":{"x":1.0,"y":2.0},"scale":1.0,"content":"a","color":"#AABBCC"})"},
    {"CanvasClipboardEntity", read_arg<events::CanvasClipboardEntity>, R"({"kind":"Note","id":"n"})",
     "unknown variant `Note`, expected `note`"},
    {"CanvasClipboardEntity", read_arg<events::CanvasClipboardEntity>, R"({"kind":"app","id":"n"})",
     "unknown variant `app`, expected `note`"},
    {"CanvasClipboardEntity", read_arg<events::CanvasClipboardEntity>, R"({"id":"n"})", "missing field `kind`"},
    {"CanvasClipboardEntity", read_arg<events::CanvasClipboardEntity>, R"({"kind":3})",
     "invalid type: integer `3`, expected variant identifier"},
    {"CanvasClipboardEntity", read_arg<events::CanvasClipboardEntity>,
     R"({"kind":"note","id":"n","position":{"x":1,"y":2},"scale":1,"content":"a"})", "missing field `color`"},
    {"CanvasClipboardEntity", read_arg<events::CanvasClipboardEntity>,
     R"({"kind":"note","id":"n","position":{"x":1,"y":2},"scale":1,"content":"a","color":"#AABBCC","group":1})",
     "unknown field `group`, expected one of `id`, `position`, `scale`, `content`, `color`"},
    {"CanvasClipboardEntity", read_arg<events::CanvasClipboardEntity>, R"(["note","n",[1,2],1,"a","#AABBCC"])",
     R"(ok {"kind":"note","id":"n","position":{"x":1.0,"y":2.0},"scale":1.0,"content":"a","color":"#AABBCC"})"},
    {"CanvasClipboardEntity", read_arg<events::CanvasClipboardEntity>, R"(["note","n",[1,2],1,"a"])",
     "invalid length 4, expected struct CanvasClipboardNote with 5 elements"},
    {"CanvasClipboardEntity", read_arg<events::CanvasClipboardEntity>, "[]", "missing field `kind`"},
    {"CanvasClipboardEntity", read_arg<events::CanvasClipboardEntity>, "5",
     "invalid type: integer `5`, expected internally tagged enum CanvasClipboardEntity"},
};

// Holds no state. It exists because TEST_P needs a fixture class that carries the parameter type.
class ArgumentForms : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentForms, ReadOrRefusedWithTheReadersText) {
    const auto& c = GetParam();
    EXPECT_EQ(c.read(c.input), c.expected);
}

// Each row becomes a test of its own, so one failure does not stop the rest. The tests are named
// by row index, so inserting a row in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(ClipboardAndPositionalRecords, ArgumentForms, ::testing::ValuesIn(kArgCases));

// Builds content with one note root and puts the entity in as raw text, unchecked, so a caller can
// pass a malformed object and still have everything around it well formed.
std::string content_text(std::string_view entity = kNoteJson) {
    return std::string(R"({"app":"merivane","operationId":"00000000-0000-4000-8000-000000000001","roots":[{"kind":"note","id":"00000000-0000-4000-8000-00000000000a"}],"entities":[)") +
           std::string(entity) + "]}";
}

// The depth counts the innermost empty array too: nested(2) is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ClipboardContentText, StrictReaderRefusesRepeatsTrailingTextAndDeepNesting) {
    const std::string valid = content_text();
    // The valid text has to read first. Two later checks only append to it, and a refusal there
    // would prove nothing if the base text were refused as well.
    ASSERT_TRUE(wire::read_text<args::CanvasClipboardContent>(valid));
    struct Case {
        std::string text;
        // An empty prefix matches every message, so such a row asks only that the text is refused,
        // not why.
        std::string starts;
    };
    // The repeated keys carry equal values, so agreement between them does not excuse a repeat.
    // The duplicate is also reported ahead of the missing fields: the first row lacks operationId,
    // roots and entities, yet the message names app.
    const std::vector<Case> cases = {
        {R"({"app":"merivane","app":"merivane"})", "duplicate field `app`"},
        {content_text(R"({"kind":"note","kind":"note"})"), "duplicate field `kind`"},
        {valid + " x", "trailing characters"},
        // Refused wherever it stands: a streaming reader meets the wrong kind first.
        {R"({"app":"merivane","operationId":"o","roots":)" + nested(130) + "}", ""},
    };
    for (const auto& c : cases) {
        auto read = wire::read_text<args::CanvasClipboardContent>(c.text);
        // Has to be an ASSERT, since error() is read next and needs a failed result. It also ends
        // the loop at the first text wrongly accepted.
        ASSERT_FALSE(read) << c.text;
        EXPECT_TRUE(read.error().render().starts_with(c.starts)) << read.error().render();
    }
    // Only blanks may follow: the same text with " x" after it is refused above as trailing
    // characters.
    EXPECT_TRUE(wire::read_text<args::CanvasClipboardContent>(valid + " \n\t ")) << "blanks may follow the object";
    // Pins both sides of the nesting limit: 128 open arrays parse and 129 do not. An enclosing
    // object counts as text around the arrays here only in the table row above, which uses 130
    // arrays and so is past the limit on the arrays alone.
    EXPECT_FALSE(wire::Tape(nested(128)).has_syntax_error());
    wire::Tape deep(nested(129));
    ASSERT_TRUE(deep.has_syntax_error());
    EXPECT_TRUE(deep.syntax_error().starts_with("recursion limit exceeded")) << deep.syntax_error();
}

TEST(ClipboardContentText, WrittenTextReadsBackToTheSameBytes) {
    const std::string text = content_text(
        R"({"kind":"note","id":"00000000-0000-4000-8000-00000000000a","position":{"x":1e300,"y":-0.5},"scale":0.1,"content":"\"q\" \\ é\u0001\n","color":"#AABBCC"})");
    auto content = wire::read_text<args::CanvasClipboardContent>(text);
    ASSERT_TRUE(content) << content.error().render();
    const std::string written = canvas_clipboard_content_json(*content);
    // The writer has to escape the quote, backslash, line feed and U+0001 again and leave é as it
    // is. The search starts at y, so the spelling chosen for 1e300 is not pinned by this check.
    EXPECT_NE(written.find(R"("y":-0.5},"scale":0.1,"content":"\"q\" \\ é\u0001\n")"), std::string::npos) << written;
    auto again = wire::read_text<args::CanvasClipboardContent>(written);
    ASSERT_TRUE(again);
    // The comparison is with the first written text, not with the input, whose number spelling may
    // differ. What is required is that reading and writing once more changes nothing.
    EXPECT_EQ(canvas_clipboard_content_json(*again), written);
}

TEST(ClipboardContentText, PendingCutWithoutOperationWritesNullAndNoSources) {
    // The absent operation is written as an explicit null and the empty list as [], so all three
    // keys are present even when nothing is pending.
    EXPECT_EQ(wire::to_text(events::CanvasPendingCutChangedData{4, std::nullopt, {}}),
              R"({"revision":4,"operationId":null,"sources":[]})");
    // JSON has no number for infinity, so the writer puts null for x and raises no error. The
    // finite y next to it is still written as 1.0.
    events::CanvasClipboardNote far{"n", {std::numeric_limits<double>::infinity(), 1}, 2, "", "#AABBCC"};
    // The note has no kind field of its own. Wrapping it in the entity type is what adds
    // "kind":"note" at the front.
    const std::string written = wire::to_text(events::CanvasClipboardEntity(far));
    EXPECT_EQ(written, R"({"kind":"note","id":"n","position":{"x":null,"y":1.0},"scale":2.0,"content":"","color":"#AABBCC"})");
    // Writing such a note therefore loses it: x is now null where a number is required.
    // validate_clipboard_note refuses an infinite coordinate as invalid geometry, which is the
    // check that catches this before writing.
    EXPECT_FALSE(wire::read_text<events::CanvasClipboardEntity>(written)) << "a non-finite x does not read back";
}

} // namespace wire_form_cases
} // namespace merivane::types

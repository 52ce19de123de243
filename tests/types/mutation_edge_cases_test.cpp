/*
 * Builds mutation inputs as JSON text, reads them through ExecuteMutationInput and compares the
 * outcome, "ok" or the error message, with an exact string. Each table holds constant rows;
 * cases() turns a row into an owned input by way of obj, arr, app_create or group_update, and the
 * suite instantiated after the table runs outcome() over the results. Since the tables see just
 * success or the message, a further test reads single inputs and checks the typed values. The last
 * test applies the same reading rules to clipboard and agent records outside the mutation input.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/agent/agent_records.hpp"
#include "types/args/execute_mutation_input.hpp"
#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"

// Edge cases of the mutation arguments, one table per area, each read through the whole input:
// `obj` sends the arguments in the object form, where they are set aside until the name is known;
// `arr` sends [name, args], where they are read directly.
namespace merivane::types::args {
namespace edge_cases {

// Pastes args in as raw JSON and puts quotes around name without escaping it, so args must be
// complete JSON text and name must hold no quote or backslash. For context.remove with {"id":""}
// the result is {"args":{"id":""},"name":"context.remove"}. The args member is written ahead of
// name, so in the text the arguments stand before the name that says which record they belong to.
std::string obj(std::string_view name, std::string_view args) {
    return R"({"args":)" + std::string(args) + R"(,"name":")" + std::string(name) + "\"}";
}
// Gives ["context.remove",["a","b"]] for the name context.remove and the args ["a","b"]. The two
// routes can be told apart by their wording: a surplus element sent this way is refused with
// "expected fewer elements in array", while the same surplus sent through obj gives "expected 1
// element in sequence" for a one-field record. Expected texts therefore can't be moved between the
// forms unchecked.
std::string arr(std::string_view name, std::string_view args) {
    return R"([")" + std::string(name) + "\"," + std::string(args) + "]";
}

// Holds the finished text and the expected outcome as owned strings, since the input is put
// together at run time and has to outlive the loop that builds it.
struct Case {
    std::string input;
    std::string expected;
};
// Without this overload gtest would print a failing case as raw bytes. The suites give no name
// generator either, so cases are numbered by position and the printed input is what tells a
// maintainer which row failed.
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

// Runs the two stages apart so that their failures can't be confused. Text that is not JSON yields
// a message starting "unparsable: ", which no row expects, so malformed JSON in a row fails the
// case instead of passing as a refusal. Input that parses yields "ok" or the reader's message; the
// value itself is dropped.
std::string outcome(std::string_view text) {
    auto v = wire::parse_value(text);
    if (!v) return "unparsable: " + v.error().message();
    auto r = wire::read<ExecuteMutationInput>(*v);
    return r ? std::string("ok") : r.error().message();
}

// One fixture serves every suite below, so each instantiation needs its own prefix to keep the
// test names apart.
class MutationEdgeCase : public ::testing::TestWithParam<Case> {};
// Compares the whole message, not a part of it, so changing a record's name, its field order or
// its field count in the reader can change the rows here too.
TEST_P(MutationEdgeCase, GivesTheExactOutcome) { EXPECT_EQ(outcome(GetParam().input), GetParam().expected); }

// These six members are enough for canvasApp.create on their own, as the first row shows. They
// come without braces so that app_create can append more. As a std::string built at start-up it
// must stay defined above its users in this file, which keeps it initialised before anything later
// in the file that runs during start-up.
const std::string kAppCreate = R"("id":"a","contextId":"c","name":"n","positionX":1,"positionY":2,"url":"u")";
// Adds extra members after the six base ones; the comma goes in only when there is something to
// add, because a trailing comma is not valid JSON. With "scale":3 the arguments end in
// "url":"u","scale":3}. Rows that drop a base member can't use this and write the object in full
// with Form::Obj.
std::string app_create(std::string_view more = {}) {
    // more is converted first because std::string has no + for a string_view before C++26.
    return obj("canvasApp.create", "{" + kAppCreate + (more.empty() ? "" : ",") + std::string(more) + "}");
}

// Fills in the other arguments with valid values, so an error in these rows comes from members.
// The empty arrays can't be left out: a row in the group table drops createGroups and gets a
// missing field error for it. With [{"member":{}}] the message is about kind, a field of the
// innermost record.
std::string group_update(std::string_view members) {
    return obj("canvasGroup.update",
               R"({"contextId":"c","createGroups":[],"deleteGroupIds":[],"members":)" + std::string(members) + "}");
}

// A case as written in the tables below: the input's form, the mutation name and the arguments'
// text, and the expected outcome. The tables are constant data, turned into cases by one loop.
enum class Form { Obj, Arr, AppCreate, GroupUpdate };
// Views of string literals, which live for the whole run, keep the row a literal type, so the
// tables can be constexpr and need no work at start-up.
struct Row {
    Form form;
    // Left empty by the AppCreate and GroupUpdate rows, whose builders supply the mutation name.
    std::string_view name;
    // What it holds depends on form: the complete arguments for Obj and Arr, extra object members
    // without braces for AppCreate (possibly none), and the whole members array for GroupUpdate.
    std::string_view args;
    std::string_view expected;
};

// Turns a table into parameters in row order, so a case's number in the test name is its row
// index, counted from zero. Taking a span lets tables of different lengths share the function.
std::vector<Case> cases(std::span<const Row> rows) {
    std::vector<Case> out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        std::string input;
        // Covers each Form by hand with no default. A new form needs its own case, because without
        // one the input would stay an empty string.
        switch (row.form) {
        case Form::Obj: input = obj(row.name, row.args); break;
        case Form::Arr: input = arr(row.name, row.args); break;
        case Form::AppCreate: input = app_create(row.args); break;
        case Form::GroupUpdate: input = group_update(row.args); break;
        }
        // Moving input is fine because a new string is declared for the next row; expected is
        // copied out of the literal's view.
        out.push_back(Case{std::move(input), std::string(row.expected)});
    }
    return out;
}

// The shared rules of reading a record, shown on the largest one.
constexpr Row kRecordReadingRules[] = {
    {Form::AppCreate, {}, {}, "ok"},
    {Form::AppCreate, {}, R"("scale":3)", "ok"},
    {Form::Obj, "canvasApp.create", R"({"id":"a","contextId":"c","name":"n","positionX":true,"positionY":2,"url":"u"})",
         "invalid type: boolean `true`, expected f64"},
    {Form::Obj, "canvasApp.create", R"({"id":"a","contextId":"c","name":"n","positionX":null,"positionY":2,"url":"u"})",
         "invalid type: null, expected f64"},
    {Form::Obj, "canvasApp.create", R"({"id":"a","contextId":"c","name":"","positionX":1,"positionY":2,"url":"u"})", "ok"},
    {Form::Obj, "canvasApp.create", R"({"id":"a","contextId":"c","name":7,"positionX":1,"positionY":2,"url":"u"})",
         "invalid type: integer `7`, expected a string"},
    {Form::AppCreate, {}, R"("visibleOnCanvas":null)", "invalid type: null, expected a boolean"},
    {Form::AppCreate, {}, R"("icon":null)", "ok"},
    {Form::AppCreate, {}, R"("appType":"file")", "ok"},
    {Form::AppCreate, {}, R"("appType":{"file":null})", "ok"},
    {Form::AppCreate, {}, R"("appType":{"file":{}})", "ok"},
    {Form::AppCreate, {}, R"("appType":"File")", "unknown variant `File`, expected `webview` or `file`"},
    {Form::AppCreate, {}, R"("appType":{"file":null,"webview":null})", "invalid value: map, expected map with a single key"},
    {Form::AppCreate, {}, R"("appType":{"file":1})", "invalid type: integer `1`, expected unit"},
    {Form::AppCreate, {}, R"("appType":1)", "invalid type: integer `1`, expected string or map"},
    {Form::AppCreate, {}, R"("Id":"b")", "unknown field `Id`, expected one of `id`, `contextId`, `name`, `icon`, `visibleOnCanvas`, `isAttached`, `positionX`, `positionY`, `scale`, `url`, `scrollX`, `scrollY`, `fileSource`, `filePath`, `lastActivatedAt`, `appType`"},
    // The first failure in key order wins.
    {Form::AppCreate, {}, R"("zoom":1,"appType":7)", "invalid type: integer `7`, expected string or map"},
    {Form::Obj, "canvasApp.create", "[]", "invalid length 0, expected struct CanvasAppCreateArgs with 16 elements"},
    {Form::Obj, "canvasApp.create", R"(["a","c","n",null,true,false,1,2,1,"u"])", "ok"},
    {Form::Obj, "canvasApp.create", R"(["a","c","n",null,true,false,1,2])",
         "invalid length 9, expected struct CanvasAppCreateArgs with 16 elements"},
    {Form::Obj, "canvasApp.create", R"(["a","c","n",null,true,false,1,2,1,"u",0,0,"os","p","t","file",0])",
         "invalid length 17, expected 16 elements in sequence"},
    {Form::Obj, "canvasApp.create", "null", "invalid type: null, expected struct CanvasAppCreateArgs"},
    {Form::Obj, "canvasApp.create", "{}", "missing field `id`"},
    {Form::Obj, "canvasApp.create", R"({"id":"a","contextId":"c","name":"n","positionX":1})", "missing field `positionY`"}
};
// Rows worth knowing before changing a rule. The array of eight elements stops before scale, yet
// the error says length 9: scale (index 8) may be left off, so the count given is the zero-based
// index of the first missing element that is required, url. Ten elements are enough, seventeen too
// many. In objects, entries are checked first and missing fields after, in declared order: with
// positionY and url both gone, positionY is named. A null is a value, not an absence: icon takes
// it, visibleOnCanvas does not.
INSTANTIATE_TEST_SUITE_P(RecordReadingRules, MutationEdgeCase, ::testing::ValuesIn(cases(kRecordReadingRules)));

// An optional field is not the same as a nullable one. canvasApp.update may leave out both name
// and icon, but of the two only icon takes null; a note's color takes null while its scale and
// content do not. Numbers are not converted from text: "10" is refused where f64 is expected. The
// reader checks shape rather than meaning, so a scale of 0 passes. A color may be a number or a
// string; true fits neither, and the error then names the whole CanvasNoteColorInput instead of
// one expected type.
constexpr Row kCanvasItemArgs[] = {
    {Form::Obj, "canvasApp.update", R"({"id":"x"})", "ok"},
    {Form::Obj, "canvasApp.update", R"({"id":"x","icon":null})", "ok"},
    {Form::Obj, "canvasApp.update", R"({"id":"x","name":null})", "invalid type: null, expected a string"},
    {Form::Obj, "canvasApp.update", R"({"id":"x","contextId":"c"})",
         "unknown field `contextId`, expected one of `id`, `name`, `icon`, `visibleOnCanvas`, `isAttached`, "
         "`positionX`, `positionY`, `scale`, `url`, `scrollX`, `scrollY`, `fileSource`, `filePath`"},
    {Form::Obj, "canvasApp.update", R"({"id":"x","scale":null})", "invalid type: null, expected f64"},
    {Form::AppCreate, {}, R"("fileSource":"OS")", "unknown variant `OS`, expected one of `context`, `os`, `absolute`"},
    {Form::AppCreate, {}, R"("fileSource":"folder")", "unknown variant `folder`, expected one of `context`, `os`, `absolute`"},
    {Form::AppCreate, {}, R"("fileSource":{"os":null})", "ok"},
    {Form::AppCreate, {}, R"("fileSource":null)", "ok"},
    {Form::AppCreate, {}, R"("appType":null)", "invalid type: null, expected string or map"},
    {Form::AppCreate, {}, R"("appType":"WebView")", "unknown variant `WebView`, expected `webview` or `file`"},
    {Form::AppCreate, {}, R"("lastActivatedAt":null)", "invalid type: null, expected a string"},
    {Form::AppCreate, {}, R"("url":5,"appType":5)", "invalid type: integer `5`, expected string or map"},
    {Form::Obj, "canvasNote.create", R"({"id":"n","contextId":"c","positionX":1,"positionY":2,"color":16711680})", "ok"},
    {Form::Obj, "canvasNote.create", R"({"id":"n","contextId":"c","positionX":1,"positionY":2,"color":"#ff0000"})", "ok"},
    {Form::Obj, "canvasNote.create", R"({"id":"n","contextId":"c","positionX":1,"positionY":2,"color":true})",
         "data did not match any variant of untagged enum CanvasNoteColorInput"},
    {Form::Obj, "canvasNote.create", R"({"id":"n","contextId":"c","positionX":1,"positionY":2,"color":null})", "ok"},
    {Form::Obj, "canvasNote.create", R"({"id":"n","contextId":"c","positionX":1,"positionY":2,"scale":null})",
         "invalid type: null, expected f64"},
    {Form::Obj, "canvasNote.create", R"({"id":"n","contextId":"c","positionX":1})", "missing field `positionY`"},
    {Form::Obj, "canvasNote.update", R"({"id":"n","content":null})", "invalid type: null, expected a string"},
    {Form::Obj, "canvasNote.update", R"({"id":"n","content":""})", "ok"},
    {Form::Obj, "canvasNote.update", R"({"id":"n","color":3})", "ok"},
    {Form::Obj, "canvasNote.update", R"({"id":"n","colors":3})",
         "unknown field `colors`, expected one of `id`, `color`, `content`"},
    {Form::Obj, "canvasNote.update", R"({"id":"n","color":"c","content":"t","pinned":true})",
         "unknown field `pinned`, expected one of `id`, `color`, `content`"},
    {Form::Obj, "canvasFile.create", R"({"id":"f","contextId":"c","fileSource":"os","filePath":"p","name":"n","isDirectory":false,"positionX":1,"positionY":2})",
         "missing field `scale`"},
    {Form::Obj, "canvasFile.create", R"({"id":"f","contextId":"c","fileSource":"os","filePath":"p","name":"n","isDirectory":false,"positionX":"10","positionY":2,"scale":1})",
         "invalid type: string \"10\", expected f64"},
    {Form::Obj, "canvasFile.create", R"({"id":"f","contextId":"c","fileSource":{"os":null},"filePath":"p","name":"n","isDirectory":false,"positionX":1,"positionY":2,"scale":0})",
         "ok"},
    {Form::Obj, "canvasFile.create", R"(["f","c","os","p","n",false,1,2])",
         "invalid length 8, expected struct CanvasFileCreateArgs with 9 elements"},
    {Form::Obj, "canvasFile.updateReference", R"({"id":"f"})", "ok"},
    {Form::Obj, "canvasFile.updateReference", R"({"id":"f","isDirectory":null})", "invalid type: null, expected a boolean"},
    {Form::Obj, "canvasFile.updateReference", R"({"id":"f","fileSource":null})", "invalid type: null, expected string or map"},
    {Form::Obj, "canvasFile.updatePosition", R"({"id":"f","positionX":1})", "missing field `positionY`"},
    {Form::Obj, "canvasFile.updatePosition", R"({"id":"f","positionX":1,"positionY":2,"scale":1})",
         "unknown field `scale`, expected one of `id`, `positionX`, `positionY`"},
    {Form::Obj, "canvasApp.updateRect", R"(["r",10])", "ok"},
    {Form::Obj, "canvasApp.updateRect", R"(["r",10,null])", "invalid type: null, expected f64"},
    {Form::Obj, "canvasNote.updateRect", R"({"id":"r","positionY":true})", "invalid type: boolean `true`, expected f64"},
    {Form::Obj, "canvasSplit.updateRect", R"({"id":"r","x":1})",
         "unknown field `x`, expected one of `id`, `positionX`, `positionY`, `scale`"},
    {Form::Obj, "canvasSplit.updateRect", "5", "invalid type: integer `5`, expected struct RectUpdateArgs"},
    {Form::Obj, "canvasAppUsage.record", R"({"appId":"a"})", "unknown field `appId`, expected `canvasAppId`"},
    {Form::Obj, "stage.upsert", R"({"id":"s","relativeX":0,"relativeY":0,"scale":2})", "ok"},
    {Form::Obj, "stage.upsert", R"({"id":"s","relativeX":0,"relativeY":0,"scale":"2"})",
         "invalid type: string \"2\", expected f64"},
    {Form::Obj, "stage.upsert", R"({"scale":1,"id":5,"relativeX":0,"relativeY":0})",
         "invalid type: integer `5`, expected a string"},
    {Form::Obj, "canvasApp.remove", R"({"id":"a","kind":"app"})", "unknown field `kind`, expected `id`"},
    {Form::Obj, "canvasNote.remove", R"(["a"])", "ok"},
    {Form::Obj, "canvasFile.remove", "[]", "invalid length 0, expected struct CanvasObjectRemoveArgs with 1 element"},
    {Form::Obj, "canvasSplit.remove", R"(["a","b"])", "invalid length 2, expected 1 element in sequence"}
};
// Similar records differ, so a rule can't be carried from one to the next. canvasNote.create may
// omit scale, canvasFile.create may not. fileSource takes null in canvasApp.create, but not in
// canvasFile.updateReference. canvasApp.update refuses contextId, although canvasApp.create takes
// it. An unknown key is reported ahead of a missing one: {"appId":"a"} complains about appId, not
// about the absent canvasAppId. With url and appType both set to 5, appType is the one reported,
// since it sorts first.
INSTANTIATE_TEST_SUITE_P(CanvasItemArgs, MutationEdgeCase, ::testing::ValuesIn(cases(kCanvasItemArgs)));

// A group member can be written three ways with the same meaning: {"kind":"note","id":"n"},
// ["note","n"], or with the kind as {"note":null}. In a positional patch the first three elements
// must be present, the second and third as null if unused, while position and scale may be left
// off: [["note","n"],null,null] reads, [["note","n"],null] fails with length 2. The object form is
// looser and may omit expectedGroupId and groupId altogether. Position may be null as a whole, but
// a null positionX inside it is refused.
constexpr Row kGroupSplitAndRuntimeArgs[] = {
    {Form::GroupUpdate, {}, R"([{"member":{"kind":"note","id":"n"}}])", "ok"},
    {Form::GroupUpdate, {}, R"([{"member":["note","n"]}])", "ok"},
    {Form::GroupUpdate, {}, R"([{"member":{"kind":{"note":null},"id":"n"}}])", "ok"},
    {Form::GroupUpdate, {}, R"([{"member":{"kind":"Note","id":"n"}}])",
         "unknown variant `Note`, expected one of `app`, `split`, `file`, `note`"},
    {Form::GroupUpdate, {}, R"([{"member":{"kind":1,"id":"n"}}])", "invalid type: integer `1`, expected string or map"},
    {Form::GroupUpdate, {}, R"([{"member":{}}])", "missing field `kind`"},
    {Form::GroupUpdate, {}, R"([{"member":{"kind":"app"}}])", "missing field `id`"},
    {Form::GroupUpdate, {}, R"([{"member":{"kind":"app","id":"a","extra":1}}])", "unknown field `extra`, expected `kind` or `id`"},
    {Form::GroupUpdate, {}, R"([[["note","n"],null,null]])", "ok"},
    {Form::GroupUpdate, {}, R"([[["note","n"],null,null,null]])", "ok"},
    {Form::GroupUpdate, {}, R"([[["note","n"],null]])",
         "invalid length 2, expected struct CanvasGroupMemberPatchArgs with 5 elements"},
    {Form::GroupUpdate, {}, R"([{"member":["note","n"],"position":null,"scale":null}])", "ok"},
    {Form::GroupUpdate, {}, R"([{"member":["note","n"],"position":[10,20]}])", "ok"},
    {Form::GroupUpdate, {}, R"([{"member":["note","n"],"position":true}])",
         "invalid type: boolean `true`, expected struct CanvasGroupPositionArgs"},
    {Form::GroupUpdate, {}, R"([{"member":["note","n"],"position":{"positionX":null,"positionY":1}}])",
         "invalid type: null, expected f64"},
    {Form::GroupUpdate, {}, R"([{"member":null}])", "invalid type: null, expected struct CanvasGroupMemberRef"},
    {Form::GroupUpdate, {}, R"([[7,null,null]])", "invalid type: integer `7`, expected struct CanvasGroupMemberRef"},
    // Keys are met in ascending order: "expectedGroupId" and "groupId" before "member".
    {Form::GroupUpdate, {}, R"([{"member":null,"expectedGroupId":5}])", "invalid type: integer `5`, expected a string"},
    {Form::GroupUpdate, {}, R"([{"member":7,"groupId":5}])", "invalid type: integer `5`, expected a string"},
    {Form::GroupUpdate, {}, R"([{"member":["note","n"],"extra":1}])",
         "unknown field `extra`, expected one of `member`, `expectedGroupId`, `groupId`, `position`, `scale`"},
    {Form::GroupUpdate, {}, R"([{"member":["note","n"],"groupId":1},{"member":7}])", "invalid type: integer `1`, expected a string"},
    {Form::Obj, "canvasGroup.update", R"({"contextId":"c","deleteGroupIds":[],"members":[]})", "missing field `createGroups`"},
    {Form::Obj, "canvasGroup.update", R"({"contextId":"c","createGroups":null,"deleteGroupIds":[],"members":[]})",
         "invalid type: null, expected a sequence"},
    {Form::Obj, "canvasGroup.update", R"({"contextId":"c","createGroups":[],"deleteGroupIds":[1],"members":[]})",
         "invalid type: integer `1`, expected a string"},
    {Form::Obj, "canvasGroup.update", R"({"contextId":"c","createGroups":[{"id":"g","color":null}],"deleteGroupIds":[],"members":[]})",
         "invalid type: null, expected a string"},
    {Form::Obj, "canvasGroup.update", R"({"contextId":"c","createGroups":[{"id":"g","color":"red"}],"deleteGroupIds":["g","g"],"members":[]})",
         "ok"},
    {Form::Obj, "canvasGroup.dissolve", "null", "invalid type: null, expected struct CanvasGroupDissolveArgs"},
    {Form::Obj, "canvasGroup.dissolve", R"(["g"])", "ok"},
    {Form::Obj, "canvasGroup.dissolve", "[]", "invalid length 0, expected struct CanvasGroupDissolveArgs with 1 element"},
    {Form::Obj, "canvasGroup.dissolve", R"({"groupId":"g","extra":1})", "unknown field `extra`, expected `groupId`"},
    {Form::Obj, "canvasSplit.create", R"({"id":"s","contextId":"c","positionX":1,"positionY":2,"leftAppId":"l","rightAppId":"r"})", "ok"},
    {Form::Obj, "canvasSplit.create", R"({"id":"s","contextId":"c","positionX":1,"positionY":2,"scale":2,"leftAppId":"l","rightAppId":"r"})", "ok"},
    {Form::Obj, "canvasSplit.create", R"({"id":"s","contextId":"c","positionX":1,"positionY":2,"scale":null,"leftAppId":"l","rightAppId":"r"})",
         "invalid type: null, expected f64"},
    {Form::Obj, "canvasSplit.create", R"({"id":"s","contextId":"c","positionX":null,"positionY":2,"leftAppId":"l","rightAppId":"r"})",
         "invalid type: null, expected f64"},
    {Form::Obj, "canvasSplit.create", R"(["s","c",1,2])", "invalid length 5, expected struct CanvasSplitCreateArgs with 7 elements"},
    {Form::Arr, "canvasSplit.create", R"(["s","c",1,2])", "invalid length 5, expected struct CanvasSplitCreateArgs with 7 elements"},
    {Form::Arr, "canvasSplit.create", R"(["s","c",1,2,null])", "invalid type: null, expected f64"},
    {Form::Obj, "splitscreen.createAndActivateSplit", R"({"contextId":"c","splitId":"s","sourceAppId":"a","leftAppId":"l","rightAppId":"r","placement":[100,200,1]})", "ok"},
    {Form::Obj, "splitscreen.createAndActivateSplit", R"({"contextId":"c","splitId":"s","sourceAppId":"a","leftAppId":"l","rightAppId":"r"})",
         "missing field `placement`"},
    {Form::Obj, "splitscreen.createAndActivateSplit", R"({"contextId":"c","sourceAppId":"a","leftAppId":"l","placement":[1,2,3]})",
         "missing field `splitId`"},
    {Form::Obj, "splitscreen.createAndActivateSplit", R"({"contextId":"c","splitId":"s","sourceAppId":"a","leftAppId":"l","rightAppId":"r","placement":null})",
         "invalid type: null, expected struct SplitPlacementArgs"},
    {Form::Obj, "splitscreen.createAndActivateSplit", R"({"contextId":"c","splitId":"s","sourceAppId":"a","leftAppId":"l","rightAppId":"r","placement":{"x":1,"scale":1}})",
         "missing field `y`"},
    {Form::Obj, "splitscreen.createAndActivateSplit", R"({"contextId":"c","splitId":"s","sourceAppId":"a","leftAppId":"l","rightAppId":"r","placement":{"x":1,"y":1,"scale":1,"width":1}})",
         "unknown field `width`, expected one of `x`, `y`, `scale`"},
    {Form::Obj, "splitscreen.replaceActiveMember", R"({"contextId":"c","splitId":"s","expectedLeftAppId":"l","expectedRightAppId":"r","outgoingAppId":"a","incomingAppId":"a"})", "ok"},
    {Form::Obj, "splitscreen.closeMember", "{}", "missing field `contextId`"},
    {Form::Obj, "splitscreen.destroyRelation", R"({"contextId":"c","splitId":"s","extra":1})",
         "unknown field `extra`, expected `contextId` or `splitId`"},
    {Form::Obj, "splitscreen.destroyRelation", R"({"contextId":"c","splitid":"s"})",
         "unknown field `splitid`, expected `contextId` or `splitId`"},
    {Form::Obj, "contextRuntime.activateSplit", R"({"contextId":"c","splitId":"s"})", "missing field `leftAppId`"},
    {Form::Obj, "contextRuntime.activateSolo", R"({"contextId":"c","appId":"a","side":"center"})",
         "unknown variant `center`, expected one of `fullscreen`, `left`, `right`"},
    {Form::Obj, "contextRuntime.activateSolo", R"({"contextId":"c","appId":"a","side":"Fullscreen"})",
         "unknown variant `Fullscreen`, expected one of `fullscreen`, `left`, `right`"},
    {Form::Obj, "contextRuntime.activateSolo", R"({"contextId":"c","appId":"a","side":{"left":{}}})", "ok"},
    {Form::Obj, "contextRuntime.activateSolo", R"({"contextId":"c","appId":"a","side":null})",
         "invalid type: null, expected string or map"},
    {Form::Obj, "contextRuntime.activateSolo", R"({"contextId":"c","appId":"a"})", "missing field `side`"},
    {Form::Obj, "contextRuntime.setNotificationsMuted", R"({"contextId":"c","muted":1})",
         "invalid type: integer `1`, expected a boolean"},
    {Form::Obj, "contextRuntime.setNotificationsMuted", R"({"contextId":"c","muted":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
    {Form::Obj, "contextRuntime.setNotificationsMuted", "{}", "missing field `contextId`"}
};
// Lists stop at the first bad element: with groupId 1 in one patch and member 7 in the next, the
// message is about 1. Relations between values are not checked while reading, so deleteGroupIds
// may repeat "g" even though the same call creates it, and a replacement may name one app as both
// outgoing and incoming. The four-element canvasSplit.create reports length 5, because scale at
// index 4 may be missing and leftAppId at index 5 may not. Booleans are strict: neither 1 nor
// "yes" stands for true.
INSTANTIATE_TEST_SUITE_P(GroupSplitAndRuntimeArgs, MutationEdgeCase, ::testing::ValuesIn(cases(kGroupSplitAndRuntimeArgs)));

// Each root kind field has its own set of names: contextRootKind takes link and context, while
// targetRootKind takes home and absolute and refuses context. contextLinkId may be null or absent
// in an object, but an array has to carry it: five elements fail with length 5, and adding null as
// the sixth makes the same array read. Matching is exact in case, so Home, Name and ASC are
// refused, and the message lists the spellings that are accepted.
constexpr Row kFileBrowserArgs[] = {
    {Form::Obj, "fileBrowser.navigationUpsert", R"({"contextId":"c","osRootKind":"home","osPath":"p","contextRootKind":"link","contextPath":"q"})", "ok"},
    {Form::Obj, "fileBrowser.navigationUpsert", R"({"contextId":"c","osRootKind":"home","osPath":"p","contextRootKind":"link","contextPath":"q","contextLinkId":null})", "ok"},
    {Form::Obj, "fileBrowser.navigationUpsert", R"({"contextId":"c","osRootKind":"home","osPath":"p","contextRootKind":"link","contextPath":"q","contextLinkId":5})",
         "invalid type: integer `5`, expected a string"},
    {Form::Obj, "fileBrowser.navigationUpsert", R"({"contextId":"c","osRootKind":"Home","osPath":"p","contextRootKind":"link","contextPath":"q"})",
         "unknown variant `Home`, expected `home` or `absolute`"},
    {Form::Obj, "fileBrowser.navigationUpsert", R"(["c","home","p","context","q"])",
         "invalid length 5, expected struct FileBrowserNavigationUpsertArgs with 6 elements"},
    {Form::Obj, "fileBrowser.navigationUpsert", R"(["c","home","p","context","q",null])", "ok"},
    {Form::Obj, "fileBrowser.linkRemove", R"({"id":"l","contextId":"c","displayName":"d"})",
         "unknown field `displayName`, expected `id` or `contextId`"},
    {Form::Obj, "fileBrowser.trashMarkTrashed", R"({"id":"l","contextId":"c","extra":1})",
         "unknown field `extra`, expected `id` or `contextId`"},
    {Form::Obj, "fileBrowser.linkCreate", R"({"contextId":"c","targetRootKind":"home","targetPath":"t"})", "missing field `id`"},
    {Form::Obj, "fileBrowser.linkCreate", R"({"id":"l","contextId":"c","targetRootKind":"context","targetPath":"t","displayName":"d"})",
         "unknown variant `context`, expected `home` or `absolute`"},
    {Form::Obj, "fileBrowser.linkCreate", R"({"id":"l","contextId":"c","targetRootKind":1,"targetPath":"t","displayName":"d"})",
         "invalid type: integer `1`, expected string or map"},
    {Form::Obj, "fileBrowser.linkCreate", R"({"id":"l","contextId":"c","targetRootKind":"home","targetPath":"","displayName":""})", "ok"},
    // With an unknown key and a bad value, the entry whose key sorts first is reported.
    {Form::Obj, "fileBrowser.linkRename", R"({"aaa":1,"id":"l","contextId":5,"displayName":"d"})",
         "unknown field `aaa`, expected one of `id`, `contextId`, `displayName`"},
    {Form::Obj, "fileBrowser.linkRename", R"({"zzz":1,"id":"l","contextId":5,"displayName":"d"})",
         "invalid type: integer `5`, expected a string"},
    {Form::Obj, "fileBrowser.linkRename", R"({"id":"l","contextId":"c","displayname":"d"})",
         "unknown field `displayname`, expected one of `id`, `contextId`, `displayName`"},
    {Form::Obj, "fileBrowser.linkRename", R"({"id":"l","contextId":"","displayName":"d"})", "ok"},
    {Form::Obj, "fileBrowser.trashRename", "{}", "missing field `id`"},
    {Form::Obj, "fileBrowser.trashRename", R"({"id":"t","contextId":"c"})", "missing field `expectedTrashName`"},
    {Form::Obj, "fileBrowser.sortPreferenceUpsert", R"({"folderKey":"k","column":"Name","direction":"asc"})",
         "unknown variant `Name`, expected one of `name`, `type`, `modified`"},
    {Form::Obj, "fileBrowser.sortPreferenceUpsert", R"({"folderKey":"k","column":"type","direction":{"desc":null}})", "ok"},
    {Form::Obj, "fileBrowser.sortPreferenceUpsert", R"({"folderKey":"k","column":"size","direction":"asc"})",
         "unknown variant `size`, expected one of `name`, `type`, `modified`"},
    {Form::Obj, "fileBrowser.sortPreferenceUpsert", R"({"folderKey":"k","column":"name","direction":"ASC"})",
         "unknown variant `ASC`, expected `asc` or `desc`"},
    {Form::Obj, "fileBrowser.sortPreferenceUpsert", R"({"folderKey":"k","column":{"name":null,"type":null},"direction":"asc"})",
         "invalid value: map, expected map with a single key"},
    {Form::Obj, "fileBrowser.trashRemove", R"({"id":"t","contextId":"c","expectedState":{"trashed":5}})",
         "invalid type: integer `5`, expected unit"},
    {Form::Obj, "fileBrowser.trashRemove", R"({"id":"t","contextId":"c","expectedState":null})",
         "invalid type: null, expected string or map"},
    {Form::Obj, "fileBrowser.sortPreferenceRemove", R"({"folderKey":"k","column":"name"})",
         "unknown field `column`, expected `folderKey`"},
    {Form::Obj, "fileBrowser.navigationReset", R"({"contextId":"c"})", "ok"}
};
// Empty text counts as a value: the link rows accept an empty targetPath, displayName and
// contextId, so a ban on empty names would have to come after reading. A misspelt key such as
// displayname is refused as unknown before the absence of displayName is looked at. An enum
// written as an object must have one key, and that key's content must be a unit, so
// {"name":null,"type":null} fails on the count and {"trashed":5} on the content.
INSTANTIATE_TEST_SUITE_P(FileBrowserArgs, MutationEdgeCase, ::testing::ValuesIn(cases(kFileBrowserArgs)));

// expectedOwnerId must be present but may be null, which keeps an explicit null apart from a
// forgotten field: {} fails, {"expectedOwnerId":null} and [null] read. The description and
// archived fields of context.create are the opposite, free to be absent but not null. revision is
// a signed 32-bit integer: 2147483647 reads, 2147483648 is refused as an invalid value, and 3.0 is
// refused by type although it is whole. A negative revision passes at this stage. An empty steps
// list is accepted, null is not.
constexpr Row kContextProfileTutorialConsentAndSearchArgs[] = {
    {Form::Obj, "tutorial.reset", "{}", "missing field `expectedOwnerId`"},
    {Form::Obj, "tutorial.reset", R"({"expectedOwnerId":null})", "ok"},
    {Form::Obj, "tutorial.reset", "[null]", "ok"},
    {Form::Obj, "tutorial.reset", R"({"expectedOwnerId":5})", "invalid type: integer `5`, expected a string"},
    {Form::Obj, "statisticsConsent.set", R"({"granted":true})", "missing field `expectedOwnerId`"},
    {Form::Obj, "statisticsConsent.set", R"({"expectedOwnerId":null,"granted":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
    {Form::Obj, "statisticsConsent.set", R"({"expectedOwnerId":"u","granted":true,"extra":1})",
         "unknown field `extra`, expected `expectedOwnerId` or `granted`"},
    {Form::Obj, "context.create", R"({"id":"c","title":"t","color":"k"})", "ok"},
    {Form::Obj, "context.create", R"({"id":"c","title":"t","color":"k","description":null})", "invalid type: null, expected a string"},
    {Form::Obj, "context.create", R"({"id":"c","title":"t","color":"k","archived":null})", "invalid type: null, expected a boolean"},
    {Form::Obj, "context.create", R"({"id":"c"})", "missing field `title`"},
    {Form::Obj, "context.create", R"(["c","t","k"])", "ok"},
    {Form::Obj, "context.create", R"(["c","t"])", "invalid length 2, expected struct ContextCreateArgs with 6 elements"},
    {Form::Obj, "context.create", R"(["c","t","k","d",false,"p",1])", "invalid length 7, expected 6 elements in sequence"},
    {Form::Obj, "context.create", R"(["c","t","k","d","x"])", "invalid type: string \"x\", expected a boolean"},
    {Form::Obj, "context.create", R"(["c","t","k",null])", "invalid type: null, expected a string"},
    {Form::Obj, "context.update", R"(["c","t","d"])", "ok"},
    {Form::Obj, "context.update", R"({"id":"c"})", "ok"},
    {Form::Obj, "context.update", R"({"title":"t"})", "missing field `id`"},
    {Form::Obj, "context.update", R"({"id":"c","description":null})", "invalid type: null, expected a string"},
    {Form::Obj, "context.update", "[]", "invalid length 0, expected struct ContextUpdateArgs with 4 elements"},
    {Form::Obj, "context.switchActive", "{}", "missing field `fromContextId`"},
    {Form::Obj, "context.switchActive", R"({"fromContextId":"a"})", "missing field `toContextId`"},
    {Form::Obj, "context.switchActive", R"({"contextId":"a"})",
         "unknown field `contextId`, expected `fromContextId` or `toContextId`"},
    {Form::Obj, "context.leaveContext", "{}", "missing field `contextId`"},
    {Form::Obj, "contextRuntime.clearActive", R"({"contextId":"c","id":"i"})", "unknown field `id`, expected `contextId`"},
    {Form::Obj, "fileBrowser.navigationReset", R"({"ContextId":"c"})", "unknown field `ContextId`, expected `contextId`"},
    {Form::Obj, "tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[{"stepKey":"s","revision":2147483647}]})", "ok"},
    {Form::Obj, "tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[{"stepKey":"s","revision":2147483648}]})",
         "invalid value: integer `2147483648`, expected i32"},
    {Form::Obj, "tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[{"stepKey":"s","revision":3.0}]})",
         "invalid type: floating point `3.0`, expected i32"},
    {Form::Obj, "tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[{"stepKey":"s","revision":-1}]})", "ok"},
    {Form::Obj, "tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[]})", "ok"},
    {Form::Obj, "tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":null})", "invalid type: null, expected a sequence"},
    {Form::Obj, "tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":{"stepKey":"s","revision":1}})",
         "invalid type: map, expected a sequence"},
    {Form::Obj, "tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[{"stepKey":"a","revision":1},{"stepKey":"b","revision":1.0}]})",
         "invalid type: floating point `1.0`, expected i32"},
    {Form::Obj, "tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[{"revision":3,"stepKey":"a","done":true}]})",
         "unknown field `done`, expected `stepKey` or `revision`"},
    {Form::Obj, "tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[["a",3]]})", "ok"},
    {Form::Obj, "cefProfile.create", R"({"id":"p","Name":"n"})", "unknown field `Name`, expected `id` or `name`"},
    {Form::Obj, "cefProfile.update", R"({"name":"n"})", "missing field `id`"},
    {Form::Obj, "cefProfile.update", R"({"id":"p","name":"n","isDefault":true})",
         "unknown field `isDefault`, expected `id` or `name`"},
    {Form::Obj, "context.remove", R"({"id":""})", "ok"},
    {Form::Obj, "context.archive", R"({"id":42})", "invalid type: integer `42`, expected a string"},
    {Form::Obj, "context.unarchive", R"([1,2])", "invalid type: integer `1`, expected a string"},
    {Form::Obj, "cefProfile.setDefault", R"(["a","b"])", "invalid length 2, expected 1 element in sequence"},
    {Form::Obj, "llmProvider.remove", R"({"id":"c-1","force":true})", "unknown field `force`, expected `id`"},
    {Form::Obj, "imageCache.remove", R"("c-1")", "invalid type: string \"c-1\", expected struct IdMutationArgs"},
    {Form::Obj, "canvasApp.remove", R"("c-1")", "invalid type: string \"c-1\", expected struct CanvasObjectRemoveArgs"},
    {Form::Obj, "searchHistory.record", R"({"id":"h","contextId":"c","query":"q","limit":5})",
         "unknown field `limit`, expected one of `id`, `contextId`, `query`"},
    {Form::Obj, "searchHistory.record", R"({"id":"h","contextId":"c","query":5,"zzz":1})",
         "invalid type: integer `5`, expected a string"},
    {Form::Obj, "searchHistory.record", R"({"id":"h","contextId":"c","Query":"q"})",
         "unknown field `Query`, expected one of `id`, `contextId`, `query`"}
};
// Elements of an array are read in order, and surplus ones are noticed at the end: [1,2] for
// context.unarchive fails on the type of 1, while ["a","b"] for cefProfile.setDefault gets as far
// as the length check. With query 5 and the unknown key zzz, the value error wins because query
// sorts first. The remove mutations do not share one record: imageCache.remove names
// IdMutationArgs in its error and canvasApp.remove names CanvasObjectRemoveArgs, so a message
// can't be copied from one to the other.
INSTANTIATE_TEST_SUITE_P(ContextProfileTutorialConsentAndSearchArgs, MutationEdgeCase, ::testing::ValuesIn(cases(kContextProfileTutorialConsentAndSearchArgs)));

// In llmProvider.connect the optional apiKeyRef sits before the required agentId. An object may
// leave it out, but an array has to put a string there, since null is refused:
// ["p","n","e","k","a"] reads and ["p","n","e",null,"a"] fails. Three and four elements both
// report length 4, the index of agentId. Messenger names are capitalised, unlike the lower-case
// names of roles, so telegram is refused where Telegram reads. The data of a chat can be null but
// not absent.
constexpr Row kMessengerImageCacheAndModelArgs[] = {
    {Form::Obj, "llmProvider.connect", R"({"id":"p","name":"n","endpoint":"e","agentId":"a"})", "ok"},
    {Form::Obj, "llmProvider.connect", R"({"id":"p","name":"n","endpoint":"e","agentId":"a","model":null})",
         "invalid type: null, expected a string"},
    {Form::Obj, "llmProvider.connect", R"({"id":"p","name":"n","endpoint":"e","agentId":"a","apiKeyRef":null})",
         "invalid type: null, expected a string"},
    {Form::Obj, "llmProvider.connect", R"({"id":"p","name":"n","endpoint":"e","agentId":"a","model":""})", "ok"},
    {Form::Obj, "llmProvider.connect", R"({"id":"p","name":"n","endpoint":"e"})", "missing field `agentId`"},
    {Form::Obj, "llmProvider.connect", R"(["p","n","e","k","a"])", "ok"},
    {Form::Obj, "llmProvider.connect", R"(["p","n","e"])",
         "invalid length 4, expected struct LlmProviderConnectArgs with 6 elements"},
    {Form::Obj, "llmProvider.connect", R"(["p","n","e","k"])",
         "invalid length 4, expected struct LlmProviderConnectArgs with 6 elements"},
    {Form::Obj, "llmProvider.connect", R"(["p","n"])",
         "invalid length 2, expected struct LlmProviderConnectArgs with 6 elements"},
    {Form::Obj, "llmProvider.connect", R"(["p","n","e",null,"a"])", "invalid type: null, expected a string"},
    {Form::Obj, "aiAgent.setModel", R"({"id":"a"})", "missing field `model`"},
    {Form::Obj, "aiAgent.setModel", R"({"id":"a","model":"m","provider":"p"})",
         "unknown field `provider`, expected `id` or `model`"},
    {Form::Obj, "aiChatMessage.create", R"({"id":"m","chatId":"c","role":"user","content":""})", "ok"},
    {Form::Obj, "aiChatMessage.create", R"({"id":"m","chatId":"c","role":{"assistant":null},"content":"x"})", "ok"},
    {Form::Obj, "aiChatMessage.create", R"({"id":"m","chatId":"c","role":"User","content":"x"})",
         "unknown variant `User`, expected `user` or `assistant`"},
    {Form::Obj, "aiChatMessage.create", R"({"id":"m","chatId":"c","role":"system","content":"x"})",
         "unknown variant `system`, expected `user` or `assistant`"},
    {Form::Obj, "aiChatMessage.create", R"({"id":"m","chatId":"c","role":0,"content":"x"})",
         "invalid type: integer `0`, expected string or map"},
    {Form::Obj, "aiChatMessage.create", R"({"id":"m","chatId":"c","role":{"user":"x"},"content":"x"})",
         "invalid type: string \"x\", expected unit"},
    {Form::Obj, "imageCache.upsert", R"({"id":"i","kind":"messenger-avatar","ref":"r","url":"u"})", "ok"},
    {Form::Obj, "imageCache.upsert", R"({"id":"i","kind":"messenger-avatar","reference":"r","url":"u"})",
         "unknown field `reference`, expected one of `id`, `kind`, `ref`, `url`"},
    {Form::Obj, "imageCache.upsert", R"({"id":"i","kind":"Messenger-Avatar","ref":"r","url":"u"})",
         "unknown variant `Messenger-Avatar`, expected `messenger-avatar`"},
    {Form::Obj, "imageCache.upsert", R"({"id":"i","kind":"messenger_avatar","ref":"r","url":"u"})",
         "unknown variant `messenger_avatar`, expected `messenger-avatar`"},
    {Form::Obj, "imageCache.upsert", R"({"id":"i","kind":null,"ref":"r","url":"u"})",
         "invalid type: null, expected string or map"},
    {Form::Obj, "imageCache.upsert", R"({"id":"i","kind":"messenger-avatar","ref":"r"})", "missing field `url`"},
    {Form::Obj, "messenger.saveChat", R"({"id":"k","messenger":"telegram","authId":"a","chatId":"7","data":{}})",
         "unknown variant `telegram`, expected `External` or `Telegram`"},
    {Form::Obj, "messenger.saveChat", R"({"id":"k","messenger":"Telegram","authId":"a","chatId":"7","data":null})", "ok"},
    {Form::Obj, "messenger.saveChat", R"({"id":"k","messenger":"Telegram","authId":"a","chatId":"7"})", "missing field `data`"},
    {Form::Obj, "messenger.saveChat", R"(["k","Telegram","a","7"])",
         "invalid length 4, expected struct MessengerChatArgs with 5 elements"},
    {Form::Obj, "messenger.saveChat", R"({"id":5,"messenger":"Telegram","authId":"a","chatId":"7","data":1,"zz":1})",
         "invalid type: integer `5`, expected a string"},
    {Form::Obj, "messenger.saveChat", R"({"id":5,"messenger":"Telegram","authId":"a","chatId":"7","data":1,"aa":1})",
         "unknown field `aa`, expected one of `id`, `messenger`, `authId`, `chatId`, `data`"},
    {Form::Obj, "messenger.saveChats", R"({"chats":[]})", "ok"},
    {Form::Obj, "messenger.saveChats", R"({"chats":null})", "invalid type: null, expected a sequence"},
    {Form::Obj, "messenger.saveChats", R"({"chats":[{"id":"k","messenger":"Telegram","authId":"a","chatId":"7","data":{}},{"id":"k","messenger":"Telegram","authId":"a","data":{}}]})",
         "missing field `chatId`"},
    {Form::Obj, "messenger.saveChats", R"([[["k1","Telegram","a1","42",{}],{"id":"k2","messenger":"External","authId":"a1","chatId":"7","data":null}]])", "ok"},
    {Form::Obj, "messenger.saveChats", "[[5]]", "invalid type: integer `5`, expected struct MessengerChatArgs"},
    {Form::Obj, "messenger.saveChats", "[{}]", "invalid type: map, expected a sequence"},
    {Form::Obj, "messenger.saveChats", R"({"chats":[{"id":"k","messenger":"Telegram","authId":"a","chatId":"7","data":{},"title":"t"}]})",
         "unknown field `title`, expected one of `id`, `messenger`, `authId`, `chatId`, `data`"},
    {Form::Obj, "messenger.replaceChatsCache", R"({"messenger":"Telegram","authId":"a","chats":[]})", "ok"},
    {Form::Obj, "messenger.replaceChatsCache", R"({"messenger":"Telegram","authId":"a","chats":null})",
         "invalid type: null, expected a sequence"},
    {Form::Obj, "messenger.replaceChatsCache", R"({"messenger":"Telegram","authId":"a","chats":[{"id":"k","messenger":"Telegram","authId":"a","chatId":"7","data":{}},7]})",
         "invalid type: integer `7`, expected struct MessengerChatArgs"},
    {Form::Obj, "messenger.replaceChatsCache", R"({"messenger":"Telegram","authId":"a","chats":[6,7]})",
         "invalid type: integer `6`, expected struct MessengerChatArgs"},
    {Form::Obj, "messenger.replaceChatsCache", R"(["Telegram","a1"])",
         "invalid length 2, expected struct MessengerReplaceChatsArgs with 3 elements"},
    {Form::Obj, "messenger.removeChats", R"([["a",1]])", "invalid type: integer `1`, expected a string"},
    {Form::Obj, "messenger.removeChats", "[[]]", "ok"},
    {Form::Obj, "messenger.removeChatsFromContext", R"({"ids":["a","b"]})", "ok"},
    {Form::Obj, "messenger.removeChatsFromContext", R"({"ids":["a","b"],"contextId":null})", "ok"},
    {Form::Obj, "messenger.removeChatsFromContext", R"([["a"]])",
         "invalid length 1, expected struct MessengerRemoveChatsFromContextArgs with 2 elements"},
    {Form::Obj, "messenger.removeChatFromContext", R"(["k1",null])", "ok"},
    {Form::Obj, "messenger.removeChatFromContext", R"(["k1"])",
         "invalid length 1, expected struct MessengerRemoveChatFromContextArgs with 2 elements"},
    {Form::Obj, "messenger.removeChatFromContext", R"({"id":"k","contextId":5})", "invalid type: integer `5`, expected a string"},
    {Form::Obj, "messenger.addChatsToContext", R"({"chats":[],"extra":1})", "unknown field `extra`, expected `chats`"},
    {Form::Obj, "messenger.addChatsToContext", R"({"chats":[["a","c","r"],{"id":"b","chatRef":"r"}]})",
         "missing field `contextId`"},
    {Form::Obj, "messenger.addChatsToContext", R"({"chats":[7]})", "invalid type: integer `7`, expected struct MessengerAddedChatArgs"},
    {Form::Obj, "messenger.addChatToContext", R"({"id":"a","contextId":"c"})", "missing field `chatRef`"},
    {Form::Obj, "messenger.addChatToContext", R"({"id":"a","contextId":"c","chatRef":"r","title":"t"})",
         "unknown field `title`, expected one of `id`, `contextId`, `chatRef`"},
    {Form::Obj, "messenger.removeExternalChat", R"({"chatId":"k"})", "missing field `addedChatId`"}
};
// The chat list rows nest two arrays, and the outer one is the record: in [[5]] the list is [5]
// and its element is not a chat, while in [{}] the list itself is a map. One bad chat refuses the
// whole input, as the second entry without chatId shows. For id 5, an unknown zz leaves the id
// error in place, while aa is reported instead, because the keys are met as aa, authId, chatId,
// data, id, messenger, zz. Where a chat is removed from a context, contextId may be absent in
// objects but needs at least a null in arrays.
INSTANTIATE_TEST_SUITE_P(MessengerImageCacheAndModelArgs, MutationEdgeCase, ::testing::ValuesIn(cases(kMessengerImageCacheAndModelArgs)));

// Arguments read directly from [name, args].
constexpr Row kPositionalForms[] = {
    {Form::Arr, "canvasNote.update", "[]", "invalid length 0, expected struct CanvasNoteUpdateArgs with 3 elements"},
    {Form::Arr, "canvasNote.update", R"(["a"])", "ok"},
    {Form::Arr, "canvasNote.update", R"(["a",null])", "ok"},
    {Form::Arr, "canvasNote.update", R"(["a",null,null])", "invalid type: null, expected a string"},
    {Form::Arr, "canvasNote.update", R"(["a",4,"t"])", "ok"},
    {Form::Arr, "canvasNote.update", R"(["a",true])", "data did not match any variant of untagged enum CanvasNoteColorInput"},
    {Form::Arr, "canvasNote.update", R"(["a","c","t",1])", "invalid length 4, expected fewer elements in array"},
    {Form::Arr, "canvasFile.create", R"(["f","c",{"os":null},"p","n",false,1,2,1])", "ok"},
    {Form::Arr, "canvasFile.create", R"(["f","c","OS","p","n",false,1,2,1])",
         "unknown variant `OS`, expected one of `context`, `os`, `absolute`"},
    {Form::Arr, "canvasFile.create", R"(["f","c",{"os":1},"p","n",false,1,2,1])", "invalid type: integer `1`, expected unit"},
    {Form::Arr, "canvasFile.create", R"(["f","c","os","p","n",false,"3",2,1])", "invalid type: string \"3\", expected f64"},
    {Form::Arr, "canvasFile.updateReference", R"(["f"])", "ok"},
    {Form::Arr, "canvasFile.updateReference", R"(["f",null])", "invalid type: null, expected string or map"},
    {Form::Arr, "canvasGroup.update", R"(["c",[],[],[[["note","n"],null,null]]])", "ok"},
    {Form::Arr, "canvasGroup.update", R"(["c",[],[1],[]])", "invalid type: integer `1`, expected a string"},
    {Form::Arr, "canvasGroup.update", R"(["c",[],[],[[7,null,null]]])", "invalid type: integer `7`, expected struct CanvasGroupMemberRef"},
    {Form::Arr, "context.remove", R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
    {Form::Arr, "context.remove", "[]", "invalid length 0, expected struct IdMutationArgs with 1 element"},
    {Form::Arr, "canvasApp.remove", "[]", "invalid length 0, expected struct CanvasObjectRemoveArgs with 1 element"},
    {Form::Arr, "canvasApp.create", R"(["a1","c1","App"])", "invalid length 6, expected struct CanvasAppCreateArgs with 16 elements"},
    {Form::Arr, "canvasApp.create", R"(["a1","c1","App",null,true,false,10])",
         "invalid length 7, expected struct CanvasAppCreateArgs with 16 elements"},
    {Form::Arr, "canvasApp.create", R"(["a1","c1","App",null,true,false,10,20])",
         "invalid length 9, expected struct CanvasAppCreateArgs with 16 elements"},
    {Form::Arr, "canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,1])",
         "invalid length 9, expected struct CanvasAppCreateArgs with 16 elements"},
    {Form::Arr, "canvasApp.create", "[]", "invalid length 0, expected struct CanvasAppCreateArgs with 16 elements"},
    {Form::Arr, "canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,1,"page"])", "ok"},
    {Form::Arr, "canvasApp.create", R"(["a1","c1","App",null,null,false,10,20,1,"page"])", "invalid type: null, expected a boolean"},
    {Form::Arr, "canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,null,"page"])", "invalid type: null, expected f64"},
    {Form::Arr, "canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,1,"page",0,0,null,null,null,null])",
         "invalid type: null, expected a string"},
    {Form::Arr, "canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,1,"page",0,0,null,null,"t",null])",
         "invalid type: null, expected string or map"},
    {Form::Arr, "canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,1,"page",0,0,null,null,"t","Webview"])",
         "unknown variant `Webview`, expected `webview` or `file`"},
    {Form::Arr, "canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,1,"page",0,0,"os","p","t","file",1])",
         "invalid length 17, expected fewer elements in array"},
    {Form::Arr, "canvasApp.update", R"(["a1",null])", "invalid type: null, expected a string"},
    {Form::Arr, "canvasApp.update", R"(["a1","App",null])", "ok"},
    {Form::Arr, "canvasApp.updateRect", R"(["m1",5,6])", "ok"},
    {Form::Arr, "canvasNote.updateRect", R"(["m1",5,null])", "invalid type: null, expected f64"},
    {Form::Arr, "canvasNote.create", R"(["m1","c1",1,2])", "ok"},
    {Form::Arr, "canvasNote.create", R"(["m1","c1",1,2,1.5,null])", "ok"},
    {Form::Arr, "canvasNote.create", R"(["m1","c1",1,"2"])", "invalid type: string \"2\", expected f64"},
    {Form::Arr, "context.create", R"(["c1","Work","#48C2FF"])", "ok"},
    {Form::Arr, "context.create", R"(["c1","Work"])", "invalid length 2, expected struct ContextCreateArgs with 6 elements"},
    {Form::Arr, "context.create", R"(["c1","Work","#48C2FF","d","yes"])", "invalid type: string \"yes\", expected a boolean"},
    {Form::Arr, "context.update", R"(["c1",null])", "invalid type: null, expected a string"},
    {Form::Arr, "context.update", R"(["c1","New"])", "ok"},
    {Form::Arr, "context.leaveContext", "[]", "invalid length 0, expected struct ContextIdMutationArgs with 1 element"},
    {Form::Arr, "contextRuntime.activateSolo", R"(["c","a",{"left":null}])", "ok"},
    {Form::Arr, "contextRuntime.activateSolo", R"(["c","a",{"left":1}])", "invalid type: integer `1`, expected unit"},
    {Form::Arr, "contextRuntime.activateSolo", R"(["c","a",{}])", "invalid value: map, expected map with a single key"},
    {Form::Arr, "contextRuntime.activateSolo", R"(["c","a",3])", "invalid type: integer `3`, expected string or map"},
    {Form::Arr, "contextRuntime.activateSolo", R"(["c","a","Left"])",
         "unknown variant `Left`, expected one of `fullscreen`, `left`, `right`"},
    {Form::Arr, "contextRuntime.setNotificationsMuted", R"(["c1"])",
         "invalid length 1, expected struct ContextRuntimeSetNotificationsMutedArgs with 2 elements"},
    {Form::Arr, "tutorial.reset", "[]", "invalid length 0, expected struct TutorialResetArgs with 1 element"},
    {Form::Arr, "tutorial.reset", "[null]", "ok"},
    {Form::Arr, "tutorial.setEnabled", "[null]", "invalid length 1, expected struct TutorialSetEnabledArgs with 2 elements"},
    {Form::Arr, "tutorial.setEnabled", "[null,1]", "invalid type: integer `1`, expected a boolean"},
    {Form::Arr, "tutorial.completeSteps", R"([null,[["a",3],{"stepKey":"b","revision":0}]])", "ok"},
    {Form::Arr, "tutorial.completeSteps", R"([null,["a"]])", "invalid type: string \"a\", expected struct TutorialStepCompletionArgs"},
    {Form::Arr, "tutorial.completeSteps", R"([null,[["a",1.5]]])", "invalid type: floating point `1.5`, expected i32"},
    {Form::Arr, "fileBrowser.sortPreferenceUpsert", R"(["k",{"modified":null},"desc"])", "ok"},
    {Form::Arr, "fileBrowser.sortPreferenceUpsert", R"(["k","Modified","desc"])",
         "unknown variant `Modified`, expected one of `name`, `type`, `modified`"},
    {Form::Arr, "fileBrowser.sortPreferenceUpsert", R"(["k","name","up"])", "unknown variant `up`, expected `asc` or `desc`"},
    {Form::Arr, "fileBrowser.navigationUpsert", R"(["c","home","p","context","q"])",
         "invalid length 5, expected struct FileBrowserNavigationUpsertArgs with 6 elements"},
    {Form::Arr, "fileBrowser.navigationUpsert", R"(["c","home","p","context","q",null])", "ok"},
    {Form::Arr, "fileBrowser.trashRemove", R"(["t","c",1])", "invalid type: integer `1`, expected string or map"},
    {Form::Arr, "fileBrowser.linkRemove", R"(["l","c","x"])", "invalid length 3, expected fewer elements in array"},
    {Form::Arr, "fileBrowser.trashMarkTrashed", R"(["l","c","x"])", "invalid length 3, expected fewer elements in array"},
    {Form::Arr, "llmProvider.connect", R"(["p","n","e"])", "invalid length 4, expected struct LlmProviderConnectArgs with 6 elements"},
    {Form::Arr, "llmProvider.connect", R"(["p","n","e","k","a"])", "ok"},
    {Form::Arr, "llmProvider.connect", R"(["p","n","e","k","a",null])", "invalid type: null, expected a string"},
    {Form::Arr, "aiChat.create", R"(["c","x","a"])", "invalid length 3, expected struct AiChatCreateArgs with 4 elements"},
    {Form::Arr, "aiChat.create", R"(["c","x","a","t","e"])", "invalid length 5, expected fewer elements in array"},
    {Form::Arr, "aiChatMessage.create", R"(["m","c",1,"x"])", "invalid type: integer `1`, expected string or map"},
    {Form::Arr, "imageCache.upsert", R"(["i",{"messenger-avatar":null},"r","u"])", "ok"},
    {Form::Arr, "imageCache.upsert", R"(["i","avatar","r","u"])", "unknown variant `avatar`, expected `messenger-avatar`"},
    {Form::Arr, "messenger.saveChat", R"(["k","Telegram","a","7",[1,{"x":null}]])", "ok"},
    {Form::Arr, "messenger.saveChat", R"(["k","Telegram","a","7"])", "invalid length 4, expected struct MessengerChatArgs with 5 elements"},
    {Form::Arr, "messenger.saveChats", "[[]]", "ok"},
    {Form::Arr, "messenger.removeChatFromContext", R"(["k1"])",
         "invalid length 1, expected struct MessengerRemoveChatFromContextArgs with 2 elements"},
    {Form::Arr, "cefProfile.update", "[]", "invalid length 0, expected struct CefProfileUpdateArgs with 2 elements"},
    {Form::Arr, "cefProfile.create", "[]", "invalid length 0, expected struct CefProfileCreateArgs with 2 elements"}
};
// In the sixteen-element canvasApp.create rows, fileSource and filePath take null at indexes 12
// and 13, then lastActivatedAt refuses it at 14; with text there, appType refuses null at 15.
// Lengths are counted as in the object form: three elements report 6, the index of positionX,
// because icon, visibleOnCanvas and isAttached may be left off. canvasNote.update takes null for
// color but not for content, so ["a",null] reads and ["a",null,null] does not.
INSTANTIATE_TEST_SUITE_P(PositionalForms, MutationEdgeCase, ::testing::ValuesIn(cases(kPositionalForms)));

// The values the body receives, beyond what the outcome tables show.
TEST(MutationArgValues, NumbersColoursAndPresenceReachTheBodyTyped) {
    // Returns a copy of the input read from text, so each std::get below works on a temporary and
    // the auto variable holds its own record. The check is an EXPECT because ASSERT macros return
    // without a value and can't be used in a lambda that returns one; a failure prints the text
    // and the reader's message.
    auto read = [](std::string_view text) {
        auto r = wire::read<ExecuteMutationInput>(*wire::parse_value(text));
        EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message());
        return *r;
    };
    // std::get throws if the input was read as another mutation, so each of these lines also
    // checks that the name picked the right alternative.
    auto note = std::get<ExecuteMutationInput::CanvasNoteCreate>(
        read(R"(["canvasNote.create",["m1","c1",1,2,1.5,16711680,"t"]])"));
    // The text has the integer 1; it arrives as a double, the same type that 1.5 needs.
    EXPECT_EQ(note.position_x, 1.0);
    EXPECT_EQ(note.scale, 1.5);
    // Asserted first because the next line looks inside the color. A number stays a number, held
    // as a double.
    ASSERT_TRUE(note.color.is_set());
    EXPECT_EQ(std::get<double>(note.color.value), 16711680.0);
    // A string colour is kept as written in the string alternative, hash sign and capitals
    // included, and is not converted to the number form.
    auto text_colour = std::get<ExecuteMutationInput::CanvasNoteUpdate>(read(R"(["canvasNote.update",["n","#48C2FF"]])"));
    EXPECT_EQ(std::get<std::string>(text_colour.color.value), "#48C2FF");
    // Two of three elements were given, so the missing content must have no value rather than
    // become an empty string; the item table accepts "" as a real value for it.
    EXPECT_FALSE(text_colour.content.has_value());

    // The forms can be mixed at each level: a positional mutation holds an object patch, whose
    // member and position are positional again.
    auto patch = std::get<ExecuteMutationInput::CanvasGroupUpdate>(
        read(R"(["canvasGroup.update",["c",[],[],[{"member":["note","n"],"groupId":null,"position":[10,20]}]]])"));
    // Asserted because the lines below index the first patch.
    ASSERT_EQ(patch.members.size(), 1u);
    EXPECT_EQ(patch.members[0].member.kind, CanvasGroupMemberKind::Note);
    // A null groupId in the text leaves no value here; the reader does not turn it into an empty
    // string.
    EXPECT_FALSE(patch.members[0].group_id.has_value());
    ASSERT_TRUE(patch.members[0].position.has_value());
    // 10 and 20 differ, so swapped coordinates show up here; the tables would accept either order.
    EXPECT_EQ(patch.members[0].position->position_x, 10.0);
    EXPECT_EQ(patch.members[0].position->position_y, 20.0);
    EXPECT_FALSE(patch.members[0].scale.has_value());

    // The key reference comes fourth and the agent id fifth. Both are strings, so the outcome
    // tables can't tell a swap; the distinct values k and a can. The left-off sixth element,
    // model, has no value.
    auto provider = std::get<ExecuteMutationInput::LlmProviderConnect>(read(R"(["llmProvider.connect",["p","n","e","k","a"]])"));
    EXPECT_EQ(provider.api_key_ref, "k");
    EXPECT_EQ(provider.agent_id, "a");
    EXPECT_FALSE(provider.model.has_value());

    // Here name stands before args in the text, the reverse of what obj writes, and the input
    // still reads. The null owner arrives as no value.
    auto owner = std::get<ExecuteMutationInput::TutorialReset>(read(R"({"name":"tutorial.reset","args":[null]})"));
    EXPECT_FALSE(owner.expected_owner_id.has_value());
    // The third position differs between the two context records: description in update, color in
    // create. ["c","t","d"] here and ["c","t","k"] below have the same shape, so moving a field in
    // either record would change what existing arrays mean without causing a read error.
    auto context = std::get<ExecuteMutationInput::ContextUpdate>(read(R"(["context.update",["c","t","d"]])"));
    EXPECT_EQ(context.title, "t");
    EXPECT_EQ(context.description, "d");
    EXPECT_FALSE(context.color.has_value());
    auto create = std::get<ExecuteMutationInput::ContextCreate>(read(R"(["context.create",["c","t","k"]])"));
    EXPECT_FALSE(create.archived.has_value());  // absent, not false
    // On the wire the key is ref, while the C++ member is called reference; the messenger table
    // refuses reference as a key. Renaming the member must leave the wire name alone.
    auto image = std::get<ExecuteMutationInput::ImageCacheUpsert>(read(R"(["imageCache.upsert",["i","messenger-avatar","r","u"]])"));
    EXPECT_EQ(image.reference, "r");
    // One list holds a positional chat and an object chat. The data of the second mixes JSON
    // kinds, null and empty containers included, which the record takes without a schema.
    auto chats = std::get<ExecuteMutationInput::MessengerSaveChats>(
        read(R"({"name":"messenger.saveChats","args":{"chats":[["k1","Telegram","a1","42",{}],{"id":"k2","messenger":"External","authId":"a1","chatId":"7","data":[null,1,"t",[],{}]}]}})"));
    // Guards the indexing of both chats below.
    ASSERT_EQ(chats.chats.size(), 2u);
    EXPECT_EQ(chats.chats[0].messenger, MessengerVariant::Telegram);
    // dump gives compact JSON, so comparing text shows that the element order, the null and the
    // empty containers came through unchanged.
    EXPECT_EQ(chats.chats[1].data.value.dump(), R"([null,1,"t",[],{}])");
    // A unit variant may carry an empty object in the object form, so {"type":{}} means the same
    // as "type". Checking the enumerators catches names that are mapped to the wrong one, which
    // the outcome rows would still report as ok.
    auto sort = std::get<ExecuteMutationInput::FileBrowserSortPreferenceUpsert>(
        read(R"({"name":"fileBrowser.sortPreferenceUpsert","args":{"folderKey":"k","column":{"type":{}},"direction":"desc"}})"));
    EXPECT_EQ(sort.column, FileBrowserSortColumn::Type);
    EXPECT_EQ(sort.direction, FileBrowserSortDirection::Desc);
}

// Records shared with the clipboard and the agent bridge, read by the same rules.
TEST(SharedArgRecords, ClipboardNoteAndAgentAnswers) {
    using events::CanvasClipboardEntity;
    // Reduces a clipboard entity to "ok" or its message, as outcome does for mutations. It has no
    // branch for text that doesn't parse, so the texts given to it have to be valid JSON.
    auto entity = [](std::string_view text) {
        auto r = wire::read<CanvasClipboardEntity>(*wire::parse_value(text));
        return r ? std::string("ok") : r.error().message();
    };
    // Members shared by the cases that vary position or add a key; it has neither kind nor
    // position, which each case puts in front. Cases with a bad scale write their members out, as
    // scale would otherwise be given twice.
    const std::string note = R"("id":"n","scale":1,"content":"hi","color":"#48C2FF")";
    EXPECT_EQ(entity(R"({"kind":"note","position":{"x":1,"y":2.5},)" + note + "}"), "ok");
    // kind is missing from the expected list because it is the tag that picks the record and not
    // one of the note's own fields. title is refused even though everything the note needs is
    // there.
    EXPECT_EQ(entity(R"({"kind":"note","position":{"x":1,"y":2.5},"title":"t",)" + note + "}"),
              "unknown field `title`, expected one of `id`, `position`, `scale`, `content`, `color`");
    // A nested position follows the same rules as a top-level record: it may be positional, and
    // its missing or unknown keys are reported with its own names.
    EXPECT_EQ(entity(R"({"kind":"note","position":[3,4],)" + note + "}"), "ok");
    EXPECT_EQ(entity(R"({"kind":"note","position":{"x":3},)" + note + "}"), "missing field `y`");
    EXPECT_EQ(entity(R"({"kind":"note","position":{"x":3,"y":4,"z":5},)" + note + "}"), "unknown field `z`, expected `x` or `y`");
    EXPECT_EQ(entity(R"({"kind":"note","position":[0,0],"id":"n","scale":"1","content":"","color":"c"})"),
              "invalid type: string \"1\", expected f64");
    // A null scale is refused by type, not read as absent.
    EXPECT_EQ(entity(R"({"kind":"note","position":[0,0],"id":"n","scale":null,"content":"","color":"c"})"),
              "invalid type: null, expected f64");
    // The array form is flat: the tag comes first and the record's fields follow it in declared
    // order, id, position, scale, content, color. Mutations differ, with the arguments nested in
    // an array of their own after the name.
    EXPECT_EQ(entity(R"(["note","n",[0,0],1,"text","#48C2FF"])"), "ok");
    // id appears twice in this text, and the text goes to read_text directly instead of through
    // the entity helper. The second id is refused rather than overwriting the first, even though
    // both are valid strings.
    auto repeated = wire::read_text<CanvasClipboardEntity>(R"({"kind":"note","id":"n","id":"m","position":[0,0],"scale":1,"content":"","color":"c"})");
    ASSERT_FALSE(repeated.has_value());
    // rfind with start 0 can match at the beginning only, so this is a prefix test; what follows
    // the field name in the message is left unchecked.
    EXPECT_EQ(repeated.error().message().rfind("duplicate field `id`", 0), 0u) << repeated.error().message();

    // Tells three outcomes apart: read with approved true, read with approved false, and not read
    // at all, for which it gives the message. "refused" therefore means a successful read.
    auto approval = [](std::string_view text) {
        auto r = wire::read<AgentFsApprovalResult>(*wire::parse_value(text));
        return r ? std::string(r->approved ? "approved" : "refused") : r.error().message();
    };
    EXPECT_EQ(approval(R"({"approved":true,"comment":"ok"})"), "approved");
    // No answer is inferred: 1 is not taken as true, and an empty object is an error rather than a
    // refusal.
    EXPECT_EQ(approval(R"({"approved":1})"), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(approval("{}"), "missing field `approved`");
    // A single element is enough in the array form, so whatever follows approved can be left off.
    EXPECT_EQ(approval("[false]"), "refused");
}

} // namespace edge_cases
} // namespace merivane::types::args

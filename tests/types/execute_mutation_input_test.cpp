/*
 * Checks how a mutation input, a name paired with that mutation's arguments, is read from JSON,
 * copied, moved and written. One table lists the names in number order, and its row index serves
 * as the expected kind and as the key to sample arguments. Inputs arrive as text or as a parsed
 * value, and the choice matters: a parsed object yields its keys sorted, so args comes before name
 * and is set aside until the name tells which record to build, while text keeps its own key order.
 * Further tests cover three-state fields, deep or long data and free-form values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "types/args/execute_mutation_input.hpp"
#include "types/mutation_samples.hpp"

namespace merivane::types::args {
namespace {

using wire::JsonValue;

// The mutation names in number order, with the record each one reads.
struct NameRow {
    std::string_view name;
    // Type name of the arguments as the reader's error text gives it. Names may share one, as with
    // IdMutationArgs, so the record alone does not identify a mutation.
    std::string_view record;
};
// The row index must equal the mutation's number: the tests compare it with kind() and use it to
// pick the sample arguments. A new mutation therefore needs its row at the matching position. The
// order also shows in the error for an unknown name, which lists the names as they stand here.
const NameRow kNames[] = {
    {"appState.setActive", "IdMutationArgs"},
    {"appState.clearActive", "EmptyMutationArgs"},
    {"cefProfile.create", "CefProfileCreateArgs"},
    {"cefProfile.update", "CefProfileUpdateArgs"},
    {"cefProfile.setDefault", "IdMutationArgs"},
    {"context.create", "ContextCreateArgs"},
    {"context.update", "ContextUpdateArgs"},
    {"context.archive", "IdMutationArgs"},
    {"context.unarchive", "IdMutationArgs"},
    {"context.remove", "IdMutationArgs"},
    {"context.leaveContext", "ContextIdMutationArgs"},
    {"context.switchActive", "ContextSwitchActiveArgs"},
    {"canvasAppUsage.record", "CanvasAppUsageRecordArgs"},
    {"imageCache.upsert", "ImageCacheUpsertArgs"},
    {"imageCache.remove", "IdMutationArgs"},
    {"messenger.addChatToContext", "MessengerAddedChatArgs"},
    {"messenger.addChatsToContext", "MessengerAddedChatsArgs"},
    {"messenger.removeChatFromContext", "MessengerRemoveChatFromContextArgs"},
    {"messenger.removeChatsFromContext", "MessengerRemoveChatsFromContextArgs"},
    {"messenger.saveChat", "MessengerChatArgs"},
    {"messenger.saveChats", "MessengerChatsArgs"},
    {"messenger.removeChat", "IdMutationArgs"},
    {"messenger.removeChats", "MessengerRemoveChatsArgs"},
    {"messenger.removeExternalChat", "MessengerRemoveExternalChatArgs"},
    {"messenger.replaceChatsCache", "MessengerReplaceChatsArgs"},
    {"contextRuntime.activateSplit", "ContextRuntimeActivateSplitArgs"},
    {"contextRuntime.activateSolo", "ContextRuntimeActivateSoloArgs"},
    {"contextRuntime.clearActive", "ContextIdMutationArgs"},
    {"contextRuntime.setNotificationsMuted", "ContextRuntimeSetNotificationsMutedArgs"},
    {"canvasApp.create", "CanvasAppCreateArgs"},
    {"canvasApp.restore", "CanvasAppCreateArgs"},
    {"canvasApp.update", "CanvasAppUpdateArgs"},
    {"canvasApp.updateRect", "RectUpdateArgs"},
    {"canvasApp.remove", "CanvasObjectRemoveArgs"},
    {"canvasNote.create", "CanvasNoteCreateArgs"},
    {"canvasNote.restore", "CanvasNoteCreateArgs"},
    {"canvasNote.update", "CanvasNoteUpdateArgs"},
    {"canvasNote.updateRect", "RectUpdateArgs"},
    {"canvasNote.remove", "CanvasObjectRemoveArgs"},
    {"canvasFile.create", "CanvasFileCreateArgs"},
    {"canvasFile.updateReference", "CanvasFileUpdateReferenceArgs"},
    {"canvasFile.updatePosition", "CanvasFileUpdatePositionArgs"},
    {"canvasFile.remove", "CanvasObjectRemoveArgs"},
    {"canvasSplit.create", "CanvasSplitCreateArgs"},
    {"canvasSplit.restore", "CanvasSplitCreateArgs"},
    {"canvasSplit.updateRect", "RectUpdateArgs"},
    {"canvasSplit.remove", "CanvasObjectRemoveArgs"},
    {"canvasGroup.update", "CanvasGroupUpdateArgs"},
    {"canvasGroup.dissolve", "CanvasGroupDissolveArgs"},
    {"splitscreen.createAndActivateSplit", "SplitscreenCreateAndActivateArgs"},
    {"splitscreen.replaceActiveMember", "SplitscreenReplaceActiveMemberArgs"},
    {"splitscreen.closeMember", "SplitscreenCloseMemberArgs"},
    {"splitscreen.destroyRelation", "SplitscreenDestroyRelationArgs"},
    {"stage.upsert", "StageUpsertArgs"},
    {"tutorial.completeSteps", "TutorialCompleteStepsArgs"},
    {"tutorial.setEnabled", "TutorialSetEnabledArgs"},
    {"tutorial.reset", "TutorialResetArgs"},
    {"statisticsConsent.set", "StatisticsConsentSetArgs"},
    {"fileBrowser.navigationUpsert", "FileBrowserNavigationUpsertArgs"},
    {"fileBrowser.navigationReset", "ContextIdMutationArgs"},
    {"fileBrowser.linkCreate", "FileBrowserLinkCreateArgs"},
    {"fileBrowser.linkRename", "FileBrowserRenameLinkArgs"},
    {"fileBrowser.linkUpdateTarget", "FileBrowserUpdateLinkTargetArgs"},
    {"fileBrowser.linkRemove", "FileBrowserEntityMutationArgs"},
    {"fileBrowser.trashBeginMove", "FileBrowserTrashBeginMoveArgs"},
    {"fileBrowser.trashMarkTrashed", "FileBrowserEntityMutationArgs"},
    {"fileBrowser.trashRename", "FileBrowserTrashRenameArgs"},
    {"fileBrowser.trashRemove", "FileBrowserTrashRemoveArgs"},
    {"fileBrowser.sortPreferenceUpsert", "FileBrowserSortPreferenceUpsertArgs"},
    {"fileBrowser.sortPreferenceRemove", "FileBrowserSortPreferenceRemoveArgs"},
    {"llmProvider.connect", "LlmProviderConnectArgs"},
    {"aiChat.create", "AiChatCreateArgs"},
    {"aiChatMessage.create", "AiChatMessageCreateArgs"},
    {"aiAgent.setModel", "AiAgentSetModelArgs"},
    {"llmProvider.update", "LlmProviderUpdateArgs"},
    {"llmProvider.remove", "IdMutationArgs"},
    {"searchHistory.record", "SearchQueryHistoryRecordArgs"},
};
// Catches a missing or surplus row at compile time. Swapped rows pass this check and are left to
// the tests that compare kind() with the index.
static_assert(std::size(kNames) == ExecuteMutationInput::KindCount);

// Reduces a read to one string, "ok" or the error message, so that success and failure fit the
// same comparison. Reading from a value gives messages without the line and column that reading
// from text adds.
std::string outcome_of(const JsonValue& v) {
    auto r = wire::read<ExecuteMutationInput>(v);
    return r ? std::string("ok") : r.error().message();
}
// Parses the text into a value before reading it, so object keys reach the reader sorted, whatever
// their order in the text. The "unparsable" prefix keeps a malformed test input from passing for a
// refusal by the reader.
std::string outcome(std::string_view text) {
    auto v = wire::parse_value(text);
    if (!v) return "unparsable: " + v.error().message();
    return outcome_of(*v);
}

TEST(ExecuteMutationInputNames, EachNameSelectsItsNumberAndRecord) {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        const std::string name(kNames[i].name);
        SCOPED_TRACE(name);
        // The record a name reads shows in the failure for arguments of the wrong kind.
        EXPECT_EQ(outcome_of(JsonValue{{"name", name}, {"args", 5}}),
                  "invalid type: integer `5`, expected struct " + std::string(kNames[i].record));
        // Sample arguments for mutation i in array form. They serve for all three envelopes that
        // follow: an object, a two-element array, and an object whose name is itself a one-key
        // object holding null.
        const JsonValue args = mutation_samples::array_form_sample(i);
        for (const JsonValue& input : {JsonValue{{"name", name}, {"args", args}}, JsonValue::array({name, args}),
                                       JsonValue{{"name", {{name, nullptr}}}, {"args", args}}}) {
            auto r = wire::read<ExecuteMutationInput>(input);
            ASSERT_TRUE(r.has_value()) << input.dump() << ": " << r.error().message();
            // Names that share a record accept the same arguments, so it is the kind that proves
            // the right name was chosen.
            EXPECT_EQ(r->kind(), i);
        }
    }
}

// Copies and moves carry every mutation's arguments whole, onto an input of another mutation too.
TEST(ExecuteMutationInputValue, CopiesAndMovesKeepEveryMutationsArguments) {
    auto sample = [](std::size_t i) {
        return wire::read<ExecuteMutationInput>(
            JsonValue::array({std::string(kNames[i].name), mutation_samples::array_form_sample(i)}));
    };
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        SCOPED_TRACE(kNames[i].name);
        auto read = sample(i);
        ASSERT_TRUE(read.has_value()) << read.error().message();
        // The next mutation, with the last row wrapping to row 0, gives an input of another kind.
        // Assigning over it must replace the held record and the kind together, not merely copy
        // fields within one type.
        auto other = sample((i + 1) % std::size(kNames));
        ASSERT_TRUE(other.has_value()) << other.error().message();
        const ExecuteMutationInput& original = *read;
        const std::string text = wire::to_text(original);
        // If both texts were equal, the checks after assignment could pass without anything having
        // been assigned.
        EXPECT_NE(text, wire::to_text(*other));

        ExecuteMutationInput copied(original);
        EXPECT_EQ(copied.kind(), i);
        EXPECT_EQ(wire::to_text(copied), text);
        ExecuteMutationInput moved(std::move(copied));
        EXPECT_EQ(moved.kind(), i);
        EXPECT_EQ(wire::to_text(moved), text);

        ExecuteMutationInput assigned = *other;
        assigned = original;
        EXPECT_EQ(assigned.kind(), i);
        EXPECT_EQ(wire::to_text(assigned), text);
        // The reference names the same object, so this is a self-assignment; an implementation
        // that dropped the old record before copying would lose the arguments here.
        const auto& same = assigned;
        assigned = same;
        EXPECT_EQ(wire::to_text(assigned), text);
        ExecuteMutationInput move_assigned = *other;
        move_assigned = std::move(assigned);
        EXPECT_EQ(move_assigned.kind(), i);
        EXPECT_EQ(wire::to_text(move_assigned), text);
        // The source is checked last, after it was copied from twice and those copies were moved
        // away, so state shared between copies would show.
        EXPECT_EQ(wire::to_text(original), text);
    }
}

TEST(ExecuteMutationInputNames, AnUnknownNameListsAllNamesInOrder) {
    std::string all;
    for (const auto& row : kNames) all += (all.empty() ? "`" : ", `") + std::string(row.name) + "`";
    // Starts with the backtick that closes the refused name, so "unknown variant `nope" plus tail
    // reads: unknown variant `nope`, expected one of `appState.setActive`, and so on through the
    // table.
    const std::string tail = "`, expected one of " + all;
    // Case, separators, blanks and the last character all count; no name is empty.
    for (std::string_view bad : {"Stage.upsert", "stage.Upsert", "stage_upsert", "stage.upsert ", "",
                                 "contextRuntime.setNotificationsMute", "splitscreen.createAndActivateSpliT"}) {
        const std::string name(bad);
        // In the object form the name is met after the arguments, in the array form before them;
        // the refusal has the same text in both.
        EXPECT_EQ(outcome_of(JsonValue{{"name", name}, {"args", JsonValue::object()}}), "unknown variant `" + name + tail);
        EXPECT_EQ(outcome_of(JsonValue::array({name, JsonValue::object()})), "unknown variant `" + name + tail);
    }
    // A bad name hides bad arguments.
    EXPECT_EQ(outcome(R"({"name":"nope","args":5})"), "unknown variant `nope" + tail);
}

struct Case {
    std::string input;
    std::string expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the input JSON as the parameter,
// in place of a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

class ExecuteMutationInputEnvelope : public ::testing::TestWithParam<Case> {};

TEST_P(ExecuteMutationInputEnvelope, ReadsOrRefusesWithTheExactText) {
    EXPECT_EQ(outcome(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ExecuteMutationInputEnvelope,
    ::testing::ValuesIn(std::vector<Case>{
        // Shapes.
        Case{"5", "invalid type: integer `5`, expected adjacently tagged enum ExecuteMutationInput"},
        Case{"null", "invalid type: null, expected adjacently tagged enum ExecuteMutationInput"},
        Case{R"("context.remove")",
             "invalid type: string \"context.remove\", expected adjacently tagged enum ExecuteMutationInput"},
        // Object form.
        Case{"{}", "missing field `name`"},
        Case{R"({"args":{"id":"a"}})", "missing field `name`"},
        Case{R"({"name":"context.remove"})", "missing field `args`"},
        Case{R"({"name":"appState.clearActive"})", "missing field `args`"},
        Case{R"({"name":"context.remove","args":{"id":"a"}})", "ok"},
        Case{R"({"name":"context.remove","args":{"id":"a"},"extra":1})",
             R"(invalid value: string "extra", expected "name" or "args")"},
        // Keys are met in ascending order: an unknown key first in that order is refused before the name.
        Case{R"({"aaa":1,"name":"nope","args":5})", R"(invalid value: string "aaa", expected "name" or "args")"},
        Case{R"({"Name":"context.remove","args":{"id":"a"}})", R"(invalid value: string "Name", expected "name" or "args")"},
        // The record is decoded when the name is met; a later unknown key still fails the input.
        Case{R"({"name":"context.remove","args":5,"zzz":1})", "invalid type: integer `5`, expected struct IdMutationArgs"},
        Case{R"({"name":"context.remove","args":{"id":"a"},"zzz":1})",
             R"(invalid value: string "zzz", expected "name" or "args")"},
        // The name as a one-key object.
        Case{R"({"name":{"context.remove":null},"args":{"id":"a"}})", "ok"},
        Case{R"({"name":{"context.remove":0},"args":{"id":"a"}})", "invalid type: integer `0`, expected unit"},
        Case{R"({"name":{"context.remove":{}},"args":{"id":"a"}})", "invalid type: map, expected unit"},
        Case{R"({"name":{},"args":{"id":"a"}})", "invalid value: map, expected map with a single key"},
        Case{R"({"name":{"context.remove":null,"context.archive":null},"args":{"id":"a"}})",
             "invalid value: map, expected map with a single key"},
        Case{R"({"name":5,"args":{"id":"a"}})", "invalid type: integer `5`, expected string or map"},
        Case{R"({"name":null,"args":{"id":"a"}})", "invalid type: null, expected string or map"},
        Case{R"({"name":["context.remove"],"args":{"id":"a"}})", "invalid type: sequence, expected string or map"},
        // Array form.
        Case{"[]", "invalid length 0, expected adjacently tagged enum ExecuteMutationInput"},
        Case{R"(["context.remove"])", "invalid length 1, expected adjacently tagged enum ExecuteMutationInput"},
        Case{R"(["context.remove",{"id":"a"}])", "ok"},
        Case{R"(["context.remove",{"id":"a"},0])", "invalid length 3, expected fewer elements in array"},
        Case{R"(["context.remove",5,0])", "invalid type: integer `5`, expected struct IdMutationArgs"},
        Case{R"([5,{"id":"a"}])", "invalid type: integer `5`, expected variant identifier"},
        Case{R"([{"context.remove":null},{"id":"a"}])", "invalid type: map, expected variant identifier"},
        Case{R"([null,{"id":"a"}])", "invalid type: null, expected variant identifier"},
        // A record with surplus elements: the text differs by mode.
        Case{R"({"name":"context.remove","args":["a","b"]})", "invalid length 2, expected 1 element in sequence"},
        Case{R"(["context.remove",["a","b"]])", "invalid length 2, expected fewer elements in array"},
        Case{R"({"name":"canvasSplit.create","args":["s","c",1,2,1,"l","r",0]})",
             "invalid length 8, expected 7 elements in sequence"},
        Case{R"(["canvasSplit.create",["s","c",1,2,1,"l","r",0]])", "invalid length 8, expected fewer elements in array"},
        // A unit variant named by a one-key object takes {} only from arguments set aside.
        Case{R"({"name":"fileBrowser.trashRemove","args":{"id":"t","contextId":"c","expectedState":{"trashed":{}}}})",
             "ok"},
        Case{R"(["fileBrowser.trashRemove",{"id":"t","contextId":"c","expectedState":{"trashed":{}}}])",
             "invalid type: map, expected unit"},
        Case{R"(["fileBrowser.trashRemove",{"id":"t","contextId":"c","expectedState":{"trashed":null}}])", "ok"},
        // No mode names a variant by its number.
        Case{R"({"name":"fileBrowser.trashRemove","args":{"id":"t","contextId":"c","expectedState":1}})",
             "invalid type: integer `1`, expected string or map"},
        Case{R"(["fileBrowser.trashRemove",{"id":"t","contextId":"c","expectedState":1}])",
             "invalid type: integer `1`, expected string or map"},
        Case{R"({"name":"contextRuntime.activateSolo","args":["c","a",0]})", "invalid type: integer `0`, expected string or map"},
        // The record without fields.
        Case{R"({"name":"appState.clearActive","args":{}})", "ok"},
        Case{R"({"name":"appState.clearActive","args":[]})", "ok"},
        Case{R"(["appState.clearActive",{}])", "ok"},
        Case{R"(["appState.clearActive",[]])", "ok"},
        Case{R"({"name":"appState.clearActive","args":{"id":"x"}})", "unknown field `id`, there are no fields"},
        Case{R"({"name":"appState.clearActive","args":{"b":1,"a":2}})", "unknown field `a`, there are no fields"},
        Case{R"({"name":"appState.clearActive","args":null})", "invalid type: null, expected struct EmptyMutationArgs"},
        Case{R"({"name":"appState.clearActive","args":[1]})", "invalid length 1, expected 0 elements in sequence"},
        Case{R"(["appState.clearActive",[1]])", "invalid length 1, expected fewer elements in array"},
        Case{R"({"name":"canvasApp.create","args":null})", "invalid type: null, expected struct CanvasAppCreateArgs"}}));

TEST(ExecuteMutationInputText, KeysKeepTheirTextOrder) {
    // From text, "name" may come first; the arguments are then read directly, not set aside.
    EXPECT_TRUE(wire::read_text<ExecuteMutationInput>(R"({"name":"context.remove","args":{"id":"a"}})").has_value());
    // With name first the record is read straight from the text. It has one field, so a closing
    // bracket is due after "a", and what stands there instead is reported as trailing characters,
    // without a count of elements.
    auto direct = wire::read_text<ExecuteMutationInput>(R"({"name":"context.remove","args":["a","b"]})");
    ASSERT_FALSE(direct.has_value());
    EXPECT_THAT(direct.error().message(), ::testing::StartsWith("trailing characters at line 1 column"));
    // With args first the whole array is held until the name is known, so its length of 2 can be
    // given. The message still carries a position, because the input is text.
    auto aside = wire::read_text<ExecuteMutationInput>(R"({"args":["a","b"],"name":"context.remove"})");
    ASSERT_FALSE(aside.has_value());
    EXPECT_THAT(aside.error().message(), ::testing::StartsWith("invalid length 2, expected 1 element in sequence at line 1"));
}

// The body gets the three states of a field as sent: nothing is written back to JSON on the way.
TEST(ExecuteMutationInputBody, CanvasAppUpdateKeepsUnchangedApartFromClear) {
    // Goes by way of a parsed value, so object inputs have their arguments set aside first. The
    // kind number is also the index std::get takes, hence the check on kind() just before it. The
    // record is returned by value, as the input it sits in is local.
    auto read_update = [](std::string_view text) {
        auto v = wire::parse_value(text);
        EXPECT_TRUE(v.has_value());
        auto r = wire::read<ExecuteMutationInput>(*v);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
        EXPECT_EQ(r->kind(), ExecuteMutationInput::CanvasAppUpdate);
        return std::get<ExecuteMutationInput::CanvasAppUpdate>(*r);
    };
    // With only id sent, the three patch fields report unchanged, while name is a plain optional
    // and is merely empty.
    const CanvasAppUpdateArgs only_id = read_update(R"({"name":"canvasApp.update","args":{"id":"a1"}})");
    EXPECT_EQ(only_id.id, "a1");
    EXPECT_TRUE(only_id.icon.is_unchanged());
    EXPECT_TRUE(only_id.file_source.is_unchanged());
    EXPECT_TRUE(only_id.file_path.is_unchanged());
    EXPECT_FALSE(only_id.name.has_value());

    // An explicit null asks for the icon to be cleared. If null and a missing key were treated
    // alike, an update that leaves the icon out would erase it.
    const CanvasAppUpdateArgs cleared = read_update(R"({"name":"canvasApp.update","args":{"id":"a1","icon":null}})");
    EXPECT_TRUE(cleared.icon.is_clear());
    EXPECT_TRUE(cleared.file_source.is_unchanged());

    const CanvasAppUpdateArgs renamed =
        read_update(R"({"name":"canvasApp.update","args":{"id":"a1","name":"App","icon":"i.png","fileSource":"os"}})");
    EXPECT_EQ(renamed.name, "App");
    EXPECT_EQ(renamed.icon, wire::Patch<std::string>::set("i.png"));
    EXPECT_EQ(renamed.file_source, wire::Patch<CanvasFileSource>::set(CanvasFileSource::Os));
    EXPECT_TRUE(renamed.file_path.is_unchanged());

    // The array form gives the same states.
    const CanvasAppUpdateArgs positional = read_update(R"(["canvasApp.update",["a1","App",null]])");
    // The positions are id, name, icon. The array stops after the third, and a field past its end
    // counts as not sent, not as null.
    EXPECT_TRUE(positional.icon.is_clear());
    EXPECT_TRUE(positional.file_path.is_unchanged());
}

// The live value is built without recursion: the transport's depth limit is not what keeps
// the reader off the call stack.
TEST(ExecuteMutationInputDepth, DeepDataReadsWithoutRecursion) {
    constexpr int kDepth = 100000;
    // Built and moved in place: copying or comparing such a value would recurse.
    JsonValue data = JsonValue::array();
    // Points at the array to extend next. Only the innermost one grows and the outer ones are not
    // touched again, so the pointer stays valid.
    JsonValue* innermost = &data;
    // data is already the first level, so starting at 1 adds 99999 more and makes 100000 nested
    // arrays in all.
    for (int i = 1; i < kDepth; ++i) {
        innermost->push_back(JsonValue::array());
        innermost = &innermost->back();
    }
    innermost->push_back(1);
    JsonValue input{{"name", "messenger.saveChat"},
                    {"args", {{"id", "m"}, {"messenger", "Telegram"}, {"authId", "a"}, {"chatId", "c"}}}};
    input["args"]["data"] = std::move(data);
    // Reading a value involves no text parser, so the depth limit met in the next test does not
    // apply. args sorts ahead of name, so the deep data also takes the route of arguments set
    // aside.
    auto r = wire::read<ExecuteMutationInput>(input);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // Points into r, which must stay alive during the walk; a step goes to the sole element of an
    // array until the 1 is reached.
    const JsonValue* at = &std::get<ExecuteMutationInput::MessengerSaveChat>(*r).data.value;
    int depth = 0;
    while (at->is_array()) {
        at = &(*at)[0];
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(*at, JsonValue(1));
}

TEST(ExecuteMutationInputDepth, DeepTextIsRefusedAndTheNextReadWorks) {
    // Opening and closing brackets balance, 100000 of each, and the final braces close args and
    // the input, so the depth is the only ground for refusal.
    const std::string deep = std::string(R"({"name":"messenger.saveChat","args":{"id":"m","messenger":"Telegram","authId":"a","chatId":"c","data":)") +
                             std::string(100000, '[') + std::string(100000, ']') + "}}";
    auto refused = wire::read_text<ExecuteMutationInput>(deep);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().message(), ::testing::StartsWith("recursion limit exceeded"));
    // A refusal must leave no depth count or other state behind that would affect a later read.
    EXPECT_TRUE(wire::read_text<ExecuteMutationInput>(R"(["context.remove",{"id":"a"}])").has_value());
}

TEST(ExecuteMutationInputLists, LongListsAreReadCompletely) {
    constexpr int kSteps = 100000;
    // args is written before name, so all the steps are set aside and decoded once the name at the
    // end is known.
    std::string text = R"({"args":{"expectedOwnerId":"u","steps":[)";
    for (int i = 0; i < kSteps; ++i) {
        if (i) text += ',';
        // Odd steps use the array form and even ones the object form: 1 gives ["s1",1], 2 gives
        // {"stepKey":"s2","revision":2}. The conditional is evaluated before +=, so one whole
        // element is appended.
        text += i % 2 ? R"(["s)" + std::to_string(i) + R"(",)" + std::to_string(i) + "]"
                      : R"({"stepKey":"s)" + std::to_string(i) + R"(","revision":)" + std::to_string(i) + "}";
    }
    text += R"(]},"name":"tutorial.completeSteps"})";
    auto r = wire::read_text<ExecuteMutationInput>(text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const auto& steps = std::get<ExecuteMutationInput::TutorialCompleteSteps>(*r).steps;
    // Stops the test on a short list, since calling back() on an empty one is undefined.
    ASSERT_EQ(steps.size(), static_cast<std::size_t>(kSteps));
    EXPECT_EQ(steps.back().step_key, "s" + std::to_string(kSteps - 1));
    EXPECT_EQ(steps.back().revision, kSteps - 1);
}

TEST(DbLiveValueReader, IntegersStayIntegersAndEverythingElseIsKept) {
    // On failure the lambda records it and hands back a null value, so the caller can go on. A
    // null result alone thus does not show success; the recorded expectation does.
    auto read_data = [](std::string_view text) {
        auto r = wire::read_text<DbLiveValue>(text);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
        return r ? r->value : JsonValue();
    };
    // 9007199254740993 is 2^53 + 1; passed through a double it would come back as
    // 9007199254740992. The key a appears twice with objects that have no key in common, so a
    // merge of the two can be told from a replacement.
    const JsonValue v = read_data(R"({"b":[1,-2,1.5,9007199254740993],"a":{"t":"x","n":null,"f":false},"a":{"later":true}})");
    ASSERT_TRUE(v.is_object());
    EXPECT_TRUE(v["b"][0].is_number_unsigned());
    EXPECT_EQ(v["b"][0].get<std::uint64_t>(), 1u);
    EXPECT_EQ(v["b"][1].get<std::int64_t>(), -2);
    EXPECT_TRUE(v["b"][2].is_number_float());
    EXPECT_EQ(v["b"][3].get<std::uint64_t>(), 9007199254740993u);  // beyond a double's precision
    EXPECT_EQ(v["a"], JsonValue::parse(R"({"later":true})"));  // a repeated key keeps the later value
    EXPECT_TRUE(read_data("null").is_null());
    EXPECT_EQ(read_data(R"("text")"), JsonValue("text"));

    // The same from a parsed value, where keys come sorted.
    auto parsed = wire::read<DbLiveValue>(JsonValue::parse(R"({"z":[{"k":2}],"a":"s"})"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->value.dump(), R"({"a":"s","z":[{"k":2}]})");
    // Writing the record gives the bare value, with no object wrapped around it.
    EXPECT_EQ(wire::to_text(*parsed), R"({"a":"s","z":[{"k":2}]})");
}

} // namespace
} // namespace merivane::types::args

/*
 * Drives each record type in Records against the row of kContracts at the same index. The test
 * parameter picks a function that builds a RecordUnderTest, and check_record then feeds that
 * record the full samples and many altered copies of them, comparing the outcome text or the field
 * states. Expected results come from the contract row and the per-type null texts, so a changed
 * key, field order or presence shows up as a mismatch. Record types are known only up to
 * RecordUnderTest; the checks after it work on JSON values and strings.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/args/execute_mutation_input.hpp"
#include "types/mutation_samples.hpp"
#include "support/ascii.hpp"

// Every mutation argument record driven from its descriptor against its contract, written out
// here independently: the wire keys in field order and each field's presence class. The generic
// checks then derive the failure texts each record must give in both reading modes: read directly
// (an array argument) and read from content set aside until the mutation name was known.
namespace merivane::types::args {
namespace {

using wire::JsonValue;
using mutation_samples::null_failures;
using mutation_samples::samples;

// Presence classes, one letter per field in field order:
//   R required          N required, null is none       O optional, null is none (array element needed)
//   E optional, null is none, may end the array        P optional, null refused (may end the array)
//   K three states: absent, null, value (may end the array)
struct Contract {
    std::string_view name;
    // Position matters as much as spelling: index i is also the element's place in the array form,
    // and the list is quoted in this order in unknown-field messages.
    std::vector<std::string_view> keys;
    // Must be as long as keys. For CanvasNoteUpdateArgs, "RKP" says that id is required, color has
    // three states and content may be left out but refuses null.
    std::string_view presence;
};

// A member that is neither optional nor a patch has no empty state and is reported as "value"
// whatever it holds, even when it was read from null. For a patch, unchanged is asked before
// clear, and what remains is a value.
template <class M>
std::string state_of(const M& m) {
    if constexpr (wire::is_optional<M>::value) return m ? "value" : "none";
    else if constexpr (wire::is_patch<M>::value) return m.is_unchanged() ? "unchanged" : m.is_clear() ? "clear" : "value";
    else return "value";
}
// "value", "none", "unchanged" or "clear" for field i of a record read.
template <class T>
std::string field_state(const T& record, std::size_t i) {
    std::string out;
    // Turns the run-time index into a compile-time one: the fold tries each I, and the comma
    // expression yields true at the match so that || stops there. An index past the last field
    // matches nothing and leaves the text empty, as does a record with no fields.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((i == I ? (out = state_of(record.*(wire::field_at<T, I>().member)), true) : false) || ...);
    }(std::make_index_sequence<wire::field_count<T>()>{});
    return out;
}

// Both modes must give the same outcome for the same input, except for the wording when an array
// has one element too many.
enum class Mode { Direct, SetAside };

template <class T>
Result<T> read_as(const JsonValue& v, Mode mode) {
    T out{};
    TRY(wire::read_into(wire::ValueSource(v, mode == Mode::SetAside), out));
    return out;
}

// Spells the three forms the messages use: one key gives `id`, two give `id` or `name`, and three
// or more give one of `id`, `color`, `content`. An empty list gives an empty string, so
// check_record uses a different wording for a record without fields.
std::string key_list(const std::vector<std::string_view>& keys) {
    std::string out;
    if (keys.size() > 2) out = "one of ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += keys.size() == 2 ? " or " : ", ";
        out += "`" + std::string(keys[i]) + "`";
    }
    return out;
}
// Only a count of one takes the singular, as in "struct IdMutationArgs with 1 element".
std::string with_elements(const Contract& c) {
    return "struct " + std::string(c.name) + " with " + std::to_string(c.keys.size()) +
           (c.keys.size() == 1 ? " element" : " elements");
}
// Differs from required_key in O alone: such a field may be missing from an object, but an array
// has to reach its position. With "ROOEE" an object needs just the first key, while an array needs
// three elements.
bool needs_element(char presence) { return presence == 'R' || presence == 'N' || presence == 'O'; }
// N counts as required because a missing key is not the same as null: null reads as none, but
// leaving the key out is a failure.
bool required_key(char presence) { return presence == 'R' || presence == 'N'; }

// Pairs keys and values by position without a bounds check, so values must hold at least as many
// entries as the contract has keys.
JsonValue object_of(const Contract& c, const std::vector<JsonValue>& values) {
    JsonValue o = JsonValue::object();
    for (std::size_t i = 0; i < c.keys.size(); ++i) o[std::string(c.keys[i])] = values[i];
    return o;
}

// What the checks need of one record, behind a non-template interface: the check itself is
// compiled once, not once per record.
struct RecordUnderTest {
    std::string_view descriptor_name;
    // Held by reference, so the list it is bound to must outlive this struct.
    const std::vector<std::string>& wire_keys;
    std::vector<JsonValue> values;
    // One entry per field. An empty entry means that the member's type takes null as a value, so
    // no failure text is expected.
    std::vector<std::optional<std::string>> nulls;
    // The state of every field of the record read from `v` ("value", "none", ...), or its failure.
    Result<std::vector<std::string>> (*read)(const JsonValue& v, Mode mode);
    // Reports success only; the error text and the field states are dropped.
    bool (*reads_text)(const std::string& text);
};

// The per-type function behind RecordUnderTest::read. A failure is passed on with its error; a
// success gives one state per field in field order, so the result can be indexed with a contract
// position.
template <class T>
Result<std::vector<std::string>> field_states(const JsonValue& v, Mode mode) {
    auto r = read_as<T>(v, mode);
    if (!r) return fail(r.error());
    std::vector<std::string> states;
    for (std::size_t i = 0; i < wire::field_count<T>(); ++i) states.push_back(field_state(*r, i));
    return states;
}

// The point where the record type is erased: what depends on T is either computed here or kept as
// a plain function pointer. The lambda captures nothing, which is what lets it convert to one. The
// designated initialisers have to stay in the order in which the members are declared.
template <class T>
RecordUnderTest record_under_test() {
    return RecordUnderTest{
        .descriptor_name = wire::Describe<T>::name,
        .wire_keys = wire::field_names<T>().wire,
        .values = samples<T>(),
        .nulls = null_failures<T>(),
        .read = &field_states<T>,
        .reads_text = [](const std::string& text) { return wire::read_text<T>(text).has_value(); },
    };
}

// Folds success and failure into one string, so a single comparison covers both and a mismatch
// prints the message that was really given.
std::string outcome(const RecordUnderTest& t, const JsonValue& v, Mode mode) {
    auto r = t.read(v, mode);
    return r ? std::string("ok") : r.error().message();
}

// Runs every derived check on a record; a failure names the record, the mode and the input.
void check_record(const RecordUnderTest& t, const Contract& c) {
    SCOPED_TRACE(std::string(c.name));
    // Stops here on a mismatch, since the loops below index presence with key positions.
    ASSERT_EQ(c.keys.size(), c.presence.size()) << "contract table";
    EXPECT_EQ(t.descriptor_name, c.name);
    const auto& wire_keys = t.wire_keys;
    // Fatal as well: samples and null texts are indexed with contract positions from here on,
    // which holds only if the record has as many fields as the contract has keys.
    ASSERT_EQ(wire_keys.size(), c.keys.size());
    for (std::size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(wire_keys[i], c.keys[i]) << "key " << i;

    const std::size_t n = c.keys.size();
    const auto& values = t.values;
    const auto& nulls = t.nulls;
    // The two valid inputs. Most cases below copy one of them and change a single thing, so that a
    // failure has a single cause.
    const JsonValue full_object = object_of(c, values);
    const JsonValue full_array(values);
    const std::string struct_text = "struct " + std::string(c.name);

    for (Mode mode : {Mode::Direct, Mode::SetAside}) {
        SCOPED_TRACE(mode == Mode::Direct ? "direct" : "set aside");
        EXPECT_EQ(outcome(t, full_object, mode), "ok") << full_object.dump();
        EXPECT_EQ(outcome(t, full_array, mode), "ok") << full_array.dump();

        // Neither object nor array.
        EXPECT_EQ(outcome(t, JsonValue(7), mode), "invalid type: integer `7`, expected " + struct_text);
        EXPECT_EQ(outcome(t, JsonValue("x"), mode), "invalid type: string \"x\", expected " + struct_text);
        EXPECT_EQ(outcome(t, JsonValue(true), mode), "invalid type: boolean `true`, expected " + struct_text);
        // Null does not stand for an empty record: even EmptyMutationArgs, which accepts an empty
        // object and an empty array, must refuse it.
        EXPECT_EQ(outcome(t, JsonValue(nullptr), mode), "invalid type: null, expected " + struct_text);

        // One element too many: the wording depends on the mode.
        JsonValue long_array = full_array;
        long_array.push_back(1);
        // For a record of three fields the full text is "invalid length 4, expected fewer elements
        // in array" when read directly and "invalid length 4, expected 3 elements in sequence"
        // when set aside. The singular is used for one field only, so a record with none expects
        // "0 elements in sequence".
        const std::string surplus = mode == Mode::Direct
                                        ? "fewer elements in array"
                                        : std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
        EXPECT_EQ(outcome(t, long_array, mode), "invalid length " + std::to_string(n + 1) + ", expected " + surplus);

        // Every shorter array fails at the first field past its end that needs its element.
        for (std::size_t k = 0; k < n; ++k) {
            // Keeps the first k samples; k = 0 gives the empty array. The cast is there because
            // iterator offsets are signed.
            JsonValue short_array(std::vector<JsonValue>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k)));
            std::string expected = "ok";
            // The reported length is the index of the failing field, not the size of the array.
            // For CanvasAppCreateArgs, "RRRKPPRR...", an array of three passes over K, P and P at
            // 3 to 5 and fails at positionX with "invalid length 6". If only fields that may end
            // the array are left, the text stays "ok".
            for (std::size_t p = k; p < n; ++p)
                if (needs_element(c.presence[p])) {
                    expected = "invalid length " + std::to_string(p) + ", expected " + with_elements(c);
                    break;
                }
            EXPECT_EQ(outcome(t, short_array, mode), expected) << short_array.dump();
        }

        // A key that names no field, even with every field valid; a key in another letter case.
        JsonValue extra = full_object;
        extra["~other"] = 1;
        // A record without fields has no keys to offer, so its message ends in "there are no
        // fields" instead of a list.
        const std::string expected_keys = n == 0 ? std::string("there are no fields") : "expected " + key_list(c.keys);
        EXPECT_EQ(outcome(t, extra, mode), "unknown field `~other`, " + expected_keys);
        if (n > 0) {
            JsonValue recased = full_object;
            std::string key(c.keys[0]);
            // The correct key has to go before its first letter is changed, or the object would
            // hold both spellings. In every contract with fields the first one is required, so
            // this input also lacks a required key; the unknown key must be the one reported.
            recased.erase(key);
            key[0] = ascii::to_upper(key[0]);
            recased[key] = values[0];
            EXPECT_EQ(outcome(t, recased, mode), "unknown field `" + key + "`, " + expected_keys);
        }

        // Missing keys: the empty object names the first required key; each required key alone.
        std::string first_missing = "ok";
        // Field order decides which key is named: "NR" for TutorialSetEnabledArgs gives "missing
        // field `expectedOwnerId`". With nothing required, as in EmptyMutationArgs, the empty
        // object is valid and the text stays "ok".
        for (std::size_t i = 0; i < n; ++i)
            if (required_key(c.presence[i])) {
                first_missing = "missing field `" + std::string(c.keys[i]) + "`";
                break;
            }
        EXPECT_EQ(outcome(t, JsonValue::object(), mode), first_missing);
        if (n == 0) {
            EXPECT_EQ(outcome(t, JsonValue::array(), mode), "ok");
        }

        for (std::size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(std::string(c.keys[i]));
            const char p = c.presence[i];
            JsonValue without = full_object;
            without.erase(std::string(c.keys[i]));
            auto absent = t.read(without, mode);
            if (required_key(p)) {
                // Fatal, because error() on the next line may be asked only of a failed read.
                ASSERT_FALSE(absent.has_value());
                EXPECT_EQ(absent.error().message(), "missing field `" + std::string(c.keys[i]) + "`");
            } else {
                // The streamed message is evaluated only when the assertion fails, so error() is
                // not called on a successful result.
                ASSERT_TRUE(absent.has_value()) << absent.error().message();
                // Only a three-state field can tell a missing key from null: it reads as unchanged
                // here and as clear in the null cases below. The other optional classes read as
                // none both times or refuse null.
                EXPECT_EQ((*absent)[i], p == 'K' ? "unchanged" : "none");
            }

            // Null in the object and in the array form.
            JsonValue null_object = full_object;
            null_object[std::string(c.keys[i])] = nullptr;
            JsonValue null_array = full_array;
            // Element i belongs to key i, so both inputs put null in the same field and must give
            // the same result.
            null_array[i] = nullptr;
            for (const JsonValue* input : {&null_object, &null_array}) {
                auto r = t.read(*input, mode);
                // For R and P the result depends on the member's type, so the text comes from
                // nulls. For the other classes nulls[i] may still hold the inner type's failure
                // text, because FieldKind of an optional or a patch inherits it, and it must not
                // be used.
                if (p == 'R' || p == 'P') {
                    if (nulls[i]) {
                        ASSERT_FALSE(r.has_value()) << input->dump();
                        EXPECT_EQ(r.error().message(), *nulls[i]) << input->dump();
                    } else {
                        ASSERT_TRUE(r.has_value()) << r.error().message();  // null is a value here
                    }
                } else {
                    ASSERT_TRUE(r.has_value()) << input->dump() << ": " << r.error().message();
                    // Null clears a three-state field and leaves the N, O and E classes without a
                    // value.
                    EXPECT_EQ((*r)[i], p == 'K' ? "clear" : "none") << input->dump();
                }
            }
            // A present value is held as a value.
            auto full = t.read(full_object, mode);
            ASSERT_TRUE(full.has_value());
            // Gives the absence and null cases their meaning: if a sample itself read as none or
            // clear, those states would prove nothing about the changed input.
            EXPECT_EQ((*full)[i], "value");
        }
    }

    // The text reader takes both forms as well.
    EXPECT_TRUE(t.reads_text(full_object.dump()));
    // Only success is checked for text input; the states of the fields are compared in the loops
    // above, on values that are already parsed.
    EXPECT_TRUE(t.reads_text(full_array.dump()));
}

using Records = std::tuple<
    CanvasAppCreateArgs, CanvasAppUpdateArgs, CanvasAppUsageRecordArgs, CanvasNoteCreateArgs, CanvasNoteUpdateArgs,
    CanvasFileCreateArgs, CanvasFileUpdateReferenceArgs, CanvasFileUpdatePositionArgs, RectUpdateArgs,
    CanvasObjectRemoveArgs, StageUpsertArgs, CanvasGroupMemberRef, CanvasGroupPositionArgs, CanvasGroupMemberPatchArgs,
    CanvasGroupCreateArgs, CanvasGroupUpdateArgs, CanvasGroupDissolveArgs, CanvasSplitCreateArgs, SplitPlacementArgs,
    SplitscreenCreateAndActivateArgs, SplitscreenReplaceActiveMemberArgs, SplitscreenCloseMemberArgs,
    SplitscreenDestroyRelationArgs, ContextRuntimeActivateSplitArgs, ContextRuntimeActivateSoloArgs,
    ContextRuntimeSetNotificationsMutedArgs, FileBrowserNavigationUpsertArgs, FileBrowserLinkCreateArgs,
    FileBrowserRenameLinkArgs, FileBrowserUpdateLinkTargetArgs, FileBrowserEntityMutationArgs,
    FileBrowserTrashBeginMoveArgs, FileBrowserTrashRenameArgs, FileBrowserTrashRemoveArgs,
    FileBrowserSortPreferenceUpsertArgs, FileBrowserSortPreferenceRemoveArgs, IdMutationArgs, ContextIdMutationArgs,
    EmptyMutationArgs, CefProfileCreateArgs, CefProfileUpdateArgs, ContextCreateArgs, ContextUpdateArgs,
    ContextSwitchActiveArgs, TutorialStepCompletionArgs, TutorialCompleteStepsArgs, TutorialSetEnabledArgs,
    TutorialResetArgs, StatisticsConsentSetArgs, SearchQueryHistoryRecordArgs, ImageCacheUpsertArgs,
    MessengerAddedChatArgs, MessengerAddedChatsArgs, MessengerRemoveChatFromContextArgs,
    MessengerRemoveChatsFromContextArgs, MessengerChatArgs, MessengerChatsArgs, MessengerRemoveChatsArgs,
    MessengerRemoveExternalChatArgs, MessengerReplaceChatsArgs, LlmProviderConnectArgs, LlmProviderUpdateArgs,
    AiAgentSetModelArgs, AiChatCreateArgs, AiChatMessageCreateArgs>;

// Rows must stand in the order of Records, because one index selects from both. A new record needs
// an entry at the same position in each. EmptyMutationArgs has an empty key list and an empty
// presence string, which the checks handle as n = 0.
const Contract kContracts[] = {
    {"CanvasAppCreateArgs",
     {"id", "contextId", "name", "icon", "visibleOnCanvas", "isAttached", "positionX", "positionY", "scale", "url",
      "scrollX", "scrollY", "fileSource", "filePath", "lastActivatedAt", "appType"},
     "RRRKPPRRPRPPKKPP"},
    {"CanvasAppUpdateArgs",
     {"id", "name", "icon", "visibleOnCanvas", "isAttached", "positionX", "positionY", "scale", "url", "scrollX",
      "scrollY", "fileSource", "filePath"},
     "RPKPPPPPPPPKK"},
    {"CanvasAppUsageRecordArgs", {"canvasAppId"}, "R"},
    {"CanvasNoteCreateArgs", {"id", "contextId", "positionX", "positionY", "scale", "color", "content"}, "RRRRPKP"},
    {"CanvasNoteUpdateArgs", {"id", "color", "content"}, "RKP"},
    {"CanvasFileCreateArgs",
     {"id", "contextId", "fileSource", "filePath", "name", "isDirectory", "positionX", "positionY", "scale"},
     "RRRRRRRRR"},
    {"CanvasFileUpdateReferenceArgs", {"id", "fileSource", "filePath", "name", "isDirectory"}, "RPPPP"},
    {"CanvasFileUpdatePositionArgs", {"id", "positionX", "positionY"}, "RRR"},
    {"RectUpdateArgs", {"id", "positionX", "positionY", "scale"}, "RPPP"},
    {"CanvasObjectRemoveArgs", {"id"}, "R"},
    {"StageUpsertArgs", {"id", "relativeX", "relativeY", "scale"}, "RRRR"},
    {"CanvasGroupMemberRef", {"kind", "id"}, "RR"},
    {"CanvasGroupPositionArgs", {"positionX", "positionY"}, "RR"},
    {"CanvasGroupMemberPatchArgs", {"member", "expectedGroupId", "groupId", "position", "scale"}, "ROOEE"},
    {"CanvasGroupCreateArgs", {"id", "color"}, "RR"},
    {"CanvasGroupUpdateArgs", {"contextId", "createGroups", "deleteGroupIds", "members"}, "RRRR"},
    {"CanvasGroupDissolveArgs", {"groupId"}, "R"},
    {"CanvasSplitCreateArgs", {"id", "contextId", "positionX", "positionY", "scale", "leftAppId", "rightAppId"},
     "RRRRPRR"},
    {"SplitPlacementArgs", {"x", "y", "scale"}, "RRR"},
    {"SplitscreenCreateAndActivateArgs",
     {"contextId", "splitId", "sourceAppId", "leftAppId", "rightAppId", "placement"},
     "RRRRRR"},
    {"SplitscreenReplaceActiveMemberArgs",
     {"contextId", "splitId", "expectedLeftAppId", "expectedRightAppId", "outgoingAppId", "incomingAppId"},
     "RRRRRR"},
    {"SplitscreenCloseMemberArgs", {"contextId", "splitId", "closingAppId", "remainingAppId"}, "RRRR"},
    {"SplitscreenDestroyRelationArgs", {"contextId", "splitId"}, "RR"},
    {"ContextRuntimeActivateSplitArgs", {"contextId", "splitId", "leftAppId", "rightAppId"}, "RRRR"},
    {"ContextRuntimeActivateSoloArgs", {"contextId", "appId", "side"}, "RRR"},
    {"ContextRuntimeSetNotificationsMutedArgs", {"contextId", "muted"}, "RR"},
    {"FileBrowserNavigationUpsertArgs",
     {"contextId", "osRootKind", "osPath", "contextRootKind", "contextPath", "contextLinkId"},
     "RRRRRO"},
    {"FileBrowserLinkCreateArgs", {"id", "contextId", "targetRootKind", "targetPath", "displayName"}, "RRRRR"},
    {"FileBrowserRenameLinkArgs", {"id", "contextId", "displayName"}, "RRR"},
    {"FileBrowserUpdateLinkTargetArgs", {"id", "contextId", "targetRootKind", "targetPath"}, "RRRR"},
    {"FileBrowserEntityMutationArgs", {"id", "contextId"}, "RR"},
    {"FileBrowserTrashBeginMoveArgs", {"id", "contextId", "trashName", "originalRelativePath"}, "RRRR"},
    {"FileBrowserTrashRenameArgs", {"id", "contextId", "expectedTrashName", "trashName"}, "RRRR"},
    {"FileBrowserTrashRemoveArgs", {"id", "contextId", "expectedState"}, "RRR"},
    {"FileBrowserSortPreferenceUpsertArgs", {"folderKey", "column", "direction"}, "RRR"},
    {"FileBrowserSortPreferenceRemoveArgs", {"folderKey"}, "R"},
    {"IdMutationArgs", {"id"}, "R"},
    {"ContextIdMutationArgs", {"contextId"}, "R"},
    {"EmptyMutationArgs", {}, ""},
    {"CefProfileCreateArgs", {"id", "name"}, "RR"},
    {"CefProfileUpdateArgs", {"id", "name"}, "RR"},
    {"ContextCreateArgs", {"id", "title", "color", "description", "archived", "cefProfileId"}, "RRRPPP"},
    {"ContextUpdateArgs", {"id", "title", "description", "color"}, "RPPP"},
    {"ContextSwitchActiveArgs", {"fromContextId", "toContextId"}, "RR"},
    {"TutorialStepCompletionArgs", {"stepKey", "revision"}, "RR"},
    {"TutorialCompleteStepsArgs", {"expectedOwnerId", "steps"}, "NR"},
    {"TutorialSetEnabledArgs", {"expectedOwnerId", "enabled"}, "NR"},
    {"TutorialResetArgs", {"expectedOwnerId"}, "N"},
    {"StatisticsConsentSetArgs", {"expectedOwnerId", "granted"}, "NR"},
    {"SearchQueryHistoryRecordArgs", {"id", "contextId", "query"}, "RRR"},
    {"ImageCacheUpsertArgs", {"id", "kind", "ref", "url"}, "RRRR"},
    {"MessengerAddedChatArgs", {"id", "contextId", "chatRef"}, "RRR"},
    {"MessengerAddedChatsArgs", {"chats"}, "R"},
    {"MessengerRemoveChatFromContextArgs", {"id", "contextId"}, "RO"},
    {"MessengerRemoveChatsFromContextArgs", {"ids", "contextId"}, "RO"},
    {"MessengerChatArgs", {"id", "messenger", "authId", "chatId", "data"}, "RRRRR"},
    {"MessengerChatsArgs", {"chats"}, "R"},
    {"MessengerRemoveChatsArgs", {"ids"}, "R"},
    {"MessengerRemoveExternalChatArgs", {"chatId", "addedChatId"}, "RR"},
    {"MessengerReplaceChatsArgs", {"messenger", "authId", "chats"}, "RRR"},
    {"LlmProviderConnectArgs", {"id", "name", "endpoint", "apiKeyRef", "agentId", "model"}, "RRRPRP"},
    {"LlmProviderUpdateArgs", {"id", "name", "endpoint"}, "RRR"},
    {"AiAgentSetModelArgs", {"id", "model"}, "RR"},
    {"AiChatCreateArgs", {"id", "contextId", "agentId", "title"}, "RRRR"},
    {"AiChatMessageCreateArgs", {"id", "chatId", "role", "content"}, "RRRR"},
};

// Catches a missing or surplus row when compiling, but not two rows in the wrong order; those fail
// at run time when the descriptor name is compared.
static_assert(std::tuple_size_v<Records> == std::size(kContracts));

// The parameter is an index into both kRecordsUnderTest and kContracts. The fixture keeps no
// state, so the cases do not depend on one another.
class MutationRecord : public ::testing::TestWithParam<std::size_t> {};

// One function per record, in the order of Records: each record's reading code stays in its own
// function rather than all of them in one.
template <std::size_t... I>
constexpr std::array<RecordUnderTest (*)(), sizeof...(I)> records_under_test(std::index_sequence<I...>) {
    // Only addresses are stored, which lets the table be constexpr although RecordUnderTest holds
    // vectors and JSON values. The samples of a record are built when its entry is called.
    return {&record_under_test<std::tuple_element_t<I, Records>>...};
}
constexpr auto kRecordsUnderTest = records_under_test(std::make_index_sequence<std::tuple_size_v<Records>>{});

TEST_P(MutationRecord, FollowsItsContractInBothModes) {
    const std::size_t index = GetParam();
    // One bound serves both lookups, since the tables are asserted to be equally long.
    ASSERT_LT(index, kRecordsUnderTest.size());
    check_record(kRecordsUnderTest[index](), kContracts[index]);
}

// Range leaves out its end, so the indices run from 0 to the last row.
INSTANTIATE_TEST_SUITE_P(AllRecords, MutationRecord, ::testing::Range<std::size_t>(0, std::size(kContracts)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // The record name becomes the last part of the test name. GoogleTest
                             // requires such names to be unique and made of letters, digits and
                             // underscores, so contract names have to be too.
                             return std::string(kContracts[info.param].name);
                         });

} // namespace
} // namespace merivane::types::args

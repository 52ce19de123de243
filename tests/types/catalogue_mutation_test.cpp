/*
 * Holds the catalogue's description of ExecuteMutationInput against two hand-kept tables and
 * against the real JSON reader and writer. The fixture describes the input into a new catalogue
 * before each test, and that one call brings in the types it reaches. The first tests check the
 * set of entries, the variants and chosen records in detail. The last one reads and writes every
 * mutation and compares the keys with those derived from the description, so description and
 * reader cannot drift apart unnoticed. Adding a mutation means changing the tables as well as the
 * type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/catalogue/builtins.hpp"
#include "support/catalogue/type_catalogue.hpp"
#include "types/args/execute_mutation_input.hpp"
#include "types/mutation_samples.hpp"
#include "support/json/describe.hpp"

// ExecuteMutationInput and every type it reaches, as the type catalogue describes them, checked
// against what the mutation readers accept.
namespace merivane::types::args::catalogue_mutation_test {
namespace {

using catalogue::Kind;
using catalogue::TypeCatalogue;
using catalogue::TypeDescription;
using wire::JsonValue;

constexpr std::string_view kMutationModule = "merivane_lib::plugins::db::types::mutation";

// One mutation: the variant's declared name, its name in JSON, and the record that holds its
// arguments. Several mutations may share a record, as the many rows with IdMutationArgs do.
struct MutationRow {
    std::string_view declared;
    std::string_view wire;
    std::string_view record;
};
// The order is significant. A row's index is used as the variant's index in the description, as
// the kind of the value read, and as the number of its sample.
const MutationRow kMutations[] = {
    {"AppStateSetActive", "appState.setActive", "IdMutationArgs"},
    {"AppStateClearActive", "appState.clearActive", "EmptyMutationArgs"},
    {"CefProfileCreate", "cefProfile.create", "CefProfileCreateArgs"},
    {"CefProfileUpdate", "cefProfile.update", "CefProfileUpdateArgs"},
    {"CefProfileSetDefault", "cefProfile.setDefault", "IdMutationArgs"},
    {"ContextCreate", "context.create", "ContextCreateArgs"},
    {"ContextUpdate", "context.update", "ContextUpdateArgs"},
    {"ContextArchive", "context.archive", "IdMutationArgs"},
    {"ContextUnarchive", "context.unarchive", "IdMutationArgs"},
    {"ContextRemove", "context.remove", "IdMutationArgs"},
    {"ContextLeaveContext", "context.leaveContext", "ContextIdMutationArgs"},
    {"ContextSwitchActive", "context.switchActive", "ContextSwitchActiveArgs"},
    {"CanvasAppUsageRecord", "canvasAppUsage.record", "CanvasAppUsageRecordArgs"},
    {"ImageCacheUpsert", "imageCache.upsert", "ImageCacheUpsertArgs"},
    {"ImageCacheRemove", "imageCache.remove", "IdMutationArgs"},
    {"MessengerAddChatToContext", "messenger.addChatToContext", "MessengerAddedChatArgs"},
    {"MessengerAddChatsToContext", "messenger.addChatsToContext", "MessengerAddedChatsArgs"},
    {"MessengerRemoveChatFromContext", "messenger.removeChatFromContext", "MessengerRemoveChatFromContextArgs"},
    {"MessengerRemoveChatsFromContext", "messenger.removeChatsFromContext", "MessengerRemoveChatsFromContextArgs"},
    {"MessengerSaveChat", "messenger.saveChat", "MessengerChatArgs"},
    {"MessengerSaveChats", "messenger.saveChats", "MessengerChatsArgs"},
    {"MessengerRemoveChat", "messenger.removeChat", "IdMutationArgs"},
    {"MessengerRemoveChats", "messenger.removeChats", "MessengerRemoveChatsArgs"},
    {"MessengerRemoveExternalChat", "messenger.removeExternalChat", "MessengerRemoveExternalChatArgs"},
    {"MessengerReplaceChatsCache", "messenger.replaceChatsCache", "MessengerReplaceChatsArgs"},
    {"ContextRuntimeActivateSplit", "contextRuntime.activateSplit", "ContextRuntimeActivateSplitArgs"},
    {"ContextRuntimeActivateSolo", "contextRuntime.activateSolo", "ContextRuntimeActivateSoloArgs"},
    {"ContextRuntimeClearActive", "contextRuntime.clearActive", "ContextIdMutationArgs"},
    {"ContextRuntimeSetNotificationsMuted", "contextRuntime.setNotificationsMuted", "ContextRuntimeSetNotificationsMutedArgs"},
    {"CanvasAppCreate", "canvasApp.create", "CanvasAppCreateArgs"},
    {"CanvasAppRestore", "canvasApp.restore", "CanvasAppCreateArgs"},
    {"CanvasAppUpdate", "canvasApp.update", "CanvasAppUpdateArgs"},
    {"CanvasAppUpdateRect", "canvasApp.updateRect", "RectUpdateArgs"},
    {"CanvasAppRemove", "canvasApp.remove", "CanvasObjectRemoveArgs"},
    {"CanvasNoteCreate", "canvasNote.create", "CanvasNoteCreateArgs"},
    {"CanvasNoteRestore", "canvasNote.restore", "CanvasNoteCreateArgs"},
    {"CanvasNoteUpdate", "canvasNote.update", "CanvasNoteUpdateArgs"},
    {"CanvasNoteUpdateRect", "canvasNote.updateRect", "RectUpdateArgs"},
    {"CanvasNoteRemove", "canvasNote.remove", "CanvasObjectRemoveArgs"},
    {"CanvasFileCreate", "canvasFile.create", "CanvasFileCreateArgs"},
    {"CanvasFileUpdateReference", "canvasFile.updateReference", "CanvasFileUpdateReferenceArgs"},
    {"CanvasFileUpdatePosition", "canvasFile.updatePosition", "CanvasFileUpdatePositionArgs"},
    {"CanvasFileRemove", "canvasFile.remove", "CanvasObjectRemoveArgs"},
    {"CanvasSplitCreate", "canvasSplit.create", "CanvasSplitCreateArgs"},
    {"CanvasSplitRestore", "canvasSplit.restore", "CanvasSplitCreateArgs"},
    {"CanvasSplitUpdateRect", "canvasSplit.updateRect", "RectUpdateArgs"},
    {"CanvasSplitRemove", "canvasSplit.remove", "CanvasObjectRemoveArgs"},
    {"CanvasGroupUpdate", "canvasGroup.update", "CanvasGroupUpdateArgs"},
    {"CanvasGroupDissolve", "canvasGroup.dissolve", "CanvasGroupDissolveArgs"},
    {"SplitscreenCreateAndActivateSplit", "splitscreen.createAndActivateSplit", "SplitscreenCreateAndActivateArgs"},
    {"SplitscreenReplaceActiveMember", "splitscreen.replaceActiveMember", "SplitscreenReplaceActiveMemberArgs"},
    {"SplitscreenCloseMember", "splitscreen.closeMember", "SplitscreenCloseMemberArgs"},
    {"SplitscreenDestroyRelation", "splitscreen.destroyRelation", "SplitscreenDestroyRelationArgs"},
    {"StageUpsert", "stage.upsert", "StageUpsertArgs"},
    {"TutorialCompleteSteps", "tutorial.completeSteps", "TutorialCompleteStepsArgs"},
    {"TutorialSetEnabled", "tutorial.setEnabled", "TutorialSetEnabledArgs"},
    {"TutorialReset", "tutorial.reset", "TutorialResetArgs"},
    {"StatisticsConsentSet", "statisticsConsent.set", "StatisticsConsentSetArgs"},
    {"FileBrowserNavigationUpsert", "fileBrowser.navigationUpsert", "FileBrowserNavigationUpsertArgs"},
    {"FileBrowserNavigationReset", "fileBrowser.navigationReset", "ContextIdMutationArgs"},
    {"FileBrowserLinkCreate", "fileBrowser.linkCreate", "FileBrowserLinkCreateArgs"},
    {"FileBrowserLinkRename", "fileBrowser.linkRename", "FileBrowserRenameLinkArgs"},
    {"FileBrowserLinkUpdateTarget", "fileBrowser.linkUpdateTarget", "FileBrowserUpdateLinkTargetArgs"},
    {"FileBrowserLinkRemove", "fileBrowser.linkRemove", "FileBrowserEntityMutationArgs"},
    {"FileBrowserTrashBeginMove", "fileBrowser.trashBeginMove", "FileBrowserTrashBeginMoveArgs"},
    {"FileBrowserTrashMarkTrashed", "fileBrowser.trashMarkTrashed", "FileBrowserEntityMutationArgs"},
    {"FileBrowserTrashRename", "fileBrowser.trashRename", "FileBrowserTrashRenameArgs"},
    {"FileBrowserTrashRemove", "fileBrowser.trashRemove", "FileBrowserTrashRemoveArgs"},
    {"FileBrowserSortPreferenceUpsert", "fileBrowser.sortPreferenceUpsert", "FileBrowserSortPreferenceUpsertArgs"},
    {"FileBrowserSortPreferenceRemove", "fileBrowser.sortPreferenceRemove", "FileBrowserSortPreferenceRemoveArgs"},
    {"LlmProviderConnect", "llmProvider.connect", "LlmProviderConnectArgs"},
    {"AiChatCreate", "aiChat.create", "AiChatCreateArgs"},
    {"AiChatMessageCreate", "aiChatMessage.create", "AiChatMessageCreateArgs"},
    {"AiAgentSetModel", "aiAgent.setModel", "AiAgentSetModelArgs"},
    {"LlmProviderUpdate", "llmProvider.update", "LlmProviderUpdateArgs"},
    {"LlmProviderRemove", "llmProvider.remove", "IdMutationArgs"},
    {"SearchHistoryRecord", "searchHistory.record", "SearchQueryHistoryRecordArgs"},
};
// Catches a mutation added on one side alone at compile time. It compares just the counts; names
// and order are compared by the test of the variants.
static_assert(std::size(kMutations) == ExecuteMutationInput::KindCount);

// The types expected in the mutation module: the input, the argument records, and the enums and
// records inside them. The order is free, since the list is compared as a multiset and otherwise
// just walked through.
const std::string_view kModuleTypes[] = {
    "AiAgentSetModelArgs",
    "AiChatCreateArgs",
    "AiChatMessageCreateArgs",
    "AiChatMessageRole",
    "CanvasAppCreateArgs",
    "CanvasAppType",
    "CanvasAppUpdateArgs",
    "CanvasAppUsageRecordArgs",
    "CanvasFileCreateArgs",
    "CanvasFileSource",
    "CanvasFileUpdatePositionArgs",
    "CanvasFileUpdateReferenceArgs",
    "CanvasGroupCreateArgs",
    "CanvasGroupDissolveArgs",
    "CanvasGroupMemberKind",
    "CanvasGroupMemberPatchArgs",
    "CanvasGroupMemberRef",
    "CanvasGroupPositionArgs",
    "CanvasGroupUpdateArgs",
    "CanvasNoteColorInput",
    "CanvasNoteCreateArgs",
    "CanvasNoteUpdateArgs",
    "CanvasObjectRemoveArgs",
    "CanvasSplitCreateArgs",
    "CefProfileCreateArgs",
    "CefProfileUpdateArgs",
    "ContextCreateArgs",
    "ContextIdMutationArgs",
    "ContextRuntimeActivateSoloArgs",
    "ContextRuntimeActivateSplitArgs",
    "ContextRuntimeSetNotificationsMutedArgs",
    "ContextSwitchActiveArgs",
    "ContextUpdateArgs",
    "EmptyMutationArgs",
    "ExecuteMutationInput",
    "FileBrowserContextRootKind",
    "FileBrowserEntityMutationArgs",
    "FileBrowserLinkCreateArgs",
    "FileBrowserNavigationUpsertArgs",
    "FileBrowserOsRootKind",
    "FileBrowserRenameLinkArgs",
    "FileBrowserSortColumn",
    "FileBrowserSortDirection",
    "FileBrowserSortPreferenceRemoveArgs",
    "FileBrowserSortPreferenceUpsertArgs",
    "FileBrowserTrashBeginMoveArgs",
    "FileBrowserTrashRemoveArgs",
    "FileBrowserTrashRenameArgs",
    "FileBrowserTrashState",
    "FileBrowserUpdateLinkTargetArgs",
    "IdMutationArgs",
    "ImageCacheKind",
    "ImageCacheUpsertArgs",
    "LlmProviderConnectArgs",
    "LlmProviderUpdateArgs",
    "MessengerAddedChatArgs",
    "MessengerAddedChatsArgs",
    "MessengerChatArgs",
    "MessengerChatsArgs",
    "MessengerRemoveChatFromContextArgs",
    "MessengerRemoveChatsArgs",
    "MessengerRemoveChatsFromContextArgs",
    "MessengerRemoveExternalChatArgs",
    "MessengerReplaceChatsArgs",
    "MessengerVariant",
    "RectUpdateArgs",
    "SearchQueryHistoryRecordArgs",
    "SoloSide",
    "SplitPlacementArgs",
    "SplitscreenCloseMemberArgs",
    "SplitscreenCreateAndActivateArgs",
    "SplitscreenDestroyRelationArgs",
    "SplitscreenReplaceActiveMemberArgs",
    "StageUpsertArgs",
    "StatisticsConsentSetArgs",
    "TutorialCompleteStepsArgs",
    "TutorialResetArgs",
    "TutorialSetEnabledArgs",
    "TutorialStepCompletionArgs",
};

// Full identity of a type in the mutation module: "SoloSide" gives
// "merivane_lib::plugins::db::types::mutation::SoloSide".
std::string mutation_identity(std::string_view name) { return std::string(kMutationModule) + "::" + std::string(name); }

// Gives each test its own catalogue with the input already described, so a test may describe more
// types without touching another.
class MutationCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so the tests can rely on a filled
        // catalogue and a valid reference.
        auto ref = wire::describe<ExecuteMutationInput>(types);
        ASSERT_TRUE(ref.has_value()) << ref.error().render();
        input_ref = std::move(*ref);
    }
    // The result is a reference, so there is nothing to return for an unknown name. The exception
    // ends the test and names the missing type, where a null pointer would end the whole run.
    const catalogue::NamedTypeDescription& named(std::string_view name) {
        const auto* found = types.find(mutation_identity(name));
        if (!found) throw std::runtime_error("not registered: " + std::string(name));
        return *found;
    }
    const TypeDescription& structure(std::string_view name) { return *named(name).structure; }

    TypeCatalogue types;
    // What describing the input returned: a reference to its entry, not the structure. The
    // structure is fetched through structure().
    TypeDescription input_ref;
};

// One field of a record's description, by its declared name.
const catalogue::FieldDescription& field_of_record(const TypeDescription& record, std::string_view name) {
    // Names and fields are parallel lists: the position of a name is the index of its field.
    const auto& names = record.fields.names;
    auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) throw std::runtime_error("no field " + std::string(name));
    return record.fields.fields[static_cast<std::size_t>(at - names.begin())];
}

// Attribute names in stored order. The tests compare them as vectors, so a changed order fails as
// well as a missing key.
std::vector<std::string> attribute_keys(const catalogue::AttributeMap& attributes) {
    std::vector<std::string> out;
    for (const auto& [key, value] : attributes.items()) out.push_back(key);
    return out;
}

bool is_text(const TypeDescription& d) {
    // The kind is tested first, so ref() is asked of references alone. A nullable text is not a
    // text here; callers look at its child instead.
    return d.kind == Kind::Reference && d.ref().identity == catalogue::builtin::text_identity;
}
bool refers_to(const TypeDescription& d, std::string_view name) {
    return d.kind == Kind::Reference && d.ref().identity == mutation_identity(name);
}

TEST_F(MutationCatalogue, RegistersTheSeventyNineModuleTypesOnceEach) {
    // A multiset keeps duplicates: a type entered twice under the same name would make it differ
    // from the expected list, where a set would hide it.
    std::multiset<std::string> in_module;
    std::set<std::string> others;
    for (const auto& entry : types.entries()) {
        // When describe has returned, each entry has to be complete, also those of types that were
        // first met as a field of another type.
        ASSERT_FALSE(entry.placeholder) << entry.identity;
        if (entry.named.module == kMutationModule) {
            in_module.insert(entry.named.name);
            EXPECT_EQ(entry.identity, mutation_identity(entry.named.name));
            EXPECT_EQ(entry.named.location.file, "src/plugins/db/types/mutation") << entry.identity;
        } else {
            others.insert(entry.identity);
        }
    }
    EXPECT_EQ(in_module, (std::multiset<std::string>(std::begin(kModuleTypes), std::end(kModuleTypes))));
    // Besides them only the built-in text, list and map, and the live value of the chat records.
    EXPECT_EQ(others, (std::set<std::string>{std::string(catalogue::builtin::text_identity),
                                             std::string(catalogue::builtin::list_identity),
                                             std::string(catalogue::builtin::map_identity),
                                             "merivane_lib::plugins::db::types::DbLiveValue"}));
    // The input comes first although its variants lead to all the others: its entry takes its
    // place before the types it refers to are registered.
    EXPECT_EQ(types.entries().front().identity, mutation_identity("ExecuteMutationInput"));
    EXPECT_TRUE(refers_to(input_ref, "ExecuteMutationInput"));
    EXPECT_EQ(input_ref.ref().form, catalogue::ReferenceForm::Plain);
}

TEST_F(MutationCatalogue, DescribingAgainAddsNothingAndGivesTheSameDescription) {
    const std::size_t before = types.size();
    // A copy and not a reference, so the comparisons below hold the state before the second
    // description.
    const auto first = structure("ExecuteMutationInput");
    auto again = wire::describe<ExecuteMutationInput>(types);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, input_ref);
    EXPECT_EQ(types.size(), before);

    TypeCatalogue fresh;
    ASSERT_TRUE(wire::describe<ExecuteMutationInput>(fresh).has_value());
    ASSERT_EQ(fresh.size(), types.size());
    // Compares the two catalogues position by position: with equal sizes, the same types have to
    // be registered in the same order from one run to the next.
    for (std::size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(fresh.entries()[i].named, types.entries()[i].named);
    EXPECT_EQ(*fresh.find(mutation_identity("ExecuteMutationInput"))->structure, first);
}

TEST_F(MutationCatalogue, InputIsTheSeventySevenNamedVariantsInOrder) {
    const TypeDescription& input = structure("ExecuteMutationInput");
    ASSERT_EQ(input.kind, Kind::Enum);
    // The two attributes put the variant's name and its content under separate keys, so a mutation
    // is written as {"name": "context.archive", "args": {...}}.
    EXPECT_EQ(attribute_keys(input.attributes), (std::vector<std::string>{"tag", "content"}));
    EXPECT_EQ(*input.attributes.find("tag"), catalogue::AttributeMap::Value(std::string("name")));
    EXPECT_EQ(*input.attributes.find("content"), catalogue::AttributeMap::Value(std::string("args")));
    ASSERT_EQ(input.variants.size(), std::size(kMutations));
    for (std::size_t i = 0; i < input.variants.size(); ++i) {
        const auto& v = input.variants[i];
        const MutationRow& row = kMutations[i];
        SCOPED_TRACE(row.wire);
        EXPECT_EQ(v.name, row.declared);
        EXPECT_TRUE(v.doc.empty());
        // The enum has no rename rule, so each variant carries its wire name itself. A rule could
        // not turn ContextArchive into "context.archive", as the dot splits the name.
        EXPECT_EQ(attribute_keys(v.attributes), (std::vector<std::string>{"rename_on_write", "rename_on_read"}));
        EXPECT_EQ(*v.attributes.find("rename_on_write"), catalogue::AttributeMap::Value(std::string(row.wire)));
        EXPECT_EQ(*v.attributes.find("rename_on_read"), catalogue::AttributeMap::Value(std::string(row.wire)));
        // Each variant holds exactly one unnamed field, the argument record. This is also so for
        // mutations without arguments, which refer to EmptyMutationArgs.
        ASSERT_EQ(v.fields.form, catalogue::FieldsForm::Unnamed);
        ASSERT_EQ(v.fields.fields.size(), 1u);
        const auto& content = v.fields.fields[0];
        EXPECT_FALSE(content.optional);
        EXPECT_TRUE(content.attributes.empty());
        EXPECT_TRUE(refers_to(content.described(), row.record));
        EXPECT_EQ(content.described().ref().form, catalogue::ReferenceForm::Plain);
        // The reader's name list is this list.
        EXPECT_EQ(wire::variant_names<ExecuteMutationInput>().wire[i], row.wire);
    }
}

TEST_F(MutationCatalogue, CanvasAppCreateArgsHasSixRequiredFieldsAndTenOptional) {
    const TypeDescription& create = structure("CanvasAppCreateArgs");
    const std::vector<std::string> required = {"id", "context_id", "name", "position_x", "position_y", "url"};
    // Being optional and being nullable are separate: of the ten fields whose key may be left out,
    // just these three are described as nullable.
    const std::set<std::string> nullable = {"icon", "file_source", "file_path"};
    const std::vector<std::string> four = {"default_when_missing", "skip_on_write_if", "custom_reader", "type_override"};
    std::vector<std::string> seen_required;
    ASSERT_EQ(create.fields.names.size(), 16u);
    for (std::size_t i = 0; i < create.fields.names.size(); ++i) {
        const std::string& name = create.fields.names[i];
        const auto& f = create.fields.fields[i];
        SCOPED_TRACE(name);
        // A required field is described plainly, with no attributes and no null. The names are
        // gathered in declared order and compared after the loop.
        if (!f.optional) {
            seen_required.push_back(name);
            EXPECT_TRUE(f.attributes.empty());
            EXPECT_NE(f.described().kind, Kind::Nullable);
            continue;
        }
        EXPECT_EQ(attribute_keys(f.attributes), four);
        EXPECT_EQ(f.described().kind == Kind::Nullable, nullable.contains(name));
    }
    EXPECT_EQ(seen_required, required);
    // The type inside a nullable is its first child, so the reference is looked for there and not
    // on the field itself.
    EXPECT_TRUE(refers_to(field_of_record(create, "file_source").described().children[0], "CanvasFileSource"));
    const auto& app_type = field_of_record(create, "app_type");
    EXPECT_TRUE(app_type.optional);
    EXPECT_TRUE(refers_to(app_type.described(), "CanvasAppType"));
    EXPECT_EQ(attribute_keys(create.attributes), (std::vector<std::string>{"rename_all_on_write", "rename_all_on_read"}));

    // Described by itself, the record shows the order in which its own fields bring types in:
    // CanvasFileSource comes before CanvasAppType. In the full catalogue other mutations could
    // have registered either of them earlier.
    TypeCatalogue alone;
    ASSERT_TRUE(wire::describe<CanvasAppCreateArgs>(alone).has_value());
    std::vector<std::string> order;
    for (const auto& e : alone.entries())
        if (e.named.module == kMutationModule) order.push_back(e.named.name);
    EXPECT_EQ(order, (std::vector<std::string>{"CanvasAppCreateArgs", "CanvasFileSource", "CanvasAppType"}));
}

TEST_F(MutationCatalogue, GroupPatchAndOwnerFieldsAreRequiredWhereTheKeyMustBeThere) {
    const TypeDescription& patch = structure("CanvasGroupMemberPatchArgs");
    struct Expect {
        std::string_view name;
        bool optional;
        bool nullable;
        std::vector<std::string> attributes;
    };
    // The two group ids must be present but may be null, while position and scale may be left out
    // but are not nullable. So a patch always states the group ids, and a missing position is not
    // written as null.
    const Expect rows[] = {
        {"member", false, false, {}},
        {"expected_group_id", false, true, {}},
        {"group_id", false, true, {}},
        {"position", true, false, {"default_when_missing", "skip_on_write_if", "type_override"}},
        {"scale", true, false, {"default_when_missing", "skip_on_write_if", "type_override"}},
    };
    ASSERT_EQ(patch.fields.names.size(), std::size(rows));
    for (const Expect& e : rows) {
        const auto& f = field_of_record(patch, e.name);
        SCOPED_TRACE(e.name);
        EXPECT_EQ(f.optional, e.optional);
        EXPECT_EQ(f.described().kind == Kind::Nullable, e.nullable);
        EXPECT_EQ(attribute_keys(f.attributes), e.attributes);
    }
    EXPECT_TRUE(refers_to(field_of_record(patch, "position").described(), "CanvasGroupPositionArgs"));
    EXPECT_TRUE(refers_to(field_of_record(patch, "member").described(), "CanvasGroupMemberRef"));

    for (std::string_view record :
         {"TutorialCompleteStepsArgs", "TutorialSetEnabledArgs", "TutorialResetArgs", "StatisticsConsentSetArgs"}) {
        SCOPED_TRACE(record);
        const auto& owner = field_of_record(structure(record), "expected_owner_id");
        // A custom reader does not make a field optional. The owner's key has to be there, and its
        // value may be null.
        EXPECT_FALSE(owner.optional);
        ASSERT_EQ(owner.described().kind, Kind::Nullable);
        EXPECT_TRUE(is_text(owner.described().children[0]));
        EXPECT_EQ(attribute_keys(owner.attributes), (std::vector<std::string>{"custom_reader", "type_override"}));
    }
    // The key is required by the reader too; null is read as no owner.
    EXPECT_EQ(wire::read<TutorialResetArgs>(JsonValue::object()).error().message(), "missing field `expectedOwnerId`");
    // An explicit null is accepted and leaves the owner empty, whereas the empty object above is
    // refused.
    auto anonymous = wire::read<TutorialResetArgs>(JsonValue{{"expectedOwnerId", nullptr}});
    ASSERT_TRUE(anonymous.has_value());
    EXPECT_FALSE(anonymous->expected_owner_id.has_value());
}

TEST_F(MutationCatalogue, EnumsAndSmallRecordsCarryTheirRules) {
    // Gives the rename rule of a type, provided that writing and reading agree. Without either
    // half the result is empty; a write half alone gives "write only"; a read half alone or two
    // unequal halves give "differs". The comparisons below therefore check both directions at
    // once.
    auto rule = [&](std::string_view name) -> std::string {
        const auto* v = structure(name).attributes.find("rename_all_on_read");
        const auto* w = structure(name).attributes.find("rename_all_on_write");
        if (!v) return w ? "write only" : "";
        return w && *w == *v ? std::get<std::string>(*v) : "differs";
    };
    for (std::string_view lower : {"AiChatMessageRole", "CanvasAppType", "FileBrowserContextRootKind",
                                   "FileBrowserOsRootKind", "FileBrowserSortDirection", "FileBrowserTrashState",
                                   "CanvasFileSource", "FileBrowserSortColumn", "SoloSide", "CanvasGroupMemberKind"})
        EXPECT_EQ(rule(lower), "lowercase") << lower;
    EXPECT_EQ(rule("MessengerVariant"), "");
    EXPECT_EQ(rule("ImageCacheKind"), "");
    // With no rule on the enum, the variant's wire name comes from its own attribute, which turns
    // MessengerAvatar into "messenger-avatar".
    const auto& avatar = structure("ImageCacheKind").variants.at(0);
    EXPECT_EQ(avatar.name, "MessengerAvatar");
    EXPECT_EQ(*avatar.attributes.find("rename_on_read"), catalogue::AttributeMap::Value(std::string("messenger-avatar")));

    const TypeDescription& color = structure("CanvasNoteColorInput");
    // No tag tells the variants apart, so the value itself decides: a number is the first variant
    // and a text the second.
    EXPECT_EQ(attribute_keys(color.attributes), (std::vector<std::string>{"untagged"}));
    ASSERT_EQ(color.variants.size(), 2u);
    EXPECT_EQ(color.variants[0].fields.fields.at(0).described(), TypeDescription::of(catalogue::Primitive::F64));
    EXPECT_TRUE(is_text(color.variants[1].fields.fields.at(0).described()));

    const TypeDescription& empty = structure("EmptyMutationArgs");
    // A record without fields is still a record with named fields, not a unit. It is written as an
    // empty object, as the last test confirms.
    EXPECT_EQ(empty.kind, Kind::Record);
    EXPECT_EQ(empty.fields.form, catalogue::FieldsForm::Named);
    EXPECT_TRUE(empty.fields.fields.empty());
    EXPECT_EQ(rule("EmptyMutationArgs"), "camelCase");

    EXPECT_EQ(structure("ImageCacheUpsertArgs").fields.names, (std::vector<std::string>{"id", "kind", "reference", "url"}));
    // The field's own name wins over the camelCase rule of the record: `reference` is "ref" in
    // JSON in both directions.
    const auto& ref = field_of_record(structure("ImageCacheUpsertArgs"), "reference");
    EXPECT_EQ(*ref.attributes.find("rename_on_write"), catalogue::AttributeMap::Value(std::string("ref")));
    EXPECT_EQ(*ref.attributes.find("rename_on_read"), catalogue::AttributeMap::Value(std::string("ref")));

    // CanvasAppType is the one type of the module with a doc. A doc added to another type has to
    // be added to this expectation.
    std::vector<std::string> documented;
    for (const auto& e : types.entries())
        if (e.named.module == kMutationModule && !e.named.doc.empty()) documented.push_back(e.named.name);
    EXPECT_EQ(documented, (std::vector<std::string>{"CanvasAppType"}));
    EXPECT_EQ(named("CanvasAppType").doc,
              " Чем является карточка холста: вкладкой браузера или окном нативного\n приложения.");
    // Enums are passed over, since their rules differ and were checked above. The common camelCase
    // rule of the records is what described_keys relies on.
    for (std::string_view record : kModuleTypes)
        if (structure(record).kind == Kind::Record) {
            EXPECT_EQ(rule(record), "camelCase") << record;
        }
}

// ---- cross-check: what the reader takes and the writer gives against the description ----

struct DescribedKeys {
    // Keys whose fields are not optional. A nullable field belongs here too when its key must be
    // present.
    std::vector<std::string> required;  // wire keys, in declared order
    // The required keys and the optional ones together.
    std::set<std::string> allowed;
};

// Works out the JSON keys of a record from its description alone, without asking the reader, so
// that the two can be compared independently.
DescribedKeys described_keys(const TypeDescription& record) {
    DescribedKeys out;
    const auto* rule = record.attributes.find("rename_all_on_read");
    // Any rule other than camelCase is treated as none, which is enough for the records of this
    // module.
    const wire::Rename rename = rule && std::get<std::string>(*rule) == "camelCase" ? wire::Rename::CamelCase
                                                                                     : wire::Rename::None;
    for (std::size_t i = 0; i < record.fields.names.size(); ++i) {
        const auto& f = record.fields.fields[i];
        const auto* own = f.attributes.find("rename_on_read");
        // A name on the field itself comes before the record's rule: in ImageCacheUpsertArgs
        // `reference` gives "ref". Without one the rule applies, so context_id becomes
        // "contextId".
        std::string key = own ? std::get<std::string>(*own) : wire::apply_rename(record.fields.names[i], rename, false);
        // Copied here before the next line moves the key away; in the other order an emptied text
        // would be stored as required.
        if (!f.optional) out.required.push_back(key);
        out.allowed.insert(std::move(key));
    }
    return out;
}

// Keys as a set, so the order in which the writer puts them does not matter.
std::set<std::string> keys_of(const JsonValue& object) {
    std::set<std::string> out;
    for (const auto& [key, value] : object.items()) out.insert(key);
    return out;
}

TEST_F(MutationCatalogue, EveryMutationWritesBackOnlyTheKeysItsDescriptionAllows) {
    for (std::size_t i = 0; i < std::size(kMutations); ++i) {
        const MutationRow& row = kMutations[i];
        SCOPED_TRACE(row.wire);
        const DescribedKeys keys = described_keys(structure(row.record));

        // Every field given: all described keys come back, none else.
        const JsonValue full = mutation_samples::array_form_sample(i);
        // The mutation is given as a two-element array of name and arguments here and as an object
        // with "name" and "args" further down, so both forms are covered for each row.
        auto read = wire::read<ExecuteMutationInput>(JsonValue::array({std::string(row.wire), full}));
        ASSERT_TRUE(read.has_value()) << read.error().message();
        const JsonValue written = wire::to_value(*read);
        EXPECT_EQ(written["name"], std::string(row.wire));
        const JsonValue& args = written["args"];
        // The writer gives an object whatever form was read. The test stops here otherwise, as the
        // keys and values below are taken from it.
        ASSERT_TRUE(args.is_object()) << written.dump();
        EXPECT_EQ(keys_of(args), keys.allowed) << args.dump();

        // Only the required keys given: the optional ones stay out on the way back.
        JsonValue minimal = JsonValue::object();
        // The values come from what was just written, so they are known to be of the right form. A
        // record with no required keys, such as EmptyMutationArgs, is tried with an empty object.
        for (const std::string& key : keys.required) minimal[key] = args[key];
        auto again = wire::read<ExecuteMutationInput>(JsonValue{{"name", std::string(row.wire)}, {"args", minimal}});
        ASSERT_TRUE(again.has_value()) << minimal.dump() << ": " << again.error().message();
        // The kind is the index of the variant, so the wire name has led to the same position as
        // the row in the table.
        EXPECT_EQ(again->kind(), i);
        // Required nullable keys have to stay even when their value is null, while an optional
        // field that was not given must not come back with a default.
        EXPECT_EQ(keys_of(wire::to_value(*again)["args"]),
                  std::set<std::string>(keys.required.begin(), keys.required.end()));
    }
}

} // namespace
} // namespace merivane::types::args::catalogue_mutation_test

/*
 * Checks type descriptions and written JSON against each other for four groups of records. Each
 * test lets wire::describe fill a fresh TypeCatalogue, looks entries up by identity with
 * rules_entry, and compares field names, kinds and attributes with tables written out by hand.
 * Sample values are then written, and in most tests read back, to show that the text obeys the
 * same names. For search hits and usage statistics, rules_shape_mismatch also renders the
 * catalogue and runs the written text through the shape checker.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/catalogue/builtins.hpp"
#include "support/catalogue/render.hpp"
#include "support/catalogue/type_catalogue.hpp"
#include "support/catalogue/wire_names.hpp"
#include "support/json/wire.hpp"
#include "testing/json_keys.hpp"
#include "types/agent/agent_records.hpp"
#include "types/browser/browser_records.hpp"
#include "types/catalogue_shape.hpp"
#include "types/db/db_command_records.hpp"
#include "support/json/describe.hpp"

// The records whose fields carry wire names of their own, whose variants carry field rules beside
// their enum's, and whose numbers are shown as the bindings' own: the agent bridge questions, the
// extension menu item, the global search records and the canvas usage statistics.
namespace merivane::types {
namespace {

using catalogue::AttributeMap;
using catalogue::FieldDescription;
using catalogue::Kind;
using catalogue::TypeCatalogue;
using catalogue::TypeDescription;

const TypeDescription& rules_entry(const TypeCatalogue& cat, std::string_view identity) {
    const catalogue::NamedTypeDescription* named = cat.find(identity);
    // Throwing names the identity in the test's failure; a null result would otherwise be
    // dereferenced on the next line. The caller gets a reference and no copy, so it keeps `cat`
    // alive while using it.
    if (!named || !named->structure) throw std::runtime_error("no structure for " + std::string(identity));
    return *named->structure;
}

// Attributes as "key=value" in the order they were set; flags as "key".
std::vector<std::string> rules_attributes(const AttributeMap& attributes) {
    std::vector<std::string> out;
    for (const auto& [k, v] : attributes.items()) {
        // Only text values are shown. An attribute of another type is reduced to its key, so an
        // expectation such as "type_override" proves that it is present, not what it holds.
        if (const auto* text = std::get_if<std::string>(&v)) out.push_back(k + "=" + *text);
        else out.push_back(k);
    }
    return out;
}

// Returns "" when the written text fits its own description. A failed describe comes back as text
// as well, so comparing the result with "" reports either failure with its reason.
template <class T>
std::string rules_shape_mismatch(const T& value) {
    TypeCatalogue cat;
    auto type = wire::describe<T>(cat);
    if (!type) return type.error().render();
    Json types = Json::array();
    // Entries are rendered after describe, which is what puts them into the catalogue. The array
    // is a named local because Shapes keeps only a reference to it.
    for (const auto& e : cat.entries()) types.push_back(catalogue::render(e));
    testing::catalogue_shape::Shapes shapes(types);
    // The value goes through its text and is parsed again, so the check sees what a reader of the
    // wire would see.
    return shapes.mismatch(catalogue::render(*type), Json::parse(wire::to_text(value)));
}

// The order matters: attribute lists are compared as vectors, with the write rule ahead of the
// read rule.
const std::vector<std::string> kRulesCamel{"rename_all_on_write=camelCase", "rename_all_on_read=camelCase"};
const std::vector<std::string> kRulesNone{};

// ---- agent bridge questions ----

TEST(AgentBridgeRequestDescription, TwoFieldsCarryTheirWireNamesAndKeepTheirDeclaredNames) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<AgentBridgeRequest>(cat).has_value());
    const std::string bridge = "merivane_lib::plugins::agent::bridge::types::";
    std::vector<std::string> ids;
    for (const auto& e : cat.entries()) ids.push_back(e.identity);
    // Counting, rather than just finding, also catches a type registered twice when it is reached
    // by more than one path.
    for (const std::string& id : {bridge + "AgentBridgeRequest", bridge + "AgentFsOperation",
                                 bridge + "AgentTelegramChatChoice", std::string(catalogue::builtin::list_identity)})
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;

    const TypeDescription& request = rules_entry(cat, bridge + "AgentBridgeRequest");
    EXPECT_EQ(rules_attributes(request.attributes),
              (std::vector<std::string>{"rename_all_on_write=camelCase", "rename_all_on_read=camelCase", "tag=type"}));
    struct Case {
        std::size_t variant;
        std::string_view field;
        std::vector<std::string> attributes;
    };
    // Both variants declare `chat_id` but write it as sourceChatId. The camelCase rule would have
    // given "chatId", so the name has to come from the field itself.
    const std::vector<std::string> source{"rename_on_write=sourceChatId", "rename_on_read=sourceChatId"};
    // Rows follow declaration order within each variant, because the grouping below turns them
    // into the complete field list.
    const Case cases[] = {
        {0, "id", kRulesNone},
        {0, "operation", kRulesNone},
        {0, "path", kRulesNone},
        {0, "context_relative_path", {"rename_on_write=contextRelativePath", "rename_on_read=contextRelativePath"}},
        {0, "reason", kRulesNone},
        {0, "chat_id", source},
        {1, "id", kRulesNone},
        {1, "query", kRulesNone},
        {1, "chats", kRulesNone},
        {1, "chat_id", source},
    };
    // Grouped by variant, the rows give six names for variant 0 and four for variant 1. Comparing
    // whole lists means a field that is added, removed or moved needs its row changed here.
    std::map<std::size_t, std::vector<std::string>> declared;
    for (const auto& c : cases) declared[c.variant].emplace_back(c.field);
    for (const auto& [variant, names] : declared) {
        EXPECT_EQ(request.variants[variant].fields.names, names);
        // The variants carry no rules of their own, so the two special names can only come from
        // field attributes.
        EXPECT_TRUE(request.variants[variant].attributes.empty()) << request.variants[variant].name;
    }
    for (const auto& c : cases) {
        const auto& v = request.variants[c.variant];
        // Names and field descriptions are parallel lists, so the position of the name selects the
        // description. The assertion after the loop stops an unknown name from indexing past the
        // end.
        std::size_t i = 0;
        while (i < v.fields.names.size() && v.fields.names[i] != c.field) ++i;
        ASSERT_LT(i, v.fields.names.size()) << c.field;
        const FieldDescription& f = v.fields.fields[i];
        EXPECT_EQ(rules_attributes(f.attributes), c.attributes) << v.name << "." << c.field;
        // Nullability is part of the described type; the optional flag stays false for nullable
        // fields too.
        EXPECT_FALSE(f.optional) << v.name << "." << c.field;
        if (c.field == "chat_id" || c.field == "context_relative_path") {
            EXPECT_EQ(f.described().kind, Kind::Nullable) << v.name << "." << c.field;
        }
    }
    // Only the last key differs from its declared name: chat_id comes out as sourceChatId.
    EXPECT_EQ(catalogue::variant_wire_keys(request, 1),
              (std::vector<std::string>{"id", "query", "chats", "sourceChatId"}));

    // A choice read back keeps the asking chat apart from the candidates' messenger chats; a
    // "chatId" at the top is not the asking chat.
    AgentTelegramChatChoiceRequest choice{"r2", "q", {{"c1", "Chat"}}, "agent-chat"};
    const std::string written = wire::to_text(AgentBridgeRequest(choice));
    auto back = wire::read_text<AgentBridgeRequest>(written);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    // Distinct values on the two levels, "agent-chat" and "c1", would expose a reader that mixed
    // them up.
    EXPECT_EQ(std::get<1>(*back).chat_id, "agent-chat");
    EXPECT_EQ(std::get<1>(*back).chats.front().chat_id, "c1");
    auto stray = wire::read_text<AgentBridgeRequest>(
        R"({"type":"fsApproval","id":"r1","operation":"read","path":"/p","reason":"r","chatId":"m1"})");
    // The read has to succeed: the unknown "chatId" is passed over, and the missing sourceChatId
    // leaves the field empty.
    ASSERT_TRUE(stray.has_value()) << stray.error().message();
    EXPECT_FALSE(std::get<0>(*stray).chat_id.has_value());
}

// ---- extension menu item ----

TEST(ExtensionMenuItemFields, TheKindIsDeclaredItemTypeAndWrittenUnderType) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<ExtensionMenuItem>(cat).has_value());
    const TypeDescription& item =
        rules_entry(cat, "merivane_lib::plugins::browser::extensions::types::ExtensionMenuItem");
    EXPECT_EQ(rules_attributes(item.attributes), kRulesCamel);
    // One row per field in declared order. Only `item_type` has names of its own; the last two
    // fields have a default for reading and no rename.
    const std::vector<std::pair<std::string, std::vector<std::string>>> fields = {
        {"id", kRulesNone},
        {"title", kRulesNone},
        {"item_type", {"rename_on_write=type", "rename_on_read=type"}},
        {"enabled", kRulesNone},
        {"visible", kRulesNone},
        {"checked", kRulesNone},
        {"radio_group", {"default_when_missing"}},
        {"children", {"default_when_missing"}},
    };
    // An assertion rather than an expectation, since the loop indexes both lists up to this size.
    ASSERT_EQ(item.fields.names.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(item.fields.names[i], fields[i].first);
        EXPECT_EQ(rules_attributes(item.fields.fields[i].attributes), fields[i].second) << fields[i].first;
        EXPECT_FALSE(item.fields.fields[i].optional) << fields[i].first;
    }
    // Two sources of names meet here: "type" comes from the field's own rename, and "radioGroup"
    // from the record's camelCase rule.
    EXPECT_EQ(catalogue::record_wire_keys(item), (std::vector<std::string>{"id", "title", "type", "enabled", "visible",
                                                                          "checked", "radioGroup", "children"}));

    const ExtensionMenuItem sep{"s", "", ExtensionMenuItemType::Separator, true, true, false, std::nullopt, {}};
    // default_when_missing affects reading only. An empty radio group is still written as null and
    // empty children as [], so all eight keys appear.
    EXPECT_EQ(wire::to_text(sep),
              R"({"id":"s","title":"","type":"separator","enabled":true,"visible":true,"checked":false,)"
              R"("radioGroup":null,"children":[]})");
    // The camelCase form of the declared name is not accepted in place of "type". radioGroup and
    // children are missing as well, but their defaults cover them, so the error is about `type`.
    auto renamed = wire::read_text<ExtensionMenuItem>(
        R"({"id":"a","title":"A","itemType":"radio","enabled":true,"visible":true,"checked":false})");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_TRUE(renamed.error().message().starts_with("missing field `type`")) << renamed.error().message();
}

// ---- global search records ----

constexpr std::string_view kRulesSearch = "merivane_lib::plugins::db::types::search::";

std::string rules_search_id(std::string_view name) { return std::string(kRulesSearch) + std::string(name); }

TEST(SearchRecordDescriptions, EveryTypeHasTheCamelCaseRulesAndOnlyTheInputsCarryFieldAttributes) {
    TypeCatalogue cat;
    // Input and output go into one catalogue, so the loop and the count below cover the types of
    // both.
    ASSERT_TRUE(wire::describe<args::DbGlobalSearchInput>(cat).has_value());
    ASSERT_TRUE(wire::describe<DbGlobalSearchOutput>(cat).has_value());
    const std::vector<std::string> both{"default_when_missing", "skip_on_write_if=Option::is_none"};
    // The table does two jobs: it gives the exact field lists, and having a row marks a type as an
    // input whose fields may be left out.
    const std::map<std::string, std::vector<std::string>> input_fields = {
        {"DbGlobalSearchInput", {"query", "filters", "limits", "max_text_length"}},
        {"DbSearchFilters", {"context_ids", "kinds", "include_archived"}},
        {"DbSearchLimits", {"contexts", "entities"}},
    };
    int seen = 0;
    for (const auto& e : cat.entries()) {
        // The prefix keeps out entries from elsewhere, such as built-ins. It ends in "::", which
        // is why two characters are cut off before it is compared with the module.
        if (!e.identity.starts_with(kRulesSearch)) continue;
        ++seen;
        const std::string name = e.named.name;
        EXPECT_EQ(e.named.module, kRulesSearch.substr(0, kRulesSearch.size() - 2)) << name;
        EXPECT_TRUE(e.named.doc.empty()) << name;
        const TypeDescription& t = *e.named.structure;
        // Two types differ from the plain camelCase pair: the messenger enum has no rules, and the
        // entity hit has further ones that its own test checks.
        if (name == "DbSearchMessenger") {
            EXPECT_TRUE(t.attributes.empty());
        } else if (name != "DbSearchEntityHit") {
            EXPECT_EQ(rules_attributes(t.attributes), kRulesCamel) << name;
        }
        // What follows reads record fields, so entries of other kinds stop here.
        if (t.kind != Kind::Record) continue;
        for (std::size_t i = 0; i < t.fields.fields.size(); ++i) {
            const FieldDescription& f = t.fields.fields[i];
            EXPECT_FALSE(f.optional) << name << "." << t.fields.names[i];
            EXPECT_TRUE(f.doc.empty()) << name << "." << t.fields.names[i];
            // `query` is the one required input. So DbSearchFilters.kinds must carry both
            // attributes, while `query` and every field of an output record must carry none.
            const bool input_optional = input_fields.contains(name) && t.fields.names[i] != "query";
            EXPECT_EQ(rules_attributes(f.attributes), input_optional ? both : kRulesNone) << name << "." << t.fields.names[i];
            if (input_optional) {
                EXPECT_EQ(f.described().kind, Kind::Nullable) << name << "." << t.fields.names[i];
            }
        }
        if (auto it = input_fields.find(name); it != input_fields.end()) {
            EXPECT_EQ(t.fields.names, it->second);
        }
    }
    // Without the count, a changed module prefix would skip every entry and the loop would pass
    // with nothing checked.
    EXPECT_EQ(seen, 12);
    const auto& filters = rules_entry(cat, rules_search_id("DbSearchFilters"));
    // Index 2 is include_archived, the third name in the table above. Its full type is pinned
    // here, where the loop checks only that it is nullable.
    EXPECT_EQ(filters.fields.fields[2].described(),
              TypeDescription::nullable(TypeDescription::of(catalogue::Primitive::Bool)));
}

// Each row is read and, if accepted, written again. An explicit null counts as absent and its key
// disappears, whereas false is a value and stays; an empty `filters` object also stays rather than
// being dropped. Numbers are not converted: 1 is no boolean, and 1.5 and -1 are no u32, the latter
// refused for its value and not its type.
TEST(SearchRecordDescriptions, InputPartsMayAllBeMissingAndAreLeftOutWhenAbsent) {
    struct Case {
        std::string_view input;
        std::string_view rewritten;  // "" when refused
        std::string_view error;
    };
    const Case cases[] = {
        {R"({"query":"x"})", R"({"query":"x"})", ""},
        {R"({"query":"x","filters":{},"limits":{}})", R"({"query":"x","filters":{},"limits":{}})", ""},
        {R"({"query":"x","filters":{"includeArchived":null}})", R"({"query":"x","filters":{}})", ""},
        {R"({"query":"x","filters":{"includeArchived":false}})", R"({"query":"x","filters":{"includeArchived":false}})", ""},
        {R"({"query":"x","filters":{"contextIds":["c"],"kinds":["canvasApp"],"includeArchived":true}})",
         R"({"query":"x","filters":{"contextIds":["c"],"kinds":["canvasApp"],"includeArchived":true}})", ""},
        {R"({"query":"x","filters":{"includeArchived":1}})", "", "invalid type: integer `1`, expected a boolean"},
        {R"({"query":"x","maxTextLength":-1})", "", "invalid value: integer `-1`, expected u32"},
        {R"({"query":"x","limits":{"entities":1.5}})", "", "invalid type: floating point `1.5`, expected u32"},
    };
    for (const auto& c : cases) {
        auto read = wire::read<args::DbGlobalSearchInput>(wire::JsonValue::parse(c.input));
        // An empty `rewritten` marks a row that must fail, and the whole message is compared.
        if (c.rewritten.empty()) {
            ASSERT_FALSE(read.has_value()) << c.input;
            EXPECT_EQ(read.error().message(), c.error) << c.input;
            continue;
        }
        ASSERT_TRUE(read.has_value()) << c.input << ": " << read.error().message();
        EXPECT_EQ(wire::to_text(*read), c.rewritten) << c.input;
    }
}

// Follows each kind of hit from its description to its text and back. The table is in variant
// order, because one index selects both the row and the described variant.
TEST(SearchRecordDescriptions, EntityHitsCarryFiveContainerRulesTwoPerVariantAndTheKindFirst) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<DbSearchEntityHit>(cat).has_value());
    const TypeDescription& hit = rules_entry(cat, rules_search_id("DbSearchEntityHit"));
    EXPECT_EQ(rules_attributes(hit.attributes),
              (std::vector<std::string>{"rename_all_on_write=camelCase", "rename_all_on_read=camelCase",
                                        "rename_all_fields_on_write=camelCase", "rename_all_fields_on_read=camelCase",
                                        "tag=kind"}));
    const std::vector<std::string> common{"search_text", "matched_fields", "ranges", "truncated_start", "truncated_end"};
    // Takes the list by value and appends the shared fields, so with({"id"}) gives "id" followed
    // by the five common names.
    auto with = [&](std::vector<std::string> lead) {
        lead.insert(lead.end(), common.begin(), common.end());
        return lead;
    };
    struct Case {
        std::string_view declared;
        std::string_view wire;
        std::vector<std::string> fields;
        DbSearchEntityHit sample;
        std::vector<std::string> written_keys;
    };
    // The wire forms of the shared names are spelled out, not derived from `common`, so the
    // renaming under test does not supply its own expected result.
    const std::vector<std::string> tail{"searchText", "matchedFields", "ranges", "truncatedStart", "truncatedEnd"};
    // Puts "kind" in front and the shared keys behind: keys({"id"}) gives seven keys, from "kind"
    // and "id" to "truncatedEnd".
    auto keys = [&](std::vector<std::string> lead) {
        lead.insert(lead.begin(), "kind");
        lead.insert(lead.end(), tail.begin(), tail.end());
        return lead;
    };
    // The split and the note are both built from a DbSearchTextHit, so the payload type cannot
    // tell them apart; the index given at construction does.
    const Case cases[] = {
        {"CanvasApp", "canvasApp", with({"id", "icon"}),
         DbSearchEntityHit(std::in_place_index<DbSearchEntityHit::CanvasApp>, DbSearchAppHit{"a1", std::nullopt, "t"}),
         keys({"id", "icon"})},
        {"CanvasSplit", "canvasSplit", with({"id"}),
         DbSearchEntityHit(std::in_place_index<DbSearchEntityHit::CanvasSplit>, DbSearchTextHit{"s1", "t"}),
         keys({"id"})},
        {"CanvasNote", "canvasNote", with({"id"}),
         DbSearchEntityHit(std::in_place_index<DbSearchEntityHit::CanvasNote>, DbSearchTextHit{"n1", "t"}),
         keys({"id"})},
        {"MessengerChat", "messengerChat", with({"id", "added_chat_id", "messenger", "avatar_url"}),
         DbSearchEntityHit(std::in_place_index<DbSearchEntityHit::MessengerChat>,
                           DbSearchChatHit{"m1", "a1", DbSearchMessenger::External, std::nullopt, "t"}),
         keys({"id", "addedChatId", "messenger", "avatarUrl"})},
    };
    // Has to hold before the loop, which uses one index for both lists.
    ASSERT_EQ(hit.variants.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto& v = hit.variants[i];
        EXPECT_EQ(v.name, c.declared);
        EXPECT_EQ(catalogue::variant_wire_name(hit, i), c.wire);
        EXPECT_EQ(rules_attributes(v.attributes), kRulesCamel) << c.declared;
        EXPECT_EQ(v.fields.names, c.fields) << c.declared;
        // With no attributes on the fields, the camelCase keys can come only from the rules on the
        // variant and the enum.
        for (const auto& f : v.fields.fields) EXPECT_TRUE(f.attributes.empty()) << c.declared;

        const std::string written = wire::to_text(c.sample);
        // Keys are compared in written order, so the kind must really come first.
        EXPECT_EQ(merivane::testing::json_object_keys(written), c.written_keys) << c.declared;
        EXPECT_EQ(Json::parse(written)["kind"], c.wire) << c.declared;
        // The kind sits inside the hit's own object, so the checker expects it as the key ahead of
        // the fields.
        EXPECT_EQ(rules_shape_mismatch(c.sample), "") << c.declared;
        auto back = wire::read_text<DbSearchEntityHit>(written);
        ASSERT_TRUE(back.has_value()) << c.declared << ": " << back.error().message();
        // The index shows that a split did not come back as a note, whose fields are the same. The
        // text comparison after it covers the contents.
        EXPECT_EQ(back->index(), c.sample.index()) << c.declared;
        EXPECT_EQ(wire::to_text(*back), written) << c.declared;
    }
    // A hit without an icon or avatar writes null there; "context" names no entity.
    EXPECT_EQ(Json::parse(wire::to_text(cases[0].sample))["icon"], nullptr);
    EXPECT_EQ(Json::parse(wire::to_text(cases[3].sample))["avatarUrl"], nullptr);
    // The kind alone is enough to refuse this input, even though it has an `id`.
    auto context = wire::read_text<DbSearchEntityHit>(R"({"kind":"context","id":"c"})");
    ASSERT_FALSE(context.has_value());
    EXPECT_TRUE(context.error().message().starts_with("unknown variant `context`")) << context.error().message();
}

// ---- canvas usage statistics ----

TEST(UsageStatisticsDescription, RelativeUsageAndAverageAreNullableBindingsNumbers) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<CanvasAppUsageStatsResult>(cat).has_value());
    const std::string usage = "merivane_lib::plugins::db::types::canvas_usage::";
    std::vector<std::string> ids;
    for (const auto& e : cat.entries()) ids.push_back(e.identity);
    // The order is part of the expectation: the described type first, then what its fields reach,
    // with the element type ahead of the list that holds it.
    EXPECT_EQ(ids, (std::vector<std::string>{usage + "CanvasAppUsageStatsResult",
                                             std::string(catalogue::builtin::text_identity),
                                             usage + "CanvasAppUsageStats",
                                             std::string(catalogue::builtin::list_identity)}));
    // An opaque number under a nullable, so the shape checker accepts null or any JSON number for
    // these fields.
    const TypeDescription number = TypeDescription::nullable(catalogue::builtin::opaque_number());
    struct Case {
        std::string_view type;
        std::size_t field;
        std::string_view name;
        TypeDescription described;
        std::vector<std::string> attributes;
    };
    // The second column is the field's position in its record. `call_count` is there for contrast:
    // an ordinary I64 with no override.
    const Case cases[] = {
        {"CanvasAppUsageStatsResult", 1, "average_call_count", number, {"type_override"}},
        {"CanvasAppUsageStats", 3, "relative_usage", number, {"type_override"}},
        {"CanvasAppUsageStats", 1, "call_count", TypeDescription::of(catalogue::Primitive::I64), kRulesNone},
    };
    for (const auto& c : cases) {
        const TypeDescription& record = rules_entry(cat, usage + std::string(c.type));
        EXPECT_EQ(rules_attributes(record.attributes), kRulesCamel) << c.type;
        // Confirms that the position still holds the named field before its description is judged.
        ASSERT_EQ(record.fields.names[c.field], c.name);
        const FieldDescription& f = record.fields.fields[c.field];
        EXPECT_EQ(f.described(), c.described) << c.name;
        EXPECT_EQ(rules_attributes(f.attributes), c.attributes) << c.name;
        EXPECT_FALSE(f.optional) << c.name;
    }

    // Written as before: a number, or null under the key when there is none.
    CanvasAppUsageStatsResult sparse{"ctx", std::nullopt, {{"app", 3, std::nullopt, std::nullopt, false}}};
    EXPECT_EQ(wire::to_text(sparse),
              R"({"contextId":"ctx","averageCallCount":null,"apps":[{"appId":"app","callCount":3,)"
              R"("lastCalledAt":null,"relativeUsage":null,"isStale":false}]})");
    EXPECT_EQ(rules_shape_mismatch(sparse), "");
    // The same records with all values present, so the checker meets real numbers where the sparse
    // sample gave it null.
    CanvasAppUsageStatsResult full{"ctx", 2.5, {{"app", 5, "2026-01-01T00:00:00Z", 2.0, true}}};
    const Json written = Json::parse(wire::to_text(full));
    // These compare parsed numbers rather than text, so how 2.0 is spelled in the output does not
    // matter.
    EXPECT_EQ(written["averageCallCount"], 2.5);
    EXPECT_EQ(written["apps"][0]["relativeUsage"], 2.0);
    EXPECT_EQ(rules_shape_mismatch(full), "");
}

} // namespace
} // namespace merivane::types

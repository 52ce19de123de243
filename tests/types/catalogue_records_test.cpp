/*
 * Checks two things about the types behind the wire format: what a type registers in a
 * TypeCatalogue, and whether the JSON written for a value agrees with that registration. The
 * description tests call wire::describe on a catalogue local to the test, then look entries up by
 * identity and walk their fields, variants and references. The shape tests go through
 * record_shape_mismatch, which describes, renders, writes and compares in one step and answers
 * with an empty string on agreement. Tests share no catalogue, so an expected list of identities
 * depends only on what that test has described so far.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "support/catalogue/render.hpp"
#include "support/catalogue/type_catalogue.hpp"
#include "support/catalogue/wire_names.hpp"
#include "support/json/wire.hpp"
#include "types/agent/agent_records.hpp"
#include "types/args/db_live_value.hpp"
#include "types/auth/auth_command_records.hpp"
#include "types/auth/auth_records.hpp"
#include "types/browser/browser_records.hpp"
#include "types/catalogue_shape.hpp"
#include "types/db/db_command_records.hpp"
#include "types/db/db_events.hpp"
#include "types/files/files_command_records.hpp"
#include "types/files/files_records.hpp"
#include "types/locale.hpp"
#include "types/notifications/notifications_events.hpp"
#include "types/shared_enums.hpp"
#include "types/system_records.hpp"
#include "types/db/workspace_records.hpp"
#include "support/json/describe.hpp"

// The descriptions of the database, search, extension, notification, copy-job, agent and sign-in
// records, built into fresh catalogues, and sample values written against them.
namespace merivane::types {
namespace {

using catalogue::Kind;
using catalogue::ReferenceForm;
using catalogue::TypeCatalogue;
using catalogue::TypeDescription;

// Keeps the order of entries(), so a comparison with a literal list checks the order of
// registration as well as the set of identities.
std::vector<std::string> record_identities(const TypeCatalogue& cat) {
    std::vector<std::string> out;
    for (const auto& e : cat.entries()) out.push_back(e.identity);
    return out;
}

// Throws for an identity that is absent or has no structure, so a wrong name ends the test with a
// message instead of dereferencing null. The result refers into the catalogue and must not outlive
// it.
const TypeDescription& record_structure(const TypeCatalogue& cat, std::string_view identity) {
    const catalogue::NamedTypeDescription* named = cat.find(identity);
    if (!named || !named->structure) throw std::runtime_error("no structure for " + std::string(identity));
    return *named->structure;
}

// Names and fields are parallel lists: the index found in one is used in the other. The lookup
// takes the declared name, such as "next_run_at", not the camelCase key that appears in the JSON.
const catalogue::FieldDescription& record_field(const TypeDescription& record, std::string_view name) {
    for (std::size_t i = 0; i < record.fields.names.size(); ++i)
        if (record.fields.names[i] == name) return record.fields.fields[i];
    throw std::runtime_error("no field " + std::string(name));
}

// The catalogue's types as rendered, for the shape checker.
Json rendered_types(const TypeCatalogue& cat) {
    Json out = Json::array();
    for (const auto& e : cat.entries()) out.push_back(catalogue::render(e));
    return out;
}

// Writes `value` and checks it against the catalogue's description of its type.
template <class T>
std::string record_shape_mismatch(const T& value) {
    // A failed description comes back as its error text, so callers need one comparison: an empty
    // string means the type was described and the written value fits it, and other text says what
    // went wrong.
    TypeCatalogue cat;
    auto type = wire::describe<T>(cat);
    if (!type) return type.error().render();
    Json types = rendered_types(cat);
    testing::catalogue_shape::Shapes shapes(types);
    // The value is written to text and parsed again, so the checker sees the real output of the
    // writer and not an in-memory form of it.
    return shapes.mismatch(catalogue::render(*type), Json::parse(wire::to_text(value)));
}

// Serves both as the expected module of an entry and, followed by "::" and a type name, as the
// start of its identity. It is a string_view, so it is copied into a std::string before being
// joined with +.
constexpr std::string_view kDbTypes = "merivane_lib::plugins::db::types";

TEST(DbStatusDescription, AnEmptyCatalogueGainsTheFiveStatusTypesAndText) {
    TypeCatalogue cat;
    auto root = wire::describe<DbEmbeddedStatus>(cat);
    ASSERT_TRUE(root.has_value()) << root.error().render();
    EXPECT_EQ(root->ref().form, ReferenceForm::Plain);
    const std::string db(kDbTypes);
    // The order is that of first encounter: the root comes before the types of its own fields, and
    // text follows at once because a field needs it before the sync status is reached. Moving a
    // field in the record can therefore change this list.
    EXPECT_EQ(record_identities(cat),
              (std::vector<std::string>{db + "::DbEmbeddedStatus", "builtin::String", db + "::DbEmbeddedSyncStatus",
                                        db + "::DbSyncBlockedMutationsStatus", db + "::DbSchedulerTickStatus",
                                        db + "::DbSyncTickStatus"}));
    for (const auto& e : cat.entries()) {
        // Built-in entries such as text do not belong to the database module, so they are left out
        // of the checks on module, doc and location.
        if (e.identity.starts_with("builtin::")) continue;
        EXPECT_EQ(e.named.module, kDbTypes) << e.identity;
        EXPECT_EQ(e.named.doc, "") << e.identity;
        EXPECT_EQ(e.named.location.file, "src/plugins/db/types") << e.identity;
    }

    // Both sides of the scheduler refer to one entry; the instants are nullable text.
    const TypeDescription& sync = record_structure(cat, db + "::DbEmbeddedSyncStatus");
    EXPECT_EQ(record_field(sync, "read").described(), record_field(sync, "write").described());
    const TypeDescription& tick = record_structure(cat, db + "::DbSchedulerTickStatus");
    EXPECT_EQ(record_field(tick, "next_run_at").described().kind, Kind::Nullable);
    // A nullable description wraps the real type as its first child, so the reference to the tick
    // status is one level down.
    EXPECT_EQ(record_field(tick, "last_status").described().children.front().ref().identity, db + "::DbSyncTickStatus");
    const TypeDescription& counts = record_structure(cat, db + "::DbSyncBlockedMutationsStatus");
    EXPECT_EQ(record_field(counts, "failed_terminal").described().primitive, catalogue::Primitive::I64);

    // Describing it again adds nothing.
    ASSERT_TRUE(wire::describe<DbEmbeddedStatus>(cat).has_value());
    // Six is the five status types plus text. Every one of them was registered by the first call,
    // so the second must find them by identity and not append.
    EXPECT_EQ(cat.size(), 6u);
}

TEST(DbStatusDescription, WrittenStatusesAndProbesHaveTheCataloguesShape) {
    DbEmbeddedStatus bare;  // no storage path, no start-up error, nothing run yet
    EXPECT_EQ(record_shape_mismatch(bare), "");
    EXPECT_EQ(Json::parse(wire::to_text(bare))["storagePath"], nullptr);

    DbEmbeddedStatus full;
    full.storage_path = "/data/db";
    full.worker_running = true;
    full.startup_error = "failed";
    // The -1 is deliberate: these counts are described as I64, so a negative number has to fit the
    // shape as well as a positive one.
    full.sync.blocked_mutations = {3, -1};
    full.sync.read = {true, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z", DbSyncTickStatus::RetryableFailure, "later"};
    // Only the status of the write side is set. Its instants stay empty, which is what lets the
    // check on lastRunAt below see null beside a status that has a value.
    full.sync.write.last_status = DbSyncTickStatus::TerminalFailure;
    EXPECT_EQ(record_shape_mismatch(full), "");
    const Json written = Json::parse(wire::to_text(full));
    EXPECT_EQ(written["sync"]["read"]["lastStatus"], "retryable_failure");
    EXPECT_EQ(written["sync"]["write"]["lastStatus"], "terminal_failure");
    EXPECT_EQ(written["sync"]["write"]["lastRunAt"], nullptr);

    // 5000000000 is larger than 4294967295, the greatest 32-bit unsigned value, so the opening
    // time would not survive being narrowed to 32 bits.
    EXPECT_EQ(record_shape_mismatch(DbEmbeddedProbe{"PostgreSQL 15", 42, 5000000000ULL}), "");
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<DbEmbeddedProbe>(cat).has_value());
    const TypeDescription& probe = record_structure(cat, std::string(kDbTypes) + "::DbEmbeddedProbe");
    EXPECT_EQ(record_field(probe, "table_count").described().primitive, catalogue::Primitive::I64);
    EXPECT_EQ(record_field(probe, "opened_in_ms").described().primitive, catalogue::Primitive::U64);
}

// ---- DbLiveValue ----

TEST(DbLiveValueRoundTrip, IntegersBeyondDoublePrecisionSurviveReadAndWrite) {
    // 9007199254740993 is 2^53 + 1. A double has no such value and would round it to
    // 9007199254740992, so a detour through double changes the text. The next cases are its
    // negative, the largest unsigned and the smallest signed 64-bit integers, then the same kind
    // of number inside lists and maps. Keys are already in sorted order, so the output can be
    // compared with the input directly.
    const std::string_view cases[] = {
        "9007199254740993",
        "-9007199254740993",
        "18446744073709551615",
        "-9223372036854775808",
        R"([9007199254740993,1.5,"s",null,true])",
        R"({"chat":{"id":1234567890123456789,"peers":[9007199254740995]},"n":null})",
    };
    for (auto text : cases) {
        // Each case takes two routes to the same type, straight from text and through a parsed
        // JsonValue. Both must keep the exact digits, since precision could be lost in either one.
        auto read = wire::read_text<args::DbLiveValue>(text);
        ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
        EXPECT_EQ(wire::to_text(*read), text);
        // And once more from a parsed value.
        auto again = wire::read<args::DbLiveValue>(wire::JsonValue::parse(text));
        ASSERT_TRUE(again.has_value()) << text;
        EXPECT_EQ(wire::to_text(*again), text);
    }
    auto fraction = wire::read_text<args::DbLiveValue>("[1.5,2.0]");
    ASSERT_TRUE(fraction.has_value());
    // 2.0 must not come back as 2: a number read with a fraction part stays a floating-point
    // number when written.
    EXPECT_EQ(wire::to_text(*fraction), "[1.5,2.0]");
}

TEST(DbLiveValueDescription, OneEntryWhoseListAndMapReferToItself) {
    TypeCatalogue cat;
    auto root = wire::describe<args::DbLiveValue>(cat);
    ASSERT_TRUE(root.has_value()) << root.error().render();
    const std::string identity = std::string(kDbTypes) + "::DbLiveValue";
    EXPECT_EQ(root->ref().identity, identity);
    int entries = 0;
    // The comparison yields a bool that adds 0 or 1, so this counts how often the identity occurs.
    // Finding it once with find() would not reveal a duplicate.
    for (const auto& id : record_identities(cat)) entries += id == identity;
    EXPECT_EQ(entries, 1);

    const TypeDescription& live = record_structure(cat, identity);
    ASSERT_EQ(live.kind, Kind::Enum);
    // Untagged is the sole attribute: a value is written bare, with no variant name around it, and
    // a reader tells the variants apart by the kind of JSON value.
    EXPECT_EQ(live.attributes.items().size(), 1u);
    ASSERT_NE(live.attributes.find(catalogue::attr::untagged), nullptr);
    std::vector<std::string> names;
    for (const auto& v : live.variants) {
        names.push_back(v.name);
        EXPECT_EQ(v.fields.form, catalogue::FieldsForm::Unnamed) << v.name;
        EXPECT_EQ(v.fields.fields.size(), 1u) << v.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Null", "Bool", "Number", "String", "Array", "Object"}));
    // Even the null variant has one unnamed field. Its type is the empty tuple, which stands for
    // null in the description.
    EXPECT_EQ(live.variants[0].fields.fields[0].described(), TypeDescription::tuple());
    EXPECT_FALSE(live.variants[0].doc.empty());
    const auto& number = live.variants[2].fields.fields[0];
    // The number is described by an override and not by a primitive, because one variant carries
    // signed, unsigned and fractional values alike.
    EXPECT_EQ(number.described(), catalogue::builtin::opaque_number());
    EXPECT_NE(number.attributes.find(catalogue::attr::type_override), nullptr);
    EXPECT_FALSE(live.variants[2].doc.empty());

    const TypeDescription& array = live.variants[4].fields.fields[0].described();
    ASSERT_EQ(array.ref().form, ReferenceForm::Inline);
    // The recursion ends here. The list is spelled out inline, but its element is a reference by
    // identity back to the one registered entry, so the description stays finite however deep a
    // value nests.
    EXPECT_EQ(array.ref().structure.front().children.front().ref().identity, identity);
    const TypeDescription& object = live.variants[5].fields.fields[0].described();
    EXPECT_EQ(object.ref().identity, catalogue::builtin::map_identity);
    // A map has two children, the key type at 0 and the value type at 1. It is the value that
    // leads back to the live value.
    EXPECT_EQ(object.ref().structure.front().children.at(1).ref().identity, identity);

    // Values written through it fit the untagged description, whatever their nesting.
    auto value = wire::read_text<args::DbLiveValue>(R"({"a":[1,-2,1.5,"x",null,{"b":false}]})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(record_shape_mismatch(*value), "");
}

// ---- live pool rows ----

template <class T>
const TypeDescription& described_field(TypeCatalogue& cat, std::string_view name, std::string_view field) {
    // Describing comes first because the lookup below needs the entry to exist. The name is passed
    // separately from T and the two must agree, otherwise record_structure throws. The reference
    // returned points into the caller's catalogue.
    if (!wire::describe<T>(cat)) throw std::runtime_error("no description of " + std::string(name));
    return record_field(record_structure(cat, std::string(kDbTypes) + "::" + std::string(name)), field).described();
}

TEST(DbPoolRowDescription, EveryRowListIsAListOfMapsFromTextToTheLiveValue) {
    TypeCatalogue cat;
    const std::string live = std::string(kDbTypes) + "::DbLiveValue";
    const TypeDescription text = MUST(catalogue::builtin::text(cat));
    struct Case {
        std::string_view record, field;
        const TypeDescription* type;
    };
    // The cases share one catalogue and hold pointers into it. Those taken by the first cases are
    // read after later ones have described more types, so the test depends on entries keeping
    // their place while the catalogue grows.
    const Case cases[] = {
        {"SubscribePoolSnapshotOutput", "initial_rows",
         &described_field<SubscribePoolSnapshotOutput>(cat, "SubscribePoolSnapshotOutput", "initial_rows")},
        {"SubscribePoolChangesOutput", "initial_changes",
         &described_field<SubscribePoolChangesOutput>(cat, "SubscribePoolChangesOutput", "initial_changes")},
        {"DbPoolSnapshotPayload", "rows", &described_field<events::DbPoolSnapshotPayload>(cat, "DbPoolSnapshotPayload", "rows")},
        {"DbPoolChangesSet", "changes", &described_field<events::DbPoolChangesSet>(cat, "DbPoolChangesSet", "changes")},
    };
    for (const auto& c : cases) {
        const TypeDescription& list = *c.type;
        // ASSERT leaves the test on a mismatch, which matters because the following lines call
        // ref() and index into the structure, and that makes sense only for a reference.
        ASSERT_EQ(list.kind, Kind::Reference) << c.record;
        EXPECT_EQ(list.ref().identity, catalogue::builtin::list_identity) << c.record;
        const TypeDescription& row = list.ref().structure.at(0).children.at(0);
        ASSERT_EQ(row.kind, Kind::Reference) << c.record << ": a row is not opaque";
        EXPECT_EQ(row.ref().form, ReferenceForm::Inline) << c.record;
        EXPECT_EQ(row.ref().identity, catalogue::builtin::map_identity) << c.record;
        // A row states its key and value types twice, as the arguments K and V of the map
        // reference and again as the children of the inline map structure. Both places are
        // checked, since a renderer could use either.
        ASSERT_EQ(row.ref().arguments.size(), 2u) << c.record;
        EXPECT_EQ(row.ref().arguments[0].name, "K") << c.record;
        EXPECT_EQ(row.ref().arguments[0].type, text) << c.record;
        EXPECT_EQ(row.ref().arguments[1].name, "V") << c.record;
        EXPECT_EQ(row.ref().arguments[1].type.ref().identity, live) << c.record;
        EXPECT_EQ(row.ref().arguments[1].type.ref().form, ReferenceForm::Plain) << c.record;
        const TypeDescription& map = row.ref().structure.at(0);
        EXPECT_EQ(map.kind, Kind::Map) << c.record;
        EXPECT_EQ(map.children.at(0), text) << c.record;
        EXPECT_EQ(map.children.at(1).ref().identity, live) << c.record;
    }
    // Every named record of the pools, the two payloads without a row among them too, renames to camelCase.
    ASSERT_TRUE(wire::describe<events::DbPoolChangesPayload>(cat).has_value());
    ASSERT_TRUE(wire::describe<events::DbProjectionInvalidatedPayload>(cat).has_value());
    for (std::string_view name : {"SubscribePoolSnapshotOutput", "SubscribePoolChangesOutput", "DbPoolSnapshotPayload",
                                  "DbPoolChangesSet", "DbPoolChangesPayload", "DbProjectionInvalidatedPayload"}) {
        const auto& attributes = record_structure(cat, std::string(kDbTypes) + "::" + std::string(name)).attributes;
        // The count guards against an extra attribute slipping in. Only the rename rule for
        // writing is then looked up by name and compared.
        EXPECT_EQ(attributes.items().size(), 2u) << name;
        const auto* rule = attributes.find(catalogue::attr::rename_all_on_write);
        ASSERT_NE(rule, nullptr) << name;
        EXPECT_EQ(std::get<std::string>(*rule), "camelCase") << name;
    }
}

TEST(DbPoolRowShapes, RowsOfAnyValuesAreWrittenInKeyOrderAndFitTheirDescriptions) {
    // Builds a row from JSON text, so a sample goes through the same reading code whose result is
    // then written.
    auto row = [](std::string_view text) { return MUST(wire::read_text<events::DbLiveRow>(text)); };
    // Keys out of order, nested maps and lists, and an integer beyond 2^53.
    const events::DbLiveRow chat = row(R"({"z":null,"data":{"id":9007199254740993,"b":[1.5,{"y":true,"x":"s"}]},"__op__":"INSERT"})");
    // Keys come out in byte order at every depth: the underscore (0x5F) sorts before lowercase
    // letters (0x61 onwards), which puts "__op__" first. List elements keep their places, so 1.5
    // still precedes the map.
    EXPECT_EQ(wire::to_text(chat), R"({"__op__":"INSERT","data":{"b":[1.5,{"x":"s","y":true}],"id":9007199254740993},"z":null})");
    struct Case {
        const char* what;
        std::string mismatch;
    };
    // The samples have different types, so each mismatch is worked out while the array is built
    // and only its text is stored, beside a label that names the failing case. The first payload
    // has a second, empty row, and the next has no rows.
    const Case cases[] = {
        {"snapshot payload", record_shape_mismatch(events::DbPoolSnapshotPayload{"pool.appState", {chat, {}}})},
        {"empty snapshot", record_shape_mismatch(events::DbPoolSnapshotPayload{"pool.appState", {}})},
        {"changes payload", record_shape_mismatch(events::DbPoolChangesPayload{{{"pool.context", std::nullopt, {chat}}}})},
        {"snapshot reply", record_shape_mismatch(SubscribePoolSnapshotOutput{{chat}})},
        {"changes reply", record_shape_mismatch(SubscribePoolChangesOutput{{chat, chat}})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.mismatch, "") << c.what;
    // An absent context id is written as null and an empty list as [], so both keys stay present
    // for a reader.
    EXPECT_EQ(wire::to_text(events::DbPoolChangesSet{"pool.context", std::nullopt, {}}),
              R"({"name":"pool.context","contextId":null,"changes":[]})");
}

// ---- workspace query results ----

TEST(FileBrowserSortPreferenceDescription, CamelCaseRecordOfTheFileBrowserModuleNamingBothSortEnums) {
    TypeCatalogue cat;
    // The root is a vector, so what comes back is a list reference. The record itself is
    // registered on the way and is found as the element type of that list.
    auto root = wire::describe<std::vector<FileBrowserSortPreference>>(cat);
    ASSERT_TRUE(root.has_value()) << root.error().render();
    const std::string identity = "merivane_lib::plugins::db::types::file_browser::FileBrowserSortPreference";
    EXPECT_EQ(root->ref().structure.at(0).children.at(0).ref().identity, identity);
    const catalogue::NamedTypeDescription* named = cat.find(identity);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->name, "FileBrowserSortPreference");
    EXPECT_EQ(named->module, "merivane_lib::plugins::db::types::file_browser");
    EXPECT_EQ(named->doc, "");
    EXPECT_EQ(named->location.file, "src/plugins/db/types/file_browser");
    const TypeDescription& record = *named->structure;
    EXPECT_EQ(record.fields.names, (std::vector<std::string>{"folder_key", "column", "direction"}));
    // Wire keys are worked out from the declared names and the record's rename rule: folder_key
    // becomes folderKey, while column and direction have no underscore and stay as they are.
    EXPECT_EQ(catalogue::record_wire_keys(record), (std::vector<std::string>{"folderKey", "column", "direction"}));
    EXPECT_EQ(record_field(record, "column").described().ref().identity,
              "merivane_lib::plugins::db::types::mutation::FileBrowserSortColumn");
    EXPECT_EQ(record_field(record, "direction").described().ref().identity,
              "merivane_lib::plugins::db::types::mutation::FileBrowserSortDirection");

    const FileBrowserSortPreference pref{"os:/home", FileBrowserSortColumn::Modified, FileBrowserSortDirection::Desc};
    EXPECT_EQ(wire::to_text(std::vector<FileBrowserSortPreference>{pref}),
              R"([{"folderKey":"os:/home","column":"modified","direction":"desc"}])");
    EXPECT_EQ(record_shape_mismatch(pref), "");
    EXPECT_EQ(record_shape_mismatch(SearchHistoryEntry{"h1", "query", "2026-01-01T00:00:00Z"}), "");
    EXPECT_EQ(wire::to_text(SearchHistoryEntry{"h1", "q", "2026-01-01T00:00:00Z"}),
              R"({"id":"h1","query":"q","createdAt":"2026-01-01T00:00:00Z"})");
}

// ---- extension, notification, agent and search records ----

TEST(ExtensionMenuItemDescription, RegistersOnceAndItsChildrenReferToIt) {
    TypeCatalogue cat;
    auto root = wire::describe<ExtensionMenuItem>(cat);
    ASSERT_TRUE(root.has_value()) << root.error().render();
    const std::string identity = "merivane_lib::plugins::browser::extensions::types::ExtensionMenuItem";
    const std::string item_type = "merivane_lib::plugins::browser::extensions::types::ExtensionMenuItemType";
    int items = 0, types = 0;
    // Both counts are taken in one pass. The item type contains a list of itself, so describing it
    // must stop at the entry already begun and not register it again for the children.
    for (const auto& id : record_identities(cat)) {
        items += id == identity;
        types += id == item_type;
    }
    EXPECT_EQ(items, 1);
    EXPECT_EQ(types, 1);

    const TypeDescription& item = record_structure(cat, identity);
    const TypeDescription& children = record_field(item, "children").described();
    EXPECT_EQ(children.ref().identity, catalogue::builtin::list_identity);
    EXPECT_EQ(children.ref().structure.front().children.front().ref().identity, identity);
    // The doc text is compared exactly, including the space that opens each line and the line
    // breaks. It is data that goes into the catalogue, so it must not be translated or rewrapped
    // here.
    EXPECT_EQ(cat.find(identity)->doc,
              " Пункт контекстного меню действия расширения (ПКМ по иконке расширения).\n"
              " Дерево: вложенные подменю лежат в `children`. Формируется на стороне CEF из\n"
              " `chrome.contextMenus` методом `GetActionContextMenu`.");

    // Only the radio group and the children may be missing; the kind is written under "type".
    auto read = wire::read_text<ExtensionMenuItem>(
        R"({"id":"a","title":"A","type":"normal","enabled":true,"visible":true,"checked":false})");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_FALSE(read->radio_group.has_value());
    EXPECT_TRUE(read->children.empty());
    // This text lacks "visible" and "checked". The read has to fail and not fill in false for
    // them.
    EXPECT_FALSE(wire::read_text<ExtensionMenuItem>(R"({"id":"a","title":"A","type":"normal","enabled":true})").has_value());

    // A parent with one radio child, which has a group number where the parent has none, so a
    // single check covers both states of the group and a nested list.
    ExtensionMenuItem tree{"p", "Parent", ExtensionMenuItemType::Normal, true, true, false, std::nullopt, {}};
    tree.children.push_back({"r", "Radio", ExtensionMenuItemType::Radio, true, true, true, 7, {}});
    EXPECT_EQ(record_shape_mismatch(tree), "");
}

TEST(NotificationEnvelopeDescription, PayloadIsTheOpaqueAnyValueGivenByHand) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<events::NotificationEnvelope>(cat).has_value());
    const std::string identity = "merivane_lib::plugins::notifications::envelope::NotificationEnvelope";
    const TypeDescription& envelope = record_structure(cat, identity);
    // Fields are listed in declared order under their declared names, so adding or moving a field
    // of the envelope has to be matched here.
    EXPECT_EQ(envelope.fields.names,
              (std::vector<std::string>{"id", "kind", "audience", "received_at", "content", "payload", "route", "origin",
                                        "dedup", "deferral"}));
    const auto& payload = record_field(envelope, "payload");
    EXPECT_EQ(payload.described(), catalogue::builtin::opaque_any());
    // The field is not optional although a payload may be absent: the key is still written, with
    // null as its value, as the last check of this test shows.
    EXPECT_FALSE(payload.optional);
    ASSERT_EQ(payload.attributes.items().size(), 1u);
    EXPECT_EQ(payload.attributes.items()[0].first, catalogue::attr::type_override);
    // Only the opening of the doc is compared, so the sentences after it can change without
    // touching this test.
    EXPECT_TRUE(payload.doc.starts_with(" Данные для собственного оформления вида. Форму знает тот, кто рисует; ядро\n"
                                        " переносит payload не читая.\n"));
    EXPECT_EQ(record_field(envelope, "route").described().kind, Kind::Nullable);
    EXPECT_EQ(record_field(envelope, "received_at").described(),
              TypeDescription::nullable(TypeDescription::of(catalogue::Primitive::I64)));
    // The envelope alone was described, so this entry can only have come in through the type of
    // its route field.
    EXPECT_NE(cat.find("merivane_lib::plugins::notifications::route::RouteTarget"), nullptr);

    // Any payload is written as given; an absent one is null.
    events::NotificationEnvelope sample;
    sample.id.value = "n1";
    sample.audience = events::AudienceContext{"ctx"};
    sample.content.source = {"aumid", "App"};
    sample.payload = wire::JsonValue::parse(R"({"deep":[1,{"x":null}]})");
    sample.route = events::NotificationRoute{std::nullopt, events::RouteTarget(events::RouteSite{"t1", "https://a"})};
    EXPECT_EQ(record_shape_mismatch(sample), "");
    // The same sample is checked again with payload and route emptied, so each is tried once with
    // a value and once as null against one description.
    sample.payload.reset();
    sample.route.reset();
    EXPECT_EQ(record_shape_mismatch(sample), "");
    EXPECT_EQ(Json::parse(wire::to_text(sample))["payload"], nullptr);
}

TEST(RecordShapes, WrittenSamplesMatchTheirDescriptions) {
    AgentFsApprovalRequest fs{"r1", AgentFsOperation::Delete, "/a/b", std::nullopt, "why", std::nullopt};
    EXPECT_EQ(record_shape_mismatch(AgentBridgeRequest(fs)), "");
    // The tag "type" stands first and the fields of the request follow at the same level, with no
    // object around them. Absent values appear as null. The comparison is on text, so key order
    // counts too.
    EXPECT_EQ(wire::to_text(AgentBridgeRequest(fs)),
              R"({"type":"fsApproval","id":"r1","operation":"delete","path":"/a/b","contextRelativePath":null,)"
              R"("reason":"why","sourceChatId":null})");
    AgentTelegramChatChoiceRequest choice{"r2", "q", {{"c1", "Chat"}}, "agent-chat"};
    EXPECT_EQ(wire::to_text(AgentBridgeRequest(choice)),
              R"({"type":"telegramChatChoice","id":"r2","query":"q","chats":[{"chatId":"c1","title":"Chat"}],)"
              R"("sourceChatId":"agent-chat"})");
    EXPECT_EQ(record_shape_mismatch(AgentBridgeCommandResult(AgentTelegramChatChoiceResult{})), "");

    DbSearchChatHit chat{"e1", "a1", DbSearchMessenger::Telegram, std::nullopt, "text", {DbSearchMatchedField::Name},
                         {{0, 4}}, false, true};
    // The alternative is chosen by its named index, which fixes the variant explicitly and does
    // not leave it to the type of the payload.
    const DbSearchEntityHit hit(std::in_place_index<DbSearchEntityHit::MessengerChat>, chat);
    EXPECT_EQ(record_shape_mismatch(hit), "");
    std::vector<std::string> keys;
    const Json written = Json::parse(wire::to_text(hit));
    for (const auto& [k, v] : written.items()) keys.push_back(k);
    // The expected order is not alphabetical, so this relies on Json keeping keys in the order of
    // the text. A type that sorts them would put "addedChatId" first.
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "id", "addedChatId", "messenger", "avatarUrl", "searchText",
                                              "matchedFields", "ranges", "truncatedStart", "truncatedEnd"}));

    // 5ULL << 32 is 21474836480, a byte-sized step past what 32 bits hold, so the count must be
    // described and written as a wider integer.
    EXPECT_EQ(record_shape_mismatch(CopyJobUpdate{"j", CopyJobStatus::Finalizing, 5ULL << 32, std::nullopt, {}}), "");
    EXPECT_EQ(record_shape_mismatch(ReplaceMovePathResult{ReplaceMovePathStatus::Failed, "x", {"/a"}, {"/b"}}), "");
    EXPECT_EQ(record_shape_mismatch(AuthCommandOutput{AuthSession{AuthSessionStatus::AuthOffline, std::nullopt, "a@b"}}), "");
    EXPECT_EQ(wire::to_text(AuthSessionStatus::AuthOffline), R"("authOffline")");
}

TEST(RecordShapes, SearchStepsCarryTheirFieldsInsideDataWithoutEntriesOfTheirOwn) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<SearchEventData>(cat).has_value());
    std::vector<std::string> own;
    for (const auto& id : record_identities(cat))
        if (!id.starts_with("builtin::")) own.push_back(id);
    // The structs that carry the data of a step, such as SearchScope, must not show up: their
    // fields are copied into the variants, leaving one entry besides the built-in ones.
    EXPECT_EQ(own, (std::vector<std::string>{"merivane_lib::types::search::SearchEventData"}));
    const TypeDescription& steps = record_structure(cat, "merivane_lib::types::search::SearchEventData");
    // The size is asserted before variants[6] is read, since indexing past the end of the list
    // would be undefined.
    ASSERT_EQ(steps.variants.size(), 7u);
    EXPECT_EQ(steps.variants[6].name, "Error");
    EXPECT_EQ(steps.variants[6].fields.names, (std::vector<std::string>{"message", "root_path", "query"}));

    const SearchEventData started(std::in_place_index<SearchEventData::Started>, SearchScope{"/r", "q"});
    // Here the fields sit in an object under "data", next to the tag, unlike the flat agent
    // requests. The keys also keep their underscores: root_path is not turned into rootPath.
    EXPECT_EQ(wire::to_text(started), R"({"type":"started","data":{"root_path":"/r","query":"q"}})");
    const SearchEventData content(std::in_place_index<SearchEventData::Content>,
                                  SearchContentMatch{"/r/a", std::nullopt, {"x"}, "/r", "q"});
    EXPECT_EQ(record_shape_mismatch(content), "");
    EXPECT_EQ(Json::parse(wire::to_text(content))["data"]["system_type"], nullptr);
    EXPECT_EQ(wire::to_text(types::AppLocale::Ru), R"("ru")");
}

TEST(RecordShapes, EntityHitsRegisterTheirSearchTypesOnce) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<DbGlobalSearchOutput>(cat).has_value());
    const std::string search = "merivane_lib::plugins::db::types::search::";
    std::vector<std::string> own;
    for (const auto& id : record_identities(cat))
        if (!id.starts_with("builtin::")) own.push_back(id);
    // The order again follows first encounter. Matched fields and ranges are met under the context
    // hit, and the chat hit uses them too, yet they are listed once. The messenger comes last
    // because only the entity hit, described after the others, brings it in.
    EXPECT_EQ(own, (std::vector<std::string>{search + "DbGlobalSearchOutput", search + "DbSearchContextHit",
                                             search + "DbSearchKind", search + "DbSearchMatchedField",
                                             search + "DbSearchRange", search + "DbSearchEntityGroup",
                                             search + "DbSearchContextSummary", search + "DbSearchEntityHit",
                                             search + "DbSearchMessenger"}));
    const TypeDescription& hit = record_structure(cat, search + "DbSearchEntityHit");
    ASSERT_EQ(hit.variants.size(), 4u);
    // The last variant holds named fields directly, so its names can be read from the variant
    // without following a reference to another entry.
    EXPECT_EQ(hit.variants[3].fields.form, catalogue::FieldsForm::Named);
    EXPECT_EQ(hit.variants[3].fields.names.front(), "id");
}

} // namespace
} // namespace merivane::types

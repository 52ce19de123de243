/*
 * Drives a TypeCatalogue through wire::describe, the builtin helpers and hand-written callbacks to
 * register_and_reference, then inspects the entries left behind. Describing a type returns a
 * reference, which is plain, inline or recursive, while the catalogue keeps a single entry for the
 * identity however often it is described. Further tests cover failure and rollback, identity
 * clashes, lifetimes, field flags, renaming and rendering. Inline mode is state held by the
 * catalogue, so the result of a description depends on the calls made before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/json_keys.hpp"
#include "catalogue_samples.hpp"
#include "support/catalogue/builtins.hpp"
#include "support/catalogue/render.hpp"
#include "support/catalogue/type_catalogue.hpp"
#include "support/catalogue/wire_names.hpp"
#include "support/json/describe.hpp"

namespace merivane::catalogue::testing {
namespace {

// The order is that of the catalogue's entries, so these lists check where an entry stands as well
// as that it exists.
std::vector<std::string> identities(const TypeCatalogue& cat) {
    std::vector<std::string> out;
    for (const auto& e : cat.entries()) out.push_back(e.identity);
    return out;
}

// Throws for an unknown identity and also for an entry without a structure, such as
// builtin::String. The reference points into the catalogue and must not outlive it.
const TypeDescription& structure_of(const TypeCatalogue& cat, std::string_view identity) {
    const NamedTypeDescription* named = cat.find(identity);
    if (!named || !named->structure) throw std::runtime_error("no structure for " + std::string(identity));
    return *named->structure;
}

TEST(TypeCatalogue, DescribingAListRecordRegistersItAndItsElementOnce) {
    TypeCatalogue cat;
    auto list = wire::describe<DriveList>(cat);
    ASSERT_TRUE(list.has_value()) << list.error().render();
    EXPECT_EQ(list->kind, Kind::Reference);
    EXPECT_EQ(list->ref().form, ReferenceForm::Plain);
    EXPECT_EQ(list->ref().identity, "merivane_lib::tests::disk::DriveList");
    // DriveList stands before Drive, the type of its elements, so a record's entry takes its place
    // before its fields are worked out. The list wrapper comes last, after the element it wraps
    // has been described.
    EXPECT_EQ(identities(cat), (std::vector<std::string>{"merivane_lib::tests::disk::DriveList",
                                                         "merivane_lib::tests::disk::Drive", "builtin::String",
                                                         "builtin::Vec"}));

    // The field is an inline reference to the list wrapper holding a plain reference to Drive.
    const TypeDescription& field = structure_of(cat, "merivane_lib::tests::disk::DriveList").fields.fields[0].described();
    ASSERT_EQ(field.kind, Kind::Reference);
    EXPECT_EQ(field.ref().form, ReferenceForm::Inline);
    EXPECT_EQ(field.ref().identity, builtin::list_identity);
    // An inline reference carries its structure with it; the first child there is the element
    // type.
    const TypeDescription& element = field.ref().structure.front().children.front();
    EXPECT_EQ(element.ref().form, ReferenceForm::Plain);
    EXPECT_EQ(element.ref().identity, "merivane_lib::tests::disk::Drive");

    // Described again: a plain reference, nothing new, equal descriptions.
    auto again = wire::describe<Drive>(cat);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->ref().form, ReferenceForm::Plain);
    EXPECT_EQ(cat.size(), 4u);
    // The new reference equals the first one by value and the size stays at 4, so describing a
    // type can be repeated freely.
    EXPECT_EQ(*wire::describe<DriveList>(cat), *list);
    EXPECT_EQ(cat.size(), 4u);

    const NamedTypeDescription* drive = cat.find("merivane_lib::tests::disk::Drive");
    EXPECT_EQ(drive->name, "Drive");
    EXPECT_EQ(drive->module, "merivane_lib::tests::disk");
    EXPECT_EQ(drive->doc, "");  // empty, not absent
    EXPECT_EQ(drive->location.file, "src/tests/disk");
    EXPECT_GT(drive->location.line, 0u);
    EXPECT_TRUE(drive->generics.empty());
    // Text has an entry but no structure, so code that walks the catalogue must check before
    // dereferencing.
    EXPECT_FALSE(cat.find(builtin::text_identity)->structure.has_value());
}

TEST(TypeCatalogue, TypeThatContainsItselfRegistersOnceAndInlinesRecursively) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<Tree>(cat).has_value());
    auto ids = identities(cat);
    // Tree is met again while its own entry is still being filled; that second meeting must find
    // the entry instead of adding another.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "merivane_lib::tests::tree::Tree"), 1);
    const TypeDescription& tree = structure_of(cat, "merivane_lib::tests::tree::Tree");
    ASSERT_EQ(tree.variants.size(), 2u);
    const Fields& branch = tree.variants[1].fields;
    // The second variant holds a list and then a map. Child 0 of the list is its element and child
    // 1 of the map its value, and both must point back to Tree.
    const TypeDescription& list_element = branch.fields[0].described().ref().structure.front().children[0];
    const TypeDescription& map_value = branch.fields[1].described().ref().structure.front().children[1];
    EXPECT_EQ(list_element.ref().form, ReferenceForm::Plain);
    EXPECT_EQ(list_element.ref().identity, "merivane_lib::tests::tree::Tree");
    EXPECT_EQ(map_value.ref().identity, "merivane_lib::tests::tree::Tree");

    // In inline mode the inner uses become recursive references instead of endless inlining.
    cat.set_inline_mode(true);
    auto inlined = wire::describe<Tree>(cat);
    cat.set_inline_mode(false);
    ASSERT_TRUE(inlined.has_value());
    // The outermost use is written out in full, and the walk stops at the Tree inside it.
    ASSERT_EQ(inlined->ref().form, ReferenceForm::Inline);
    const Fields& inner = inlined->ref().structure.front().variants[1].fields;
    const TypeDescription& inner_element = inner.fields[0].described().ref().structure.front().children[0];
    EXPECT_EQ(inner_element.ref().form, ReferenceForm::Recursive);
}

TEST(TypeCatalogue, FailingNamedDescriptionLeavesNoEntryAndRestoresInlineMode) {
    TypeCatalogue cat;
    // Switched on before the call so that the check afterwards can tell a restored mode from one
    // merely reset to off.
    cat.set_inline_mode(true);
    auto named = [](TypeCatalogue& c, NamedTypeDescription& entry) -> Result<void> {
        entry.name = "Broken";
        TRY(builtin::text(c));  // registers on the way, then fails
        return fail("no structure for Broken");
    };
    auto structure = [](TypeCatalogue&) -> Result<TypeDescription> { return TypeDescription::tuple(); };
    auto r = cat.register_and_reference({"merivane_lib::tests::Broken", type_key<int>(), {}, false, nullptr}, named, structure);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().render().find("no structure for Broken"), std::string::npos);
    EXPECT_EQ(cat.find("merivane_lib::tests::Broken"), nullptr);
    EXPECT_TRUE(cat.inline_mode());
    // Only the failing identity is taken out. The text type it registered on the way was complete
    // and stays.
    EXPECT_EQ(identities(cat), (std::vector<std::string>{"builtin::String"}));

    // The identity is free again: a working description registers it.
    auto works = [](TypeCatalogue&, NamedTypeDescription& entry) -> Result<void> {
        entry.name = "Broken";
        return {};
    };
    cat.set_inline_mode(false);
    EXPECT_TRUE(cat.register_and_reference({"merivane_lib::tests::Broken", type_key<int>(), {}, false, nullptr}, works, structure)
                    .has_value());
    EXPECT_NE(cat.find("merivane_lib::tests::Broken"), nullptr);
}

// An entry is filled where it stands: a nested registration that fails, and is erased behind it,
// must leave the outer entry whole and the entries after the failed one found by identity and key.
TEST(TypeCatalogue, NestedFailureKeepsTheOuterEntryAndTheLaterOnes) {
    TypeCatalogue cat;
    auto plain = [](TypeCatalogue&) -> Result<TypeDescription> { return TypeDescription::tuple(); };
    auto leaf = [](TypeCatalogue&, NamedTypeDescription& entry) -> Result<void> {
        entry.name = "Leaf";
        return {};
    };
    auto failing = [&](TypeCatalogue& c, NamedTypeDescription& entry) -> Result<void> {
        entry.name = "Failing";
        // Once this returns, the entries are Outer, Failing, Leaf. Failing is then erased from the
        // middle, so Leaf moves from place 2 to place 1 and lookups must follow it.
        TRY(c.register_and_reference({"merivane_lib::tests::nested::Leaf", type_key<short>(), {}, false, nullptr}, leaf,
                                     plain));
        return fail("Failing cannot be described");
    };
    auto outer = [&](TypeCatalogue& c, NamedTypeDescription& entry) -> Result<void> {
        entry.name = "Outer";
        entry.doc = " set before the nested failure";
        auto nested = c.register_and_reference({"merivane_lib::tests::nested::Failing", type_key<long>(), {}, false, nullptr},
                                               failing, plain);
        // The ASSERT macros need a function returning void and cannot be used in this callback, so
        // an unexpected success is passed on as a failure and caught by the check on r.
        if (nested.has_value()) return fail("the nested description should have failed");
        // Written through the same entry reference after the nested entry was erased; if the
        // nested calls had moved the outer entry, this write would miss it.
        entry.structure = TypeDescription::tuple();
        return {};
    };
    std::string identity = "merivane_lib::tests::nested::Outer";
    auto r = cat.register_and_reference({identity, type_key<int>(), {}, false, nullptr}, outer, plain);
    identity.assign(identity.size(), '?');  // the entry holds its own copy
    ASSERT_TRUE(r.has_value()) << r.error().render();
    EXPECT_EQ(r->ref().identity, "merivane_lib::tests::nested::Outer");
    EXPECT_EQ(identities(cat),
              (std::vector<std::string>{"merivane_lib::tests::nested::Outer", "merivane_lib::tests::nested::Leaf"}));

    const NamedTypeDescription* found = cat.find("merivane_lib::tests::nested::Outer");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "Outer");
    EXPECT_EQ(found->doc, " set before the nested failure");
    EXPECT_TRUE(found->structure.has_value());
    EXPECT_FALSE(cat.entries().front().placeholder);
    EXPECT_EQ(cat.find("merivane_lib::tests::nested::Failing"), nullptr);
    const CatalogueEntry* moved = cat.registered("merivane_lib::tests::nested::Leaf", type_key<short>());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->named.name, "Leaf");
    // Compares addresses: the entry found by identity and key must be the one at the front, not an
    // equal copy.
    EXPECT_EQ(cat.registered("merivane_lib::tests::nested::Outer", type_key<int>()), &cat.entries().front());
}

TEST(TypeCatalogue, TwoTypesUnderOneIdentityAreRefused) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<First>(cat).has_value());
    // First and Second are different types that claim the same identity. The second gives an error
    // rather than a reference to the wrong structure, and it leaves no entry behind.
    auto second = wire::describe<Second>(cat);
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().render().find("merivane_lib::tests::twins::Twin"), std::string::npos);
    EXPECT_EQ(cat.size(), 1u);
}

// Lookups by type key must still tell identities apart: one key may serve several identities.
TEST(TypeCatalogue, OneTypeKeyUnderTwoIdentitiesReferencesEachByItsOwn) {
    TypeCatalogue cat;
    auto named = [](TypeCatalogue&, NamedTypeDescription& entry) -> Result<void> {
        entry.name = "Shared";
        return {};
    };
    auto structure = [](TypeCatalogue&) -> Result<TypeDescription> { return TypeDescription::tuple(); };
    auto refer = [&](std::string_view identity) {
        return cat.register_and_reference({identity, type_key<long>(), {}, false, nullptr}, named, structure);
    };
    // Each identity comes up twice: the first round registers it, the second must find the
    // existing entry. A lookup by type key alone could answer a request for b::Shared with
    // a::Shared.
    for (std::string_view identity : {"merivane_lib::tests::a::Shared", "merivane_lib::tests::b::Shared",
                                      "merivane_lib::tests::a::Shared", "merivane_lib::tests::b::Shared"}) {
        auto r = refer(identity);
        ASSERT_TRUE(r.has_value()) << identity;
        EXPECT_EQ(r->ref().identity, identity);
    }
    EXPECT_EQ(identities(cat), (std::vector<std::string>{"merivane_lib::tests::a::Shared", "merivane_lib::tests::b::Shared"}));
    EXPECT_NE(cat.registered("merivane_lib::tests::a::Shared", type_key<long>()), nullptr);
    // The reverse holds too: the right identity with another key finds nothing.
    EXPECT_EQ(cat.registered("merivane_lib::tests::a::Shared", type_key<short>()), nullptr);
}

// A description owns what it names: it stays whole after the catalogue that made it is gone.
TEST(TypeCatalogue, DescriptionsOutliveTheirCatalogue) {
    // Declared outside the block so that both outlive the catalogue. structure_of returns a
    // reference into it, so the field is copied out before the block ends.
    TypeDescription field;
    TypeDescription list;
    {
        TypeCatalogue cat;
        list = *wire::describe<DriveList>(cat);
        field = structure_of(cat, "merivane_lib::tests::disk::DriveList").fields.fields[0].described();
    }
    EXPECT_EQ(list.ref().identity, "merivane_lib::tests::disk::DriveList");
    ASSERT_EQ(field.ref().form, ReferenceForm::Inline);
    EXPECT_EQ(field.ref().identity, builtin::list_identity);
    EXPECT_EQ(field.ref().structure.front().children.front().ref().identity, "merivane_lib::tests::disk::Drive");
    EXPECT_EQ(render(field)["structure"]["element"]["identity"], "merivane_lib::tests::disk::Drive");
}

TEST(TypeCatalogue, FieldFlagsFollowTheOverrideRule) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<Flags>(cat).has_value());
    const Fields& f = structure_of(cat, "merivane_lib::tests::flags::Flags").fields;
    struct Case {
        std::size_t index;
        bool optional;
        Kind kind;
        std::vector<std::string> attributes;
    };
    // Read together, the rows show the rule: optional needs default_when_missing, skip_on_write_if
    // and type_override at once. Row 0 lacks the override and is not optional, row 1 has the
    // override alone and is not optional either, and row 3 has all three and is optional while its
    // type stays nullable.
    const std::vector<Case> cases = {
        {0, false, Kind::Nullable, {"default_when_missing", "skip_on_write_if"}},
        {1, false, Kind::Reference, {"type_override"}},
        {2, true, Kind::Primitive, {"default_when_missing", "skip_on_write_if", "custom_reader", "type_override"}},
        {3, true, Kind::Nullable, {"default_when_missing", "skip_on_write_if", "type_override"}},
        {4, false, Kind::Nullable, {}},
        {5, false, Kind::Reference, {"rename_on_write", "rename_on_read"}},
    };
    for (const auto& c : cases) {
        const FieldDescription& field = f.fields[c.index];
        EXPECT_EQ(field.optional, c.optional) << f.names[c.index];
        EXPECT_EQ(field.described().kind, c.kind) << f.names[c.index];
        std::vector<std::string> keys;
        for (const auto& [k, v] : field.attributes.items()) keys.push_back(k);
        EXPECT_EQ(keys, c.attributes) << f.names[c.index];
    }
    EXPECT_EQ(f.fields[5].doc, "The peer");
    EXPECT_EQ(f.names[5], "peer");
}

TEST(TypeCatalogue, RenameRulesGiveTheWireNames) {
    struct Case {
        std::string_view declared;
        wire::Rename rule;
        bool variant;
        std::string_view wire;
    };
    // The flag tells a variant name, whose words are marked by capitals, from a field name, whose
    // words are split by underscores. As a field under camelCase, peer_id drops the underscore and
    // raises the next letter to give peerId; as a variant, GetAllChats only has its first letter
    // lowered.
    const Case cases[] = {
        {"peer_id", wire::Rename::CamelCase, false, "peerId"},
        {"name", wire::Rename::CamelCase, false, "name"},
        {"GetAllChats", wire::Rename::CamelCase, true, "getAllChats"},
        {"Online", wire::Rename::CamelCase, true, "online"},
        {"AgentReply", wire::Rename::SnakeCase, true, "agent_reply"},
        {"peer_id", wire::Rename::SnakeCase, false, "peer_id"},
        {"Night", wire::Rename::LowerCase, true, "night"},
        {"SwitchAppForward", wire::Rename::KebabCase, true, "switch-app-forward"},
        {"lang_code", wire::Rename::KebabCase, false, "lang-code"},
        {"mount_path", wire::Rename::None, false, "mount_path"},
    };
    for (const auto& c : cases) EXPECT_EQ(wire::apply_rename(c.declared, c.rule, c.variant), c.wire) << c.declared;
}

TEST(TypeCatalogue, OneResultEntryServesEveryPair) {
    TypeCatalogue cat;
    // Drive is described while the arguments are being built, before result_of runs, which puts
    // its entry ahead of the wrapper's.
    auto drive_ok = builtin::result_of(cat, *wire::describe<Drive>(cat), TypeDescription::tuple());
    auto text_ok = builtin::result_of(cat, TypeDescription::of(Primitive::Bool), *builtin::text(cat));
    ASSERT_TRUE(text_ok.has_value() && drive_ok.has_value());
    EXPECT_EQ(text_ok->ref().form, ReferenceForm::Plain);
    // One entry serves both calls, but each reference still tells its own pair apart.
    EXPECT_NE(*text_ok, *drive_ok);
    auto ids = identities(cat);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), std::string(builtin::result_identity)), 1);
    const NamedTypeDescription* result = cat.find(builtin::result_identity);
    EXPECT_EQ(result->generics, (std::vector<std::string>{"T", "E"}));
    EXPECT_EQ(result->structure->fields.names, (std::vector<std::string>{"ok", "err"}));
    // The shared entry names the placeholder T rather than Drive or Bool; the concrete types live
    // in the references.
    EXPECT_EQ(result->structure->fields.fields[0].described(), TypeDescription::generic("T"));
    // The Drive entry came before the wrapper: success side first.
    EXPECT_LT(std::find(ids.begin(), ids.end(), "merivane_lib::tests::disk::Drive"),
              std::find(ids.begin(), ids.end(), std::string(builtin::result_identity)));

    cat.set_inline_mode(true);
    auto inlined = builtin::result_of(cat, TypeDescription::of(Primitive::Bool), TypeDescription::tuple());
    ASSERT_TRUE(inlined.has_value());
    EXPECT_EQ(inlined->ref().form, ReferenceForm::Inline);
    // Inline mode puts the concrete type where the shared entry has T.
    EXPECT_EQ(inlined->ref().structure.front().fields.fields[0].described(), TypeDescription::of(Primitive::Bool));
}

// The writer's keys, in order, are the ones the catalogue's attributes name.
TEST(TypeCatalogue, WrittenSamplesCarryTheCataloguesKeysInOrder) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<Flags>(cat).has_value());
    ASSERT_TRUE(wire::describe<Request>(cat).has_value());
    ASSERT_TRUE(wire::describe<DriveList>(cat).has_value());

    const auto keys_of = merivane::testing::json_object_keys;
    // Members the writer may leave out when empty are given values, otherwise their keys would be
    // missing from the text and the lists would differ.
    Flags flags;
    flags.skipped_and_defaulted = "a";
    flags.overridden_only = "b";
    flags.left_out = 3;
    flags.cleared = wire::Patch<std::string>::set("c");
    flags.peer_id = "p";
    EXPECT_EQ(keys_of(wire::to_text(flags)), record_wire_keys(structure_of(cat, "merivane_lib::tests::flags::Flags")));
    EXPECT_EQ(keys_of(wire::to_text(Drive{"/", "root", false})),
              record_wire_keys(structure_of(cat, "merivane_lib::tests::disk::Drive")));

    const TypeDescription& request = structure_of(cat, "merivane_lib::tests::request::Request");
    Json open = Json::parse(wire::to_text(Request(Peer{"42"})));
    EXPECT_EQ(open["type"], variant_wire_name(request, 1));
    // The tag is not among the variant's fields, so it goes first by hand. The comparison relies
    // on Json keeping key order through parse and dump.
    std::vector<std::string> expected{"type"};
    for (auto& k : variant_wire_keys(request, 1)) expected.push_back(k);
    EXPECT_EQ(keys_of(open.dump()), expected);
    // A variant without fields is written as the tag alone.
    EXPECT_EQ(Json::parse(wire::to_text(Request(std::monostate{}))), (Json{{"type", variant_wire_name(request, 0)}}));
}

TEST(TypeCatalogue, RenderingStartsEveryTypeWithItsKind) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<Request>(cat).has_value());
    Json doc = render_catalogue({}, {}, cat);
    ASSERT_TRUE(doc["types"].is_array());
    // Taking begin().key() tests position, not mere presence: identity has to come first in each
    // type and kind first in each structure. A type without a structure renders it as null and is
    // passed over.
    for (const auto& t : doc["types"]) {
        EXPECT_EQ(t.begin().key(), "identity");
        if (!t["structure"].is_null()) {
            EXPECT_EQ(t["structure"].begin().key(), "kind");
        }
    }
    // Request was the first type described into an empty catalogue, so it stands at place 0.
    const Json& request = doc["types"][0];
    EXPECT_EQ(request["structure"]["kind"], "enum");
    EXPECT_EQ(request["structure"]["attributes"]["tag"], "type");
    EXPECT_EQ(request["structure"]["variants"][1]["attributes"]["rename_all_on_write"], "camelCase");
    EXPECT_EQ(request["structure"]["variants"][1]["form"], "named");
    EXPECT_EQ(request["location"]["file"], "src/tests/request");
}

} // namespace
} // namespace merivane::catalogue::testing

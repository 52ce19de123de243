/*
 * Compares three views of the same sample types: the attributes held in the type catalogue, the
 * JSON text the writer makes, and the text the reader takes or refuses. The tests fill a fresh
 * TypeCatalogue through wire::describe, or work on wire text alone, and pull structures out by
 * identity. The wire-key helpers turn a described structure back into the keys it promises, so a
 * drift between catalogue and writer shows as unequal lists. Key lists are compared in order, not
 * as sets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/json_keys.hpp"
#include "catalogue_samples.hpp"
#include "support/json.hpp"
#include "support/catalogue/builtins.hpp"
#include "support/catalogue/type_catalogue.hpp"
#include "support/catalogue/wire_names.hpp"
#include "support/json/describe.hpp"

// Fields under a wire key of their own, fields shown as the bindings' own number, and the field
// rules of an enum's variants: what the catalogue says and what the reader and writer do agree.
namespace merivane::catalogue::testing {
namespace {

// Throws when the identity is absent or has no structure, since a reference cannot stand for
// nothing. The result refers into the catalogue, so it must not be used after the catalogue is
// gone.
const TypeDescription& rules_structure(const TypeCatalogue& cat, std::string_view identity) {
    const NamedTypeDescription* named = cat.find(identity);
    if (!named || !named->structure) throw std::runtime_error("no structure for " + std::string(identity));
    return *named->structure;
}

std::vector<std::string> rules_attribute_keys(const AttributeMap& attributes) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : attributes.items()) keys.push_back(k);
    return keys;
}

// A successful read gives "ok", so a text that should be refused but is accepted shows as a plain
// mismatch against the expected message.
template <class T>
std::string rules_error(std::string_view text) {
    auto r = wire::read<T>(wire::JsonValue::parse(text));
    return r.has_value() ? "ok" : r.error().message();
}

constexpr std::string_view kRulesGauge = "merivane_lib::tests::gauge::Gauge";
constexpr std::string_view kRulesHit = "merivane_lib::tests::hit::Hit";
constexpr std::string_view kRulesHitByName = "merivane_lib::tests::hit::HitByName";

TEST(FieldWireName, CatalogueKeepsTheDeclaredNameAndTheWireUsesTheKey) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<Gauge>(cat).has_value());
    const TypeDescription& gauge = rules_structure(cat, kRulesGauge);
    ASSERT_EQ(gauge.fields.names.front(), "item_type");
    const AttributeMap& own = gauge.fields.fields.front().attributes;
    EXPECT_EQ(rules_attribute_keys(own), (std::vector<std::string>{"rename_on_write", "rename_on_read"}));
    EXPECT_EQ(*own.find("rename_on_read"), AttributeMap::Value(std::string("type")));
    // The record's rule does not reach a field with a key of its own.
    EXPECT_EQ(record_wire_keys(gauge), (std::vector<std::string>{"type", "ratio", "weight", "trimmed"}));

    // Both optional members are empty here, yet they differ on the wire: ratio is written as null,
    // while trimmed loses its key.
    const std::string written = wire::to_text(Gauge{"knob", std::nullopt, 2.5, std::nullopt});
    EXPECT_EQ(written, R"({"type":"knob","ratio":null,"weight":2.5})");
    auto read = wire::read_text<Gauge>(R"({"type":"dial","weight":1})");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->item_type, "dial");
    // Neither the declared name nor its camelCase form is a key.
    EXPECT_EQ(rules_error<Gauge>(R"({"item_type":"dial","weight":1})"), "missing field `type`");
    EXPECT_EQ(rules_error<Gauge>(R"({"itemType":"dial","weight":1})"), "missing field `type`");
}

TEST(FieldPageType, HandGivenNumbersFollowTheOptionalFlagRuleAndRegisterNothing) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<Gauge>(cat).has_value());
    const Fields& f = rules_structure(cat, kRulesGauge).fields;
    const TypeDescription number = builtin::opaque_number();
    struct Case {
        std::size_t index;
        TypeDescription type;
        bool optional;
        std::vector<std::string> attributes;
    };
    // A number given by hand is not marked optional by itself. Ratio may be none, so its type is
    // nullable and its key stays; trimmed also has the default and skip attributes, which makes it
    // optional with a plain number type.
    const Case cases[] = {
        {1, TypeDescription::nullable(number), false, {"type_override"}},
        {2, number, false, {"type_override"}},
        {3, number, true, {"default_when_missing", "skip_on_write_if", "type_override"}},
    };
    for (const auto& c : cases) {
        const FieldDescription& field = f.fields[c.index];
        EXPECT_EQ(field.described(), c.type) << f.names[c.index];
        EXPECT_EQ(field.optional, c.optional) << f.names[c.index];
        EXPECT_EQ(rules_attribute_keys(field.attributes), c.attributes) << f.names[c.index];
    }
    // The text of `item_type` and the record itself; the number adds no entry.
    std::vector<std::string> ids;
    for (const auto& e : cat.entries()) ids.push_back(e.identity);
    // The record stands before the text type its own field uses, so the record's entry is made
    // before its fields are described.
    EXPECT_EQ(ids, (std::vector<std::string>{std::string(kRulesGauge), std::string(builtin::text_identity)}));

    // The wire keeps the member's forms: a float, null for none, a left-out key when allowed.
    EXPECT_EQ(wire::to_text(Gauge{"k", 0.25, -1, 7u}), R"({"type":"k","ratio":0.25,"weight":-1.0,"trimmed":7})");
    // The hand-given number changes the description alone: the reader still goes by the member's
    // own type and asks for an f64.
    EXPECT_EQ(rules_error<Gauge>(R"({"type":"k","ratio":"x","weight":1})"), "invalid type: string \"x\", expected f64");
}

TEST(VariantFieldRules, TheEnumsRuleCoversVariantsWithoutARuleOfTheirOwn) {
    struct Case {
        std::string_view name;
        std::string written;
        std::string expected;
    };
    const Case cases[] = {
        {"internal, enum rule", wire::to_text(Hit(PlainHit{"h1", std::nullopt})),
         R"({"kind":"plainHit","hitId":"h1","avatarUrl":null})"},
        {"internal, own rule", wire::to_text(Hit(KebabHit{"h2"})), R"({"kind":"kebabHit","hit-id":"h2"})"},
        {"external, enum rule", wire::to_text(HitByName(PlainHit{"h1", "a"})),
         R"({"PlainHit":{"hitId":"h1","avatarUrl":"a"}})"},
        {"external, own rule", wire::to_text(HitByName(KebabHit{"h2"})), R"({"KebabHit":{"hit-id":"h2"}})"},
        // Outside the enums the record keeps its declared keys.
        {"record alone", wire::to_text(PlainHit{"h1", "a"}), R"({"hit_id":"h1","avatar_url":"a"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.written, c.expected) << c.name;
        // The expected text tells which reader fits: a tagged form starts with kind, a form keyed
        // by variant name with a capital P or K. The record alone starts with hit_id, matches
        // neither test and is not read back.
        const bool by_kind = c.expected.starts_with(R"({"kind")");
        const bool by_name = c.expected.starts_with(R"({"P)") || c.expected.starts_with(R"({"K)");
        if (by_kind) {
            EXPECT_EQ(wire::to_text(MUST(wire::read_text<Hit>(c.expected))), c.expected) << c.name;
        }
        if (by_name) {
            EXPECT_EQ(wire::to_text(MUST(wire::read_text<HitByName>(c.expected))), c.expected) << c.name;
        }
    }
    EXPECT_EQ(rules_error<Hit>(R"({"kind":"plainHit","hit_id":"h1","avatarUrl":null})"), "missing field `hitId`");
    EXPECT_EQ(rules_error<HitByName>(R"({"KebabHit":{"hitId":"h2"}})"), "missing field `hit-id`");
}

TEST(VariantFieldRules, CatalogueCarriesTheEnumsRuleAndEachVariantsOwnAndMatchesTheWriter) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<Hit>(cat).has_value());
    ASSERT_TRUE(wire::describe<HitByName>(cat).has_value());
    const TypeDescription& hit = rules_structure(cat, kRulesHit);
    EXPECT_EQ(rules_attribute_keys(hit.attributes),
              (std::vector<std::string>{"rename_all_on_write", "rename_all_on_read", "rename_all_fields_on_write",
                                        "rename_all_fields_on_read", "tag"}));
    // The enum's field rule is not copied onto a variant that has none of its own, so
    // variant_wire_keys is given the whole enum and an index rather than the variant alone.
    EXPECT_TRUE(hit.variants[0].attributes.empty());
    EXPECT_EQ(rules_attribute_keys(hit.variants[1].attributes),
              (std::vector<std::string>{"rename_all_on_write", "rename_all_on_read"}));
    EXPECT_EQ(*hit.variants[1].attributes.find("rename_all_on_read"), AttributeMap::Value(std::string("kebab-case")));
    // There is no tag here and no rule for the variant names, which is why they are written as
    // PlainHit and KebabHit.
    EXPECT_EQ(rules_attribute_keys(rules_structure(cat, kRulesHitByName).attributes),
              (std::vector<std::string>{"rename_all_fields_on_write", "rename_all_fields_on_read"}));

    // The keys the catalogue gives each variant are the ones written, after the tag.
    const std::string plain = wire::to_text(Hit(PlainHit{"h1", "a"}));
    const std::string kebab = wire::to_text(Hit(KebabHit{"h2"}));
    // The tag is not one of the variant's fields, so it is put in by hand before the keys from the
    // catalogue.
    std::vector<std::string> expected{"kind"};
    for (auto& k : variant_wire_keys(hit, 0)) expected.push_back(k);
    EXPECT_EQ(merivane::testing::json_object_keys(plain), expected);
    expected = {"kind"};
    for (auto& k : variant_wire_keys(hit, 1)) expected.push_back(k);
    EXPECT_EQ(merivane::testing::json_object_keys(kebab), expected);
    // The variant's own kebab-case rule reaches its fields only; its name follows the enum's rule
    // and is written kebabHit.
    EXPECT_EQ(Json::parse(kebab)["kind"], variant_wire_name(hit, 1));
}

} // namespace
} // namespace merivane::catalogue::testing

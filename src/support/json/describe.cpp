/*
 * Builds the catalogue's descriptions of C++ types from plain tables of facts about their fields
 * and variants. Parts are described through DescribeFn functions, which take the catalogue and
 * return a description or a failure; a failure in a part becomes the failure of the whole. Named
 * types go through describe_named, which hands the catalogue an identity and two functions that
 * produce the content. Rename rules are recorded as attributes, while the names themselves stay as
 * the tables give them.
 */
#include "support/json/describe.hpp"

#include <mutex>

namespace merivane::wire::detail {

// Gives the rule's spelling for the attributes. None yields an empty text, which set_rule never
// stores.
std::string_view rename_rule_name(Rename rule) {
    switch (rule) {
    case Rename::CamelCase: return "camelCase";
    case Rename::SnakeCase: return "snake_case";
    case Rename::KebabCase: return "kebab-case";
    case Rename::LowerCase: return "lowercase";
    case Rename::None: break;
    }
    return {};
}

// Stores the same rule under the writing and the reading key. None leaves the attributes
// untouched, so a missing key means that no rule was set.
void set_rule(catalogue::AttributeMap& attributes, std::string_view write_key, std::string_view read_key, Rename rule) {
    if (rule != Rename::None) attributes.set_pair(write_key, read_key, rename_rule_name(rule));
}

std::string module_path(std::string_view module) {
    constexpr std::string_view root = "merivane_lib::";
    std::string out;
    out.reserve(root.size() + module.size());
    out.append(root).append(module);
    return out;
}

// Joins the two with "::", the 2 in the reserved size: "merivane_lib::types" and "Point" give
// "merivane_lib::types::Point".
std::string identity_of(std::string_view module_path, std::string_view name) {
    std::string out;
    out.reserve(module_path.size() + 2 + name.size());
    out.append(module_path).append("::").append(name);
    return out;
}

// Turns a module into a path below src: "support::json" becomes "src/support/json", with no file
// extension.
catalogue::Location location_of(std::string_view module, int line) {
    std::string file = "src/";
    for (std::size_t i = 0; i < module.size(); ++i) {
        // At the last character compare sees just that one, so it can't match or read past the
        // end. A single colon is copied as it is.
        if (module.compare(i, 2, "::") == 0) {
            file += '/';
            // Passes the second colon; the loop's own step passes the first.
            ++i;
        } else {
            file += module[i];
        }
    }
    auto l = static_cast<std::uint32_t>(line);
    return {std::move(file), l, l > 0 ? 1u : 0u};
}

} // namespace merivane::wire::detail

namespace merivane::wire {

DescribeResult TypeOf<bool>::describe(TypeCatalogue&) { return TypeDescription::of(catalogue::Primitive::Bool); }
DescribeResult TypeOf<Usize>::describe(TypeCatalogue&) { return TypeDescription::of(catalogue::Primitive::Usize); }
DescribeResult TypeOf<std::string>::describe(TypeCatalogue& c) { return catalogue::builtin::text(c); }
DescribeResult TypeOf<std::string_view>::describe(TypeCatalogue&) { return TypeDescription::of(catalogue::Primitive::Str); }
DescribeResult TypeOf<std::filesystem::path>::describe(TypeCatalogue& c) { return catalogue::builtin::path(c); }
// Uuid and DateTime get the same description as std::string, so the catalogue shows them as plain
// text.
DescribeResult TypeOf<Uuid>::describe(TypeCatalogue& c) { return catalogue::builtin::text(c); }
DescribeResult TypeOf<DateTime>::describe(TypeCatalogue& c) { return catalogue::builtin::text(c); }
DescribeResult TypeOf<JsonValue>::describe(TypeCatalogue&) { return catalogue::builtin::opaque_any(); }
DescribeResult TypeOf<void>::describe(TypeCatalogue&) { return TypeDescription::tuple(); }
DescribeResult TypeOf<std::monostate>::describe(TypeCatalogue&) { return TypeDescription::tuple(); }

namespace detail {

// Wraps a description as the single child of a Nullable. A Nullable inside is kept as a further
// level and not merged. A failed inner one replaces the result with its error.
DescribeResult nullable_of(DescribeResult inner) {
    DescribeResult out(std::in_place);
    if (inner) {
        out->kind = catalogue::Kind::Nullable;
        out->children.push_back(std::move(*inner));
    } else {
        out = std::unexpected(std::move(inner).error());
    }
    return out;
}

DescribeResult describe_primitive(catalogue::Primitive p) { return TypeDescription::of(p); }

DescribeResult describe_nullable(TypeCatalogue& c, DescribeFn inner) { return nullable_of(inner(c)); }

DescribeResult describe_list(TypeCatalogue& c, DescribeFn element) {
    return catalogue::builtin::list_of(c, TRY(element(c)));
}

DescribeResult describe_map(TypeCatalogue& c, DescribeFn key, DescribeFn value) {
    // Described in a statement of its own so that the key comes before the value: the order in
    // which a call's arguments are evaluated isn't fixed.
    TypeDescription k = TRY(key(c));
    return catalogue::builtin::map_of(c, std::move(k), TRY(value(c)));
}

DescribeResult describe_pair(TypeCatalogue& c, DescribeFn first, DescribeFn second) {
    TypeDescription a = TRY(first(c));
    return TypeDescription::tuple({std::move(a), TRY(second(c))});
}

// Any target other than Number is described as Any. The nullable flag then wraps the result.
TypeDescription page_type_description(PageType t) {
    TypeDescription d = TypeDescription::opaque_of(t.target == PageType::Target::Number ? catalogue::Opaque::Number
                                                                                         : catalogue::Opaque::Any);
    return t.nullable ? TypeDescription::nullable(std::move(d)) : d;
}

// Moves a finished description into its slot, or passes the error on and leaves the slot as it
// was. This lets functions that fill a larger structure in place use TRY on each part.
Result<void> place(DescribeResult described, TypeDescription& slot) {
    if (!described) return std::unexpected(std::move(described).error());
    slot = std::move(*described);
    return {};
}

namespace {

// Fills one field in place. On failure out may be half filled, and the describe functions that got
// it started drop the whole description.
Result<void> describe_field(TypeCatalogue& c, const FieldFacts& f, catalogue::FieldDescription& out) {
    // A page type takes precedence, and f.type is then not called.
    if (f.page) out.type = page_type_description(*f.page);
    else TRY(place(f.type(c), out.type));
    out.doc = catalogue::SharedText::fixed(f.doc_text);  // descriptor text: static
    namespace attr = catalogue::attr;
    // These three kinds of presence accept a missing field when reading, so they share one
    // attribute.
    bool defaulted = f.presence == Presence::Defaulted || f.presence == Presence::PresentValue ||
                     f.presence == Presence::ThreeState;
    if (defaulted) out.attributes.set(attr::default_when_missing, true);
    if (f.omit_when_empty) out.attributes.set(attr::skip_on_write_if, std::string(attr::is_none));
    if (f.own_reader) out.attributes.set(attr::custom_reader, true);
    if (f.overridden) out.attributes.set(attr::type_override, true);
    // An empty wire name means the field has no name of its own on the wire; a rename rule of the
    // record may still apply.
    if (!f.wire.empty()) out.attributes.set_pair(attr::rename_on_write, attr::rename_on_read, f.wire);
    // Needs all three together: an overridden ThreeState field that is omitted when empty is
    // optional, but the same field without the override is not, though it keeps its other
    // attributes.
    out.optional = f.overridden && defaulted && f.omit_when_empty;
    return {};
}

} // namespace

DescribeResult describe_record(TypeCatalogue& c, std::span<const FieldFacts> fields, Rename rule) {
    namespace attr = catalogue::attr;
    DescribeResult out(std::in_place);
    out->kind = catalogue::Kind::Record;
    // The fields are written straight into the result, so on failure the partly filled record is
    // replaced by the error.
    if (Result<void> done = describe_fields(c, fields, out->fields); !done) {
        out = std::unexpected(std::move(done).error());
        return out;
    }
    set_rule(out->attributes, attr::rename_all_on_write, attr::rename_all_on_read, rule);
    return out;
}

namespace {

// The form of a newtype: one field without a name, so out.names stays empty, unlike in
// describe_fields.
Result<void> one_unnamed(TypeCatalogue& c, DescribeFn type, catalogue::Fields& out) {
    out.form = catalogue::FieldsForm::Unnamed;
    return place(type(c), out.fields.emplace_back().type);
}

// Can't fail and needs no catalogue, as unit variants have no content to describe. Their fields
// stay as constructed.
void describe_unit_variants(std::span<const UnitVariantFacts> variants, Rename rule, TypeDescription& d) {
    namespace attr = catalogue::attr;
    d.kind = catalogue::Kind::Enum;
    d.variants.reserve(variants.size());
    for (const auto& v : variants) {
        catalogue::VariantDescription& variant = d.variants.emplace_back();
        variant.name = v.name;
        variant.doc = v.doc_text;
        if (!v.wire.empty()) variant.attributes.set_pair(attr::rename_on_write, attr::rename_on_read, v.wire);
    }
    set_rule(d.attributes, attr::rename_all_on_write, attr::rename_all_on_read, rule);
}

// Describes the variants first, then the attributes of the enum as a whole. It stops at the first
// variant whose content fails, leaving d incomplete for describe_data_enum to discard.
Result<void> fill_data_enum(TypeCatalogue& c, const EnumFacts& facts, TypeDescription& d) {
    namespace attr = catalogue::attr;
    d.kind = catalogue::Kind::Enum;
    d.variants.reserve(facts.variants.size());
    for (const VariantFacts& v : facts.variants) {
        catalogue::VariantDescription& variant = d.variants.emplace_back();
        variant.name = v.name;
        variant.doc = v.doc_text;
        if (!v.wire.empty()) variant.attributes.set_pair(attr::rename_on_write, attr::rename_on_read, v.wire);
        // A variant of any other kind passes both branches and keeps its fields as constructed.
        if (v.kind == VariantKind::Newtype) {
            TRY(one_unnamed(c, v.content, variant.fields));
        } else if (v.kind == VariantKind::Record) {
            TRY(describe_fields(c, v.fields, variant.fields));
            // The variant's own rule for its fields, beside any enum-wide one.
            set_rule(variant.attributes, attr::rename_all_on_write, attr::rename_all_on_read, v.fields_rule);
        }
    }
    set_rule(d.attributes, attr::rename_all_on_write, attr::rename_all_on_read, facts.rule);
    // Applies to the fields inside the variants, whereas the rule set just before applies to the
    // variants' own names.
    set_rule(d.attributes, attr::rename_all_fields_on_write, attr::rename_all_fields_on_read, facts.fields_rule);
    const Encoding& enc = facts.encoding;
    // Internal tagging records the tag alone, Adjacent the tag and the content key, Untagged just
    // a flag. Any other tagging leaves all three attributes unset, and that absence is what marks
    // it.
    if (enc.tagging == Tagging::Internal || enc.tagging == Tagging::Adjacent)
        d.attributes.set(attr::tag, std::string(enc.tag));
    if (enc.tagging == Tagging::Adjacent) d.attributes.set(attr::content, std::string(enc.content));
    if (enc.tagging == Tagging::Untagged) d.attributes.set(attr::untagged, true);
    return {};
}

} // namespace

DescribeResult describe_newtype(TypeCatalogue& c, DescribeFn inner) {
    DescribeResult out(std::in_place);
    out->kind = catalogue::Kind::Record;
    if (Result<void> done = one_unnamed(c, inner, out->fields); !done) out = std::unexpected(std::move(done).error());
    return out;
}

// A record with no fields, whose form stays as constructed; describe_record would set it to Named
// even for an empty list.
DescribeResult describe_unit_record() {
    DescribeResult out(std::in_place);
    out->kind = catalogue::Kind::Record;
    return out;
}

DescribeResult describe_unit_enum(std::span<const UnitVariantFacts> variants, Rename rule) {
    DescribeResult out(std::in_place);
    describe_unit_variants(variants, rule, *out);
    return out;
}

DescribeResult describe_data_enum(TypeCatalogue& c, const EnumFacts& facts) {
    DescribeResult out(std::in_place);
    if (Result<void> done = fill_data_enum(c, facts, *out); !done) out = std::unexpected(std::move(done).error());
    return out;
}

// Builds a slot's texts on first use and returns the same object from then on. It is never freed,
// because descriptions keep referring to its module text.
const NamedTexts& texts_in(const NamedSlot& slot) {
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished texts, without entering call_once.
    if (const NamedTexts* t = slot.texts.load(std::memory_order_acquire)) return *t;
    // Threads that arrive together wait here until one has built the texts, so the load after it
    // can't give null. If building throws, the next caller tries again.
    std::call_once(slot.built, [&] {
        slot.texts.store(new NamedTexts(named_texts(slot.module, slot.name, slot.line)), std::memory_order_release);
    });
    return *slot.texts.load(std::memory_order_acquire);
}

DescribeResult describe_named(TypeCatalogue& c, const NamedFacts& facts, const NamedSlot& slot) {
    return describe_named(c, facts, texts_in(slot), {});
}

NamedTexts named_texts(std::string_view module, std::string_view name, int line) {
    NamedTexts out{module_path(module), {}, location_of(module, line)};
    out.identity = identity_of(out.module, name);
    return out;
}

// Registers a named type and returns the reference to it. texts must have static storage, as the
// entry refers to its module text without owning it; the overload above gets such texts from the
// slot.
DescribeResult describe_named(TypeCatalogue& c, const NamedFacts& facts, const NamedTexts& texts,
                              std::vector<catalogue::GenericArgument> arguments) {
    // Both lambdas capture by reference, so they may be called only while facts and texts are
    // alive.
    auto named = [&](TypeCatalogue& cat, catalogue::NamedTypeDescription& entry) -> Result<void> {
        // Descriptor constants and the type's own statics: all of static storage.
        entry.name = catalogue::SharedText::fixed(facts.name);
        entry.module = catalogue::SharedText::fixed(texts.module);
        entry.doc = catalogue::SharedText::fixed(facts.doc);
        for (std::string_view g : facts.generics) entry.generics.emplace_back(g);
        // The structure is created empty and then filled in place; if that fails, the error goes
        // back to the catalogue.
        TRY(place(facts.entry_structure(cat), entry.structure.emplace()));
        return {};
    };
    auto structure = [&](TypeCatalogue& cat) { return facts.structure(cat); };
    return c.register_and_reference({texts.identity, facts.key, std::move(arguments), false, &texts.location, true},
                                    named, structure);
}

// Keeps names and fields in step: the name at an index belongs to the field at the same index. It
// serves records and record variants alike, and both discard out when a field fails.
Result<void> describe_fields(TypeCatalogue& c, std::span<const FieldFacts> fields, catalogue::Fields& out) {
    out.form = catalogue::FieldsForm::Named;
    out.names.reserve(fields.size());
    out.fields.reserve(fields.size());
    for (const FieldFacts& f : fields) {
        out.names.emplace_back(f.name);
        TRY(describe_field(c, f, out.fields.emplace_back()));
    }
    return {};
}

} // namespace detail

} // namespace merivane::wire

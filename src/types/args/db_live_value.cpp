#include "types/args/db_live_value.hpp"
#include "support/json/describe.hpp"

namespace merivane::wire {
namespace {
constexpr std::string_view kLiveValueModule = "plugins::db::types";
constexpr std::string_view kLiveValueName = "DbLiveValue";
constexpr int kLiveValueLine = __LINE__;

constexpr std::string_view kLiveValueNullDoc =
    " Пустой кортеж, а не unit-вариант: на проводе оба дают null, но в привязках\n"
    " unit-вариант стал бы строковым литералом 'Null'.";
constexpr std::string_view kLiveValueNumberDoc =
    " Число задано вручную непрозрачным типом, а не f64: при точной обработке чисел\n"
    " генератор привязок копирует коллекции чисел, и в обёртке события эта копия читает\n"
    " первый элемент значения и не проходит проверку типов страниц.";

catalogue::VariantDescription live_value_variant(std::string_view name, catalogue::FieldDescription field) {
    catalogue::VariantDescription v;
    v.name = name;
    v.fields.form = catalogue::FieldsForm::Unnamed;
    v.fields.fields.push_back(std::move(field));
    return v;
}

// The six shapes in the order a reader tries them; Array and Object refer to the entry itself,
// which the catalogue holds (as a placeholder) before this runs.
DescribeResult live_value_structure(TypeCatalogue& c) {
    namespace attr = catalogue::attr;
    std::vector<catalogue::VariantDescription> variants;

    auto null_variant = live_value_variant("Null", catalogue::field_of(TypeDescription::tuple()));
    null_variant.doc = kLiveValueNullDoc;
    variants.push_back(std::move(null_variant));

    variants.push_back(live_value_variant("Bool", catalogue::field_of(TypeDescription::of(catalogue::Primitive::Bool))));

    catalogue::FieldDescription number = catalogue::field_of(catalogue::builtin::opaque_number());
    number.attributes.set(attr::type_override, true);
    auto number_variant = live_value_variant("Number", std::move(number));
    number_variant.doc = kLiveValueNumberDoc;
    variants.push_back(std::move(number_variant));

    variants.push_back(live_value_variant("String", catalogue::field_of(TRY(catalogue::builtin::text(c)))));

    TypeDescription element = TRY(wire::describe<types::args::DbLiveValue>(c));
    variants.push_back(live_value_variant("Array", catalogue::field_of(TRY(catalogue::builtin::list_of(c, std::move(element))))));

    TypeDescription key = TRY(catalogue::builtin::text(c));
    TypeDescription value = TRY(wire::describe<types::args::DbLiveValue>(c));
    variants.push_back(
        live_value_variant("Object", catalogue::field_of(TRY(catalogue::builtin::map_of(c, std::move(key), std::move(value))))));

    TypeDescription out = TypeDescription::enumeration(std::move(variants));
    out.attributes.set(attr::untagged, true);
    return out;
}

} // namespace

DescribeResult TypeOf<types::args::DbLiveValue>::describe(TypeCatalogue& c) {
    static const std::string identity = detail::module_path(kLiveValueModule) + "::" + std::string(kLiveValueName);
    static const catalogue::Location location = detail::location_of(kLiveValueModule, kLiveValueLine);
    auto named = [](TypeCatalogue& cat, catalogue::NamedTypeDescription& entry) -> Result<void> {
        entry.name = kLiveValueName;
        entry.module = detail::module_path(kLiveValueModule);
        entry.structure = TRY(live_value_structure(cat));
        return {};
    };
    auto structure = [](TypeCatalogue& cat) { return live_value_structure(cat); };
    return c.register_and_reference({identity, catalogue::type_key<types::args::DbLiveValue>(), {}, false, &location},
                                    named, structure);
}

template Result<void> detail::read_live_value<ValueSource>(const ValueSource&, JsonValue&);
template Result<void> detail::read_live_value<TapeSource>(const TapeSource&, JsonValue&);

} // namespace merivane::wire

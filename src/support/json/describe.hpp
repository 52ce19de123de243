#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/catalogue/builtins.hpp"
#include "support/catalogue/type_catalogue.hpp"
#include "support/json/date_time.hpp"
#include "support/json/descriptor.hpp"
#include "support/json/json_value.hpp"
#include "support/json/reader.hpp"
#include "support/json/uuid.hpp"

// The catalogue description of any C++ type that crosses the bridge, derived from its descriptor:
//
//   catalogue::TypeCatalogue cat;
//   auto ref = wire::describe<types::DiskList>(cat);   // registers DiskList and Disk, returns a
//                                                      // plain reference to DiskList
//
// Named records and enums are registered once and referred to plainly; text and paths are inline
// references to the built-in text and path types, lists and maps inline references to the
// built-in wrappers. TypeOf<M> may be specialised for a type whose description is not its form
// (an opaque value, say).
namespace merivane::wire {

using catalogue::TypeCatalogue;
using catalogue::TypeDescription;
using DescribeResult = Result<TypeDescription>;

template <class M, class Enable = void>
struct TypeOf;

template <class M>
DescribeResult describe(TypeCatalogue& catalogue) {
    return TypeOf<M>::describe(catalogue);
}

namespace detail {

template <class I>
constexpr catalogue::Primitive primitive_of() {
    using catalogue::Primitive;
    constexpr bool s = std::is_signed_v<I>;
    if constexpr (sizeof(I) == 1) return s ? Primitive::I8 : Primitive::U8;
    else if constexpr (sizeof(I) == 2) return s ? Primitive::I16 : Primitive::U16;
    else if constexpr (sizeof(I) == 4) return s ? Primitive::I32 : Primitive::U32;
    else return s ? Primitive::I64 : Primitive::U64;
}

template <class T>
DescribeResult describe_reference(TypeCatalogue& catalogue);

} // namespace detail

template <>
struct TypeOf<bool> {
    static DescribeResult describe(TypeCatalogue&) { return TypeDescription::of(catalogue::Primitive::Bool); }
};
template <class I>
struct TypeOf<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static DescribeResult describe(TypeCatalogue&) { return TypeDescription::of(detail::primitive_of<I>()); }
};
template <>
struct TypeOf<Usize> {
    static DescribeResult describe(TypeCatalogue&) { return TypeDescription::of(catalogue::Primitive::Usize); }
};
template <class F>
struct TypeOf<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    static DescribeResult describe(TypeCatalogue&) {
        return TypeDescription::of(sizeof(F) == 4 ? catalogue::Primitive::F32 : catalogue::Primitive::F64);
    }
};
template <>
struct TypeOf<std::string> {
    static DescribeResult describe(TypeCatalogue& c) { return catalogue::builtin::text(c); }
};
// A text passed as a view is the bare primitive, not the text type.
template <>
struct TypeOf<std::string_view> {
    static DescribeResult describe(TypeCatalogue&) { return TypeDescription::of(catalogue::Primitive::Str); }
};
template <>
struct TypeOf<std::filesystem::path> {
    static DescribeResult describe(TypeCatalogue& c) { return catalogue::builtin::path(c); }
};
// Identifiers and instants travel as text.
template <>
struct TypeOf<Uuid> {
    static DescribeResult describe(TypeCatalogue& c) { return catalogue::builtin::text(c); }
};
template <>
struct TypeOf<DateTime> {
    static DescribeResult describe(TypeCatalogue& c) { return catalogue::builtin::text(c); }
};
template <>
struct TypeOf<JsonValue> {
    static DescribeResult describe(TypeCatalogue&) { return catalogue::builtin::opaque_any(); }
};
// Nothing: the empty tuple, written as null.
template <>
struct TypeOf<void> {
    static DescribeResult describe(TypeCatalogue&) { return TypeDescription::tuple(); }
};
template <>
struct TypeOf<std::monostate> {
    static DescribeResult describe(TypeCatalogue&) { return TypeDescription::tuple(); }
};
template <Spelling S>
struct TypeOf<Generic<S>> {
    static DescribeResult describe(TypeCatalogue&) { return TypeDescription::generic(std::string(S.view())); }
};
template <class U>
struct TypeOf<std::optional<U>> {
    static DescribeResult describe(TypeCatalogue& c) { return TypeDescription::nullable(TRY(wire::describe<U>(c))); }
};
template <class U>
struct TypeOf<Patch<U>> {
    static DescribeResult describe(TypeCatalogue& c) { return TypeDescription::nullable(TRY(wire::describe<U>(c))); }
};
template <class U>
struct TypeOf<std::vector<U>> {
    static DescribeResult describe(TypeCatalogue& c) { return catalogue::builtin::list_of(c, TRY(wire::describe<U>(c))); }
};
template <class U>
struct TypeOf<std::set<U>> {
    static DescribeResult describe(TypeCatalogue& c) { return catalogue::builtin::list_of(c, TRY(wire::describe<U>(c))); }
};
template <class K, class V, class C>
struct TypeOf<std::map<K, V, C>> {
    static DescribeResult describe(TypeCatalogue& c) {
        TypeDescription key = TRY(wire::describe<K>(c));
        return catalogue::builtin::map_of(c, std::move(key), TRY(wire::describe<V>(c)));
    }
};
template <class A, class B>
struct TypeOf<std::pair<A, B>> {
    static DescribeResult describe(TypeCatalogue& c) {
        TypeDescription first = TRY(wire::describe<A>(c));
        return TypeDescription::tuple({std::move(first), TRY(wire::describe<B>(c))});
    }
};
template <class T>
struct Codec;
template <class T>
struct TypeOf<T, std::enable_if_t<Described<T>>> {
    static DescribeResult describe(TypeCatalogue& c) { return Codec<T>::describe(c); }
};

namespace detail {

std::string_view rename_rule_name(Rename rule);
catalogue::Location location_of(std::string_view module, int line);
std::string module_path(std::string_view module);
std::string identity_of(std::string_view module_path, std::string_view name);
void set_rule(catalogue::AttributeMap& attributes, std::string_view write_key, std::string_view read_key, Rename rule);

template <class M>
struct OverriddenType {
    static DescribeResult describe(TypeCatalogue& c) { return wire::describe<M>(c); }
};
template <class U>
struct OverriddenType<std::optional<U>> {
    static DescribeResult describe(TypeCatalogue& c) { return wire::describe<U>(c); }
};

template <class M>
struct number_member : std::bool_constant<std::is_arithmetic_v<M> && !std::is_same_v<M, bool>> {};
template <class U>
struct number_member<std::optional<U>> : number_member<U> {};
template <class U>
struct number_member<Patch<U>> : number_member<U> {};

// A field shown as one of the bindings' own types must admit every value the writer gives it: a
// number for a number, and null wherever the member can be written as null.
template <class F>
consteval bool page_type_fits(const F& f) {
    using M = typename F::member_type;
    if (!f.page) return true;
    const bool writes_null = is_patch<M>::value || (is_optional<M>::value && !f.omit_when_empty);
    if (f.page->target == PageType::Target::Any) return true;
    return number_member<M>::value && (f.page->nullable || !writes_null);
}

inline TypeDescription page_type_description(PageType t) {
    TypeDescription d = TypeDescription::opaque_of(t.target == PageType::Target::Number ? catalogue::Opaque::Number
                                                                                         : catalogue::Opaque::Any);
    return t.nullable ? TypeDescription::nullable(std::move(d)) : d;
}

template <class F>
Result<catalogue::FieldDescription> describe_field(TypeCatalogue& c, const F& f) {
    using M = typename F::member_type;
    // A key that must be there keeps its declared form: a required optional stays nullable.
    const bool inner = f.overridden && f.presence != Presence::Required;
    catalogue::FieldDescription out = catalogue::field_of(
        f.page ? page_type_description(*f.page) : inner ? TRY(OverriddenType<M>::describe(c)) : TRY(wire::describe<M>(c)));
    out.doc = f.doc_text;
    namespace attr = catalogue::attr;
    bool defaulted = f.presence == Presence::Defaulted || f.presence == Presence::PresentValue ||
                     f.presence == Presence::ThreeState;
    if (defaulted) out.attributes.set(attr::default_when_missing, true);
    if (f.omit_when_empty) out.attributes.set(attr::skip_on_write_if, std::string(attr::is_none));
    if (f.own_reader) out.attributes.set(attr::custom_reader, true);
    if (f.overridden) out.attributes.set(attr::type_override, true);
    if (!f.wire.empty()) out.attributes.set_pair(attr::rename_on_write, attr::rename_on_read, f.wire);
    out.optional = f.overridden && defaulted && f.omit_when_empty;
    return out;
}

template <class T>
Result<catalogue::Fields> describe_named_fields(TypeCatalogue& c) {
    catalogue::Fields out{catalogue::FieldsForm::Named, {}, {}};
    out.names.reserve(field_count<T>());
    out.fields.reserve(field_count<T>());
    Result<void> status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if (!status) return;
                static_assert(page_type_fits(field_at<T, I>()),
                              "a field shown as the bindings' number or any value admits what is written");
                auto field = describe_field(c, field_at<T, I>());
                if (!field) {
                    status = std::unexpected(std::move(field).error());
                    return;
                }
                out.names.emplace_back(field_at<T, I>().name);
                out.fields.push_back(std::move(*field));
            }(),
            ...);
    }(std::make_index_sequence<field_count<T>()>{});
    TRY(std::move(status));
    return out;
}

template <class U>
Result<catalogue::Fields> one_unnamed(TypeCatalogue& c) {
    catalogue::Fields out{catalogue::FieldsForm::Unnamed, {}, {}};
    out.fields.push_back(catalogue::field_of(TRY(wire::describe<U>(c))));
    return out;
}

template <class T>
DescribeResult describe_inline(TypeCatalogue& c) {
    namespace attr = catalogue::attr;
    if constexpr (RecordType<T>) {
        TypeDescription out = TypeDescription::record(TRY(describe_named_fields<T>(c)));
        set_rule(out.attributes, attr::rename_all_on_write, attr::rename_all_on_read, rename_of<T>());
        return out;
    } else if constexpr (NewtypeType<T>) {
        using M = std::remove_cvref_t<decltype(std::declval<T>().*(Describe<T>::inner))>;
        return TypeDescription::record(TRY(one_unnamed<M>(c)));
    } else if constexpr (UnitRecordType<T>) {
        return TypeDescription::record({});
    } else if constexpr (UnitEnumType<T>) {
        std::vector<catalogue::VariantDescription> variants;
        variants.reserve(std::size(Describe<T>::variants));
        for (const auto& v : Describe<T>::variants) {
            catalogue::VariantDescription d;
            d.name = v.name;
            d.doc = v.doc_text;
            if (!v.wire.empty()) d.attributes.set_pair(attr::rename_on_write, attr::rename_on_read, v.wire);
            variants.push_back(std::move(d));
        }
        TypeDescription out = TypeDescription::enumeration(std::move(variants));
        set_rule(out.attributes, attr::rename_all_on_write, attr::rename_all_on_read, rename_of<T>());
        return out;
    } else {
        static_assert(DataEnumType<T>, "not a described record or enum");
        using Variant = std::remove_cvref_t<decltype(as_variant(std::declval<T&>()))>;
        std::vector<catalogue::VariantDescription> variants;
        variants.reserve(variant_count<T>());
        Result<void> status;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    if (!status) return;
                    const auto& v = variant_at<T, I>();
                    using V = std::remove_cvref_t<decltype(v)>;
                    using Alt = std::variant_alternative_t<V::index, Variant>;
                    catalogue::VariantDescription d;
                    d.name = v.name;
                    d.doc = v.doc_text;
                    if (!v.wire.empty()) d.attributes.set_pair(attr::rename_on_write, attr::rename_on_read, v.wire);
                    Result<catalogue::Fields> fields = catalogue::Fields{};
                    if constexpr (V::kind == VariantKind::Newtype) {
                        fields = one_unnamed<Alt>(c);
                    } else if constexpr (V::kind == VariantKind::Record) {
                        fields = describe_named_fields<Alt>(c);
                        // The variant's own rule for its fields, beside any enum-wide one.
                        set_rule(d.attributes, attr::rename_all_on_write, attr::rename_all_on_read, rename_of<Alt>());
                    }
                    if (!fields) {
                        status = std::unexpected(std::move(fields).error());
                        return;
                    }
                    d.fields = std::move(*fields);
                    variants.push_back(std::move(d));
                }(),
                ...);
        }(std::make_index_sequence<variant_count<T>()>{});
        TRY(std::move(status));
        TypeDescription out = TypeDescription::enumeration(std::move(variants));
        set_rule(out.attributes, attr::rename_all_on_write, attr::rename_all_on_read, rename_of<T>());
        set_rule(out.attributes, attr::rename_all_fields_on_write, attr::rename_all_fields_on_read, rename_fields_of<T>());
        constexpr Encoding enc = encoding_of<T>();
        if (enc.tagging == Tagging::Internal || enc.tagging == Tagging::Adjacent)
            out.attributes.set(attr::tag, std::string(enc.tag));
        if (enc.tagging == Tagging::Adjacent) out.attributes.set(attr::content, std::string(enc.content));
        if (enc.tagging == Tagging::Untagged) out.attributes.set(attr::untagged, true);
        return out;
    }
}

template <class T>
concept GenericDescribed = requires {
    typename Describe<T>::generic_form;
    typename Describe<T>::arguments;
    Describe<T>::generics;
};

template <class T>
Result<std::vector<catalogue::GenericArgument>> generic_arguments(TypeCatalogue& c) {
    std::vector<catalogue::GenericArgument> out;
    if constexpr (GenericDescribed<T>) {
        using Args = typename Describe<T>::arguments;
        Result<void> status;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    if (!status) return;
                    auto d = wire::describe<std::tuple_element_t<I, Args>>(c);
                    if (!d) {
                        status = std::unexpected(std::move(d).error());
                        return;
                    }
                    out.push_back({std::string(Describe<T>::generics[I]), std::move(*d)});
                }(),
                ...);
        }(std::make_index_sequence<std::tuple_size_v<Args>>{});
        TRY(std::move(status));
    }
    return out;
}

template <class T>
constexpr int line_of() {
    if constexpr (requires { Describe<T>::line; }) return Describe<T>::line;
    else return 0;
}

template <class T>
DescribeResult describe_reference(TypeCatalogue& c) {
    static_assert(HasModule<T>, "the descriptor lacks its module line");
    using D = Describe<T>;
    // Built once per type: a start describes many types many times over.
    static const std::string module = module_path(D::module);
    static const std::string identity = identity_of(module, D::name);
    static const catalogue::Location location = location_of(D::module, line_of<T>());
    catalogue::TypeKey key;
    if constexpr (GenericDescribed<T>) key = catalogue::type_key<typename D::generic_form>();
    else key = catalogue::type_key<T>();
    auto named = [](TypeCatalogue& cat, catalogue::NamedTypeDescription& entry) -> Result<void> {
        entry.name = D::name;
        entry.module = module;
        entry.doc = doc_of<T>();
        if constexpr (GenericDescribed<T>) {
            for (std::string_view g : D::generics) entry.generics.emplace_back(g);
            entry.structure = TRY(describe_inline<typename D::generic_form>(cat));
        } else {
            entry.structure = TRY(describe_inline<T>(cat));
        }
        return {};
    };
    auto structure = [](TypeCatalogue& cat) { return describe_inline<T>(cat); };
    return c.register_and_reference({identity, key, TRY(generic_arguments<T>(c)), false, &location},
                                    named, structure);
}

} // namespace detail

} // namespace merivane::wire

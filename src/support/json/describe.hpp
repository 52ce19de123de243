#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/catalogue/builtins.hpp"
#include "support/catalogue/type_catalogue.hpp"
#include "support/json/codec.hpp"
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

// The description of a member's type, one function per type; the compositions below take their
// parts' functions and are defined once, in describe.cpp.
using DescribeFn = DescribeResult (*)(TypeCatalogue&);
DescribeResult describe_primitive(catalogue::Primitive p);
DescribeResult describe_nullable(TypeCatalogue& c, DescribeFn inner);
DescribeResult describe_list(TypeCatalogue& c, DescribeFn element);
DescribeResult describe_map(TypeCatalogue& c, DescribeFn key, DescribeFn value);
DescribeResult describe_pair(TypeCatalogue& c, DescribeFn first, DescribeFn second);

} // namespace detail

// The descriptions of the plain types, and the helpers below that take no template argument, are
// defined in describe.cpp: a file describing records compiles none of their bodies.
template <>
struct TypeOf<bool> {
    static DescribeResult describe(TypeCatalogue& c);
};
template <class I>
struct TypeOf<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static DescribeResult describe(TypeCatalogue&) { return detail::describe_primitive(detail::primitive_of<I>()); }
};
template <>
struct TypeOf<Usize> {
    static DescribeResult describe(TypeCatalogue& c);
};
template <class F>
struct TypeOf<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    static DescribeResult describe(TypeCatalogue&) {
        return detail::describe_primitive(sizeof(F) == 4 ? catalogue::Primitive::F32 : catalogue::Primitive::F64);
    }
};
template <>
struct TypeOf<std::string> {
    static DescribeResult describe(TypeCatalogue& c);
};
// A text passed as a view is the bare primitive, not the text type.
template <>
struct TypeOf<std::string_view> {
    static DescribeResult describe(TypeCatalogue& c);
};
template <>
struct TypeOf<std::filesystem::path> {
    static DescribeResult describe(TypeCatalogue& c);
};
// Identifiers and instants travel as text.
template <>
struct TypeOf<Uuid> {
    static DescribeResult describe(TypeCatalogue& c);
};
template <>
struct TypeOf<DateTime> {
    static DescribeResult describe(TypeCatalogue& c);
};
template <>
struct TypeOf<JsonValue> {
    static DescribeResult describe(TypeCatalogue& c);
};
// Nothing: the empty tuple, written as null.
template <>
struct TypeOf<void> {
    static DescribeResult describe(TypeCatalogue& c);
};
template <>
struct TypeOf<std::monostate> {
    static DescribeResult describe(TypeCatalogue& c);
};
template <Spelling S>
struct TypeOf<Generic<S>> {
    static DescribeResult describe(TypeCatalogue&) { return TypeDescription::generic(std::string(S.view())); }
};
namespace detail {
// The nullable form of a described type, built in place around it.
DescribeResult nullable_of(DescribeResult inner);
} // namespace detail

template <class U>
struct TypeOf<std::optional<U>> {
    static DescribeResult describe(TypeCatalogue& c) { return detail::describe_nullable(c, &wire::describe<U>); }
};
template <class U>
struct TypeOf<Patch<U>> {
    static DescribeResult describe(TypeCatalogue& c) { return detail::describe_nullable(c, &wire::describe<U>); }
};
template <class U>
struct TypeOf<std::vector<U>> {
    static DescribeResult describe(TypeCatalogue& c) { return detail::describe_list(c, &wire::describe<U>); }
};
template <class U>
struct TypeOf<std::set<U>> {
    static DescribeResult describe(TypeCatalogue& c) { return detail::describe_list(c, &wire::describe<U>); }
};
template <class K, class V, class C>
struct TypeOf<std::map<K, V, C>> {
    static DescribeResult describe(TypeCatalogue& c) {
        return detail::describe_map(c, &wire::describe<K>, &wire::describe<V>);
    }
};
template <class A, class B>
struct TypeOf<std::pair<A, B>> {
    static DescribeResult describe(TypeCatalogue& c) {
        return detail::describe_pair(c, &wire::describe<A>, &wire::describe<B>);
    }
};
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

TypeDescription page_type_description(PageType t);

// Moves a described type into its slot: descriptions are large, so they are built where they stay.
Result<void> place(DescribeResult described, TypeDescription& slot);

// What the catalogue shows of a field, taken from its descriptor entry: the description of the
// member's type is `type`, one function per type shared by every field of that type.
struct FieldFacts {
    std::string_view name;
    Presence presence = Presence::Required;
    bool omit_when_empty = false;
    bool overridden = false;
    bool own_reader = false;
    std::string_view wire{};
    std::string_view doc_text{};
    std::optional<PageType> page{};
    DescribeFn type = nullptr;
};

template <class F>
consteval FieldFacts field_facts(const F& f) {
    using M = typename F::member_type;
    // A key that must be there keeps its declared form: a required optional stays nullable.
    const bool inner = f.overridden && f.presence != Presence::Required;
    return {f.name,       f.presence,   f.omit_when_empty, f.overridden,
            f.own_reader, f.wire,       f.doc_text,        f.page,
            inner ? &OverriddenType<M>::describe : &TypeOf<M>::describe};
}

template <class T, std::size_t... I>
constexpr std::array<FieldFacts, sizeof...(I)> field_facts_of(std::index_sequence<I...>) {
    static_assert((page_type_fits(field_at<T, I>()) && ...),
                  "a field shown as the bindings' number or any value admits what is written");
    return {field_facts(field_at<T, I>())...};
}
template <class T>
struct FieldFactsOf {
    static constexpr auto facts = field_facts_of<T>(std::make_index_sequence<field_count<T>()>{});
};

// The named fields of a record, in describe.cpp.
Result<void> describe_fields(TypeCatalogue& c, std::span<const FieldFacts> fields, catalogue::Fields& out);

template <class T>
Result<void> describe_named_fields(TypeCatalogue& c, catalogue::Fields& out) {
    return describe_fields(c, FieldFactsOf<T>::facts, out);
}

// What the catalogue shows of a unit variant.
struct UnitVariantFacts {
    std::string_view name;
    std::string_view wire;
    std::string_view doc_text;
};
template <class T, std::size_t... I>
constexpr std::array<UnitVariantFacts, sizeof...(I)> unit_variant_facts(std::index_sequence<I...>) {
    return {UnitVariantFacts{Describe<T>::variants[I].name, Describe<T>::variants[I].wire,
                             Describe<T>::variants[I].doc_text}...};
}
template <class T>
struct UnitVariantFactsOf {
    static constexpr auto variants = unit_variant_facts<T>(std::make_index_sequence<variant_count<T>()>{});
};

// What the catalogue shows of a variant of an enum with content: a newtype's content type, a
// record variant's fields and their record's own rule.
struct VariantFacts {
    std::string_view name;
    std::string_view wire;
    std::string_view doc_text;
    VariantKind kind = VariantKind::Unit;
    DescribeFn content = nullptr;
    std::span<const FieldFacts> fields{};
    Rename fields_rule = Rename::None;
};
struct EnumFacts {
    std::span<const VariantFacts> variants;
    Rename rule;
    Rename fields_rule;  // the enum-wide rule for variant fields
    Encoding encoding;
};

template <class T, std::size_t I>
constexpr VariantFacts variant_facts() {
    const auto& v = variant_at<T, I>();
    using V = std::remove_cvref_t<decltype(v)>;
    using Variant = std::remove_cvref_t<decltype(as_variant(std::declval<T&>()))>;
    using Alt = std::variant_alternative_t<V::index, Variant>;
    VariantFacts f{v.name, v.wire, v.doc_text, V::kind};
    if constexpr (V::kind == VariantKind::Newtype) {
        f.content = &wire::describe<Alt>;
    } else if constexpr (V::kind == VariantKind::Record) {
        f.fields = FieldFactsOf<Alt>::facts;
        f.fields_rule = rename_of<Alt>();
    }
    return f;
}
template <class T, std::size_t... I>
constexpr std::array<VariantFacts, sizeof...(I)> variant_facts_of(std::index_sequence<I...>) {
    return {variant_facts<T, I>()...};
}
template <class T>
struct EnumFactsOf {
    static constexpr auto variants = variant_facts_of<T>(std::make_index_sequence<variant_count<T>()>{});
    static constexpr EnumFacts facts{variants, rename_of<T>(), rename_fields_of<T>(), encoding_of<T>()};
};

// The structures of the other kinds of described types (describe.cpp).
DescribeResult describe_newtype(TypeCatalogue& c, DescribeFn inner);
DescribeResult describe_unit_record();
DescribeResult describe_unit_enum(std::span<const UnitVariantFacts> variants, Rename rule);
DescribeResult describe_data_enum(TypeCatalogue& c, const EnumFacts& facts);

// A record's structure (describe.cpp).
DescribeResult describe_record(TypeCatalogue& c, std::span<const FieldFacts> fields, Rename rule);

// The structure of T with its generic arguments in place. Every path returns `out`, so that it is
// built where the caller keeps it, never moved.

template <class T>
DescribeResult describe_inline(TypeCatalogue& c) {
    if constexpr (RecordType<T>) {
        return describe_record(c, FieldFactsOf<T>::facts, rename_of<T>());
    } else if constexpr (NewtypeType<T>) {
        using M = std::remove_cvref_t<decltype(std::declval<T>().*(Describe<T>::inner))>;
        return describe_newtype(c, &wire::describe<M>);
    } else if constexpr (UnitRecordType<T>) {
        return describe_unit_record();
    } else if constexpr (UnitEnumType<T>) {
        return describe_unit_enum(UnitVariantFactsOf<T>::variants, rename_of<T>());
    } else {
        static_assert(DataEnumType<T>, "not a described record or enum");
        return describe_data_enum(c, EnumFactsOf<T>::facts);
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

// What the catalogue entry of a named type is made of, fixed at compile time; registered by
// describe_named (describe.cpp), the same for every type.
struct NamedFacts {
    std::string_view name;
    std::string_view doc;
    catalogue::TypeKey key = nullptr;
    std::span<const std::string_view> generics{};  // a class template's parameters
    DescribeFn entry_structure = nullptr;  // the entry's structure: the generic form's, if any
    DescribeFn structure = nullptr;        // this type's, its generic arguments in place
};
// The texts of a named type's identity, built once per type: a start describes many types many
// times over.
struct NamedTexts {
    std::string module;
    std::string identity;
    catalogue::Location location;
};
NamedTexts named_texts(std::string_view module, std::string_view name, int line);
DescribeResult describe_named(TypeCatalogue& c, const NamedFacts& facts, const NamedTexts& texts,
                              std::vector<catalogue::GenericArgument> arguments);

// A named type's texts, built on its first description and kept for the program's life.
struct NamedSlot {
    std::string_view module;
    std::string_view name;
    int line;
    mutable std::atomic<const NamedTexts*> texts{nullptr};
    mutable std::once_flag built;
};
const NamedTexts& texts_in(const NamedSlot& slot);
// A type without generic arguments.
DescribeResult describe_named(TypeCatalogue& c, const NamedFacts& facts, const NamedSlot& slot);

template <class T>
constexpr NamedFacts named_facts() {
    using D = Describe<T>;
    if constexpr (GenericDescribed<T>)
        return {D::name, doc_of<T>(), catalogue::type_key<typename D::generic_form>(), D::generics,
                &describe_inline<typename D::generic_form>, &describe_inline<T>};
    else
        return {D::name, doc_of<T>(), catalogue::type_key<T>(), {}, &describe_inline<T>, &describe_inline<T>};
}
template <class T>
struct NamedFactsOf {
    static constexpr NamedFacts facts = named_facts<T>();
};

template <class T>
struct NamedSlotOf {
    static constinit inline NamedSlot slot{Describe<T>::module, Describe<T>::name, line_of<T>()};
};

template <class T>
DescribeResult describe_reference(TypeCatalogue& c) {
    static_assert(HasModule<T>, "the descriptor lacks its module line");
    if constexpr (GenericDescribed<T>)
        return describe_named(c, NamedFactsOf<T>::facts, texts_in(NamedSlotOf<T>::slot), TRY(generic_arguments<T>(c)));
    else return describe_named(c, NamedFactsOf<T>::facts, NamedSlotOf<T>::slot);
}

} // namespace detail

template <class T>
Result<catalogue::TypeDescription> Codec<T>::describe(catalogue::TypeCatalogue& catalogue) {
    static_assert(HasModule<T>, "the descriptor lacks its module line: static constexpr std::string_view module = \"...\";");
    return detail::describe_reference<T>(catalogue);
}

} // namespace merivane::wire

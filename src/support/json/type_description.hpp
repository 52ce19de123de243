/*
 * Turns C++ types into JsonValue descriptions, choosing the shape at compile time.
 * TypeDescriber<U>::ref() gives the short form used wherever a type appears inside another, and
 * container specializations nest the short form of their element through describe_ref.
 * detail::describe_described builds the full form of a named type, going through its fields or
 * variants and using the short form for their types. The exception is a record variant of an enum,
 * whose record is described in full in place.
 */
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json/descriptor.hpp"
#include "support/json/json_value.hpp"
#include "support/json/reader.hpp"

// Type descriptions for the frontend type catalogue, derived from the same descriptors. A named
// record or enum is described in full by describe<T>(); where it appears inside another type it
// is referenced as {"kind":"ref","name":...}, so recursive types stay finite.
namespace merivane::wire {

// Left undefined, so a type that matches no specialization fails to compile instead of getting a
// wrong description. `Enable` is there for the specializations that select by a type trait.
template <class U, class Enable = void>
struct TypeDescriber;

template <class U>
JsonValue describe_ref() {
    return TypeDescriber<U>::ref();
}

namespace detail {
inline std::string_view presence_name(Presence p) {
    switch (p) {
    case Presence::Required: return "required";
    case Presence::Optional: return "optional";
    case Presence::Defaulted: return "defaulted";
    case Presence::PresentValue: return "present";
    case Presence::ThreeState: return "threeState";
    }
    // Reached only for a value outside the enumerators; each enumerator returns inside the switch.
    return "required";
}
inline std::string_view tagging_name(Tagging t) {
    switch (t) {
    case Tagging::External: return "external";
    case Tagging::Internal: return "internal";
    case Tagging::Adjacent: return "adjacent";
    case Tagging::Untagged: return "untagged";
    }
    return "external";
}
// nlohmann::json reads a braced list of pairs that start with a string as an object, so this gives
// {"kind":"uuid"} and not an array.
inline JsonValue simple(std::string_view kind) { return JsonValue{{"kind", kind}}; }
inline JsonValue wrapping(std::string_view kind, JsonValue of) { return JsonValue{{"kind", kind}, {"of", std::move(of)}}; }
} // namespace detail

template <>
struct TypeDescriber<std::string> {
    static JsonValue ref() { return detail::simple("string"); }
};
template <>
struct TypeDescriber<bool> {
    static JsonValue ref() { return detail::simple("boolean"); }
};
template <class I>
struct TypeDescriber<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static JsonValue ref() { return JsonValue{{"kind", "integer"}, {"type", detail::int_name<I>()}}; }
};
// Usize is a class, so the integral specialization does not match it; this one reports the word
// "usize" rather than a fixed-width name.
template <>
struct TypeDescriber<Usize> {
    static JsonValue ref() { return JsonValue{{"kind", "integer"}, {"type", "usize"}}; }
};
template <class F>
struct TypeDescriber<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    // Only float is told apart; another floating-point type is reported as f64.
    static JsonValue ref() { return JsonValue{{"kind", "float"}, {"type", std::is_same_v<F, float> ? "f32" : "f64"}}; }
};
template <>
struct TypeDescriber<Uuid> {
    static JsonValue ref() { return detail::simple("uuid"); }
};
template <>
struct TypeDescriber<DateTime> {
    static JsonValue ref() { return detail::simple("dateTime"); }
};
template <>
struct TypeDescriber<std::monostate> {
    static JsonValue ref() { return detail::simple("null"); }
};
template <>
struct TypeDescriber<JsonValue> {
    static JsonValue ref() { return detail::simple("any"); }
};
template <class U>
struct TypeDescriber<std::optional<U>> {
    // Wrappers nest from the outside in: an optional list of strings gives
    // {"kind":"optional","of":{"kind":"list","of":{"kind":"string"}}}.
    static JsonValue ref() { return detail::wrapping("optional", describe_ref<U>()); }
};
template <class U>
struct TypeDescriber<Patch<U>> {
    static JsonValue ref() { return detail::wrapping("patch", describe_ref<U>()); }
};
template <class U>
struct TypeDescriber<std::vector<U>> {
    static JsonValue ref() { return detail::wrapping("list", describe_ref<U>()); }
};
template <class U>
struct TypeDescriber<std::set<U>> {
    static JsonValue ref() { return detail::wrapping("set", describe_ref<U>()); }
};
// Only maps keyed by std::string match, since JSON object keys are strings; the description
// therefore names the value type alone.
template <class U>
struct TypeDescriber<std::map<std::string, U>> {
    static JsonValue ref() { return detail::wrapping("map", describe_ref<U>()); }
};
template <class A, class B>
struct TypeDescriber<std::pair<A, B>> {
    static JsonValue ref() {
        return JsonValue{{"kind", "tuple"}, {"of", JsonValue::array({describe_ref<A>(), describe_ref<B>()})}};
    }
};
template <class T>
struct TypeDescriber<T, std::enable_if_t<Described<T>>> {
    // Stops at the name and never looks at the fields. This ends the recursion when a record
    // contains itself, for example through a vector of its own type.
    static JsonValue ref() { return JsonValue{{"kind", "ref"}, {"name", Describe<T>::name}}; }
};

// Declared ahead of its definition because describe_described calls it for record variants.
template <Described T>
JsonValue describe();

namespace detail {

template <Described T>
JsonValue describe_described() {
    // Starts as null and becomes an object at the first keyed assignment. JsonValue sorts its
    // keys, so the order of the assignments below does not show in the result.
    JsonValue out;
    out["name"] = Describe<T>::name;
    out["doc"] = doc_of<T>();
    // Branches not taken are discarded at compile time, so a type needs only the descriptor
    // members of its own shape: `inner` for a newtype, for example, but no fields.
    if constexpr (RecordType<T>) {
        out["kind"] = "struct";
        out["closed"] = closed_of<T>();
        JsonValue fields = JsonValue::array();
        const NameTable& names = field_names<T>();
        // Expands to one call per field. A fold over the comma operator runs left to right, so the
        // array follows the descriptor's order, and names.wire[I] must belong to the same field as
        // field_at<T, I>().
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    const auto& f = field_at<T, I>();
                    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
                    fields.push_back(JsonValue{{"key", names.wire[I]},
                                               {"presence", detail::presence_name(f.presence)},
                                               {"type", describe_ref<M>()},
                                               {"doc", f.doc_text}});
                }(),
                ...);
        }(std::make_index_sequence<field_count<T>()>{});
        out["fields"] = std::move(fields);
    } else if constexpr (NewtypeType<T>) {
        out["kind"] = "newtype";
        using M = std::remove_cvref_t<decltype(std::declval<T>().*(Describe<T>::inner))>;
        // The wrapped type is deduced from the `inner` member pointer; declval is never evaluated,
        // so no T is constructed.
        out["of"] = describe_ref<M>();
    } else if constexpr (UnitRecordType<T>) {
        out["kind"] = "unit";
    } else if constexpr (UnitEnumType<T>) {
        out["kind"] = "enum";
        out["tagging"] = "external";
        JsonValue variants = JsonValue::array();
        const NameTable& names = variant_names<T>();
        // names.wire and Describe<T>::variants are walked by one index, so both must list the
        // variants in the same order.
        for (std::size_t i = 0; i < names.wire.size(); ++i)
            variants.push_back(JsonValue{{"name", names.wire[i]},
                                         {"kind", "unit"},
                                         {"doc", Describe<T>::variants[i].doc_text}});
        out["variants"] = std::move(variants);
    } else {
        constexpr Encoding enc = encoding_of<T>();
        out["kind"] = "enum";
        out["tagging"] = detail::tagging_name(enc.tagging);
        // An empty tag or content name leaves its key out, so a consumer must test for presence
        // and not for an empty string.
        if (!enc.tag.empty()) out["tag"] = enc.tag;
        if (!enc.content.empty()) out["content"] = enc.content;
        JsonValue variants = JsonValue::array();
        const NameTable& names = variant_names<T>();
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    // The payload type comes from V::index, the position in the std::variant, not
                    // from I, the position in the descriptor list. The two orders may therefore
                    // differ.
                    const auto& v = variant_at<T, I>();
                    using V = std::remove_cvref_t<decltype(v)>;
                    using Alt = std::variant_alternative_t<V::index, std::remove_cvref_t<decltype(as_variant(std::declval<T&>()))>>;
                    JsonValue entry{{"name", names.wire[I]}, {"doc", v.doc_text}};
                    if constexpr (V::kind == VariantKind::Unit) {
                        // A unit variant carries no "type" key.
                        entry["kind"] = "unit";
                    } else if constexpr (V::kind == VariantKind::Newtype) {
                        entry["kind"] = "newtype";
                        entry["type"] = describe_ref<Alt>();
                    } else {
                        entry["kind"] = "struct";
                        // Full description, unlike the reference used for a newtype variant. The
                        // record's own fields are still described by reference, so this adds one
                        // level and stays finite.
                        entry["type"] = describe<Alt>();
                    }
                    variants.push_back(std::move(entry));
                }(),
                ...);
        }(std::make_index_sequence<variant_count<T>()>{});
        out["variants"] = std::move(variants);
    }
    return out;
}

} // namespace detail

// The full description of a described record or enum.
template <Described T>
JsonValue describe() {
    // The result comes from Codec<T>, so the codec of T has to be usable wherever this is called.
    return Codec<T>::description();
}

} // namespace merivane::wire

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "types/args/execute_mutation_input.hpp"

// Valid sample values for the fields of the mutation argument records, and what null in a field
// of each member type gives, derived from the member types.
namespace merivane::types::args::mutation_samples {

using wire::JsonValue;

template <class M, class = void>
struct FieldKind;

template <>
struct FieldKind<std::string> {
    static JsonValue sample() { return "s"; }
    static std::optional<std::string> null_failure() { return "invalid type: null, expected a string"; }
};
template <>
struct FieldKind<double> {
    static JsonValue sample() { return 2.5; }
    static std::optional<std::string> null_failure() { return "invalid type: null, expected f64"; }
};
template <>
struct FieldKind<bool> {
    static JsonValue sample() { return true; }
    static std::optional<std::string> null_failure() { return "invalid type: null, expected a boolean"; }
};
template <>
struct FieldKind<std::int32_t> {
    static JsonValue sample() { return 7; }
    static std::optional<std::string> null_failure() { return "invalid type: null, expected i32"; }
};
template <>
struct FieldKind<DbLiveValue> {
    static JsonValue sample() { return JsonValue::parse(R"({"k":[1,null]})"); }
    static std::optional<std::string> null_failure() { return std::nullopt; }
};
template <>
struct FieldKind<CanvasNoteColorInput> {
    static JsonValue sample() { return "#fff"; }
    static std::optional<std::string> null_failure() {
        return "data did not match any variant of untagged enum CanvasNoteColorInput";
    }
};
template <class U>
struct FieldKind<std::optional<U>> : FieldKind<U> {};
template <class U>
struct FieldKind<wire::Patch<U>> : FieldKind<U> {};
template <class U>
struct FieldKind<std::vector<U>> {
    static JsonValue sample() { return JsonValue::array({FieldKind<U>::sample()}); }
    static std::optional<std::string> null_failure() { return "invalid type: null, expected a sequence"; }
};
template <class E>
struct FieldKind<E, std::enable_if_t<std::is_enum_v<E>>> {
    // The last variant, so that a value read differs from a default-constructed member.
    static JsonValue sample() { return wire::variant_names<E>().wire.back(); }
    static std::optional<std::string> null_failure() { return "invalid type: null, expected string or map"; }
};
template <class R>
struct FieldKind<R, std::enable_if_t<wire::RecordType<R>>> {
    static JsonValue sample() {
        JsonValue out = JsonValue::array();
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (out.push_back(FieldKind<typename std::remove_cvref_t<decltype(wire::field_at<R, I>())>::member_type>::sample()),
             ...);
        }(std::make_index_sequence<wire::field_count<R>()>{});
        return out;
    }
    static std::optional<std::string> null_failure() {
        return "invalid type: null, expected struct " + std::string(wire::Describe<R>::name);
    }
};

// The sample value of field i of T, and what null in that field gives.
template <class T>
std::vector<JsonValue> samples() {
    std::vector<JsonValue> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (out.push_back(FieldKind<typename std::remove_cvref_t<decltype(wire::field_at<T, I>())>::member_type>::sample()),
         ...);
    }(std::make_index_sequence<wire::field_count<T>()>{});
    return out;
}
template <class T>
std::vector<std::optional<std::string>> null_failures() {
    std::vector<std::optional<std::string>> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (out.push_back(
             FieldKind<typename std::remove_cvref_t<decltype(wire::field_at<T, I>())>::member_type>::null_failure()),
         ...);
    }(std::make_index_sequence<wire::field_count<T>()>{});
    return out;
}

// The valid arguments of mutation `index` (its number in ExecuteMutationInput), in the array form
// of its record; an empty value past the last. Compiled once, in mutation_samples.cpp.
JsonValue array_form_sample(std::size_t index);

} // namespace merivane::types::args::mutation_samples

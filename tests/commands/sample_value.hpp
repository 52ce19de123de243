#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"

// A value of a described type with every field filled, built from the descriptors alone: a field
// holds a sample of its own type, an optional a value, a list and a map one entry, an enum its
// last variant, an enum with content its first alternative holding a sample. Writing it shows every
// key and the kind of every value the type's description promises.
namespace merivane::commands::testing {

template <class T>
T sample_value();

namespace detail {

template <class... As>
std::variant<As...>* variant_base(std::variant<As...>*);

template <class T>
struct IsList : std::false_type {};
template <class U, class A>
struct IsList<std::vector<U, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
T sample_record() {
    T out{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto fill = [&](const auto& field) {
            using M = typename std::remove_cvref_t<decltype(field)>::member_type;
            if constexpr (wire::is_patch<M>::value) out.*(field.member) = M::set(sample_value<decltype(M{}.value)>());
            else out.*(field.member) = sample_value<M>();
        };
        (fill(wire::field_at<T, I>()), ...);
    }(std::make_index_sequence<wire::field_count<T>()>{});
    return out;
}

} // namespace detail

template <class T>
T sample_value() {
    if constexpr (wire::is_optional<T>::value) {
        return T(sample_value<typename T::value_type>());
    } else if constexpr (detail::IsList<T>::value) {
        return T{sample_value<typename T::value_type>()};
    } else if constexpr (detail::IsMap<T>::value) {
        return T{{sample_value<typename T::key_type>(), sample_value<typename T::mapped_type>()}};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "s";
    } else if constexpr (std::is_same_v<T, bool>) {
        return true;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return T(1);
    } else if constexpr (wire::UnitEnumType<T>) {
        return wire::Describe<T>::variants.back().value;
    } else if constexpr (wire::DataEnumType<T>) {
        using Base = std::remove_pointer_t<decltype(detail::variant_base(static_cast<T*>(nullptr)))>;
        using First = std::variant_alternative_t<0, Base>;
        return T(std::in_place_index<0>, sample_value<First>());
    } else if constexpr (wire::RecordType<T>) {
        return detail::sample_record<T>();
    } else {
        return T{};
    }
}

} // namespace merivane::commands::testing

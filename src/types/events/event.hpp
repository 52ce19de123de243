#pragma once

#include <string_view>

// An event type names itself: `event_name` is its type name in kebab case, `type_name` its name in
// the type catalogue. Its payload is one of:
//   - `payload`, a member written by the wire engine (a record or a single wrapped value);
//   - `no_value = true`: written as null;
//   - `empty_record = true`: a record without fields, written as [].
namespace merivane::types::events {

template <class E>
concept EventType = requires {
    { E::event_name } -> std::convertible_to<std::string_view>;
    { E::type_name } -> std::convertible_to<std::string_view>;
};

template <class E>
constexpr bool has_no_value() {
    if constexpr (requires { E::no_value; }) return E::no_value;
    else return false;
}

template <class E>
constexpr bool is_empty_record() {
    if constexpr (requires { E::empty_record; }) return E::empty_record;
    else return false;
}

} // namespace merivane::types::events

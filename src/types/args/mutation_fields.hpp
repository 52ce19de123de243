#pragma once

#include "support/json/descriptor.hpp"

// The catalogue flags of a mutation argument's fields, derived from how each field is read, so
// that the pages' bindings offer what the reader takes:
//   required, an optional member  the key must be there, null is none: own reader, described
//                                 nullable, not optional;
//   present                       absent or a value, null refused: default when missing, left out
//                                 when none, own reader, described as the value's type, optional;
//   three_state                   absent, null or a value: the same, described nullable;
//   defaulted, an optional member absent is none, the type reads the rest: default when missing,
//                                 left out when none, described as the value's type, optional;
//   optional                      absent or null is none: described nullable, not optional.
// Reading is unchanged; writing leaves out the fields that are left out when none.
namespace merivane::types::args {

template <class T, class M>
constexpr wire::Field<T, M> argument_field(wire::Field<T, M> f) {
    using wire::Presence;
    constexpr bool optional_member = wire::is_optional<M>::value;
    switch (f.presence) {
    case Presence::Required:
        if constexpr (optional_member) return f.custom_reader().type_override();
        return f;
    case Presence::PresentValue:
    case Presence::ThreeState: return f.omitted_when_empty().custom_reader().type_override();
    case Presence::Defaulted:
        if constexpr (optional_member) return f.omitted_when_empty().type_override();
        return f;
    case Presence::Optional: return f;
    }
    return f;
}

// wire::fields() over argument_field().
template <class... Fs>
constexpr auto argument_fields(const Fs&... fs) {
    return wire::fields(argument_field(fs)...);
}

} // namespace merivane::types::args

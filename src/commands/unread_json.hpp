#pragma once

#include <string_view>

#include "commands/command_row.hpp"
#include "support/json/json_value.hpp"

namespace merivane::commands {

// An argument kept as the JSON value the page sent (an object or an array), for a record whose
// reader is not built yet. Written back as it is.
template <FixedName Name>
struct UnreadJson {
    static constexpr std::string_view name = Name.view();
    wire::JsonValue value;
};

template <class T>
inline constexpr bool is_unread_json = false;
template <FixedName Name>
inline constexpr bool is_unread_json<UnreadJson<Name>> = true;

} // namespace merivane::commands

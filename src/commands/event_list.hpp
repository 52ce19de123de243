#pragma once

#include <span>
#include <string_view>

namespace merivane::commands {

// One frontend event: its wire name, the name of its payload type and the label of the windows it
// goes to (empty: every window).
struct EventListEntry {
    std::string_view name;
    std::string_view type_name;
    std::string_view target{};
};

// The frontend events in registration order.
std::span<const EventListEntry> event_list();

} // namespace merivane::commands

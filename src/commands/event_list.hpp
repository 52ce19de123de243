#pragma once

#include <span>
#include <string_view>

namespace merivane::commands {

// One frontend event: its wire name and the name of its payload type.
struct EventListEntry {
    std::string_view name;
    std::string_view type_name;
};

// The frontend events in registration order.
std::span<const EventListEntry> event_list();

} // namespace merivane::commands

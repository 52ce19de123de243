#include "commands/event_list.hpp"

#include <array>
#include <tuple>

#include "types/events/event_types.hpp"

namespace merivane::commands {

namespace {

template <class... Es>
constexpr std::array<EventListEntry, sizeof...(Es)> entries_of(std::tuple<Es...>*) {
    return {EventListEntry{Es::event_name, Es::type_name}...};
}

constexpr auto kEvents = entries_of(static_cast<types::events::AllEventTypes*>(nullptr));

} // namespace

std::span<const EventListEntry> event_list() { return kEvents; }

} // namespace merivane::commands

#include "commands/event_list.hpp"

#include <array>
#include <tuple>

#include "types/events/event_types.hpp"

namespace merivane::commands {

namespace {

template <class E>
constexpr std::string_view target_of() {
    if constexpr (requires { E::target; }) return E::target;
    else return {};
}

template <class... Es>
constexpr std::array<EventListEntry, sizeof...(Es)> entries_of(std::tuple<Es...>*) {
    return {EventListEntry{Es::event_name, Es::type_name, target_of<Es>()}...};
}

constexpr auto kEvents = entries_of(static_cast<types::events::AllEventTypes*>(nullptr));

} // namespace

std::span<const EventListEntry> event_list() { return kEvents; }

} // namespace merivane::commands

#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

#include "types/agent/agent_events.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/auth/auth_events.hpp"
#include "types/browser/browser_events.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/db/db_events.hpp"
#include "types/events/event.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/files/files_events.hpp"
#include "types/notifications/notifications_events.hpp"
#include "types/window/window_events.hpp"

// Every frontend event type, from the areas' lists (each ends its area's events header; see
// "Adding an event" in types/events/event.hpp). Emitters do not need this header: it is for the
// event list, the catalogue and the bindings.
namespace merivane::types::events {

namespace detail {

template <class... Lists>
struct ConcatEvents {
    using type = std::tuple<>;
};
template <class... Es>
struct ConcatEvents<std::tuple<Es...>> {
    using type = std::tuple<Es...>;
};
template <class... As, class... Bs, class... Rest>
struct ConcatEvents<std::tuple<As...>, std::tuple<Bs...>, Rest...> : ConcatEvents<std::tuple<As..., Bs...>, Rest...> {};

template <class... Es>
constexpr std::array<int, sizeof...(Es)> order_keys(std::tuple<Es...>*) {
    return {Es::order...};
}

// The events of `All` sorted by their order keys, which must be distinct.
template <class All>
struct SortByOrder {
    static constexpr std::size_t size = std::tuple_size_v<All>;
    static constexpr auto keys = order_keys(static_cast<All*>(nullptr));
    // positions[i]: the index in `All` of the i-th event in order; size when two keys are equal.
    static constexpr auto positions = [] {
        std::array<std::size_t, size> at{};
        for (std::size_t i = 0; i < size; ++i) at[i] = i;
        for (std::size_t i = 1; i < size; ++i)
            for (std::size_t j = i; j > 0 && keys[at[j]] < keys[at[j - 1]]; --j) std::swap(at[j], at[j - 1]);
        for (std::size_t i = 1; i < size; ++i)
            if (keys[at[i]] == keys[at[i - 1]]) at[0] = size;
        return at;
    }();
    static_assert(size == 0 || positions[0] < size, "two events share an order key");
    template <std::size_t... I>
    static std::tuple<std::tuple_element_t<positions[I], All>...> sorted(std::index_sequence<I...>);
    using type = decltype(sorted(std::make_index_sequence<size>{}));
};

} // namespace detail

// Every event type of the areas' lists, in registration order (their order keys): one line per
// area. commands::event_list(), and through it the bindings, the type catalogue and the registry's
// names, derive from it. An event left out of its area's list has no name in the registry, and
// emitting it stops the program.
template <class... Lists>
using EventsByOrder = typename detail::SortByOrder<typename detail::ConcatEvents<Lists...>::type>::type;

using AllEventTypes = EventsByOrder<
    FacilitiesEventTypes,
    CanvasClipboardEventTypes,
    FilesEventTypes,
    BrowserEventTypes,
    WindowEventTypes,
    NotificationsEventTypes,
    AuthEventTypes,
    DbEventTypes,
    AppExitEventTypes,
    AgentEventTypes>;

} // namespace merivane::types::events

#pragma once

#include <string>
#include <tuple>

#include "support/json/wire.hpp"
#include "support/panic.hpp"
#include "types/events/event.hpp"

// The definition of the payload writers of a list of events, for the codecs file that
// instantiates them (MERIVANE_EVENTS_INSTANTIATE).
namespace merivane::types::events {

template <class List>
std::string ListedPayloads<List>::text(std::size_t index, const void* payload) {
    return []<class... Es>(std::size_t at, const void* p, std::tuple<Es...>*) {
        using Writer = std::string (*)(const void*);
        static constexpr Writer writers[] = {
            [](const void* v) { return wire::to_text(*static_cast<const typename Es::Payload*>(v)); }...};
        if (at >= sizeof...(Es)) panic("event payload writer out of range");
        return writers[at](p);
    }(index, payload, static_cast<List*>(nullptr));
}

} // namespace merivane::types::events


#pragma once

#include <string>
#include <utility>

#include "analytics/events.hpp"
#include "support/json.hpp"

namespace merivane::analytics {

// The collector's form of an event: its name and its own flat properties, in the order of the
// mapping table (event_properties.cpp). Every key of the event is present; an absent optional
// value is null. The common properties are not included. Pure; any thread.
std::pair<std::string, Json> analytics_event_properties(const AnalyticsEvent& event);

// The wire name of an enumeration value ("behind_milestone").
template <class E>
    requires std::is_enum_v<E>
const std::string& analytics_enum_name(E value) {
    const auto& variants = wire::Describe<E>::variants;
    for (std::size_t i = 0; i < variants.size(); ++i)
        if (variants[i].value == value) return wire::variant_names<E>().wire[i];
    panic("analytics enumeration value outside its declaration");
}

} // namespace merivane::analytics

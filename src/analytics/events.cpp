#include "analytics/events.hpp"

#include "support/json/wire.hpp"
#include "support/json/describe.hpp"

namespace merivane::analytics {

Result<AnalyticsEvent> analytics_event_deserialize(const wire::JsonValue& value) {
    return wire::read<AnalyticsEvent>(value);
}

const std::string& analytics_event_name(const AnalyticsEvent& event) {
    return wire::variant_names<AnalyticsEvent>().wire[event.index()];
}

Result<catalogue::TypeDescription> describe_analytics_event_type(catalogue::TypeCatalogue& catalogue) {
    return wire::describe<AnalyticsEvent>(catalogue);
}

} // namespace merivane::analytics

// The event's codec, one member a file (events_reader.cpp, events_tape_reader.cpp, events_writer.cpp:
// each is heavy, the variant having 42 alternatives); the enums are in events_enums.cpp and
// events_surface_enums.cpp, the event records in events_*_records.cpp.
template merivane::Result<merivane::catalogue::TypeDescription>
merivane::wire::Codec<merivane::analytics::AnalyticsEvent>::describe(catalogue::TypeCatalogue&);

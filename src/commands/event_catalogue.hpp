#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/catalogue/type_catalogue.hpp"
#include "support/json/describe.hpp"
#include "support/result.hpp"
#include "types/events/event_types.hpp"

namespace merivane::commands {

// The description of each frontend event's type, in the order of event_list(): a reference to the
// event type, registered as a named record around its payload (unit for a payload of no value, an
// empty unnamed record for an empty one, else one unnamed field holding the payload).
Result<std::vector<catalogue::TypeDescription>> event_type_list(catalogue::TypeCatalogue& catalogue);

// The description of the event at `index` of event_list() alone, as event_type_list gives it,
// registering what it names in `catalogue`. An index past the list stops the program.
Result<catalogue::TypeDescription> describe_listed_event(std::size_t index, catalogue::TypeCatalogue& catalogue);

// The same for a listed event type by type: its description is compiled once, in the list's.
template <types::events::ListedIn<types::events::AllEventTypes> E>
Result<catalogue::TypeDescription> describe_listed_event(catalogue::TypeCatalogue& catalogue) {
    return describe_listed_event(types::events::index_in<E, types::events::AllEventTypes>, catalogue);
}

} // namespace merivane::commands

namespace merivane::commands::detail {

using catalogue::TypeDescription;

// Event types live beside their payloads: an event without a module of its own takes its payload
// record's (the payload file's MERIVANE_DESCRIBE_DEFAULTS), else "types::events".
constexpr std::string_view kEventModule = "types::events";

template <class E>
constexpr std::string_view event_module() {
    if constexpr (requires { E::module; }) return E::module;
    else if constexpr (wire::HasModule<typename E::Payload>) return wire::Describe<typename E::Payload>::module;
    else return kEventModule;
}

template <class E>
constexpr std::string_view event_doc() {
    if constexpr (requires { E::doc; }) return E::doc;
    else return {};
}

// What an event type's record holds: unit (a payload of no value), an empty unnamed record, or
// one unnamed field holding the payload.
enum class EventPayloadForm : std::uint8_t { NoValue, EmptyRecord, Value };

// An event type as the catalogue registers it; its texts have static storage.
struct EventTypeFacts {
    std::string_view type_name;
    std::string_view module;
    std::string_view doc;
    catalogue::TypeKey key = nullptr;
    EventPayloadForm form = EventPayloadForm::Value;
    Result<TypeDescription> (*payload)(catalogue::TypeCatalogue&) = nullptr;  // the Value form's
};

// The texts an event type's entry refers to, built once per event type.
struct EventTypeNames {
    std::string module;
    std::string identity;
    catalogue::Location location;
};
EventTypeNames event_type_names(const EventTypeFacts& facts);

// Registers the event type (first time only) and returns the reference to it.
Result<TypeDescription> describe_event(const EventTypeFacts& facts, const EventTypeNames& names,
                                       catalogue::TypeCatalogue& c);

template <class P>
constexpr EventPayloadForm event_payload_form() {
    if constexpr (std::is_same_v<P, types::events::NoValue>) return EventPayloadForm::NoValue;
    else if constexpr (std::is_same_v<P, types::events::EmptyRecord>) return EventPayloadForm::EmptyRecord;
    else return EventPayloadForm::Value;
}

template <class P>
constexpr auto event_payload_describer() {
    using Describe = Result<TypeDescription> (*)(catalogue::TypeCatalogue&);
    if constexpr (event_payload_form<P>() == EventPayloadForm::Value) return Describe{&wire::describe<P>};
    else return Describe{nullptr};
}

template <class E>
Result<TypeDescription> describe_event(catalogue::TypeCatalogue& c) {
    using P = typename E::Payload;
    // A payload record that bears the event's name is the event's type itself.
    if constexpr (wire::Described<P>) {
        if constexpr (wire::Describe<P>::name == E::type_name) return wire::describe<P>(c);
    }
    static constexpr EventTypeFacts facts{E::type_name,           event_module<E>(),          event_doc<E>(),
                                          catalogue::type_key<E>(), event_payload_form<P>(), event_payload_describer<P>()};
    static const EventTypeNames names = event_type_names(facts);
    return describe_event(facts, names, c);
}

} // namespace merivane::commands::detail

namespace merivane::wire {
// An event type is a named record around its payload.
template <types::events::EventType E>
struct TypeOf<E> {
    static DescribeResult describe(TypeCatalogue& c) { return commands::detail::describe_event<E>(c); }
};
} // namespace merivane::wire

#pragma once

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

} // namespace merivane::commands

namespace merivane::commands::detail {

using catalogue::TypeDescription;

// Event types live beside their payloads.
constexpr std::string_view kEventModule = "types::events";

template <class P>
Result<TypeDescription> event_structure(catalogue::TypeCatalogue& c) {
    if constexpr (std::is_same_v<P, types::events::NoValue>) {
        return TypeDescription::record({});
    } else if constexpr (std::is_same_v<P, types::events::EmptyRecord>) {
        return TypeDescription::record({catalogue::FieldsForm::Unnamed, {}, {}});
    } else {
        catalogue::Fields fields{catalogue::FieldsForm::Unnamed, {}, {}};
        fields.fields.push_back(catalogue::field_of(TRY(wire::describe<P>(c))));
        return TypeDescription::record(std::move(fields));
    }
}

template <class E>
constexpr std::string_view event_module() {
    if constexpr (requires { E::module; }) return E::module;
    else return kEventModule;
}

template <class E>
constexpr std::string_view event_doc() {
    if constexpr (requires { E::doc; }) return E::doc;
    else return {};
}

template <class E>
Result<TypeDescription> describe_event(catalogue::TypeCatalogue& c) {
    using P = typename E::Payload;
    // A payload record that bears the event's name is the event's type itself.
    if constexpr (wire::Described<P>) {
        if constexpr (wire::Describe<P>::name == E::type_name) return wire::describe<P>(c);
    }
    static const std::string module = wire::detail::module_path(event_module<E>());
    static const std::string identity = wire::detail::identity_of(module, E::type_name);
    static const catalogue::Location location = wire::detail::location_of(event_module<E>(), 0);
    auto named = [](catalogue::TypeCatalogue& cat, catalogue::NamedTypeDescription& entry) -> Result<void> {
        // Event constants and this function's statics: all of static storage.
        entry.name = catalogue::SharedText::fixed(E::type_name);
        entry.module = catalogue::SharedText::fixed(module);
        entry.doc = catalogue::SharedText::fixed(event_doc<E>());
        entry.structure = TRY(event_structure<typename E::Payload>(cat));
        return {};
    };
    auto structure = [](catalogue::TypeCatalogue& cat) { return event_structure<typename E::Payload>(cat); };
    return c.register_and_reference({identity, catalogue::type_key<E>(), {}, false, &location, true}, named, structure);
}

} // namespace merivane::commands::detail

namespace merivane::wire {
// An event type is a named record around its payload.
template <types::events::EventType E>
struct TypeOf<E> {
    static DescribeResult describe(TypeCatalogue& c) { return commands::detail::describe_event<E>(c); }
};
} // namespace merivane::wire

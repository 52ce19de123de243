/*
 * Turns the listed event types into type descriptions, for the whole list or for one index. Both
 * entry points go through one constant table of describers, so a position in that table is the
 * event's index. An event whose payload record doesn't already bear its name ends up in the
 * non-template describe_event, which registers a named record in the caller's catalogue. Failures
 * travel back as Result values, while a bad index panics.
 */
#include "commands/event_catalogue.hpp"

#include <array>
#include <tuple>

#include "support/panic.hpp"
#include "types/agent/agent_command_records.hpp"
#include "types/agent/agent_events.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/args/db_live_value.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/auth/auth_command_records.hpp"
#include "types/auth/auth_events.hpp"
#include "types/auth/auth_records.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"
#include "types/browser/browser_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/clipboard/clipboard_command_records.hpp"
#include "types/db/db_events.hpp"
#include "types/facilities/facilities_command_records.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/files/files_command_records.hpp"
#include "types/files/files_events.hpp"
#include "types/json_result.hpp"
#include "types/notifications/notifications_events.hpp"
#include "types/window/window_command_records.hpp"
#include "types/window/window_events.hpp"
#include "types/wire_path.hpp"

namespace merivane::commands {

namespace detail {

EventTypeNames event_type_names(const EventTypeFacts& facts) {
    std::string module = wire::detail::module_path(facts.module);
    // The identity is built from the module text, so this must come before the move below. The
    // location reads facts.module, which the move leaves alone.
    std::string identity = wire::detail::identity_of(module, facts.type_name);
    return {std::move(module), std::move(identity), wire::detail::location_of(facts.module, 0)};
}

namespace {

// The payload describer is null for every form but Value, so the other two must return before it
// is called.
Result<TypeDescription> event_structure(const EventTypeFacts& facts, catalogue::TypeCatalogue& c) {
    switch (facts.form) {
    case EventPayloadForm::NoValue: return TypeDescription::record({});
    case EventPayloadForm::EmptyRecord: return TypeDescription::record({catalogue::FieldsForm::Unnamed, {}, {}});
    case EventPayloadForm::Value: break;
    }
    catalogue::Fields fields{catalogue::FieldsForm::Unnamed, {}, {}};
    // A payload that cannot be described ends the function here with its error, and no record is
    // built.
    fields.fields.push_back(catalogue::field_of(TRY(facts.payload(c))));
    return TypeDescription::record(std::move(fields));
}

} // namespace

Result<TypeDescription> describe_event(const EventTypeFacts& facts, const EventTypeNames& names,
                                       catalogue::TypeCatalogue& c) {
    auto named = [&](catalogue::TypeCatalogue& cat, catalogue::NamedTypeDescription& entry) -> Result<void> {
        // Event constants and the names' statics: all of static storage.
        entry.name = catalogue::SharedText::fixed(facts.type_name);
        entry.module = catalogue::SharedText::fixed(names.module);
        entry.doc = catalogue::SharedText::fixed(facts.doc);
        entry.structure = TRY(event_structure(facts, cat));
        return {};
    };
    auto structure = [&](catalogue::TypeCatalogue& cat) { return event_structure(facts, cat); };
    return c.register_and_reference({names.identity, facts.key, {}, false, &names.location, true}, named, structure);
}

} // namespace detail

namespace {

using catalogue::TypeDescription;

using EventDescriber = Result<TypeDescription> (*)(catalogue::TypeCatalogue&);

// The tuple pointer serves only to deduce Es and is never dereferenced, so null will do.
template <class... Es>
constexpr std::array<EventDescriber, sizeof...(Es)> describers_of(std::tuple<Es...>*) {
    return {&wire::describe<Es>...};
}

// One describer per listed event type, in the list's order.
constexpr auto kEventDescribers = describers_of(static_cast<types::events::AllEventTypes*>(nullptr));

} // namespace

// The first describer that fails ends the loop, and its error is returned instead of a partial
// list.
Result<std::vector<TypeDescription>> event_type_list(catalogue::TypeCatalogue& catalogue) {
    std::vector<TypeDescription> out;
    out.reserve(kEventDescribers.size());
    for (auto describe : kEventDescribers) out.push_back(TRY(describe(catalogue)));
    return out;
}

Result<TypeDescription> describe_listed_event(std::size_t index, catalogue::TypeCatalogue& catalogue) {
    // Array indexing is unchecked, so the bound is tested first: with three listed types, 2 is the
    // last valid index and 3 panics.
    if (index >= kEventDescribers.size()) panic("listed event index out of range");
    return kEventDescribers[index](catalogue);
}

} // namespace merivane::commands

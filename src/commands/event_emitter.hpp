#pragma once

#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "support/json/wire.hpp"
#include "support/result.hpp"
#include "types/events/event.hpp"

namespace merivane::commands {

// The name under which event type `type_name` travels, checked against the application's event
// registry. A registry that was never mounted, or that lacks the type, is a broken build: panic.
std::string_view resolve_event_name(const framework::AppHandle& app, std::string_view type_name,
                                    std::string_view event_name);

// Letters, digits, '-', '/', ':' and '_' only; otherwise the framework's illegal-name error.
Result<> check_event_name(std::string_view name);

template <types::events::EventType E>
Json event_payload(const E& event) {
    if constexpr (types::events::has_no_value<E>()) return Json(nullptr);
    else if constexpr (types::events::is_empty_record<E>()) return Json::array();
    else return Json::parse(wire::to_text(event.payload));  // keeps the declared key order
}

// The typed emitter: to every page (and in-process listeners), or, for an event type that names a
// `target` label, only to the windows with that label. Any thread.
template <types::events::EventType E>
Result<> emit(const framework::AppHandle& app, const E& event) {
    auto name = resolve_event_name(app, E::type_name, E::event_name);
    TRY(check_event_name(name));
    if constexpr (requires { E::target; })
        return app.emit_to(E::target, name, event_payload(event));
    else
        return app.emit(name, event_payload(event));
}

// The label form for events that the caller addresses to one window.
template <types::events::EventType E>
Result<> emit_to(const framework::AppHandle& app, std::string_view label, const E& event) {
    auto name = resolve_event_name(app, E::type_name, E::event_name);
    TRY(check_event_name(name));
    return app.emit_to(label, name, event_payload(event));
}

} // namespace merivane::commands

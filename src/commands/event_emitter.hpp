#pragma once

#include <string>
#include <string_view>
#include <utility>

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

// Whether E's name, fixed at build time, passes check_event_name: checked once per type.
template <types::events::EventType E>
bool event_name_is_legal() {
    static const bool legal = check_event_name(E::event_name).has_value();
    return legal;
}

// Sends an event value built by the caller; see emit below.
template <types::events::EventType E>
Result<> emit_event(const framework::AppHandle& app, const E& event) {
    auto name = resolve_event_name(app, E::type_name, E::event_name);
    if (!event_name_is_legal<E>()) TRY(check_event_name(name));
    app.deliver<E>(event.payload);
    const std::string text = types::events::PayloadText<E>::of(event.payload);
    if constexpr (requires { E::target; })
        return app.emit_text_to(E::target, name, text);
    else
        return app.emit_text(name, text);
}

// The typed emitter: hands the payload to the listeners of E (AppHandle::listen<E>), then writes
// it with the wire writer and sends it to every page (and the listeners by name), or, for an
// event type declared with a label, only to the windows with that label. Any thread.
//   emit<types::events::FaviconEvent>(app, JsonResult<EventFaviconData>::ok({id, path}));
//   emit<types::events::FoldWindowEvent>(app);
template <types::events::EventType E>
Result<> emit(const framework::AppHandle& app, typename E::Payload payload = {}) {
    return emit_event(app, E{std::move(payload)});
}

// The label form, for events that the caller addresses to one window.
template <types::events::EventType E>
Result<> emit_to(const framework::AppHandle& app, std::string_view label, typename E::Payload payload = {}) {
    auto name = resolve_event_name(app, E::type_name, E::event_name);
    if (!event_name_is_legal<E>()) TRY(check_event_name(name));
    app.deliver<E>(payload);
    return app.emit_text_to(label, name, types::events::PayloadText<E>::of(payload));
}

} // namespace merivane::commands

#pragma once

#include <optional>
#include <string>

#include "support/json/wire.hpp"
#include "types/auth/auth_records.hpp"
#include "types/events/event.hpp"

// The sign-in area's event payloads and events.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::events {

enum class AuthLoginFlowStatus { Completed, Failed, Cancelled };
struct AuthLoginFlowData {
    std::string login_id;
    AuthLoginFlowStatus status = AuthLoginFlowStatus::Completed;
    std::optional<AuthSession> session;
    std::optional<std::string> message;
};

MERIVANE_EVENT_IN(AuthSessionChangedEvent, "plugins::auth::types", AuthSession);
MERIVANE_EVENT(AuthLoginFlowEvent, AuthLoginFlowData);

} // namespace merivane::types::events

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::auth::types", Rename::CamelCase);
MERIVANE_DESCRIBE(types::events::AuthLoginFlowStatus) {
    static constexpr int line = 534;
    static constexpr auto variants = wire::variants(
        unit("Completed", E::Completed),
        unit("Failed", E::Failed),
        unit("Cancelled", E::Cancelled));
};
MERIVANE_DESCRIBE_AS(types::events::AuthLoginFlowData, "AuthLoginFlowEvent") {
    static constexpr int line = 916;
    static constexpr auto fields = wire::fields(
        required("login_id", &T::login_id),
        required("status", &T::status),
        optional("session", &T::session),
        optional("message", &T::message));
};

} // namespace merivane::wire

// The area's events: their emitters' payload writers (compiled in the area's codecs file) and the
// area's line in AllEventTypes.
namespace merivane::types::events {
MERIVANE_AREA_EVENTS(AuthEventTypes, AuthLoginFlowEvent,
                     AuthSessionChangedEvent);
} // namespace merivane::types::events

#pragma once

#include <array>
#include <optional>
#include <string>

#include "support/json/wire.hpp"

namespace merivane::types {

enum class AuthSessionStatus { Unauthenticated, Authenticated, AuthOffline };

// The signed-in state shown to the pages.
struct AuthSession {
    AuthSessionStatus status = AuthSessionStatus::Unauthenticated;
    std::optional<std::string> user_id;
    std::optional<std::string> email;
};

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::auth::types", Rename::CamelCase);
MERIVANE_DESCRIBE(types::AuthSessionStatus) {
    static constexpr auto variants = wire::variants(
        unit("Unauthenticated", E::Unauthenticated),
        unit("Authenticated", E::Authenticated),
        unit("AuthOffline", E::AuthOffline));
};
MERIVANE_DESCRIBE(types::AuthSession) {
    static constexpr int line = 32;
    static constexpr auto fields = wire::fields(
        required("status", &T::status),
        optional("user_id", &T::user_id),
        optional("email", &T::email));
};

} // namespace merivane::wire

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

template <>
struct Describe<types::AuthSessionStatus> {
    using E = types::AuthSessionStatus;
    static constexpr std::string_view name = "AuthSessionStatus";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("Unauthenticated", E::Unauthenticated), unit("Authenticated", E::Authenticated),
        unit("AuthOffline", E::AuthOffline),
    };
};
template <>
struct Describe<types::AuthSession> {
    using R = types::AuthSession;
    static constexpr std::string_view name = "AuthSession";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("status", &R::status), optional("user_id", &R::user_id), optional("email", &R::email),
    };
};

} // namespace merivane::wire

#pragma once

#include <cstdint>
#include <string>

#include "plugins/auth/auth_state.hpp"

// The running loopback listeners by port (process-wide) and the reports of a sign-in's end.
namespace merivane::auth {

// Starts the listener of sign-in `login_id`; its accepted callback starts oauth_callback_task.
Result<std::uint16_t> start_callback_listener(AuthState& state, const std::string& login_id);
// Removes the port's entry and stops its listener now.
void stop_callback_listener(std::uint16_t port);
// Stops the port's listener after the state's delay (60 s), if it is still the one registered.
void cancel_callback_listener(const AuthState& state, std::uint16_t port);

// "auth-login-flow-event" with status failed (the error's chain, also logged) or completed.
void emit_login_failed(const AuthState& state, const std::string& login_id, const Error& error);
void emit_login_completed(const AuthState& state, const std::string& login_id, const AuthSession& session);
void emit_login_cancelled(const AuthState& state, const std::string& login_id);

} // namespace merivane::auth

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plugins/auth/auth_state.hpp"

// The running loopback listeners of a sign-in state by port, and the reports of a sign-in's end.
namespace merivane::auth {

class CallbackListener;

// The listener started last on each port, of one sign-in state. The state's stop (the area's
// stop slot) ends them; any left are stopped on destruction. Thread-safe.
class CallbackListeners {
public:
    CallbackListeners() = default;
    CallbackListeners(const CallbackListeners&) = delete;
    CallbackListeners& operator=(const CallbackListeners&) = delete;
    ~CallbackListeners();

    // Registers the port's listener in place of an earlier one; answers its entry's id.
    std::uint64_t add(std::uint16_t port, std::shared_ptr<CallbackListener> listener);
    // The port's entry id, none without an entry.
    std::optional<std::uint64_t> id_of(std::uint16_t port) const;
    // Removes and answers the port's listener (only the entry `id`, when given).
    std::shared_ptr<CallbackListener> take(std::uint16_t port, std::optional<std::uint64_t> id = std::nullopt);
    // Stops and removes every listener, joining their threads.
    void stop_all();

private:
    struct Entry {
        std::uint64_t id = 0;
        std::shared_ptr<CallbackListener> listener;
    };
    mutable std::mutex mutex_;
    std::map<std::uint16_t, Entry> entries_;
    std::uint64_t next_id_ = 0;
};

// Starts the listener of sign-in `login_id`; its accepted callback starts oauth_callback_task.
Result<std::uint16_t> start_callback_listener(AuthState& state, const std::string& login_id);
// Removes the port's entry and stops its listener now.
void stop_callback_listener(const AuthState& state, std::uint16_t port);
// Stops the port's listener after the state's delay (60 s), if it is still the one registered.
void cancel_callback_listener(const AuthState& state, std::uint16_t port);

// "auth-login-flow-event" with status failed (the error's chain, also logged) or completed.
void emit_login_failed(const AuthState& state, const std::string& login_id, const Error& error);
void emit_login_completed(const AuthState& state, const std::string& login_id, const AuthSession& session);
void emit_login_cancelled(const AuthState& state, const std::string& login_id);

} // namespace merivane::auth

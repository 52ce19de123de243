#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace merivane::auth {

// The signed-in session. Signed out at start.
struct AuthState {
    std::mutex mutex;
    std::optional<std::string> user_id;
};

inline std::shared_ptr<AuthState> auth_state_new() { return std::make_shared<AuthState>(); }

} // namespace merivane::auth

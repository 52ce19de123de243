#pragma once

#include <chrono>
#include <functional>

#include "plugins/auth/auth_state.hpp"

namespace merivane::auth {

// Runs blocking sign-in work on the application's blocking pool; without an application it is
// dropped (logged).
void spawn_auth_task(const AuthState& state, std::move_only_function<void()> task);
// Runs the task on the blocking pool after the delay; without an application it is dropped.
void spawn_auth_task_after(const AuthState& state, std::chrono::milliseconds delay, std::move_only_function<void()> task);

} // namespace merivane::auth

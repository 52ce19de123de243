/*
 * Hands sign-in work to the application's blocking pool, at once or after a delay.
 */
#include "plugins/auth/auth_tasks.hpp"

#include "framework/runtime.hpp"
#include "support/log.hpp"

namespace merivane::auth {

void spawn_auth_task(const AuthState& state, std::move_only_function<void()> task) {
    if (state.app()) {
        state.app()->runtime().spawn_blocking(std::move(task));
        return;
    }
    log::warn("[auth] no runtime for a task; dropped");
}

void spawn_auth_task_after(const AuthState& state, std::chrono::milliseconds delay, std::move_only_function<void()> task) {
    if (!state.app()) {
        log::warn("[auth] no runtime for a delayed task; dropped");
        return;
    }
    // The callback owns a copy of the handle, so it does not depend on `state` when the delay
    // ends. It only passes the task on, keeping blocking work out of the timer callback.
    auto app = *state.app();
    app.runtime().after(delay, [app, task = std::move(task)]() mutable { app.runtime().spawn_blocking(std::move(task)); });
}

} // namespace merivane::auth

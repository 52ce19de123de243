#include "plugins/window/window_environment.hpp"

#include <mutex>

#include "commands/bindings.hpp"
#include "commands/event_emitter.hpp"
#include "framework/app_handle.hpp"
#include "framework/native_windows.hpp"
#include "framework/runtime.hpp"
#include "plugins/window/shortcuts/shortcuts.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/window/window_events.hpp"

namespace merivane::window {

namespace {

std::mutex& environment_mutex() {
    static std::mutex m;
    return m;
}

WindowEnvironment& environment_slot() {
    static WindowEnvironment e;
    return e;
}

// An application without the typed events (a bare shell in tests) gets no window events.
template <class E, class... Payload>
Result<> emit_window_event(const framework::AppHandle& app, Payload&&... payload) {
    if (!app.state<commands::EventRegistry>()) return fail("the event registry is not mounted");
    return commands::emit<E>(app, std::forward<Payload>(payload)...);
}

} // namespace

void set_window_environment(WindowEnvironment environment) {
    std::lock_guard lock(environment_mutex());
    environment_slot() = std::move(environment);
}

void ensure_window_environment(const framework::AppHandle& app) {
    {
        std::lock_guard lock(environment_mutex());
        if (environment_slot().run_on_main_thread) return;
    }
    auto env = window_environment_for(app);
    std::lock_guard lock(environment_mutex());
    if (!environment_slot().run_on_main_thread) environment_slot() = std::move(env);
}

WindowEnvironment window_environment() {
    std::lock_guard lock(environment_mutex());
    return environment_slot();
}

WindowEnvironment window_environment_for(const framework::AppHandle& app) {
    namespace events = types::events;
    WindowEnvironment env;
    env.run_on_main_thread = [app](std::move_only_function<void()> task) -> Result<> {
        if (app.on_main_thread()) {
            task();
            return {};
        }
        app.post(std::move(task));
        return {};
    };
    env.spawn = [app](std::move_only_function<void()> task) { app.runtime().spawn(std::move(task)); };
    env.spawn_blocking = [app](std::move_only_function<void()> task) { app.runtime().spawn_blocking(std::move(task)); };
    env.find_window = [app](std::string_view label) { return app.window(label); };
    env.native_window = [app](std::string_view label) { return framework::native_window(app, label); };
    env.focus_window = [app](std::string_view label) { return app.set_focus(label); };
    env.emit_window_activity = [app](const std::optional<std::string>& label) {
        return emit_window_event<events::WindowActivityChangedEvent>(app, events::WindowActivityData{.label = label});
    };
    env.emit_fold = [app] { return emit_window_event<events::FoldWindowEvent>(app); };
    env.emit_unfold = [app] { return emit_window_event<events::UnfoldWindowEvent>(app); };
    env.emit_shortcut = [app](ShortcutAction action, ShortcutKeyState state) {
        // The two enumerations list the same values in the same order.
        return emit_window_event<events::GlobalShortcutTriggeredEvent>(
            app, events::GlobalShortcutTriggeredData{.action = static_cast<events::ShortcutAction>(action),
                  .state = state == ShortcutKeyState::Pressed ? events::ShortcutTriggerState::Pressed
                                                              : events::ShortcutTriggerState::Released});
    };
    return env;
}

} // namespace merivane::window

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

constexpr std::string_view kApplicationEnded = "the application has ended";

// An application without the typed events (a bare shell in tests) gets no window events.
template <class E, class... Payload>
Result<> emit_window_event(const framework::AppHandle& app, Payload&&... payload) {
    if (!app.state<commands::EventRegistry>()) return fail("the event registry is not mounted");
    return commands::emit<E>(app, std::forward<Payload>(payload)...);
}

} // namespace

void WindowEnvironmentSlot::set(WindowEnvironment environment) {
    auto whole = commands::whole_host(std::move(environment));
    std::lock_guard lock(mutex_);
    environment_ = std::move(whole);
}

void WindowEnvironmentSlot::clear() {
    std::lock_guard lock(mutex_);
    environment_.reset();
}

void WindowEnvironmentSlot::ensure(const framework::AppHandle& app) {
    {
        std::lock_guard lock(mutex_);
        if (environment_) return;
    }
    auto env = commands::whole_host(window_environment_for(app, []() -> Result<std::filesystem::path> {
        return fail("the local data folder is not known before the window group starts");
    }));
    std::lock_guard lock(mutex_);
    if (!environment_) environment_ = std::move(env);
}

std::optional<WindowEnvironment> WindowEnvironmentSlot::get() const {
    std::lock_guard lock(mutex_);
    return environment_;
}

WeakApp::WeakApp(const framework::AppHandle& app) : core_(app.core()) {}

std::optional<framework::AppHandle> WeakApp::lock() const {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return framework::AppHandle(std::move(core));
}

WindowEnvironment window_environment_for(const framework::AppHandle& app,
                                         std::function<Result<std::filesystem::path>()> local_data_folder) {
    namespace events = types::events;
    const WeakApp weak(app);
    WindowEnvironment env;
    env.local_data_folder = std::move(local_data_folder);
    env.run_on_main_thread = [weak](std::move_only_function<void()> task) -> Result<> {
        auto app = weak.lock();
        if (!app) return fail(std::string(kApplicationEnded));
        if (app->on_main_thread()) {
            task();
            return {};
        }
        app->post(std::move(task));
        return {};
    };
    env.spawn = [weak](std::move_only_function<void()> task) {
        if (auto app = weak.lock()) app->runtime().spawn(std::move(task));
    };
    env.spawn_blocking = [weak](std::move_only_function<void()> task) {
        if (auto app = weak.lock()) app->runtime().spawn_blocking(std::move(task));
    };
    env.find_window = [weak](std::string_view label) -> std::optional<framework::WindowInfo> {
        auto app = weak.lock();
        return app ? app->window(label) : std::nullopt;
    };
    env.native_window = [weak](std::string_view label) -> Result<platform::win::Hwnd> {
        auto app = weak.lock();
        if (!app) return fail(std::string(kApplicationEnded));
        return framework::native_window(*app, label);
    };
    env.focus_window = [weak](std::string_view label) -> Result<> {
        auto app = weak.lock();
        if (!app) return fail(std::string(kApplicationEnded));
        return app->set_focus(label);
    };
    env.emit_window_activity = [weak](const std::optional<std::string>& label) -> Result<> {
        auto app = weak.lock();
        if (!app) return fail(std::string(kApplicationEnded));
        return emit_window_event<events::WindowActivityChangedEvent>(*app, events::WindowActivityData{.label = label});
    };
    env.emit_fold = [weak]() -> Result<> {
        auto app = weak.lock();
        if (!app) return fail(std::string(kApplicationEnded));
        return emit_window_event<events::FoldWindowEvent>(*app);
    };
    env.emit_unfold = [weak]() -> Result<> {
        auto app = weak.lock();
        if (!app) return fail(std::string(kApplicationEnded));
        return emit_window_event<events::UnfoldWindowEvent>(*app);
    };
    env.emit_shortcut = [weak](ShortcutAction action, ShortcutKeyState state) -> Result<> {
        auto app = weak.lock();
        if (!app) return fail(std::string(kApplicationEnded));
        // The two enumerations list the same values in the same order.
        return emit_window_event<events::GlobalShortcutTriggeredEvent>(
            *app, events::GlobalShortcutTriggeredData{.action = static_cast<events::ShortcutAction>(action),
                  .state = state == ShortcutKeyState::Pressed ? events::ShortcutTriggerState::Pressed
                                                              : events::ShortcutTriggerState::Released});
    };
    // No popup of the browser layer is reached from here: a fold hides none and shows none again.
    env.hide_all_popup_windows = [] { return std::vector<std::string>{}; };
    env.set_popup_windows_visible = [](const std::string&, bool) {};
    return env;
}

} // namespace merivane::window

#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/desktop.hpp"
#include "plugins/window/do_not_disturb/controller.hpp"
#include "plugins/window/folding/folding.hpp"
#include "plugins/window/native_windows.hpp"
#include "plugins/window/registry.hpp"
#include "plugins/window/shortcuts/shortcuts.hpp"
#include "plugins/window/window_environment.hpp"
#include "plugins/window/window_group.hpp"
#include "plugins/window/zorder/zorder.hpp"
#include "testing/fake_calls.hpp"

namespace merivane::window::testing {

namespace win = platform::win;

// A fresh model desktop and window group per test: the "main thread" is the test's thread (tasks
// and blocking tasks run in place), events and popup calls are recorded, the framework knows no
// window and its focus is a no-op; the local data folder is a test's own.
class WindowGroupTest : public ::testing::Test {
public:
    void SetUp() override {
        win::stand_in::reset();
        WindowEnvironment env;
        env.run_on_main_thread = [this](std::move_only_function<void()> task) -> Result<> {
            if (refuse_main_thread) return fail("event loop closed");
            if (drop_main_thread_tasks) return {};
            task();
            return {};
        };
        env.spawn = [](std::move_only_function<void()> task) { task(); };
        env.spawn_blocking = [](std::move_only_function<void()> task) { task(); };
        env.find_window = [](std::string_view) -> std::optional<framework::WindowInfo> { return std::nullopt; };
        env.native_window = [](std::string_view label) -> Result<win::Hwnd> {
            return fail("the framework made no window " + std::string(label) + " in this test");
        };
        env.focus_window = [](std::string_view) -> Result<> { return {}; };
        env.emit_window_activity = [this](const std::optional<std::string>& label) -> Result<> {
            std::lock_guard lock(mutex);
            activity.push_back(label);
            return {};
        };
        env.emit_fold = [this]() -> Result<> {
            std::lock_guard lock(mutex);
            events.push_back("fold-window-event");
            return {};
        };
        env.emit_unfold = [this]() -> Result<> {
            std::lock_guard lock(mutex);
            events.push_back("unfold-window-event");
            return {};
        };
        env.emit_shortcut = [this](ShortcutAction action, ShortcutKeyState state) -> Result<> {
            std::lock_guard lock(mutex);
            shortcut_events.emplace_back(action, state);
            return {};
        };
        env.hide_all_popup_windows = [this] {
            std::lock_guard lock(mutex);
            auto hidden = visible_popups;
            visible_popups.clear();
            return hidden;
        };
        env.set_popup_windows_visible = [this](const std::string& key, bool visible) {
            std::lock_guard lock(mutex);
            if (visible) visible_popups.push_back(key);
        };
        g.environment->set(merivane::testing::with_fakes(std::move(env)));
    }

    void TearDown() override {
        if (group) { // a test may end the group early
            reset_shortcuts(g);
            g.environment->clear();
            zorder_reset(g);
        }
        folding.reset();
        win::stand_in::reset();
    }

    // A window of the program with a label, at `rect`.
    win::Hwnd make_window(const std::string& label, win::Rect rect = {100, 100, 900, 700}, bool visible = true) {
        win::stand_in::NewWindow shape;
        shape.title = label;
        shape.rect = rect;
        shape.visible = visible;
        shape.ex_style = static_cast<std::int32_t>(win::kWsExAppWindow);
        auto h = win::stand_in::create_window(shape);
        bind_native_window(g, label, h);
        return h;
    }

    win::Hwnd make_foreign(std::string class_name = "Notepad") {
        win::stand_in::NewWindow shape;
        shape.process = win::stand_in::kForeignProcess;
        shape.class_name = std::move(class_name);
        return win::stand_in::create_window(shape);
    }

    // Position of `window` in the z-order, 0 at the top.
    static std::size_t z_index(win::Hwnd window) {
        auto z = win::stand_in::z_order();
        return static_cast<std::size_t>(std::find(z.begin(), z.end(), window) - z.begin());
    }

    std::mutex mutex;
    std::vector<std::optional<std::string>> activity;
    std::vector<std::string> events;
    std::vector<std::pair<ShortcutAction, ShortcutKeyState>> shortcut_events;
    std::vector<std::string> visible_popups;
    bool refuse_main_thread = false;
    bool drop_main_thread_tasks = false;
    // The pauses between repeated writes of a notification setting: recorded, not slept.
    std::vector<std::chrono::milliseconds> pauses;
    // The window group under test, made fresh for each test (`g` while `group` holds it).
    std::shared_ptr<WindowGroup> group = std::make_shared<WindowGroup>();
    WindowGroup& g = *group;
    std::shared_ptr<DoNotDisturb> dnd = std::make_shared<DoNotDisturb>(NotificationAccess{
        .pause = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); }, .environment = group->environment});
    std::unique_ptr<Folding> folding = std::make_unique<Folding>(dnd, group);
};

} // namespace merivane::window::testing

#include "plugins/window/presentation/presentation.hpp"

#include <cstdint>

#include "platform/win/desktop.hpp"
#include "plugins/window/native_windows.hpp"
#include "plugins/window/window_environment.hpp"
#include "plugins/window/window_group.hpp"
#include "support/log.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

constexpr std::string_view kShowPostFailed = "[show_window_without_focus] run_on_main_thread failed: {}";
constexpr std::string_view kTransitionsPostFailed = "[disable_window_transitions] run_on_main_thread failed: {}";

void post_presentation_step(WindowGroup& g, std::move_only_function<void()> step, std::string_view failure_text) {
    auto env = g.env();
    Result<> posted = env ? env->run_on_main_thread(std::move(step)) : fail("no main thread");
    if (!posted) log::error(fmt::runtime(failure_text), posted.error());
}

} // namespace

void set_window_focus_inner(WindowGroup& g, const std::string& label) {
    if (auto focused = window_set_focus(g, label); !focused)
        log::error("[set_window_focus_inner] set_focus failed: {}", focused.error());
}

void set_webview_focus(WindowGroup& g, const std::string& label) {
    if (auto focused = window_set_focus(g, label); !focused)
        log::error("[set_current_webview_focus] set_focus failed: {}", focused.error());
}

void set_window_focus(WindowGroup& g, const std::string& label) {
    if (window_exists(g, label)) set_window_focus_inner(g, label);
}

void show_window_without_focus(WindowGroup& g, const std::string& label) {
    post_presentation_step(
        g, [&g, label] {
            if (!window_exists(g, label)) {
                log::error("[show_window_without_focus] Window '{}' not found", label);
                return;
            }
            if (auto shown = window_show_without_focus(g, label); !shown)
                log::error("[show_window_without_focus] Failed to show '{}': {}", label, shown.error());
        },
        kShowPostFailed);
}

void disable_window_transitions(WindowGroup& g, const std::string& label) {
    post_presentation_step(
        g, [&g, label] {
            if (!window_exists(g, label)) {
                log::error("[disable_window_transitions] Window '{}' not found", label);
                return;
            }
            auto window = window_hwnd(g, label);
            if (!window) {
                log::error("[disable_window_transitions] hwnd('{}') failed: {}", label, window.error());
                return;
            }
            const auto hr = win::dwm_set_window_attribute(*window, kDwmTransitionsForceDisabled, 1);
            if (hr < 0)
                log::error("[disable_window_transitions] DwmSetWindowAttribute failed: {:#x}",
                              static_cast<std::uint32_t>(hr));
        },
        kTransitionsPostFailed);
}

} // namespace merivane::window

#include "plugins/window/foreground/foreground.hpp"

#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "plugins/window/native_windows.hpp"
#include "plugins/window/registry.hpp"
#include "plugins/window/window_environment.hpp"
#include "plugins/window/window_group.hpp"
#include "plugins/window/zorder/zorder.hpp"
#include "support/log.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

bool foreground_window_is_ours() {
    const Hwnd fg = win::get_foreground_window();
    if (!fg) return false;
    std::uint32_t process = 0;
    win::get_window_thread_process_id(fg, &process);
    return process == win::get_current_process_id();
}

} // namespace

std::string describe_window(Hwnd window) {
    if (!window) return "none";
    const auto cls = win::get_class_name(window).value_or(std::string{});
    std::uint32_t process = 0;
    win::get_window_thread_process_id(window, &process);
    std::string file = "?";
    if (auto image = win::process_image_name(process)) {
        const auto slash = image->find_last_of("\\/");
        file = slash == std::string::npos ? *image : image->substr(slash + 1);
    }
    return fmt::format("{} ({})", cls, file);
}

ForegroundState foreground_state() {
    if (foreground_window_is_ours()) return ForegroundOurs{};
    const Hwnd fg = win::get_foreground_window();
    if (fg) {
        const auto cls = win::get_class_name(fg);
        if (cls && (*cls == kTaskbarThumbnailClass || *cls == kTaskbarHostClass)) return ForegroundTaskbar{};
    }
    return ForegroundOther{describe_window(fg)};
}

ActivationOutcome activate_main_window_native(WindowGroup& g) {
    g.main_thread.assert_on_owner_or_bind("activate_main_window_native");
    if (foreground_window_is_ours()) {
        log::debug("[reveal_main_window] foreground is ours");
        return ActivationDone{};
    }
    const auto main = zorder_hwnd_for_label(g, "main");
    if (!main) {
        log::warn("[reveal_main_window] main is not registered in zorder");
        return ActivationDone{};
    }
    if (win::set_foreground_window(*main)) {
        log::debug("[reveal_main_window] main activated");
        return ActivationDone{};
    }
    log::info("[reveal_main_window] activation denied, foreground: {}", describe_window(win::get_foreground_window()));
    return ActivationDenied{*main};
}

void reveal_main_window(WindowGroup& g, RevealTiming timing) {
    if (!window_exists(g, "main")) {
        log::warn("[reveal_main_window] main window is missing");
        return;
    }
    auto env = g.env();
    auto promise = std::make_unique<std::promise<ActivationOutcome>>();
    auto future = promise->get_future();
    // The restore goes with the activation: the window's subclasses handle what restoring sends
    // it, and they belong to the main thread.
    Result<> posted = env ? env->run_on_main_thread([&g, p = std::move(promise)]() mutable {
                                if (auto restored = window_unminimize(g, "main"); !restored)
                                    log::warn("[reveal_main_window] unminimize failed: {}", restored.error());
                                p->set_value(activate_main_window_native(g));
                            })
                          : fail("no main thread");
    if (!posted) {
        log::error("[reveal_main_window] run_on_main_thread failed: {}", posted.error());
        return;
    }
    ActivationOutcome outcome;
    try {
        outcome = future.get();
    } catch (const std::future_error&) {
        return;
    }
    auto* denied = std::get_if<ActivationDenied>(&outcome);
    if (!denied) return;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto state = foreground_state();
        if (std::holds_alternative<ForegroundOurs>(state)) {
            log::debug("[reveal_main_window] main activated meanwhile");
            return;
        }
        if (std::holds_alternative<ForegroundTaskbar>(state)) {
            if (std::chrono::steady_clock::now() - start + timing.poll < timing.give_up) {
                std::this_thread::sleep_for(timing.poll);
                continue;
            }
            log::warn("[reveal_main_window] taskbar still holds foreground, button flashes");
            return;
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        log::debug("[reveal_main_window] taskbar released foreground in {}ms: {}", waited,
                      std::get<ForegroundOther>(state).description);
        if (win::set_foreground_window(denied->main))
            log::debug("[reveal_main_window] main activated after the taskbar released foreground");
        else
            log::warn("[reveal_main_window] activation denied after the taskbar, button flashes");
        return;
    }
}

void raise_window_level(WindowGroup& g, const std::string& label) {
    auto env = g.env();
    Result<> posted = env ? env->run_on_main_thread([&g, label] {
        attached_window_mark_active(g, label);
        zorder_reassert(g);
    })
                                             : fail("no main thread");
    if (!posted) log::error("[raise_window_level] run_on_main_thread failed: {}", posted.error());
}

} // namespace merivane::window

#include "plugins/window/attach_window/attach_window.hpp"

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "plugins/window/native_windows.hpp"
#include "plugins/window/registry.hpp"
#include "plugins/window/window_environment.hpp"
#include "plugins/window/window_group.hpp"
#include "plugins/window/zorder/zorder.hpp"
#include "support/log.hpp"
#include "support/threads/post_and_wait.hpp"
#include "types/window/window_command_records.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

constexpr int kOwnerChainCompared = 8; // the foreground window and at most 7 owners

std::string attach_hex(Hwnd h) { return fmt::format("{:#x}", h); }

bool is_blank(const std::string& text) {
    // Unicode white space as a trim removes it: ASCII white space and the UTF-8 forms of the others.
    static constexpr std::string_view kSpaces[] = {
        " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
        "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
        "\xE2\x81\x9F", "\xE3\x80\x80"};
    std::string_view rest = text;
    while (!rest.empty()) {
        bool matched = false;
        for (auto space : kSpaces)
            if (rest.starts_with(space)) {
                rest.remove_prefix(space.size());
                matched = true;
                break;
            }
        if (!matched) return false;
    }
    return true;
}

void clear_app_window_style(Hwnd window) {
    const auto ex = win::get_window_long(window, win::kGwlExStyle);
    if (ex & static_cast<std::int32_t>(win::kWsExAppWindow))
        win::set_window_long(window, win::kGwlExStyle, ex & ~static_cast<std::int32_t>(win::kWsExAppWindow));
}

AttachResult hwnd_of(WindowGroup& g, const std::string& label, Hwnd& out) {
    auto h = window_hwnd(g, label);
    if (!h) return fail(Error::wrap(fmt::format("hwnd('{}') failed", label), h.error()));
    out = *h;
    return {};
}

AttachResult release_attached_window(WindowGroup& g, const std::string& label) {
    attached_window_unregister(g, label);
    zorder_untrack(g, label);
    if (!window_exists(g, label)) return {};
    Hwnd window = 0;
    if (auto got = hwnd_of(g, label, window); !got) return got;
    return set_window_owner(window, false, 0);
}

AttachResult conceal_on_main(WindowGroup& g, const std::string& label) {
    AttachResult hidden;
    if (window_exists(g, label)) {
        Hwnd window = 0;
        hidden = hwnd_of(g, label, window);
        if (hidden) win::show_window(window, win::kSwHide);
    }
    auto released = release_attached_window(g, label);
    if (!hidden) return hidden;
    return released;
}

AttachResult present_on_main(WindowGroup& g, const std::string& label, const std::string& parent, std::int32_t layer,
                             const types::args::AttachedWindowBounds& bounds) {
    if (!window_exists(g, label)) return fail(fmt::format("window '{}' is unavailable", label));
    const auto parent_missing = fmt::format("parent window '{}' is unavailable", parent);
    if (!window_exists(g, parent)) return fail(parent_missing);
    auto visible = window_is_visible(g, parent);
    if (!visible) return std::unexpected(visible.error());
    if (!*visible) return fail(parent_missing);
    auto minimized = window_is_minimized(g, parent);
    if (!minimized) return std::unexpected(minimized.error());
    if (*minimized) return fail(parent_missing);
    auto scale = window_scale_factor(g, parent);
    if (!scale) return std::unexpected(scale.error());
    if (!std::isfinite(*scale) || *scale <= 0)
        return fail(fmt::format("parent window '{}' has invalid scale factor", parent));
    auto origin = window_inner_position(g, parent);
    if (!origin) return std::unexpected(origin.error());
    auto placement = attached_placement(origin->x, origin->y, *scale, bounds);
    if (!placement) return std::unexpected(placement.error());
    if (auto sized = window_set_size(g, label, placement->width, placement->height); !sized) return sized;
    if (auto moved = window_set_position(g, label, placement->x, placement->y); !moved) return moved;

    if (!window_exists(g, label)) return fail(fmt::format("window '{}' is unavailable", label));
    if (!window_exists(g, parent)) return fail(parent_missing);
    Hwnd window = 0, owner = 0;
    if (auto got = hwnd_of(g, label, window); !got) return got;
    if (auto got = hwnd_of(g, parent, owner); !got) return got;
    if (std::holds_alternative<AttachCycle>(attached_window_register(g, label, parent, layer)))
        return fail(fmt::format("attach '{}' -> '{}' would create a cycle", label, parent));
    if (auto owned = set_window_owner(window, true, owner); !owned) {
        attached_window_unregister(g, label);
        return owned;
    }
    zorder_track(g, label, window);
    win::show_window(window, win::kSwShowNoActivate);
    attached_window_mark_active(g, label);
    zorder_reassert(g);
    return {};
}

// Runs a main-thread step and waits for its message.
AttachResult run_step_and_wait(WindowGroup& g, std::move_only_function<AttachResult()> step) {
    auto env = g.env();
    if (!env) return fail("failed to schedule attached-window operation: no main thread");
    auto answer = threads::post_and_wait(env->run_on_main_thread, std::move(step));
    if (answer) return std::move(*answer);
    if (threads::refused(answer.error()))
        return fail(Error::wrap("failed to schedule attached-window operation", answer.error()));
    return fail("attached-window operation was dropped: channel closed");
}

void post_step(WindowGroup& g, std::move_only_function<void()> step, std::string_view failure_format) {
    auto env = g.env();
    Result<> posted = env ? env->run_on_main_thread(std::move(step)) : fail("no main thread");
    if (!posted) log::error(fmt::runtime(failure_format), posted.error());
}

} // namespace

AttachResult validate_attached_bounds(const types::args::AttachedWindowBounds& b) {
    for (double v : {b.x, b.y, b.width, b.height})
        if (!std::isfinite(v)) return fail("attached bounds must be finite");
    if (!(b.width > 0) || !(b.height > 0)) return fail("attached bounds size must be positive");
    return {};
}

Result<AttachedPlacement> attached_placement(std::int32_t px, std::int32_t py, double scale,
                                                                 const types::args::AttachedWindowBounds& b) {
    const auto position = [](double v) -> std::optional<std::int32_t> {
        if (!(v >= -2147483648.0 && v <= 2147483647.0)) return std::nullopt;
        return static_cast<std::int32_t>(std::round(v));
    };
    const auto size = [](double v) -> std::optional<std::uint32_t> {
        if (!(v >= 1.0 && v <= 4294967295.0)) return std::nullopt;
        return static_cast<std::uint32_t>(std::round(v));
    };
    constexpr std::string_view kPositionRange = "attached position is outside the platform range";
    constexpr std::string_view kSizeRange = "attached size is outside the platform range";
    auto x = position(px + b.x * scale);
    if (!x) return fail(std::string(kPositionRange));
    auto y = position(py + b.y * scale);
    if (!y) return fail(std::string(kPositionRange));
    auto w = size(b.width * scale);
    if (!w) return fail(std::string(kSizeRange));
    auto h = size(b.height * scale);
    if (!h) return fail(std::string(kSizeRange));
    return AttachedPlacement{*x, *y, *w, *h};
}

AttachResult set_window_owner(Hwnd window, bool attach, Hwnd owner) {
    if (!attach && !win::get_window(window, win::kGwOwner)) return {};
    win::set_last_error(0);
    const auto previous = win::set_window_long_ptr(window, win::kGwlpHwndParent,
                                                   attach ? static_cast<std::intptr_t>(owner) : 0);
    if (previous == 0 && win::get_last_error() != 0)
        return fail(fmt::format("SetWindowLongPtrW(GWLP_HWNDPARENT) failed: {}",
                                           win::describe_error(win::get_last_error())));
    if (attach && owner) clear_app_window_style(window);
    return {};
}

void attach_window_to_parent(WindowGroup& g, const std::string& label, const std::string& parent, std::int32_t layer) {
    log::debug("[attach_window_to_parent] '{}' -> '{}' (layer {})", label, parent, layer);
    if (label == parent) {
        log::error("[attach_window_to_parent] label == parent_label ('{}'), skipping", label);
        return;
    }
    auto outcome = attached_window_register(g, label, parent, layer);
    if (std::holds_alternative<AttachCycle>(outcome)) {
        log::error("[attach_window] attach '{}' -> '{}' would create a cycle, skipping", label, parent);
        return;
    }
    if (std::get<AttachRegistered>(outcome).previous_parent)
        log::info("[attach_window] reparenting '{}' to '{}'", label, parent);
    post_step(g,
        [&g, label, parent] {
            if (!window_exists(g, label)) {
                log::error("[attach_window] window '{}' not found", label);
                return;
            }
            auto window = window_hwnd(g, label);
            if (!window) {
                log::error("[attach_window] hwnd('{}') failed", label);
                return;
            }
            auto owner = window_hwnd(g, parent);
            if (!owner) {
                log::error("[attach_window] owner '{}' hwnd unavailable for '{}'", parent, label);
            } else {
                win::set_window_long_ptr(*window, win::kGwlpHwndParent, static_cast<std::intptr_t>(*owner));
                clear_app_window_style(*window);
            }
            zorder_track(g, label, *window);
            zorder_reassert(g);
        },
        "[attach_window] run_on_main_thread failed: {}");
}

void detach_window_from_parent(WindowGroup& g, const std::string& label) {
    log::debug("[detach_window_from_parent] '{}'", label);
    attached_window_unregister(g, label);
    post_step(g,
        [&g, label] {
            zorder_untrack(g, label);
            if (!window_exists(g, label)) {
                log::error("[attach_window] detach: window '{}' not found", label);
                return;
            }
            auto window = window_hwnd(g, label);
            if (!window) {
                log::error("[attach_window] detach: hwnd('{}') failed", label);
                return;
            }
            win::set_window_long_ptr(*window, win::kGwlpHwndParent, 0);
        },
        "[attach_window] detach run_on_main_thread failed: {}");
}

AttachResult present_attached_window(WindowGroup& g, const std::string& label, const std::string& parent, std::int32_t layer,
                                     const types::args::AttachedWindowBounds& bounds) {
    if (is_blank(label) || is_blank(parent)) return fail("attached window labels must not be empty");
    if (label == parent) return fail("window cannot be attached to itself");
    if (auto valid = validate_attached_bounds(bounds); !valid) return valid;
    return run_step_and_wait(g, [&g, label, parent, layer, bounds]() -> AttachResult {
        auto presented = present_on_main(g, label, parent, layer, bounds);
        if (!presented) (void)conceal_on_main(g, label); // the present's own error is the one answered
        return presented;
    });
}

AttachResult conceal_attached_window(WindowGroup& g, const std::string& label) {
    if (is_blank(label)) return fail("attached window label must not be empty");
    return run_step_and_wait(g, [&g, label]() { return conceal_on_main(g, label); });
}

void on_native_child_created(WindowGroup& g, const std::string& label, Hwnd window, const std::string& parent) {
    native_child_register(g, label, parent, window);
    if (std::holds_alternative<AttachCycle>(attached_window_register(g, label, parent, 1))) {
        log::error("[attach_window] cef child '{}' -> '{}' would create a cycle", label, parent);
        return;
    }
    if (!g.env()) {
        log::error("[attach_window] on_native_child_created: APP_HANDLE is not set");
        return;
    }
    post_step(g,
        [&g, label, window, parent] {
            auto owner = window_hwnd(g, parent);
            if (!owner) {
                log::error("[attach_window] native child {}: owner '{}' hwnd unavailable", attach_hex(window), parent);
            } else {
                const bool native = is_managed_native_window(g, window);
                const Hwnd before = win::get_foreground_window();
                log::trace("[native-focus][owner-policy] classifying child: child_hwnd={}, proposed_owner_hwnd={}, "
                              "registered_native={}, foreground_before={}",
                              attach_hex(window), attach_hex(*owner), native, attach_hex(before));
                if (native) {
                    log::trace("[native-focus][owner-policy] native HWND: owner assignment skipped: child_hwnd={}, "
                                  "proposed_owner_hwnd={}, foreground_after={}",
                                  attach_hex(window), attach_hex(*owner), attach_hex(win::get_foreground_window()));
                } else {
                    win::set_window_long_ptr(window, win::kGwlpHwndParent, static_cast<std::intptr_t>(*owner));
                    clear_app_window_style(window);
                    log::trace("[native-focus][owner-policy] non-native HWND: owner assigned: child_hwnd={}, "
                                  "owner_hwnd={}, foreground_after={}",
                                  attach_hex(window), attach_hex(*owner), attach_hex(win::get_foreground_window()));
                }
            }
            zorder_track(g, label, window);
        },
        "[attach_window] on_native_child_created: run_on_main_thread failed: {}");
}

void return_foreground_to_owner(WindowGroup& g, Hwnd window) {
    g.main_thread.assert_on_owner("return_foreground_to_owner");
    Hwnd current = win::get_foreground_window();
    bool found = false;
    for (int i = 0; i < kOwnerChainCompared && current; ++i) {
        if (current == window) {
            found = true;
            break;
        }
        current = win::get_window(current, win::kGwOwner);
    }
    if (!found) return;
    const Hwnd owner = win::get_window(window, win::kGwOwner);
    if (!owner || !win::is_window_visible(owner) || win::is_iconic(owner)) return;
    if (!win::set_foreground_window(owner))
        log::warn("[return_foreground_to_owner] SetForegroundWindow({}) failed", attach_hex(owner));
}

} // namespace merivane::window

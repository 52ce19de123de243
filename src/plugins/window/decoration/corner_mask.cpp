#include "plugins/window/decoration/corner_mask.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>

#include "platform/crash/machine_registry.hpp"
#include "plugins/window/decoration/backdrop.hpp"
#include "support/ascii.hpp"
#include "support/log.hpp"

namespace merivane::window::decoration {

namespace win = platform::win;

namespace detail {

std::optional<Rect> window_rect(Hwnd window) {
    auto rect = platform::win::get_window_rect(window);
    if (!rect) {
        log::error("[window_rect] GetWindowRect failed: {}",
                      platform::win::describe_error(platform::win::get_last_error()));
        return std::nullopt;
    }
    if (rect->left >= rect->right || rect->top >= rect->bottom) return std::nullopt;
    return rect;
}

void decoration_guard(std::string_view operation, const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        log::error("window_decoration: panic in {}", operation);
    }
}

} // namespace detail

namespace {

using detail::CornerMaskEntry;
using detail::decoration_guard;
using detail::window_rect;
using ClassState = detail::DecorationState::ClassState;

constexpr std::string_view kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view kCurrentBuildNumber = "CurrentBuildNumber";
constexpr std::string_view kStandInBuildNumber = "22631";

bool overlays_alive(const std::array<Hwnd, 4>& overlays) { return overlays[0] && win::is_window(overlays[0]); }

void destroy_overlays(const std::array<Hwnd, 4>& overlays) {
    for (Hwnd h : overlays)
        if (h && win::is_window(h)) win::destroy_window(h);
}

void remove_entry(Decoration& d, Hwnd window) {
    auto it = d.entries.find(window);
    if (it == d.entries.end()) return;
    const auto overlays = it->second.overlays;
    d.entries.erase(it);
    destroy_overlays(overlays);
}

std::optional<std::array<Hwnd, 4>> create_overlays(Decoration& d, Hwnd window) {
    {
        std::lock_guard lock(d.class_mutex);
        if (d.class_state == ClassState::Untried) {
            // Another group of this process may have registered it on the desktop already.
            const bool registered =
                win::register_class(kCornerMaskClass) || win::get_last_error() == win::kErrorClassAlreadyExists;
            d.class_state = registered ? ClassState::Registered : ClassState::Failed;
            if (d.class_state == ClassState::Failed) log::error("[register_class_once] RegisterClassW failed");
        }
    }
    std::array<Hwnd, 4> overlays{};
    for (auto& overlay : overlays) {
        win::set_last_error(0);
        overlay = win::create_window_ex(kOverlayExStyle, kCornerMaskClass, "", win::kWsPopup, {}, window);
        if (!overlay) {
            if (win::get_last_error())
                log::error("[create_one] CreateWindowExW failed: {}", win::describe_error(win::get_last_error()));
            else
                log::error("[create_one] CreateWindowExW returned a null window");
            destroy_overlays(overlays);
            return std::nullopt;
        }
        // A desktop without rounded corners keeps square ones.
        (void)win::dwm_set_window_attribute(overlay, kDwmWindowCornerPreference, kDwmCornerDoNotRound);
    }
    return overlays;
}

void batch(const std::array<Hwnd, 4>& overlays, std::optional<std::pair<Rect, std::int32_t>> placement,
           std::uint32_t extra) {
    std::uint32_t flags = extra | win::kSwpNoZOrder | win::kSwpNoActivate;
    if (!placement) flags |= win::kSwpNoSize | win::kSwpNoMove;
    auto handle = win::begin_defer_window_pos(4);
    if (!handle) {
        log::error("[batch] BeginDeferWindowPos failed: {}", win::describe_error(win::get_last_error()));
        return;
    }
    for (int corner = 0; corner < 4; ++corner) {
        std::int32_t x = 0, y = 0, s = 0;
        if (placement) {
            const auto& [r, size] = *placement;
            s = size;
            x = corner % 2 == 0 ? r.left : r.right - size;
            y = corner < 2 ? r.top : r.bottom - size;
        }
        handle = win::defer_window_pos(handle, overlays[static_cast<std::size_t>(corner)], 0, x, y, s, s, flags);
        if (!handle) {
            log::error("[batch] DeferWindowPos failed: {}", win::describe_error(win::get_last_error()));
            return;
        }
    }
    if (!win::end_defer_window_pos(handle))
        log::error("[batch] EndDeferWindowPos failed: {}", win::describe_error(win::get_last_error()));
}

void place_overlays(Decoration& d, Hwnd window, const Rect& rect, bool show) {
    if (d.in_move_loop) return;
    const auto size = corner_size(win::get_dpi_for_window(window));
    auto it = d.entries.find(window);
    if (it == d.entries.end()) return;
    auto& e = it->second;
    const bool newly_shown = show && !e.placed;
    if (show) e.placed = true;
    const bool size_changed = e.size != size;
    const bool geometry_changed = !e.rect || size_changed || !(*e.rect == rect);
    e.rect = rect;
    e.size = size;
    const auto overlays = e.overlays;
    if (size_changed) backdrop_redraw(d, window);
    if (size > 0) {
        if (newly_shown) {
            batch(overlays, std::pair{rect, size}, win::kSwpShowWindow);
            schedule_resample(d, window, true);
        } else if (geometry_changed) {
            batch(overlays, std::pair{rect, size}, 0);
        }
    } else if (newly_shown) {
        schedule_resample(d, window, true);
    }
}

void show_window_work(Decoration& d, Hwnd window) {
    if (!window || !win::is_window(window)) {
        remove_entry(d, window);
        return;
    }
    auto rect = window_rect(window);
    if (!rect) return;
    auto it = d.entries.find(window);
    if (it == d.entries.end() || !overlays_alive(it->second.overlays)) {
        remove_entry(d, window);
        auto overlays = create_overlays(d, window);
        if (!overlays) return;
        CornerMaskEntry entry;
        entry.overlays = *overlays;
        it = d.entries.emplace(window, entry).first;
    }
    it->second.visible = true;
    place_overlays(d, window, *rect, true);
}

void hide_window_work(Decoration& d, Hwnd window) {
    if (!window || !win::is_window(window)) {
        remove_entry(d, window);
        return;
    }
    auto it = d.entries.find(window);
    if (it == d.entries.end()) return;
    it->second.visible = false;
    const bool was_placed = std::exchange(it->second.placed, false);
    if (was_placed) batch(it->second.overlays, std::nullopt, win::kSwpHideWindow);
}

void set_tool_window_exstyle(Hwnd window) {
    win::set_last_error(0);
    auto ex = win::get_window_long_ptr(window, win::kGwlExStyle);
    if (ex == 0) {
        if (const auto err = win::get_last_error()) {
            log::error("GetWindowLongPtrW(GWL_EXSTYLE) failed: {}", err);
            return;
        }
        log::warn("GetWindowLongPtrW returned 0, but GetLastError is 0 — GWL_EXSTYLE appears to be zero.");
    }
    const auto next = (ex & ~static_cast<std::intptr_t>(win::kWsExAppWindow)) | win::kWsExToolWindow;
    win::set_last_error(0);
    if (win::set_window_long_ptr(window, win::kGwlExStyle, next) == 0) {
        if (const auto err = win::get_last_error())
            log::error("SetWindowLongPtrW(GWL_EXSTYLE, ...) failed: {}", err);
        else
            log::warn("SetWindowLongPtrW returned 0, but GetLastError is 0 — previous style value likely was 0.");
    }
}

void remove_shadow(Decoration& d, Hwnd window) {
    if (is_windows_11(d)) {
        if (win::dwm_set_window_attribute(window, kDwmWindowCornerPreference, kDwmCornerDoNotRound) < 0)
            log::debug("DwmSetWindowAttribute(DWMWA_WINDOW_CORNER_PREFERENCE...) failed");
        if (win::dwm_set_window_attribute(window, kDwmBorderColor, static_cast<std::int32_t>(kDwmColorNone)) < 0)
            log::debug("DwmSetWindowAttribute(DWMWA_BORDER_COLOR...) failed");
    }
    if (const auto hr = win::dwm_set_window_attribute(window, kDwmNcRenderingPolicy, kDwmNcRenderingDisabled); hr < 0)
        log::error("remove_shadow: DwmSetWindowAttribute(DWMWA_NCRENDERING_POLICY) failed: {:#x}",
                      static_cast<std::uint32_t>(hr));
}

} // namespace

std::int32_t corner_size(std::uint32_t dpi) {
    if (dpi == 0) return 8;
    const float v = std::ceil(static_cast<float>(dpi) / 96.0f * 8.0f);
    if (v >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

bool is_windows_11(Decoration& d) {
    std::function<std::optional<std::string>()> source;
    {
        std::lock_guard lock(d.build_mutex);
        if (d.windows_11) return *d.windows_11;
        source = d.build_number;
    }
    const bool value = [&] {
        std::optional<std::string> text;
        if (source) {
            text = source();
            if (!text) {
                log::warn("is_windows_11: failed to read CurrentBuildNumber: the value is missing");
                return false;
            }
        } else {
            auto found = platform::crash::local_machine().read_value(kCurrentVersionKey, kCurrentBuildNumber);
            if (!found) {
                log::warn("is_windows_11: failed to open the CurrentVersion key: {}", found.error());
                return false;
            }
            if (auto* value = std::get_if<platform::crash::RegistryValue>(&*found))
                text = value->text;
            else
                text = std::string(kStandInBuildNumber); // the model machine's own value
        }
        const std::string trimmed(ascii::trim(*text, " \t\r\n"));
        std::uint32_t build = 0;
        try {
            std::size_t used = 0;
            const auto parsed = std::stoull(trimmed, &used, 10);
            if (used != trimmed.size() || parsed > 0xFFFFFFFFull || trimmed.starts_with('-'))
                throw std::invalid_argument("invalid digit found in string");
            build = static_cast<std::uint32_t>(parsed);
        } catch (const std::exception& e) {
            log::warn("is_windows_11: failed to parse CurrentBuildNumber='{}': {}", trimmed, e.what());
            return false;
        }
        return build > 21999;
    }();
    std::lock_guard lock(d.build_mutex);
    if (!d.windows_11) d.windows_11 = value;
    return *d.windows_11;
}

void set_build_number_source(Decoration& d, std::function<std::optional<std::string>()> source) {
    std::lock_guard lock(d.build_mutex);
    d.build_number = std::move(source);
}

void configure_window(Decoration& d, Hwnd window) {
    decoration_guard("configure_window", [&] {
        d.main_thread.assert_on_owner_or_bind("configure_window");
        set_tool_window_exstyle(window);
        remove_shadow(d, window);
        if (!win::set_window_pos(window, 0, 0, 0, 0, 0,
                                 win::kSwpNoSize | win::kSwpNoMove | win::kSwpNoZOrder | win::kSwpNoActivate |
                                     kSwpFrameChanged))
            log::error("refresh_window_frame: SetWindowPos(SWP_FRAMECHANGED) failed");
        if (win::is_window_visible(window))
            show_window_work(d, window);
        else
            hide_window_work(d, window);
    });
}

void show_window(Decoration& d, Hwnd window) {
    decoration_guard("show_window", [&] {
        d.main_thread.assert_on_owner_or_bind("show_window");
        show_window_work(d, window);
    });
}

void hide_window(Decoration& d, Hwnd window) {
    decoration_guard("hide_window", [&] {
        d.main_thread.assert_on_owner_or_bind("hide_window");
        hide_window_work(d, window);
    });
}

void sync_window(Decoration& d, Hwnd window) {
    decoration_guard("sync_window", [&] {
        d.main_thread.assert_on_owner_or_bind("sync_window");
        if (win::is_window_visible(window))
            show_window_work(d, window);
        else
            hide_window_work(d, window);
    });
}

void window_moved(Decoration& d, Hwnd window) {
    decoration_guard("window_moved", [&] {
        if (d.in_move_loop || !d.entries.contains(window)) return;
        auto rect = window_rect(window);
        if (!rect) return;
        place_overlays(d, window, *rect, false);
    });
}

void move_loop_entered(Decoration& d) {
    decoration_guard("move_loop_entered", [&] {
        d.in_move_loop = true;
        std::vector<Hwnd> visible;
        for (auto& [h, e] : d.entries)
            if (e.visible) visible.push_back(h);
        for (Hwnd h : visible) {
            auto it = d.entries.find(h);
            if (it == d.entries.end()) continue;
            if (std::exchange(it->second.placed, false)) batch(it->second.overlays, std::nullopt, win::kSwpHideWindow);
        }
    });
}

void move_loop_left(Decoration& d) {
    decoration_guard("move_loop_left", [&] {
        d.in_move_loop = false;
        std::vector<Hwnd> visible;
        for (auto& [h, e] : d.entries)
            if (e.visible) visible.push_back(h);
        for (Hwnd h : visible) show_window_work(d, h);
    });
}

void release_window(Decoration& d, Hwnd window) {
    decoration_guard("release_window", [&] {
        d.main_thread.assert_on_owner_or_bind("release_window");
        remove_entry(d, window);
    });
}

std::optional<std::array<Hwnd, 4>> overlays_of(const Decoration& d, Hwnd window) {
    auto it = d.entries.find(window);
    if (it == d.entries.end()) return std::nullopt;
    return it->second.overlays;
}

void reset_corner_masks(Decoration& d) {
    for (auto& [h, e] : d.entries) destroy_overlays(e.overlays);
    d.entries.clear();
    d.in_move_loop = false;
    reset_backdrop(d);
    std::lock_guard lock(d.class_mutex);
    d.class_state = ClassState::Untried;
}

} // namespace merivane::window::decoration

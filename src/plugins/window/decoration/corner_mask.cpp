#include "plugins/window/decoration/corner_mask.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>

#include <spdlog/spdlog.h>

namespace merivane::window::decoration {

namespace win = platform::win;

namespace {

struct CornerMaskEntry {
    std::array<Hwnd, 4> overlays{};
    std::optional<Rect> rect;
    std::int32_t size = 0;
    bool visible = false;
    bool placed = false;
};

thread_local std::map<Hwnd, CornerMaskEntry> t_corner_masks;
thread_local bool t_in_move_loop = false;

struct DecorationHooks {
    std::mutex mutex;
    std::function<void(Hwnd)> schedule_resample;
    std::function<void(Hwnd)> redraw;
    std::function<std::optional<std::string>()> build_number;
};

DecorationHooks& decoration_hooks() {
    static DecorationHooks h;
    return h;
}

// The overlay class is registered once per process; a failure is not retried.
std::mutex g_class_mutex;
enum class ClassState { Untried, Registered, Failed } g_class_state = ClassState::Untried;

template <class F>
void decoration_guard(std::string_view operation, F&& work) {
    try {
        work();
    } catch (const std::exception&) {
        spdlog::error("window_decoration: panic in {}", operation);
    } catch (...) {
        spdlog::error("window_decoration: panic in {}", operation);
    }
}

bool overlays_alive(const std::array<Hwnd, 4>& overlays) { return overlays[0] && win::is_window(overlays[0]); }

void destroy_overlays(const std::array<Hwnd, 4>& overlays) {
    for (Hwnd h : overlays)
        if (h && win::is_window(h)) win::destroy_window(h);
}

void remove_entry(Hwnd window) {
    auto it = t_corner_masks.find(window);
    if (it == t_corner_masks.end()) return;
    const auto overlays = it->second.overlays;
    t_corner_masks.erase(it);
    destroy_overlays(overlays);
}

std::optional<Rect> window_rect(Hwnd window) {
    auto rect = win::get_window_rect(window);
    if (!rect) {
        spdlog::error("[window_rect] GetWindowRect failed: {}", win::describe_error(win::get_last_error()));
        return std::nullopt;
    }
    if (rect->left >= rect->right || rect->top >= rect->bottom) return std::nullopt;
    return rect;
}

std::optional<std::array<Hwnd, 4>> create_overlays(Hwnd window) {
    {
        std::lock_guard lock(g_class_mutex);
        if (g_class_state == ClassState::Untried) {
            g_class_state = win::register_class(kCornerMaskClass) ? ClassState::Registered : ClassState::Failed;
            if (g_class_state == ClassState::Failed) spdlog::error("[register_class_once] RegisterClassW failed");
        }
    }
    std::array<Hwnd, 4> overlays{};
    for (auto& overlay : overlays) {
        win::set_last_error(0);
        overlay = win::create_window_ex(kOverlayExStyle, kCornerMaskClass, "", win::kWsPopup, {}, window);
        if (!overlay) {
            if (win::get_last_error())
                spdlog::error("[create_one] CreateWindowExW failed: {}", win::describe_error(win::get_last_error()));
            else
                spdlog::error("[create_one] CreateWindowExW returned a null window");
            destroy_overlays(overlays);
            return std::nullopt;
        }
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
        spdlog::error("[batch] BeginDeferWindowPos failed: {}", win::describe_error(win::get_last_error()));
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
            spdlog::error("[batch] DeferWindowPos failed: {}", win::describe_error(win::get_last_error()));
            return;
        }
    }
    if (!win::end_defer_window_pos(handle))
        spdlog::error("[batch] EndDeferWindowPos failed: {}", win::describe_error(win::get_last_error()));
}

void call_backdrop(std::function<void(Hwnd)> DecorationHooks::*which, Hwnd window) {
    std::function<void(Hwnd)> hook;
    {
        auto& h = decoration_hooks();
        std::lock_guard lock(h.mutex);
        hook = h.*which;
    }
    if (hook) hook(window);
}

void place_overlays(Hwnd window, const Rect& rect, bool show) {
    if (t_in_move_loop) return;
    const auto size = corner_size(win::get_dpi_for_window(window));
    auto it = t_corner_masks.find(window);
    if (it == t_corner_masks.end()) return;
    auto& e = it->second;
    const bool newly_shown = show && !e.placed;
    if (show) e.placed = true;
    const bool size_changed = e.size != size;
    const bool geometry_changed = !e.rect || size_changed || !(*e.rect == rect);
    e.rect = rect;
    e.size = size;
    const auto overlays = e.overlays;
    if (size_changed) call_backdrop(&DecorationHooks::redraw, window);
    if (size > 0) {
        if (newly_shown) {
            batch(overlays, std::pair{rect, size}, win::kSwpShowWindow);
            call_backdrop(&DecorationHooks::schedule_resample, window);
        } else if (geometry_changed) {
            batch(overlays, std::pair{rect, size}, 0);
        }
    } else if (newly_shown) {
        call_backdrop(&DecorationHooks::schedule_resample, window);
    }
}

void show_window_work(Hwnd window) {
    if (!window || !win::is_window(window)) {
        remove_entry(window);
        return;
    }
    auto rect = window_rect(window);
    if (!rect) return;
    auto it = t_corner_masks.find(window);
    if (it == t_corner_masks.end() || !overlays_alive(it->second.overlays)) {
        remove_entry(window);
        auto overlays = create_overlays(window);
        if (!overlays) return;
        CornerMaskEntry entry;
        entry.overlays = *overlays;
        it = t_corner_masks.emplace(window, entry).first;
    }
    it->second.visible = true;
    place_overlays(window, *rect, true);
}

void hide_window_work(Hwnd window) {
    if (!window || !win::is_window(window)) {
        remove_entry(window);
        return;
    }
    auto it = t_corner_masks.find(window);
    if (it == t_corner_masks.end()) return;
    it->second.visible = false;
    const bool was_placed = std::exchange(it->second.placed, false);
    if (was_placed) batch(it->second.overlays, std::nullopt, win::kSwpHideWindow);
}

void set_tool_window_exstyle(Hwnd window) {
    win::set_last_error(0);
    auto ex = win::get_window_long_ptr(window, win::kGwlExStyle);
    if (ex == 0) {
        if (const auto err = win::get_last_error()) {
            spdlog::error("GetWindowLongPtrW(GWL_EXSTYLE) failed: {}", err);
            return;
        }
        spdlog::warn("GetWindowLongPtrW returned 0, but GetLastError is 0 — GWL_EXSTYLE appears to be zero.");
    }
    const auto next = (ex & ~static_cast<std::intptr_t>(win::kWsExAppWindow)) | win::kWsExToolWindow;
    win::set_last_error(0);
    if (win::set_window_long_ptr(window, win::kGwlExStyle, next) == 0) {
        if (const auto err = win::get_last_error())
            spdlog::error("SetWindowLongPtrW(GWL_EXSTYLE, ...) failed: {}", err);
        else
            spdlog::warn("SetWindowLongPtrW returned 0, but GetLastError is 0 — previous style value likely was 0.");
    }
}

void remove_shadow(Hwnd window) {
    if (is_windows_11()) {
        if (win::dwm_set_window_attribute(window, kDwmWindowCornerPreference, kDwmCornerDoNotRound) < 0)
            spdlog::debug("DwmSetWindowAttribute(DWMWA_WINDOW_CORNER_PREFERENCE...) failed");
        if (win::dwm_set_window_attribute(window, kDwmBorderColor, static_cast<std::int32_t>(kDwmColorNone)) < 0)
            spdlog::debug("DwmSetWindowAttribute(DWMWA_BORDER_COLOR...) failed");
    }
    if (const auto hr = win::dwm_set_window_attribute(window, kDwmNcRenderingPolicy, kDwmNcRenderingDisabled); hr < 0)
        spdlog::error("remove_shadow: DwmSetWindowAttribute(DWMWA_NCRENDERING_POLICY) failed: {:#x}",
                      static_cast<std::uint32_t>(hr));
}

} // namespace

std::int32_t corner_size(std::uint32_t dpi) {
    if (dpi == 0) return 8;
    const float v = std::ceil(static_cast<float>(dpi) / 96.0f * 8.0f);
    if (v >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

bool is_windows_11() {
    static const bool value = [] {
        std::function<std::optional<std::string>()> source;
        {
            auto& h = decoration_hooks();
            std::lock_guard lock(h.mutex);
            source = h.build_number;
        }
        std::optional<std::string> text = source ? source() : std::optional<std::string>("22631");
        if (!text) {
            spdlog::warn("is_windows_11: failed to read CurrentBuildNumber: the value is missing");
            return false;
        }
        std::string trimmed = *text;
        trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
        trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
        std::uint32_t build = 0;
        try {
            std::size_t used = 0;
            const auto parsed = std::stoull(trimmed, &used, 10);
            if (used != trimmed.size() || parsed > 0xFFFFFFFFull || trimmed.starts_with('-'))
                throw std::invalid_argument("invalid digit found in string");
            build = static_cast<std::uint32_t>(parsed);
        } catch (const std::exception& e) {
            spdlog::warn("is_windows_11: failed to parse CurrentBuildNumber='{}': {}", trimmed, e.what());
            return false;
        }
        return build > 21999;
    }();
    return value;
}

void set_build_number_source(std::function<std::optional<std::string>()> source) {
    auto& h = decoration_hooks();
    std::lock_guard lock(h.mutex);
    h.build_number = std::move(source);
}

void set_backdrop_hooks(std::function<void(Hwnd)> schedule_resample, std::function<void(Hwnd)> redraw) {
    auto& h = decoration_hooks();
    std::lock_guard lock(h.mutex);
    h.schedule_resample = std::move(schedule_resample);
    h.redraw = std::move(redraw);
}

void configure_window(Hwnd window) {
    decoration_guard("configure_window", [&] {
        set_tool_window_exstyle(window);
        remove_shadow(window);
        if (!win::set_window_pos(window, 0, 0, 0, 0, 0,
                                 win::kSwpNoSize | win::kSwpNoMove | win::kSwpNoZOrder | win::kSwpNoActivate |
                                     kSwpFrameChanged))
            spdlog::error("refresh_window_frame: SetWindowPos(SWP_FRAMECHANGED) failed");
        if (win::is_window_visible(window))
            show_window_work(window);
        else
            hide_window_work(window);
    });
}

void show_window(Hwnd window) {
    decoration_guard("show_window", [&] { show_window_work(window); });
}

void hide_window(Hwnd window) {
    decoration_guard("hide_window", [&] { hide_window_work(window); });
}

void sync_window(Hwnd window) {
    decoration_guard("sync_window", [&] {
        if (win::is_window_visible(window))
            show_window_work(window);
        else
            hide_window_work(window);
    });
}

void window_moved(Hwnd window) {
    decoration_guard("window_moved", [&] {
        if (t_in_move_loop || !t_corner_masks.contains(window)) return;
        auto rect = window_rect(window);
        if (!rect) return;
        place_overlays(window, *rect, false);
    });
}

void move_loop_entered() {
    decoration_guard("move_loop_entered", [&] {
        t_in_move_loop = true;
        std::vector<Hwnd> visible;
        for (auto& [h, e] : t_corner_masks)
            if (e.visible) visible.push_back(h);
        for (Hwnd h : visible) {
            auto it = t_corner_masks.find(h);
            if (it == t_corner_masks.end()) continue;
            if (std::exchange(it->second.placed, false)) batch(it->second.overlays, std::nullopt, win::kSwpHideWindow);
        }
    });
}

void move_loop_left() {
    decoration_guard("move_loop_left", [&] {
        t_in_move_loop = false;
        std::vector<Hwnd> visible;
        for (auto& [h, e] : t_corner_masks)
            if (e.visible) visible.push_back(h);
        for (Hwnd h : visible) show_window_work(h);
    });
}

void release_window(Hwnd window) {
    decoration_guard("release_window", [&] { remove_entry(window); });
}

std::optional<std::array<Hwnd, 4>> overlays_of(Hwnd window) {
    auto it = t_corner_masks.find(window);
    if (it == t_corner_masks.end()) return std::nullopt;
    return it->second.overlays;
}

void reset_corner_masks() {
    for (auto& [h, e] : t_corner_masks) destroy_overlays(e.overlays);
    t_corner_masks.clear();
    t_in_move_loop = false;
    std::lock_guard lock(g_class_mutex);
    g_class_state = ClassState::Untried;
}

} // namespace merivane::window::decoration

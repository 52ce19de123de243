#include "plugins/window/native_windows.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "plugins/window/window_environment.hpp"
#include "plugins/window/window_group.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

// The native window the framework made for a window of the user interface.
std::optional<Hwnd> framework_window(WindowGroup& g, std::string_view label) {
    auto env = g.env();
    if (!env) return std::nullopt;
    auto window = env->native_window(label);
    if (!window) return std::nullopt;
    return *window;
}

std::optional<Hwnd> bound(WindowGroup& g, std::string_view label) {
    {
        auto& b = g.bindings;
        std::lock_guard lock(b.mutex);
        if (auto it = b.windows.find(label); it != b.windows.end()) {
            if (win::is_window(it->second)) return it->second;
            b.windows.erase(it);
        }
    }
    return framework_window(g, label);
}

Result<> os_failure(std::string_view what) {
    return fail(fmt::format("{} failed: {}", what, win::describe_error(win::get_last_error())));
}

} // namespace

bool window_exists(WindowGroup& g, std::string_view label) { return bound(g, label).has_value(); }

Result<Hwnd> window_hwnd(WindowGroup& g, std::string_view label) {
    if (auto h = bound(g, label)) return *h;
    return fail(fmt::format("window '{}' has no native window", label));
}

void bind_native_window(WindowGroup& g, std::string_view label, Hwnd window) {
    auto& b = g.bindings;
    std::lock_guard lock(b.mutex);
    b.windows[std::string(label)] = window;
}

void unbind_native_window(WindowGroup& g, std::string_view label) {
    auto& b = g.bindings;
    std::lock_guard lock(b.mutex);
    if (auto it = b.windows.find(label); it != b.windows.end()) b.windows.erase(it);
}

void reset_native_windows(WindowGroup& g) {
    auto& b = g.bindings;
    std::lock_guard lock(b.mutex);
    b.windows.clear();
}

Result<bool> window_is_visible(WindowGroup& g, std::string_view label) {
    const Hwnd h = TRY(window_hwnd(g, label));
    return win::is_window_visible(h);
}

Result<bool> window_is_minimized(WindowGroup& g, std::string_view label) {
    const Hwnd h = TRY(window_hwnd(g, label));
    return win::is_iconic(h);
}

Result<double> window_scale_factor(WindowGroup& g, std::string_view label) {
    const Hwnd h = TRY(window_hwnd(g, label));
    const auto dpi = win::get_dpi_for_window(h);
    if (dpi == 0) return fail("GetDpiForWindow failed");
    return dpi / 96.0;
}

Result<PhysicalPoint> window_inner_position(WindowGroup& g, std::string_view label) {
    const Hwnd h = TRY(window_hwnd(g, label));
    auto rect = win::get_window_rect(h);
    if (!rect) return std::unexpected(os_failure("GetWindowRect").error());
    return PhysicalPoint{rect->left, rect->top};
}

Result<> window_set_size(WindowGroup& g, std::string_view label, std::uint32_t width, std::uint32_t height) {
    const Hwnd h = TRY(window_hwnd(g, label));
    if (!win::set_window_pos(h, 0, 0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                             win::kSwpNoMove | win::kSwpNoZOrder | win::kSwpNoActivate))
        return os_failure("SetWindowPos");
    return {};
}

Result<> window_set_position(WindowGroup& g, std::string_view label, std::int32_t x, std::int32_t y) {
    const Hwnd h = TRY(window_hwnd(g, label));
    if (!win::set_window_pos(h, 0, x, y, 0, 0, win::kSwpNoSize | win::kSwpNoZOrder | win::kSwpNoActivate))
        return os_failure("SetWindowPos");
    return {};
}

Result<> window_minimize(WindowGroup& g, std::string_view label) {
    const Hwnd h = TRY(window_hwnd(g, label));
    win::show_window(h, win::kSwMinimize);
    return {};
}

Result<> window_unminimize(WindowGroup& g, std::string_view label) {
    const Hwnd h = TRY(window_hwnd(g, label));
    if (win::is_iconic(h)) win::show_window(h, win::kSwRestore);
    return {};
}

Result<> window_show_without_focus(WindowGroup& g, std::string_view label) {
    const Hwnd h = TRY(window_hwnd(g, label));
    win::show_window(h, win::kSwShowNoActivate);
    return {};
}

Result<> window_set_focus(WindowGroup& g, std::string_view label) {
    const Hwnd h = TRY(window_hwnd(g, label));
    if (!win::set_foreground_window(h)) return fail("SetForegroundWindow refused");
    win::set_focus(h);
    if (auto env = g.env()) TRY(env->focus_window(label));
    return {};
}

} // namespace merivane::window

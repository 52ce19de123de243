#include "framework/native_windows.hpp"

#include <cmath>
#include <limits>

#include "framework/app_core.hpp"
#include "framework/app_handle.hpp"
#include "framework/invocation.hpp"

namespace merivane::framework {

namespace win = platform::win;

namespace {

constexpr std::string_view kNativeWindowClass = "MerivaneWindow";
constexpr std::int32_t kDefaultWindowOrigin = 100;
constexpr std::int32_t kMonitorWidth = 1920, kMonitorHeight = 1080;

std::unexpected<Error> os_failure(std::string_view call) {
    return fail(std::string(call) + " failed: " + win::describe_error(win::get_last_error()));
}

double scale_of(win::Hwnd window) {
    const auto dpi = win::get_dpi_for_window(window);
    return dpi == 0 ? 1.0 : dpi / 96.0;
}

std::int32_t physical(double logical, double scale) {
    const double v = std::round(logical * scale);
    if (!(v >= std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (!(v <= std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

} // namespace

Result<win::Hwnd> native_window(const AppHandle& app, std::string_view label) {
    return app.core()->native_window(label);
}

Result<bool> window_minimized(const AppHandle& app, std::string_view label) {
    return win::is_iconic(TRY(native_window(app, label)));
}

Result<bool> window_maximized(const AppHandle& app, std::string_view label) {
    return win::is_zoomed(TRY(native_window(app, label)));
}

Result<bool> window_visible(const AppHandle& app, std::string_view label) {
    return win::is_window_visible(TRY(native_window(app, label)));
}

Result<double> window_scale_factor(const AppHandle& app, std::string_view label) {
    const auto window = TRY(native_window(app, label));
    const auto dpi = win::get_dpi_for_window(window);
    if (dpi == 0) return os_failure("GetDpiForWindow");
    return dpi / 96.0;
}

Result<PhysicalPosition> window_inner_position(const AppHandle& app, std::string_view label) {
    const auto rect = win::get_window_rect(TRY(native_window(app, label)));
    if (!rect) return os_failure("GetWindowRect");
    return PhysicalPosition{rect->left, rect->top};
}

Result<PhysicalSize> window_inner_size(const AppHandle& app, std::string_view label) {
    const auto rect = win::get_window_rect(TRY(native_window(app, label)));
    if (!rect) return os_failure("GetWindowRect");
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, rect->width())),
                        static_cast<std::uint32_t>(std::max(0, rect->height()))};
}

Result<> minimize_window(const AppHandle& app, std::string_view label) {
    win::show_window(TRY(native_window(app, label)), win::kSwMinimize);
    return {};
}

Result<> unminimize_window(const AppHandle& app, std::string_view label) {
    const auto window = TRY(native_window(app, label));
    if (win::is_iconic(window)) win::show_window(window, win::kSwRestore);
    return {};
}

Result<> maximize_window(const AppHandle& app, std::string_view label) {
    win::show_window(TRY(native_window(app, label)), win::kSwMaximize);
    return {};
}

Result<> unmaximize_window(const AppHandle& app, std::string_view label) {
    const auto window = TRY(native_window(app, label));
    if (win::is_zoomed(window) && !win::is_iconic(window)) win::show_window(window, win::kSwRestore);
    return {};
}

Result<> set_window_position(const AppHandle& app, std::string_view label, PhysicalPosition position) {
    const auto window = TRY(native_window(app, label));
    if (!win::set_window_pos(window, 0, position.x, position.y, 0, 0,
                             win::kSwpNoSize | win::kSwpNoZOrder | win::kSwpNoActivate))
        return os_failure("SetWindowPos");
    return {};
}

Result<> set_window_physical_size(const AppHandle& app, std::string_view label, PhysicalSize size) {
    if (size.width == 0 || size.height == 0) return fail("a window size must be positive");
    if (size.width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        size.height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return fail("a window size must fit the platform range");
    const auto window = TRY(native_window(app, label));
    if (!win::set_window_pos(window, 0, 0, 0, static_cast<std::int32_t>(size.width),
                             static_cast<std::int32_t>(size.height),
                             win::kSwpNoMove | win::kSwpNoZOrder | win::kSwpNoActivate))
        return os_failure("SetWindowPos");
    const double scale = scale_of(window);
    return app.core()->update_window(label, [&](WindowInfo& info) {
        info.width = size.width / scale;
        info.height = size.height / scale;
    });
}

Result<> show_window_inactive(const AppHandle& app, std::string_view label) {
    win::show_window(TRY(native_window(app, label)), win::kSwShowNoActivate);
    return app.core()->update_window(label, [](WindowInfo& info) { info.visible = true; });
}

win::Hwnd make_native_window(const WindowConfig& config) {
    win::register_class(kNativeWindowClass); // fails harmlessly once registered
    const double logical_w = config.width > 0 ? config.width : 800, logical_h = config.height > 0 ? config.height : 600;
    win::Rect rect{kDefaultWindowOrigin, kDefaultWindowOrigin, kDefaultWindowOrigin, kDefaultWindowOrigin};
    const win::Hwnd window =
        win::create_window_ex(win::kWsExAppWindow, kNativeWindowClass, config.title, win::kWsPopup, rect, 0);
    if (!window) return 0;
    // The size and place follow the monitor's scale, known once the window is on it.
    const double scale = scale_of(window);
    const auto w = physical(logical_w, scale), h = physical(logical_h, scale);
    std::int32_t x = kDefaultWindowOrigin, y = kDefaultWindowOrigin;
    if (config.x && config.y) {
        x = physical(*config.x, scale);
        y = physical(*config.y, scale);
    } else if (config.center) {
        x = (kMonitorWidth - w) / 2;
        y = (kMonitorHeight - h) / 2;
    }
    win::set_window_pos(window, 0, x, y, w, h, win::kSwpNoZOrder | win::kSwpNoActivate);
    if (config.visible) {
        win::show_window(window, config.maximized ? win::kSwMaximize
                                 : config.focus   ? win::kSwShow
                                                  : win::kSwShowNoActivate);
        if (config.focus) win::set_focus(window);
    }
    return window;
}

win::Rect cover_monitor(win::Hwnd window) {
    const auto before = win::get_window_rect(window).value_or(win::Rect{});
    win::set_window_pos(window, 0, 0, 0, kMonitorWidth, kMonitorHeight, win::kSwpNoZOrder | win::kSwpNoActivate);
    return before;
}

Result<> restore_from_cover(win::Hwnd window, win::Rect rect) {
    if (!win::set_window_pos(window, 0, rect.left, rect.top, rect.width(), rect.height(),
                             win::kSwpNoZOrder | win::kSwpNoActivate))
        return os_failure("SetWindowPos");
    return {};
}

} // namespace merivane::framework

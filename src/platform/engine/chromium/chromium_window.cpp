// Tab windows as windows of the desktop: the engine's window keeps its own state and mirrors it
// into the desktop's window, whose rectangle is the one that counts once the program or the user
// moved it there.

#include <fmt/format.h>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "support/log.hpp"

namespace merivane::platform::engine::chromium {

namespace {

// The desktop's class of tab windows.
constexpr std::string_view kTabWindowClass = "MerivaneTabWindow";

win::Rect to_desktop_rect(Rect r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

} // namespace

DesktopWindowHooks desktop_window_hooks() {
    return {
        .create = [](Rect bounds) -> std::uint64_t {
            // Registered once per desktop; a desktop that was reset has forgotten it.
            if (!win::register_class(kTabWindowClass) && win::get_last_error() != win::kErrorClassAlreadyExists) return 0;
            return win::create_window_ex(win::kWsExNoActivate, kTabWindowClass, "", win::kWsPopup, to_desktop_rect(bounds), 0);
        },
        .set_painter = [](std::uint64_t window, win::WindowPainter painter) {
            win::set_window_painter(static_cast<win::Hwnd>(window), std::move(painter));
        },
        .set_visible = [](std::uint64_t window, bool visible) {
            win::show_window(static_cast<win::Hwnd>(window), visible ? win::kSwShowNoActivate : win::kSwHide);
        },
        .place = [](std::uint64_t window, Rect r) {
            win::set_window_pos(static_cast<win::Hwnd>(window), 0, r.x, r.y, r.width, r.height,
                                win::kSwpNoZOrder | win::kSwpNoActivate);
        },
        .bounds = [](std::uint64_t window) -> std::optional<Rect> {
            auto r = win::get_window_rect(static_cast<win::Hwnd>(window));
            if (!r) return std::nullopt;
            return Rect{r->left, r->top, r->width(), r->height()};
        },
        .destroy = [](std::uint64_t window) { win::destroy_window(static_cast<win::Hwnd>(window)); },
    };
}

void ChromiumWindow::show() {
    const auto impl = impl_.lock();
    if (impl) impl->main_thread.assert_on_owner_or_bind("ChromiumWindow::show");
    PlainWindow::show();
    if (!impl) return;
    if (const auto& d = impl->options.desktop_windows; d.set_visible && is_visible()) d.set_visible(window_handle(), true);
}

void ChromiumWindow::hide() {
    const auto impl = impl_.lock();
    if (impl) impl->main_thread.assert_on_owner_or_bind("ChromiumWindow::hide");
    PlainWindow::hide();
    if (!impl) return;
    if (const auto& d = impl->options.desktop_windows; d.set_visible && !is_closed()) d.set_visible(window_handle(), false);
}

void ChromiumWindow::set_bounds(Rect r) {
    const auto impl = impl_.lock();
    if (impl) impl->main_thread.assert_on_owner_or_bind("ChromiumWindow::set_bounds");
    PlainWindow::set_bounds(r);
    if (!impl) return;
    if (const auto& d = impl->options.desktop_windows; d.place && !is_closed()) d.place(window_handle(), r);
}

Rect ChromiumWindow::bounds() const {
    if (const auto impl = impl_.lock())
        if (const auto& d = impl->options.desktop_windows; d.bounds && !is_closed())
            if (auto r = d.bounds(window_handle())) return *r;
    return PlainWindow::bounds();
}

void ChromiumWindow::leave_desktop(const ChromiumEngine::Impl& impl) {
    if (const auto& d = impl.options.desktop_windows; d.destroy) d.destroy(window_handle());
}

} // namespace merivane::platform::engine::chromium

#include "plugins/window/focus_restore/focus_restore.hpp"
#include "support/log.hpp"

#include <atomic>
#include <exception>

#include <fmt/format.h>

namespace merivane::window {

namespace win = platform::win;
using platform::win::Hwnd;

namespace {

// The start-up's panic guard: a fault inside a step is logged, the message goes on.
template <class F>
void guarded_focus_step(std::string_view name, F&& step) {
    try {
        step();
    } catch (const std::exception&) {
        log::error("[guarded] panic in {}", name);
    }
}

bool focusable_child(Hwnd root, Hwnd child) {
    return win::is_child(root, child) && win::is_window_visible(child) && win::is_window_enabled(child);
}

} // namespace

win::LResult FocusRestore::subclass_proc(Hwnd window, std::uint32_t message, win::WParam wparam, win::LParam lparam,
                                         std::uintptr_t, std::uintptr_t ref) {
    auto& self = *reinterpret_cast<FocusRestore*>(ref);
    switch (message) {
    case win::kWmActivate:
        if ((wparam & 0xFFFF) == win::kWaInactive) {
            const Hwnd focus = win::get_focus();
            self.saved_child_ = win::is_child(window, focus) ? focus : 0;
        }
        break;
    case win::kWmSetFocus: {
        const auto result = win::def_subclass_proc(window, message, wparam, lparam);
        guarded_focus_step("focus_restore::restore_focus", [&] { self.restore_focus(window); });
        return result;
    }
    case win::kWmNcDestroy:
        guarded_focus_step("focus_restore::uninstall", [&] {
            self.saved_child_ = 0;
            self.window_ = 0;
            if (!win::remove_window_subclass(window, &subclass_proc, 1))
                log::error("[uninstall] RemoveWindowSubclass failed for {:#x}", window);
        });
        break;
    case win::kWmSysCommand:
        if ((wparam & 0xFFF0) == win::kScKeyMenu && lparam == 0) return 0;
        break;
    default:
        break;
    }
    return win::def_subclass_proc(window, message, wparam, lparam);
}

FocusRestore::~FocusRestore() {
    // A window already destroyed took its subclass with it.
    if (const Hwnd window = window_) (void)win::remove_window_subclass(window, &subclass_proc, 1);
}

void FocusRestore::install(Hwnd main) {
    main_thread_.assert_on_owner_or_bind("FocusRestore::install");
    if (!win::set_window_subclass(main, &subclass_proc, 1, reinterpret_cast<std::uintptr_t>(this))) {
        log::error("[install] SetWindowSubclass failed for {:#x}", main);
        return;
    }
    window_ = main;
}

void FocusRestore::restore_focus(Hwnd root) {
    if (win::is_iconic(root)) return;
    Hwnd target = 0;
    if (const Hwnd saved = saved_child_; saved && focusable_child(root, saved)) target = saved;
    for (Hwnd child = win::get_window(root, win::kGwChild); !target && child;
         child = win::get_window(child, win::kGwHwndNext))
        if (focusable_child(root, child)) target = child;
    if (!target) {
        log::debug("[restore_focus] no focusable child, focus stays on root");
        return;
    }
    win::set_last_error(0);
    if (!win::set_focus(target) && win::get_last_error() != 0)
        log::warn("[restore_focus] SetFocus({:#x}) failed: {}", target, win::describe_error(win::get_last_error()));
}

} // namespace merivane::window

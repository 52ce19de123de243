#include "plugins/window/folding/folding.hpp"

#include <atomic>
#include <mutex>

#include "platform/win/desktop.hpp"
#include "plugins/window/do_not_disturb/controller.hpp"
#include "plugins/window/native_windows.hpp"
#include "plugins/window/shortcuts/shortcuts.hpp"
#include "plugins/window/window_environment.hpp"
#include "plugins/window/window_group.hpp"
#include "support/log.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

constexpr std::uintptr_t kFoldingSubclassId = 0x464F4C44;

} // namespace

Folding::Folding(std::shared_ptr<DoNotDisturb> dnd, std::shared_ptr<WindowGroup> group)
    : dnd_(std::move(dnd)), group_(std::move(group)) {}

Folding::~Folding() {
    if (auto h = listening_.exchange(0)) win::remove_window_subclass(h, &subclass_proc, kFoldingSubclassId);
}

void Folding::on_main_window_event() {
    auto minimized = window_is_minimized(*group_, "main");
    if (!minimized) {
        log::error("[start_unfolding_listener_inner] window.is_minimized() failed");
        return;
    }
    if (was_minimized_.exchange(*minimized) == *minimized) return;
    main_minimized_ = *minimized;
    shortcuts_set_main_window_minimized(*group_, *minimized);
    auto env = group_->env();
    if (*minimized) {
        std::vector<std::string> keys;
        if (env) keys = env->hide_all_popup_windows();
        {
            std::lock_guard lock(popups_mutex_);
            hidden_popups_ = std::move(keys);
        }
        dnd_->set_display_mode(DisplayFolded{});
        if (env) (void)env->emit_fold(); // the pages may be gone already
    } else {
        std::vector<std::string> keys;
        {
            std::lock_guard lock(popups_mutex_);
            keys = std::exchange(hidden_popups_, {});
        }
        if (env)
            for (const auto& key : keys) env->set_popup_windows_visible(key, true);
        dnd_->set_display_mode(DisplayUnfolded{});
        if (env) (void)env->emit_unfold(); // the pages may be gone already
    }
}

win::LResult Folding::subclass_proc(Hwnd window, std::uint32_t message, win::WParam wparam, win::LParam lparam,
                                    std::uintptr_t, std::uintptr_t ref) {
    auto& self = *reinterpret_cast<Folding*>(ref);
    const auto result = win::def_subclass_proc(window, message, wparam, lparam);
    if (message == win::kWmNcDestroy)
        self.listening_ = 0;
    else
        self.on_main_window_event();
    return result;
}

Result<> fold_main_window(WindowGroup& g) {
    if (!window_exists(g, "main")) {
        log::error("[get_main_window] fail get main window");
        return fail(std::string(kFoldFailure));
    }
    if (auto folded = window_minimize(g, "main"); !folded) {
        log::error("[fold_window_inner] minimize failed: {}", folded.error());
        return fail(std::string(kFoldFailure));
    }
    return {};
}

void Folding::start_unfolding_listener_inner() {
    main_thread_.assert_on_owner_or_bind("Folding::start_unfolding_listener_inner");
    auto window = window_hwnd(*group_, "main");
    if (!window) {
        log::error("[get_main_window] fail get main window");
        log::error("[start_unfolding_listener_inner] fail get webview window: {}", kFoldFailure);
        return;
    }
    auto minimized = window_is_minimized(*group_, "main");
    if (!minimized) {
        log::error("[start_unfolding_listener_inner] window.is_minimized() failed: {}", minimized.error());
        return;
    }
    was_minimized_ = *minimized;
    main_minimized_ = *minimized;
    listening_ = *window;
    win::set_window_subclass(*window, &subclass_proc, kFoldingSubclassId, reinterpret_cast<std::uintptr_t>(this));
}

std::vector<std::string> Folding::hidden_popup_keys() const {
    std::lock_guard lock(popups_mutex_);
    return hidden_popups_;
}

} // namespace merivane::window

#pragma once

#include <atomic>

#include "framework/thread_checker.hpp"
#include "platform/win/desktop.hpp"

// Keeps the keyboard focus off the bare main window: when the main window gets the focus, it is
// passed on to the child that had it at the last deactivation, or else to the first visible,
// enabled child. Also keeps Alt alone from opening the window menu. Managed state of the window
// group's install; main thread only.
namespace merivane::window {

class FocusRestore {
public:
    FocusRestore() = default;
    FocusRestore(const FocusRestore&) = delete;
    FocusRestore& operator=(const FocusRestore&) = delete;
    // Takes the subclass off the window it is still on.
    ~FocusRestore();

    void install(platform::win::Hwnd main);
    void restore_focus(platform::win::Hwnd root);
    // The child remembered at the last deactivation (0 when none).
    platform::win::Hwnd saved_child() const { return saved_child_; }

private:
    static platform::win::LResult subclass_proc(platform::win::Hwnd window, std::uint32_t message,
                                                platform::win::WParam wparam, platform::win::LParam lparam,
                                                std::uintptr_t id, std::uintptr_t ref);
    std::atomic<platform::win::Hwnd> saved_child_{0};
    std::atomic<platform::win::Hwnd> window_{0};
    framework::ThreadChecker main_thread_; // bound by the install
};

} // namespace merivane::window

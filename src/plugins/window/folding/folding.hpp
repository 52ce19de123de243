#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/thread_checker.hpp"
#include "platform/win/desktop.hpp"
#include "support/result.hpp"

// Folding: minimising the main window, by command or by the user. A listener on the main window
// notices each change between minimised and restored: a fold hides the popups and tells the pages
// "fold-window-event"; an unfold shows the same popups again and tells "unfold-window-event".
namespace merivane::window {

class DoNotDisturb;
class WindowGroup;

inline constexpr std::string_view kFoldFailure = "Os Error";
inline constexpr int kFoldFailureCode = 500;

// Failure: the message "Os Error" (code 500).
Result<> fold_main_window(WindowGroup& g);

// The listener and what it saw: managed state of the window group's install, telling the
// do-not-disturb controller of folds, in the window group it holds.
class Folding {
public:
    Folding(std::shared_ptr<DoNotDisturb> dnd, std::shared_ptr<WindowGroup> group);
    Folding(const Folding&) = delete;
    Folding& operator=(const Folding&) = delete;
    // Removes the listener.
    ~Folding();

    // Main thread, once.
    void start_unfolding_listener_inner();
    // The last minimised state the listener saw.
    bool main_window_minimized() const { return main_minimized_; }
    // The popup keys hidden at the last fold.
    std::vector<std::string> hidden_popup_keys() const;

private:
    static platform::win::LResult subclass_proc(platform::win::Hwnd window, std::uint32_t message,
                                                platform::win::WParam wparam, platform::win::LParam lparam,
                                                std::uintptr_t id, std::uintptr_t ref);
    void on_main_window_event();

    std::shared_ptr<DoNotDisturb> dnd_;
    std::shared_ptr<WindowGroup> group_;
    std::atomic<bool> was_minimized_{false};
    std::atomic<bool> main_minimized_{false};
    mutable std::mutex popups_mutex_;
    std::vector<std::string> hidden_popups_;
    std::atomic<platform::win::Hwnd> listening_{0};
    framework::ThreadChecker main_thread_; // bound by the start
};

} // namespace merivane::window

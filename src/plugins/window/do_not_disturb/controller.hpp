#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "plugins/window/do_not_disturb/original_state.hpp"

// When to silence notification banners: while the program is full screen and its main window is
// not folded. Changes of the effective mode are carried out later on a blocking worker, and only
// the newest one acts; the exit restore gives the user's setting back. Managed state of the window
// group's install, made as a shared object; any thread.
namespace merivane::window {

enum class DisplayMode { Windowed, Fullscreen };

struct DisplayModeChange {
    DisplayMode mode;
};
struct DisplayFolded {};
struct DisplayUnfolded {};
using DisplayChange = std::variant<DisplayModeChange, DisplayFolded, DisplayUnfolded>;

struct DisplayState {
    bool fullscreen = false;
    bool folded = false;
};

class DoNotDisturb : public std::enable_shared_from_this<DoNotDisturb> {
public:
    // `access`: the system's settings, slept between repeated writes, unless a test gives others.
    explicit DoNotDisturb(NotificationAccess access = {});

    void set_display_mode(const DisplayChange& change);
    DisplayState display_state();
    // The apply step of a queued change (the blocking task's body).
    void on_display_changed(std::uint64_t generation, DisplayMode mode);

    // Set-up: the one-time recovery of an earlier run's state, blocking (the first display change
    // runs it itself when it has not run yet).
    void recover_state();
    // Exit: from now on no display change applies; the returned job restores the state this run
    // engaged, blocking, on a thread the caller owns ("dnd-restore").
    std::function<void()> prepare_restore_on_exit();

    // The user's setting as this run captured it.
    OriginalStateRecord& original() { return original_; }

private:
    void pass_recovery_once();
    DndResult<void> apply(DisplayMode mode, std::uint64_t generation);

    OriginalStateRecord original_;
    std::mutex display_lock_;
    DisplayState display_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> shutting_down_{false};
    std::mutex apply_lock_;
    bool engaged_ = false;
    // The one-time recovery: the first caller runs it, later ones wait for it or pass.
    std::mutex recovery_mutex_;
    std::condition_variable recovery_done_;
    enum class Recovery { NotRun, Running, Done } recovery_ = Recovery::NotRun;
};

} // namespace merivane::window

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

// When to silence notification banners: while the program is full screen and its main window is
// not folded. Changes of the effective mode are carried out later on a blocking worker, and only
// the newest one acts; the exit restore gives the user's setting back. Any thread.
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

void set_display_mode(const DisplayChange& change);
DisplayState display_state();
// The apply step of a queued change (the blocking task's body).
void on_display_changed(std::uint64_t generation, DisplayMode mode);

// Set-up: the one-time recovery of an earlier run's state, blocking (the first display change
// runs it itself when it has not run yet).
void recover_do_not_disturb_state();
// Exit: from now on no display change applies; the returned job restores the state this run
// engaged, blocking, on a thread the caller owns ("dnd-restore").
std::function<void()> prepare_restore_do_not_disturb_on_exit();

// Back to the start state (windowed, nothing engaged, recovery not yet run). For tests.
void reset_do_not_disturb_controller();

} // namespace merivane::window

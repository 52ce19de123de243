#pragma once

#include <expected>
#include <string>
#include <vector>

// Folding: minimising the main window, by command or by the user. A listener on the main window
// notices each change between minimised and restored: a fold hides the popups and tells the pages
// "fold-window-event"; an unfold shows the same popups again and tells "unfold-window-event".
namespace merivane::window {

inline constexpr std::string_view kFoldFailure = "Os Error";
inline constexpr int kFoldFailureCode = 500;

// Failure: the message "Os Error" (code 500).
std::expected<void, std::string> fold_main_window();
// Main thread, once.
void start_unfolding_listener_inner();
// The last minimised state the listener saw.
bool main_window_minimized();
// The popup keys hidden at the last fold.
std::vector<std::string> hidden_popup_keys();
// Removes the listener and forgets its state. For tests.
void reset_folding();

} // namespace merivane::window

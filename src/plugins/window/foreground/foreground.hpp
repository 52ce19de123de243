#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "platform/win/desktop.hpp"

// Bringing windows forward: the main window to the foreground (waiting out a taskbar that holds
// it), and one attached window above its siblings. Neither fails towards the page.
namespace merivane::window {

class WindowGroup;
using platform::win::Hwnd;

inline constexpr std::string_view kTaskbarThumbnailClass = "TaskListThumbnailWnd";
inline constexpr std::string_view kTaskbarHostClass = "XamlExplorerHostIslandWindow";

struct ForegroundOurs {};
struct ForegroundTaskbar {};
struct ForegroundOther {
    std::string description;
};
using ForegroundState = std::variant<ForegroundOurs, ForegroundTaskbar, ForegroundOther>;

// "none", or "<class> (<executable file name>)" with "?" for a process that cannot be queried.
std::string describe_window(Hwnd window);
ForegroundState foreground_state();

struct ActivationDone {};
struct ActivationDenied {
    Hwnd main;
};
using ActivationOutcome = std::variant<ActivationDone, ActivationDenied>;
// Main thread.
ActivationOutcome activate_main_window_native(WindowGroup& g);

struct RevealTiming {
    std::chrono::milliseconds poll{50};
    std::chrono::milliseconds give_up{10'000};
};
// Blocking: runs on the runtime's blocking pool.
void reveal_main_window(WindowGroup& g, RevealTiming timing = {});
// Posts the raise to the main thread and returns at once.
void raise_window_level(WindowGroup& g, const std::string& label);

} // namespace merivane::window

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "platform/win/desktop.hpp"
#include "support/observer.hpp"

// The z-order manager: keeps the program's windows one stacked group (the root at the bottom,
// every attached window above its parent, siblings by layer and recent activation) and lifts the
// group when one of its windows takes the foreground. Every tracked window is subclassed; the
// guard refuses z-order changes the manager did not make. The window group's (its subclass and
// foreground hook reach the group through their reference data and closure). Tracking, reasserts,
// timers and the subclass run on the main thread; the lookups may come from any thread.
namespace merivane::window {

class WindowGroup;

using platform::win::Hwnd;

inline constexpr std::uintptr_t kZOrderRestoreTimer = 0x5A4F52;
inline constexpr std::uintptr_t kZOrderForegroundTimer = 0x5A4F53;
inline constexpr std::uintptr_t kZOrderNativeTimer = 0x5A4F54;
inline constexpr int kZOrderTreeDepthLimit = 32;
inline constexpr std::uint64_t kZOrderReassertFreshMs = 150;
inline constexpr std::uint32_t kZOrderCountdown = 6;
inline constexpr std::uint32_t kZOrderRestackFlags = 0x0413; // NOSIZE | NOMOVE | NOACTIVATE | NOSENDCHANGING
inline constexpr std::uint32_t kZOrderFollowFlags = 0x0015;  // NOSIZE | NOZORDER | NOACTIVATE
inline constexpr int kZOrderWalkLimit = 4096;

// What the manager tells other parts: move-loop and move events to the corner masks, DPI changes
// of tracked windows to the browser layer. Each may have nobody listening.
struct ZOrderCallbacks {
    static constexpr std::string_view host_name = "ZOrderCallbacks";
    Observer<void(Hwnd)> on_window_moved;
    Observer<void(Hwnd)> on_move_loop_entered;
    Observer<void(Hwnd)> on_move_loop_left;
    // A tracked window's DPI changed: its views' geometry is applied again.
    Observer<void(const std::string& label, Hwnd)> on_dpi_changed;
};
MERIVANE_PORT_MEMBERS(ZOrderCallbacks, on_window_moved, on_move_loop_entered, on_move_loop_left, on_dpi_changed)
void zorder_set_callbacks(WindowGroup& g, ZOrderCallbacks callbacks);

void zorder_init(WindowGroup& g, const std::string& root_label, Hwnd root);
void zorder_track(WindowGroup& g, const std::string& label, Hwnd window);
void zorder_untrack(WindowGroup& g, const std::string& label);
std::optional<Hwnd> zorder_hwnd_for_label(WindowGroup& g, const std::string& label);
std::optional<std::string> zorder_label_for_hwnd(WindowGroup& g, Hwnd window);
bool zorder_is_root(WindowGroup& g, Hwnd window);
void zorder_reassert(WindowGroup& g);

// Native window stabilisation.
std::vector<Hwnd> zorder_visible_native_windows(WindowGroup& g);
bool zorder_is_above(Hwnd candidate, Hwnd reference);
void zorder_schedule_native_stabilisation(WindowGroup& g);

// Forgets the root, the tracked windows and the countdowns (the foreground hook of an earlier init
// stays installed on the desktop). For tests.
void zorder_reset(WindowGroup& g);
std::set<Hwnd> zorder_tracked_windows(WindowGroup& g);

} // namespace merivane::window

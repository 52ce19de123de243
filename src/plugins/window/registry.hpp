#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/win/desktop.hpp"

// How the windows of the user interface hang together: which window is attached to which (with
// its layer and activation order), and which browser views have a native top-level window of
// their own. Kept in the window group; any thread; no operation calls the window system under
// its lock.
namespace merivane::window {

class WindowGroup;
using platform::win::Hwnd;

struct AttachCycle {};
struct AttachRegistered {
    std::optional<std::string> previous_parent; // set when the label was attached elsewhere before
};
using AttachOutcome = std::variant<AttachCycle, AttachRegistered>;

inline constexpr int kAttachChainCheckLimit = 32;

AttachOutcome attached_window_register(WindowGroup& g, const std::string& label, const std::string& parent, std::int32_t layer);
void attached_window_unregister(WindowGroup& g, const std::string& label);
// The parent label, or nothing when the label is not attached. The activation counter advances
// in both cases.
std::optional<std::string> attached_window_mark_active(WindowGroup& g, const std::string& label);
// Children of `parent`, ascending by layer, activation, label: the last one stacks highest.
std::vector<std::string> attached_window_children(WindowGroup& g, std::string_view parent);

void native_child_register(WindowGroup& g, const std::string& label, const std::string& parent, Hwnd window);
void native_child_unregister(WindowGroup& g, const std::string& label);
std::optional<Hwnd> native_child_window(WindowGroup& g, const std::string& label);
std::optional<std::string> native_child_parent_for_window(WindowGroup& g, Hwnd window);
std::vector<Hwnd> native_child_windows(WindowGroup& g);

// Whether a handle is one of the native windows that the native-apps runtime manages (compared by
// its low 32 bits). Nothing fills the set in this system; lock-free.
bool is_managed_native_window(WindowGroup& g, Hwnd window);
// Replaces the whole set at once (the native runtime's shutdown, and tests).
void replace_managed_native_windows(WindowGroup& g, std::set<std::uint32_t> windows);

// The handles that are managed native windows, tracked, existing, visible and not minimised, in
// input order.
std::vector<Hwnd> retain_live_native_windows(WindowGroup& g, const std::vector<Hwnd>& windows, const std::set<Hwnd>& tracked);

// Empties both registries and the managed set; the activation counter keeps counting. For tests.
void reset_window_registries(WindowGroup& g);

} // namespace merivane::window

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include "commands/ports/port_members.hpp"

// Ports the window group provides.
namespace merivane::commands::ports {

// Provided by the shell from the window group: the native window of a window of the user
// interface, by label; none when it has none. Any thread.
struct NativeWindows {
    static constexpr std::string_view port_name = "NativeWindows";
    std::function<std::optional<std::uintptr_t>(std::string_view label)> hwnd;
    // The native window registered for an app's view (the native child registry), by app id.
    std::function<std::optional<std::uintptr_t>(const std::string& app_id)> app_view;
};
MERIVANE_PORT_MEMBERS(NativeWindows, hwnd, app_view)

// The native top-level windows of browser views, tied to the user-interface windows they lie over.
// The members marked "Main thread" check it in the window group they reach.
struct NativeChildWindows {
    static constexpr std::string_view port_name = "NativeChildWindows";
    // Attaches `window` (a native handle), known as `label`, to the user-interface window `parent`:
    // owned by it and kept in its stacking order. Any thread.
    std::function<void(const std::string& label, std::uint64_t window, const std::string& parent)> attach;
    // Forgets `label` as an attached and as a native child window, once its window is gone. Any thread.
    std::function<void(const std::string& label)> forget;
    // Hands the foreground back to the owner of `window` when it, or a window it owns, has it.
    // Main thread.
    std::function<void(std::uint64_t window)> return_foreground_to_owner;
    // Brings a native window's corner-mask decoration in line with its visibility. Main thread.
    std::function<void(std::uint64_t window)> sync_decoration;
    // Prepares a new native window's decoration, and releases it once the window is destroyed.
    // Main thread.
    std::function<void(std::uint64_t window)> configure_decoration;
    std::function<void(std::uint64_t window)> release_decoration;
    // Stacks the program's windows again, each over the window it is attached to. Main thread.
    std::function<void()> reassert_order;
    // Gives the one follower of DPI changes of registered native windows (label, handle), told
    // on the main thread.
    std::function<void(std::function<void(const std::string& label, std::uint64_t window)> follower)> follow_dpi_changes;
};
MERIVANE_PORT_MEMBERS(NativeChildWindows, attach, forget, return_foreground_to_owner, sync_decoration, configure_decoration, release_decoration, reassert_order, follow_dpi_changes)

// Provided by the window group: the set of native program windows the native-app runtime manages.
struct ManagedNativeWindows {
    static constexpr std::string_view port_name = "ManagedNativeWindows";
    // Replaces the set with an empty one. Any thread.
    std::function<void()> forget_all;
};
MERIVANE_PORT_MEMBERS(ManagedNativeWindows, forget_all)

} // namespace merivane::commands::ports

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace merivane::commands::ports {

// Provided by the shell from the window group: the native window of a window of the user
// interface, by label; none when it has none. Any thread.
struct NativeWindows {
    static constexpr std::string_view port_name = "NativeWindows";
    std::function<std::optional<std::uintptr_t>(std::string_view label)> hwnd;
    // The native window registered for an app's view (the native child registry), by app id.
    std::function<std::optional<std::uintptr_t>(const std::string& app_id)> app_view;
};

} // namespace merivane::commands::ports

#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

// Ports the browser area provides. Each call may come from any thread.
namespace merivane::commands::ports {

// The browser's part of the exit sequence.
struct BrowserExit {
    static constexpr std::string_view port_name = "BrowserExit";
    // Closes every browser and waits until all are gone or the deadline passes; then takes the
    // tabs and releases the request contexts. True when no browser was left open.
    std::function<bool(std::chrono::steady_clock::time_point deadline)> drain;
    // Browsers that have not finished closing.
    std::function<std::size_t()> live_browsers;
};

} // namespace merivane::commands::ports

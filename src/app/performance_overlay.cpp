#include "app/performance_overlay.hpp"

#include <algorithm>
#include <atomic>

#include <spdlog/spdlog.h>

namespace merivane::app {
namespace {

// 0 unset, 1 false, 2 true.
std::atomic<int> g_flag{0};

} // namespace

void performance_overlay_flag(const std::vector<std::string>& args) {
    bool on = std::find(args.begin(), args.end(), "--performance-overlay") != args.end();
    int expected = 0;
    if (!g_flag.compare_exchange_strong(expected, on ? 2 : 1)) spdlog::error("performance overlay flag is already set");
}

bool is_performance_overlay_enabled() { return g_flag.load() == 2; }

} // namespace merivane::app

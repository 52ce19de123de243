/*
 * Matches the whole argument, case included, so "--performance-overlay=1" does not turn it on.
 */
#include "app/performance_overlay.hpp"

#include <algorithm>

namespace merivane::app {

bool performance_overlay_requested(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--performance-overlay") != args.end();
}

} // namespace merivane::app

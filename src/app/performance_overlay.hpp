#pragma once

#include <string>
#include <vector>

namespace merivane::app {

// Records whether "--performance-overlay" is among the process arguments. Once-set: a second
// call keeps the first value and logs an error.
void performance_overlay_flag(const std::vector<std::string>& args);

// The recorded flag; false when it was never recorded.
bool is_performance_overlay_enabled();

} // namespace merivane::app

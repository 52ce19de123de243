#pragma once

#include <string>
#include <vector>

namespace merivane::app {

// Whether "--performance-overlay" is among the process arguments.
bool performance_overlay_requested(const std::vector<std::string>& args);

} // namespace merivane::app

#pragma once

#include <functional>

namespace merivane::files {

// Runs a task that may block (on the runtime's pool for blocking work). A task that is dropped
// unrun is destroyed, so owners held by it still answer for it.
using BlockingSpawner = std::function<void(std::move_only_function<void()>)>;

} // namespace merivane::files

#pragma once

#include <functional>
#include <string_view>

namespace merivane::app {

// Runs a callback that system code calls (a window procedure, a signal thread) so that a panic
// inside it never crosses back: the panic is logged as "[guarded] panic in {label}" at error level
// and control returns normally. Returns false when the callback panicked.
bool guarded(std::string_view label, const std::function<void()>& body);

} // namespace merivane::app

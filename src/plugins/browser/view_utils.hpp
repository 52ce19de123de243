#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.hpp"

namespace merivane::browser {

// Lays each open popup window over the owner's client area (the owner's bounds when that area is
// empty) and brings its decoration in line with its visibility through `sync_decoration` (given
// the native handle; none: no decoration); closed popups are left untouched. Main thread, as the
// windows and the decoration check.
void fill_child_views(platform::engine::Window& owner,
                      const std::vector<platform::engine::Ref<platform::engine::Window>>& popups,
                      const std::function<void(std::uint64_t window)>& sync_decoration = {});

// The main frame's address; nothing without a frame or for an empty address. Main thread (the
// browser checks it).
std::optional<std::string> main_frame_url(platform::engine::Browser& browser);

} // namespace merivane::browser

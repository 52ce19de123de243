#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.hpp"

namespace merivane::browser {

// Lays each open popup window over the owner's client area (the owner's bounds when that area is
// empty); closed popups are left untouched. UI thread.
void fill_child_views(platform::engine::Window& owner,
                      const std::vector<platform::engine::Ref<platform::engine::Window>>& popups);

// The main frame's address; nothing without a frame or for an empty address. UI thread.
std::optional<std::string> main_frame_url(platform::engine::Browser& browser);

} // namespace merivane::browser

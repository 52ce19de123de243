#pragma once

#include <string_view>

#include "platform/engine/engine.hpp"

namespace merivane::browser {

// True when the address's scheme belongs to another program ("mailto:", an application's scheme):
// anything but the schemes the browser handles itself. No colon: false; an empty scheme: true.
bool is_external_protocol_url(std::string_view url);

// Which addresses a page may have opened as a new tab of the canvas: http, https and
// "about:blank". Others (file, javascript, data, chrome, devtools, ...) are dropped.
bool may_open_as_new_tab(std::string_view url);

// Hands an external-protocol link back to the page that asked, so that the engine runs its own
// external-protocol handling (which asks the request handler and reports the launch). Main thread:
// the tab client's handlers that call it check it.
void external_protocol(platform::engine::Ref<platform::engine::Frame> frame, std::string_view url);

} // namespace merivane::browser

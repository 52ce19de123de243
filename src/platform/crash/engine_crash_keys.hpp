#pragma once

#include <optional>
#include <string>
#include <string_view>

// The browser engine's crash reporter as the program reaches it: whether it is active in this
// process, and the annotations (crash keys) it attaches to every report it writes. This machine
// has no engine crash reporter; the stand-in keeps the last value of each key. Thread-safe.
namespace merivane::platform::crash {

bool engine_crash_reporting_enabled();
// Keeps the last value per key, as the engine does.
void set_engine_crash_key(std::string_view key, std::string_view value);

// Test-facing.
std::optional<std::string> engine_crash_key(std::string_view key);
void set_engine_crash_reporting_active(bool active); // active unless told otherwise
void clear_engine_crash_keys();

} // namespace merivane::platform::crash

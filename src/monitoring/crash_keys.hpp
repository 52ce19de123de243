#pragma once

#include <optional>
#include <string>
#include <string_view>

// The annotations the browser engine's crash reporter attaches to each report it writes.
namespace merivane::monitoring {

// Writes the key when the engine's crash reporting was found active; otherwise does nothing.
// Callable from any thread.
void set_crash_key(std::string_view key, std::string_view value);

// Asks the engine whether its crash reporting is active. When it is, enables the keys and writes
// "app_version", "cef_dist", "cef_dist_sha", "locale" ("ru-RU" or "en-US"), "session_log" (this
// run's session stamp) and "exit_phase"; otherwise logs a warning and every key stays ignored.
// Called once, during the bootstrap setup, before other threads set keys.
void enable_crash_reporting(std::string_view exit_phase, bool russian_locale, std::string_view session_stamp);

// Writes "sentry": {"environment","release"[,"user":{"id"}]} as compact JSON, keys sorted, when a
// client is bound.
void crash_reporter_configure_scope();

// One line telling whether the crash-report client is on.
void log_crash_reporter_setup();

// The last value written for a key, as the engine holds it.
std::optional<std::string> crash_key(std::string_view key);

// Test-facing: keys ignored again, as before enable_crash_reporting.
void reset_crash_keys();

} // namespace merivane::monitoring

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

// What the crash-report client may send: the user's statistics consent, the installation
// identity that names the user, and the filter every event passes before it is sent.
namespace merivane::monitoring {

// Where the consent is read. The application wires it to product analytics; until then the
// consent is unknown, which counts as not granted. Callable from any thread.
void set_statistics_consent_source(std::function<bool()> granted);
bool statistics_consent_granted();
// True exactly while the consent is granted.
bool crash_dump_upload_allowed();

// The installation identity, set once: the first non-empty value wins.
std::optional<std::string> crash_report_user_id();
// Stores the identity (unless empty or already set) and rewrites the "sentry" crash key.
void crash_reporter_set_user(std::string_view id);

// The client's before-send step. An event tagged "own_consent" loses the tag and is kept
// whatever the consent; any other event is dropped unless the consent is granted. A kept event
// loses its server name and, once the identity is set, its user becomes {"id": identity}.
std::optional<Json> crash_report_consent_filter(Json event);

// Test-facing: forgets the identity.
void reset_crash_report_user_id();

} // namespace merivane::monitoring

#pragma once

#include <optional>
#include <string>

#include "analytics/collector.hpp"

namespace merivane::analytics {

// `text` without leading and trailing Unicode white space.
std::string trim_white_space(std::string_view text);

// The value when present, else the default; trimmed of Unicode white space; none when both are
// absent or the trimmed text is empty (a blank value does not fall back to the default).
std::optional<std::string> env_value_or_default(std::optional<std::string> value, std::optional<std::string> fallback);

// The collector settings from MERIVANE_POSTHOG_PROJECT_KEY and MERIVANE_POSTHOG_HOST, each
// falling back to its build setting; a variable that is not valid UTF-8 counts as unset. None:
// analytics is not configured. The host loses every trailing "/".
std::optional<CollectorOptions> analytics_collector_options();

} // namespace merivane::analytics

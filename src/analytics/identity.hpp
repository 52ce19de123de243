#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "support/result.hpp"

namespace merivane::analytics {

// The installation's distinct id and whether this call made it: read from
// "<local data folder>/analytics/installation.json" ({"installation_id": id}, trimmed, not
// checked as a UUID, file left as it is); otherwise a new random UUID, written back to that file
// (created in place, pretty-printed). An unresolvable folder gives a new id that is not stored.
// Failures are logged as warnings and never fail the call.
std::pair<std::string, bool> analytics_resolve_distinct_id(const Result<std::filesystem::path>& local_data_folder);

} // namespace merivane::analytics

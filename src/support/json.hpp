#pragma once

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace merivane {

// Keys keep the order in which they were written.
using Json = nlohmann::ordered_json;

// Parses text; library exceptions become Error.
Result<Json> parse_json(std::string_view text);

} // namespace merivane

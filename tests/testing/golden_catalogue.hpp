#pragma once

#include <string>

#include "support/json.hpp"

// The checked-in printed type catalogue (tests/integration/golden/type_catalogue.json, rewritten
// by scripts/refresh-catalogue from the built program). Tests that count or list the commands and
// events read them from here, so that adding one changes that file rather than the tests.
namespace merivane::testing {

const std::string& golden_catalogue_path();
// The file's bytes; throws when it cannot be read.
std::string golden_catalogue_text();
// The file parsed once.
const Json& golden_catalogue();

} // namespace merivane::testing

#pragma once

#include <string_view>
#include <utility>

namespace merivane::browser::scripts {

// The text of js/<name>.js as it was built in; empty for an unknown name.
std::string_view page_script_source(std::string_view name);

} // namespace merivane::browser::scripts

#pragma once

#include <string>
#include <string_view>

#include "support/ascii.hpp"

namespace merivane::auth {

// Empty, or white space only.
inline bool is_blank(std::string_view text) { return ascii::trim_start(text).empty(); }

// Without surrounding white space.
inline std::string trimmed(std::string_view text) { return std::string(ascii::trim(text)); }

} // namespace merivane::auth

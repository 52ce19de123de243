#pragma once

#include <string_view>

namespace merivane::monitoring {

// Whether the bytes are well-formed UTF-8 (lead and continuation bytes; no range checks).
bool is_valid_utf8(std::string_view text);

} // namespace merivane::monitoring

#pragma once

#include <string_view>

namespace merivane::db {

// `text` without Unicode White_Space at either end. Bytes that are not UTF-8 are kept as they are.
std::string_view unicode_trim(std::string_view text);

} // namespace merivane::db

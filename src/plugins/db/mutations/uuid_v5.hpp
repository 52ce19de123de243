#pragma once

#include <string>
#include <string_view>

#include "support/json/uuid.hpp"

namespace merivane::db {

// The name-based UUID of RFC 4122, version 5: SHA-1 over the namespace's 16 bytes and the name's
// bytes, version and variant bits set, as lower-case hyphenated text. Pure; any thread.
std::string uuid_v5(const wire::Uuid& name_space, std::string_view name);

} // namespace merivane::db

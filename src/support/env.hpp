#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace merivane::env {

// The variable's value, or nothing when unset.
std::optional<std::string> get(const char* name);
// Sets a variable; an existing value is kept unless overwrite is true.
void set(const char* name, const std::string& value, bool overwrite = true);
void unset(const char* name);

} // namespace merivane::env

#include "support/env.hpp"

#include <cstdlib>

namespace merivane::env {

std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

void set(const char* name, const std::string& value, bool overwrite) { ::setenv(name, value.c_str(), overwrite ? 1 : 0); }

void unset(const char* name) { ::unsetenv(name); }

} // namespace merivane::env

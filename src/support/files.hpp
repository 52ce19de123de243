#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace merivane::files {

Result<std::string> read_text(const std::filesystem::path& path);
// Writes to a ".tmp" sibling, flushes it and moves it into place.
Result<> write_atomic(const std::filesystem::path& path, std::string_view contents);

} // namespace merivane::files

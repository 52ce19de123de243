#pragma once

#include <string_view>

namespace merivane::generated {

// The program's version, MAJOR.MINOR.PATCH, written here alone: the top CMakeLists.txt reads it
// for project(VERSION), and the code reads this name.
inline constexpr std::string_view app_version = "0.7.62";

} // namespace merivane::generated

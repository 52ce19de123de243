#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace merivane::platform::shell {

// The shell's type name for a file ("Text Document"), which depends on the extension alone; the
// file need not exist. Nothing when the shell knows no name. Thread-safe; may block.
// This machine's shell knows no names unless a test registered one.
std::optional<std::string> query_type_name(std::string_view path);

// Test-facing: the name answered for paths whose extension, ignoring ASCII case, is `extension`.
void set_type_name(std::string extension, std::string name);
void clear_type_names();
// How many times query_type_name was asked.
std::size_t type_name_queries();

} // namespace merivane::platform::shell

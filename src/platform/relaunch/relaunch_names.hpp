#pragma once

#include <string>
#include <string_view>

namespace merivane::platform::relaunch {

// The three names of the single-instance objects, as UTF-16 with one terminating NUL unit.
struct RelaunchObjectNames {
    std::u16string mutex_name;  // "Local\" + id + "-relaunch"
    std::u16string class_name;  // id + "-relaunch-class"
    std::u16string window_name; // id + "-relaunch-window"
};

// Pure: the same identifier always yields the same names.
RelaunchObjectNames relaunch_object_names(std::string_view identifier);

// True when the UTF-16 string begins with the UTF-8 prefix compared unit by unit (an empty prefix
// always matches).
bool os_str_starts_with(std::u16string_view os_string, std::string_view prefix);

// A name without its terminating NUL unit, as a file-name-safe UTF-8 text: the Linux objects
// (lock file, socket) are named after it.
std::string object_file_name(const std::u16string& name);

} // namespace merivane::platform::relaunch

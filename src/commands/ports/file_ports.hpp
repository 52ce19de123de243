#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace merivane::commands::ports {

// Provided by the files area: how many copy jobs and moves are under way (the update waits).
struct FileOperations {
    static constexpr std::string_view port_name = "FileOperations";
    std::function<std::size_t()> active;
};

} // namespace merivane::commands::ports

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "types/system_records.hpp"
#include "commands/ports/port_members.hpp"

namespace merivane::commands::ports {

// Provided by the files area: how many copy jobs and moves are under way (the update waits).
struct FileOperations {
    static constexpr std::string_view port_name = "FileOperations";
    std::function<std::size_t()> active;
};
MERIVANE_PORT_MEMBERS(FileOperations, active)

// One walk of the files area's search worker.
struct FileSearchCall {
    std::string root;
    std::string query;
    std::optional<std::uint64_t> max_depth;
    std::shared_ptr<std::atomic<bool>> stop;
    std::string root_display;
    std::vector<std::string> exclude_patterns;
    std::function<void(const types::SearchEventData&)> on_event;
};

// Provided by the files area: its search worker. Blocking; nothing or the worker's failure.
struct FileSearch {
    static constexpr std::string_view port_name = "FileSearch";
    std::function<Result<>(const FileSearchCall&)> search;
};
MERIVANE_PORT_MEMBERS(FileSearch, search)

// Provided by the files area: the path of a program's cached icon (its first image), or none when
// no icon can be produced. Blocking.
struct AppIcons {
    static constexpr std::string_view port_name = "AppIcons";
    std::function<std::optional<std::string>(const std::string& program)> icon_path;
};
MERIVANE_PORT_MEMBERS(AppIcons, icon_path)

} // namespace merivane::commands::ports

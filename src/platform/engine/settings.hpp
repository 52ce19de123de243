#pragma once

#include <optional>
#include <string>
#include <vector>

namespace merivane::platform::engine {

struct CommandLineSwitch {
    std::string name;
    std::optional<std::string> value;
};

// The browser engine's start-up settings; members not set here keep their defaults.
struct EngineSettings {
    std::vector<CommandLineSwitch> command_line_args;
    int log_severity = 0; // 0 default, 1 verbose, 2 info, 3 warning, 4 error, 99 disabled
    std::string root_cache_path;
};

} // namespace merivane::platform::engine

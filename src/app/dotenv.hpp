#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace merivane::app {

// The first regular file named ".env" in `start` or one of its parents, up to the root.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// One "KEY=VALUE" line ("export " prefix, quotes and "#" comments allowed); nothing for a blank
// or comment line; an error text for a malformed line.
struct DotenvLine {
    std::optional<std::pair<std::string, std::string>> variable;
    std::optional<std::string> error;
};
DotenvLine parse_dotenv_line(std::string_view line);

// Loads the first ".env" found from the working directory upwards into the environment. A
// variable that is already set keeps its value. Loading stops at the first line that cannot be
// read; the lines before it keep their effect. Reports nothing.
void load_dotenv();
void load_dotenv_from(const std::filesystem::path& start);

} // namespace merivane::app

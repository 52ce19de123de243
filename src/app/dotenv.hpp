#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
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

// Why a ".env" with this owner and mode is not trusted: owned by neither the effective user nor
// root, or writable by group or others. None for a trusted file.
std::optional<std::string> untrusted_dotenv_reason(std::uint32_t owner, std::uint32_t mode);

// Variables a ".env" never sets: the trusted certificate store and the installer's folder.
inline constexpr std::array<std::string_view, 3> dotenv_refused_variables = {"SSL_CERT_FILE", "SSL_CERT_DIR",
                                                                              "MERIVANE_SYSTEM_DIR"};
bool dotenv_may_set(std::string_view name);

// Loads the first trusted ".env" found from the working directory upwards into the environment.
// An untrusted one is passed over with a line on `diagnostics` naming it, and so is each refused
// variable. A variable that is already set keeps its value. Loading stops at the first line that
// cannot be read; the lines before it keep their effect.
void load_dotenv();
void load_dotenv_from(const std::filesystem::path& start, std::FILE* diagnostics = stderr);

} // namespace merivane::app

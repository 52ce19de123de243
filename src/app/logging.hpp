#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace spdlog {
class logger;
}

namespace merivane::app {

// Ordered from quietest to most verbose.
enum class LogLevel : std::uint8_t { off = 0, error, warn, info, debug, trace };

// "off", "error", "warn", "info", "debug", "trace", any letter case; anything else is none.
std::optional<LogLevel> parse_log_level(std::string_view text);
std::string_view log_level_name(LogLevel level);

struct LogLevels {
    LogLevel app = LogLevel::info;
    LogLevel engine = LogLevel::warn;
};

// The application and browser-engine levels: "--app-log-level=<level>" sets both; otherwise
// MERIVANE_LOG_LEVEL (default info) and MERIVANE_CEF_LOG_LEVEL (default warn). An invalid source
// is reported on `diagnostics` (the logger does not exist yet) and the next source is used.
LogLevels log_levels_from_env(const std::vector<std::string>& args, std::FILE* diagnostics = stderr);
LogLevels log_levels_from_env(int argc, char** argv);

// Local date-time "%Y-%m-%d_%H-%M-%S", computed once per process at first use.
const std::string& session_stamp();

// File-name prefixes of the log families kept in the logs folder.
inline constexpr std::string_view app_log_prefix = "merivane_logs_";
inline constexpr std::string_view engine_log_prefix = "cef_logs_";
inline constexpr std::string_view startup_log_prefix = "relaunch_";

inline constexpr std::uint64_t max_log_file_size = 10 * 1024 * 1024;

// A level cap for one noisy log source; never above the global level.
struct LogSourceLimit {
    std::string source;
    LogLevel max = LogLevel::off;
};

// The configuration of the "log" plugin: one file target and standard output.
struct LogPluginConfig {
    std::string plugin_name = "log";
    LogLevel level = LogLevel::info;
    std::filesystem::path folder;
    std::string file_name; // prefix + session stamp, without extension
    std::uint64_t max_file_size = max_log_file_size;
    std::vector<LogSourceLimit> source_limits;

    std::filesystem::path file_path() const { return folder / (file_name + ".log"); }
};

// Builds the configuration for `level`. When the logs folder cannot be resolved, reports it
// (to the logger if one is installed, else standard error) and falls back to the default folder.
LogPluginConfig build_log_plugin(LogLevel level);

// A logger writing to the configuration's file (rotated at its size limit, close-on-exec) and to
// standard output. When that file cannot be opened it logs to the default log folder, and when
// that fails too to standard output alone; each fallback is reported on standard error and in
// the log. Never fails (the result type is kept for its callers).
Result<std::shared_ptr<spdlog::logger>> create_logger(const LogPluginConfig& config);

// Installs `logger` as the process-wide logger with the configuration's level. Only the first
// installation succeeds; a later one is refused and leaves the installed logger in place.
Result<> install_logger(std::shared_ptr<spdlog::logger> logger, LogLevel level);
bool logger_installed();

// create_logger then install_logger: what the bootstrap setup calls.
Result<> install_process_logger(const LogPluginConfig& config);

} // namespace merivane::app

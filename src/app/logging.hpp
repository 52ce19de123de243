#pragma once

#include <chrono>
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
namespace sinks {
class sink;
}
} // namespace spdlog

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

// A sink that never makes the logging thread wait for its output: each line is copied into a
// queue that a writer thread of the sink's own writes to `inner`, flushing `inner` whenever the
// queue runs empty. While `max_queued_bytes` wait, further lines are dropped and counted, and the
// writer then writes, in their place, "[logging] <n> log lines dropped: " + `reason`. flush()
// waits at most `flush_wait` for the lines logged before it. Thread-safe. The writer belongs to
// the sink: dropping the sink lets it write what was queued for at most `flush_wait`, then gives
// up a stalled descriptor_sink (the rest is not written) and joins it. When no thread can be
// started, `inner` itself is returned.
std::shared_ptr<spdlog::sinks::sink> detached_sink(std::shared_ptr<spdlog::sinks::sink> inner,
                                                   std::size_t max_queued_bytes, std::string reason,
                                                   std::chrono::milliseconds flush_wait);

// Lines a detached sink has dropped so far; none for any other sink.
std::optional<std::uint64_t> dropped_log_lines(const spdlog::sinks::sink& sink);

// A sink writing each formatted line to `fd` with one write(), not through stdio (whose lock a
// blocked write would hold). After a write fails (a closed pipe) it writes nothing more. Blocks
// while `fd` cannot take the line: meant to sit behind detached_sink.
std::shared_ptr<spdlog::sinks::sink> descriptor_sink(int fd);

inline constexpr std::size_t standard_output_queue_limit = 256 * 1024;
inline constexpr std::size_t log_file_queue_limit = 8 * 1024 * 1024;
inline constexpr std::chrono::milliseconds log_flush_wait{2000};
inline constexpr std::string_view standard_output_drop_reason = "standard output is not being read";
inline constexpr std::string_view log_file_drop_reason = "the log file is not keeping up";

// The program's standard-output log: descriptor_sink(fd) behind detached_sink, so that an
// unread or full standard output drops lines instead of blocking the logging thread.
std::shared_ptr<spdlog::sinks::sink> standard_output_sink(int fd = 1,
                                                          std::size_t max_queued_bytes = standard_output_queue_limit);

// Log folders are private to the user (0700) and log files readable by the user alone (0600).
inline constexpr unsigned log_folder_mode = 0700;
inline constexpr unsigned log_file_mode = 0600;

// A logger writing to the configuration's file (rotated at its size limit, mode 0600,
// close-on-exec) and to standard output, each through a detached sink: logging never waits for
// either output. When that file cannot be opened it logs to the default log folder, and when
// that fails too to standard output alone; each fallback is reported on standard error and in
// the log. Never fails (the result type is kept for its callers). flush() writes out what was
// logged before it, waiting at most log_flush_wait per output.
Result<std::shared_ptr<spdlog::logger>> create_logger(const LogPluginConfig& config);

// Installs `logger` as the process-wide logger with the configuration's level. Only the first
// installation succeeds; a later one is refused and leaves the installed logger in place.
Result<> install_logger(std::shared_ptr<spdlog::logger> logger, LogLevel level);
bool logger_installed();

// create_logger then install_logger: what the bootstrap setup calls.
Result<> install_process_logger(const LogPluginConfig& config);

} // namespace merivane::app

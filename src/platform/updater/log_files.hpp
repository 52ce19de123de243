#pragma once

#include <filesystem>
#include <string_view>

#include "platform/updater/unique_fd.hpp"
#include "support/result.hpp"

// Files shared between the application and the update helper: the size-capped logs, whole-file
// locks and the start-up log line.
namespace merivane::platform::updater {

inline constexpr std::uintmax_t kLogCap = 1048576;

// Replaces the last component of `base` by "logs" and appends `name`.
std::filesystem::path logs_file_path(const std::filesystem::path& base, std::string_view name);

// Creates the missing folders; with `cap`, empties a file larger than kLogCap first; then opens
// it for appending (created when missing).
Result<UniqueFd> open_capped_log_file(const std::filesystem::path& path, bool cap);

// Writes `text` in one call (an appending descriptor keeps lines of several processes whole).
Result<> append_text(int fd, std::string_view text);

// Whole-file locks (flock): they block every other open file description, also in other
// processes, until released or the descriptor is closed.
Result<> lock_file_exclusive(int fd);
// False when another holder has it.
Result<bool> try_lock_file_exclusive(int fd);
Result<> unlock_file(int fd);

// "[startup] time=<RFC 3339 UTC> pid=<pid>: <message>\n"
std::string startup_log_line(std::string_view message);
// Appends one start-up line to "logs/windows-updater.log" in `data_folder`; on failure writes
// the line and the error to standard error.
Result<> append_windows_updater_log(const std::filesystem::path& data_folder, std::string_view message);

} // namespace merivane::platform::updater

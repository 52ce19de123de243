#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace merivane::app {

// Log lines recorded before the logger exists. The buffer is open from process start until
// flush_startup_log or write_startup_log_file closes it; a closed buffer never reopens, and later
// lines go straight to the logger at error level. Safe from any thread.
void startup_log(std::string line);

// Closes the buffer and writes its lines, in order, to the logger at error level.
void flush_startup_log();

// Closes the buffer and appends its lines to "relaunch_{stamp}.log" (mode 0600) in the logs
// folder; for a process that ends before the logger exists. Errors are dropped.
void write_startup_log_file();
// The same into `folder`; the testable core.
void write_startup_log_file(const std::filesystem::path& folder);

// Test support: whether the buffer is still open, and the lines it holds (empty once closed).
bool startup_log_open();
// Test support: a fresh open, empty buffer, as at process start (for a fixture's set-up).
void reset_startup_log();
std::vector<std::string> startup_log_snapshot();

} // namespace merivane::app

#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>

namespace merivane::monitoring {

// The crash reporter. This build has no crash collector configured, so the client is disabled:
// it keeps crash keys and the last panic in memory and sends nothing.
class CrashReporter {
public:
    bool enabled() const { return false; }
};

// Closes the reporter when released.
using CrashReporterHandle = std::unique_ptr<CrashReporter, void (*)(CrashReporter*)>;

CrashReporterHandle init_crash_reporter();
void close_crash_reporter(CrashReporterHandle handle);

// Process-wide panic hook: records the panic text as the crash key "last_panic" and writes it to
// standard error. Also routes an uncaught Panic through the terminate handler.
void install_panic_hook();

// Crash-report annotations.
void set_crash_key(const std::string& key, const std::string& value);
std::optional<std::string> crash_key(const std::string& key);

// Sets "exit_phase" and the version, distribution, locale and session keys.
void enable_crash_reporting(const std::string& exit_phase);
void crash_reporter_configure_scope();

// Wraps a logger so that each record also reaches the crash reporter (as the last log line key).
std::shared_ptr<spdlog::logger> crash_reporter_log_integration(std::shared_ptr<spdlog::logger> logger);

} // namespace merivane::monitoring

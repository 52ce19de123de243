#pragma once

#include <memory>
#include <string_view>

#include <spdlog/common.h>

namespace spdlog {
class logger;
}

namespace merivane::monitoring {

class Monitor;

enum class LogDecision { ignore, report };

// Error records become exception events, unless their target (the logger's name) is "panic"
// (the panic hook reports those itself) or the wrapped logger would not accept them.
LogDecision crash_report_log_filter(spdlog::level::level_enum level, std::string_view target,
                                    const spdlog::logger& wrapped);

// A logger with the same name, sinks, level and flush level, plus a sink that hands the records
// that crash_report_log_filter reports to the monitor's crash-report client. Records still reach the
// original sinks unchanged. The records go to the client `monitor` holds then, none once it is gone.
std::shared_ptr<spdlog::logger> crash_reporter_log_integration(std::shared_ptr<spdlog::logger> logger,
                                                               std::weak_ptr<Monitor> monitor);

} // namespace merivane::monitoring

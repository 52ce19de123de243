#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace merivane::db {

inline constexpr const char* kWorkerLogTarget = "merivane_lib::plugins::db::worker";
inline constexpr const char* kActiveContextLogTarget = "merivane_lib::plugins::db::active_context";
inline constexpr const char* kStateLogTarget = "merivane_lib::plugins::db";

// The logger of a target: registered on first use with the default logger's sinks and level.
std::shared_ptr<spdlog::logger> db_logger(const std::string& target);

} // namespace merivane::db

#pragma once

#include <string>

#include "support/json/wire.hpp"

namespace merivane::rclone {

// One JSON log line of the daemon's standard error; only "msg" is read.
struct RcloneStartupLog {
    std::string msg;
};

} // namespace merivane::rclone

namespace merivane::wire {
MERIVANE_DESCRIBE(rclone::RcloneStartupLog) {
    static constexpr std::string_view module = "plugins::rclone::process::startup_log";
    static constexpr auto fields = wire::fields(required("msg", &T::msg));
};
} // namespace merivane::wire

#include "plugins/rclone/process/startup_log.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(rclone::RcloneStartupLog)
} // namespace merivane::wire

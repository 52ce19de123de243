#include "plugins/rclone/process/startup_log.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(rclone::RcloneStartupLog)
} // namespace merivane::wire

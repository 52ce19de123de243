#include "plugins/rclone/client/rc_records.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(rclone::AsyncJob, rclone::JobStatusFields, rclone::JobStats, rclone::RcloneVersion,
                          rclone::RclonePid)
} // namespace merivane::wire

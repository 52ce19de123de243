/*
 * Instantiates the JSON codecs once for the record types whose field tables the header describes.
 */
#include "plugins/rclone/client/rc_records.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(rclone::AsyncJob, rclone::JobStatusFields, rclone::JobStats, rclone::RcloneVersion,
                          rclone::RclonePid)
} // namespace merivane::wire

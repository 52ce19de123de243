/*
 * Instantiates the wire support for the record described in the header.
 */
#include "plugins/rclone/sync/root/sync_root_record.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(rclone::sync::PersistedSyncRoot)
} // namespace merivane::wire

#pragma once

namespace merivane::files {

// Re-reads the disks and emits "disk-change-event" when the list differs from the one last
// sent. Runs on the watcher's thread.
void emit_disk_if_needed();

} // namespace merivane::files

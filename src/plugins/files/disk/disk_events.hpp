#pragma once

#include "framework/app_handle.hpp"

namespace merivane::files {

// Re-reads the disks and emits "disk-change-event" to `app` when the list differs from the one
// last sent to it (its DiskChangeNotifier). Runs on the watcher's thread.
void emit_disk_if_needed_for(const framework::AppHandle& app);
// The same for the process's application handle.
void emit_disk_if_needed();

} // namespace merivane::files

/*
 * Reads the current disks and hands them to the application's DiskChangeNotifier, which decides
 * whether the supplied callback emits the change event.
 */
#include "plugins/files/disk/disk_events.hpp"

#include "commands/event_emitter.hpp"
#include "plugins/files/disk/disks.hpp"
#include "support/log.hpp"
#include "types/files/files_events.hpp"
#include "types/json_result.hpp"

namespace merivane::files {

void emit_disk_if_needed_for(const framework::AppHandle& app) {
    auto notifier = app.state<DiskChangeNotifier>();
    if (!notifier) {
        log::error("{}", kDiskNoAppHandle);
        return;
    }
    // The callback runs inside this call, so capturing app by reference is enough; its result goes
    // back to the notifier, which logs a failure.
    notifier->emit_if_needed(get_disks(), [&app](const types::events::DiskList& disks) {
        return commands::emit<types::events::DiskChangeEvent>(app, types::JsonResult<types::events::DiskList>::ok(disks));
    });
}

void emit_disk_if_needed() {
    if (const framework::AppHandle* app = framework::app_handle()) {
        emit_disk_if_needed_for(*app);
        return;
    }
    log::error("{}", kDiskNoAppHandle);
}

} // namespace merivane::files

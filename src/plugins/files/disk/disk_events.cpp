#include "plugins/files/disk/disk_events.hpp"

#include "commands/event_emitter.hpp"
#include "plugins/files/disk/disks.hpp"
#include "types/files/files_events.hpp"
#include "types/json_result.hpp"

namespace merivane::files {

void emit_disk_if_needed() {
    const framework::AppHandle* app = framework::app_handle();
    DiskChangeNotifier::Emitter emit;
    if (app)
        emit = [app](const types::events::DiskList& disks, std::string& error) {
            auto sent = commands::emit<types::events::DiskChangeEvent>(
                *app, types::JsonResult<types::events::DiskList>::ok(disks));
            if (!sent) error = sent.error().render();
            return sent.has_value();
        };
    disk_change_notifier().emit_if_needed(get_disks(), emit);
}

} // namespace merivane::files

#pragma once

#include <string>
#include <vector>

#include "support/json/wire.hpp"
#include "types/events/event.hpp"
#include "types/json_result.hpp"
#include "types/system_records.hpp"

// The file area's event payloads and events.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::events {

struct Disk {
    std::string mount_path;
    std::string name;
    bool is_removable = false;
};
struct DiskList {
    std::vector<Disk> disks;
};

MERIVANE_EVENT_IN_TO(SearchProgressEvent, "types::search", "files", SearchEventData);
MERIVANE_EVENT_IN(DiskChangeEvent, "types::disk", JsonResult<DiskList>);

} // namespace merivane::types::events

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("types::disk");
MERIVANE_DESCRIBE(types::events::Disk) {
    static constexpr int line = 613;
    static constexpr auto fields = wire::fields(
        required("mount_path", &T::mount_path),
        required("name", &T::name),
        required("is_removable", &T::is_removable));
};
MERIVANE_DESCRIBE(types::events::DiskList) {
    static constexpr int line = 620;
    static constexpr auto fields = wire::fields(required("disks", &T::disks));
};

} // namespace merivane::wire

// The area's events: their emitters' payload writers (compiled in the area's codecs file) and the
// area's line in AllEventTypes.
namespace merivane::types::events {
MERIVANE_AREA_EVENTS(FilesEventTypes, SearchProgressEvent,
                     DiskChangeEvent);
} // namespace merivane::types::events

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json/wire.hpp"
#include "types/args/db_live_value.hpp"
#include "types/events/event.hpp"

// The database area's event payloads and events.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::events {

// One row or one change of a live pool: column name to value, written with its keys in
// ascending byte order (the map's order). A change also carries "__op__" and "__source__".
using DbLiveRow = std::map<std::string, args::DbLiveValue>;

struct DbPoolSnapshotPayload {
    std::string name;
    std::vector<DbLiveRow> rows;
};
struct DbPoolChangesSet {
    std::string name;
    std::optional<std::string> context_id;
    std::vector<DbLiveRow> changes;
};
struct DbPoolChangesPayload {
    std::vector<DbPoolChangesSet> sets;
};
struct DbProjectionInvalidatedPayload {
    std::string reason;
};

struct CanvasAppUsageStatsInvalidatedData {
    std::string context_id;
};

MERIVANE_EVENT_TO(CanvasAppUsageStatsInvalidatedEvent, "main", CanvasAppUsageStatsInvalidatedData);
MERIVANE_EVENT_IN(DbPoolChangesEvent, "plugins::db::types", DbPoolChangesPayload);
MERIVANE_EVENT_IN(DbPoolSnapshotEvent, "plugins::db::types", DbPoolSnapshotPayload);
MERIVANE_EVENT_IN(DbProjectionInvalidatedEvent, "plugins::db::types", DbProjectionInvalidatedPayload);

} // namespace merivane::types::events

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::types", Rename::CamelCase);
MERIVANE_DESCRIBE(types::events::DbPoolSnapshotPayload) {
    static constexpr int line = 925;
    static constexpr auto fields = wire::fields(required("name", &T::name), required("rows", &T::rows));
};
MERIVANE_DESCRIBE(types::events::DbPoolChangesSet) {
    static constexpr int line = 930;
    static constexpr auto fields = wire::fields(
        required("name", &T::name),
        optional("context_id", &T::context_id),
        required("changes", &T::changes));
};
MERIVANE_DESCRIBE(types::events::DbPoolChangesPayload) {
    static constexpr int line = 938;
    static constexpr auto fields = wire::fields(required("sets", &T::sets));
};
MERIVANE_DESCRIBE(types::events::DbProjectionInvalidatedPayload) {
    static constexpr int line = 943;
    static constexpr auto fields = wire::fields(required("reason", &T::reason));
};

MERIVANE_DESCRIBE_AS(types::events::CanvasAppUsageStatsInvalidatedData, "CanvasAppUsageStatsInvalidatedEvent") {
    static constexpr int line = 254;
    static constexpr std::string_view module = "plugins::db::types::canvas_usage";
    static constexpr auto fields = wire::fields(required("context_id", &T::context_id));
};

} // namespace merivane::wire

// The area's events: their emitters' payload writers (compiled in the area's codecs file) and the
// area's line in AllEventTypes.
namespace merivane::types::events {
MERIVANE_AREA_EVENTS(DbEventTypes, CanvasAppUsageStatsInvalidatedEvent,
                     DbPoolChangesEvent,
                     DbPoolSnapshotEvent,
                     DbProjectionInvalidatedEvent);
} // namespace merivane::types::events

#include "plugins/db/live/live_events.hpp"

#include "commands/event_emitter.hpp"
#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/state/db_log.hpp"
#include "types/db/db_events.hpp"

namespace merivane::db {

ProjectionEventSink projection_event_sink(const framework::AppHandle& app) {
    using namespace types::events;
    return ProjectionEventSink{
        [app](DbPoolSnapshotPayload p) { return commands::emit<DbPoolSnapshotEvent>(app, std::move(p)); },
        [app](DbPoolChangesPayload p) { return commands::emit<DbPoolChangesEvent>(app, std::move(p)); },
        [app](DbProjectionInvalidatedPayload p) { return commands::emit<DbProjectionInvalidatedEvent>(app, std::move(p)); },
    };
}

void db_emit_projection_events(const ProjectionEventSink& sink, LiveChangeSet change_set) {
    std::vector<std::string> failures;
    for (auto& snapshot : change_set.snapshots) {
        std::string name = snapshot.name;
        if (auto r = sink.snapshot(std::move(snapshot)); !r)
            failures.push_back("snapshot " + name + ": " + r.error().message());
    }
    if (change_set.change_sets) {
        if (auto r = sink.changes(DbPoolChangesPayload{std::move(*change_set.change_sets)}); !r)
            failures.push_back("changes: " + r.error().message());
    }
    if (failures.empty()) return;

    std::string reason = "DB projection event delivery failed: ";
    for (std::size_t i = 0; i < failures.size(); ++i) reason += (i ? "; " : "") + failures[i];
    auto logger = db_logger(kLiveEventsLogTarget);
    logger->error("[db] {}", reason);
    if (auto r = sink.invalidated(DbProjectionInvalidatedPayload{std::move(reason)}); !r)
        logger->error("[db] failed to emit projection invalidation: {}", r.error());
}

} // namespace merivane::db

#include "plugins/db/live/live_events.hpp"

#include "commands/event_emitter.hpp"
#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/state/db_log.hpp"
#include "plugins/db/worker/reply_release.hpp"
#include "types/db/db_events.hpp"

namespace merivane::db {

ProjectionEventSink projection_event_sink(const framework::AppHandle& app) {
    using namespace types::events;
    // The sent payloads are destroyed once the write's reply is out (see DbReplyReleaseScope).
    return ProjectionEventSink{
        [app](DbPoolSnapshotPayload p) {
            DbPoolSnapshotEvent event{std::move(p)};
            auto sent = commands::emit_event(app, event);
            db_release_after_reply(std::move(event));
            return sent;
        },
        [app](DbPoolChangesPayload p) {
            DbPoolChangesEvent event{std::move(p)};
            auto sent = commands::emit_event(app, event);
            db_release_after_reply(std::move(event));
            return sent;
        },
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
    db_release_after_reply(std::move(change_set));
    if (failures.empty()) return;

    std::string reason = "DB projection event delivery failed: ";
    for (std::size_t i = 0; i < failures.size(); ++i) reason += (i ? "; " : "") + failures[i];
    auto logger = db_logger(kLiveEventsLogTarget);
    logger->error("[db] {}", reason);
    if (auto r = sink.invalidated(DbProjectionInvalidatedPayload{std::move(reason)}); !r)
        logger->error("[db] failed to emit projection invalidation: {}", r.error());
}

} // namespace merivane::db

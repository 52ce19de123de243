/*
 * Delivers a change set as application events, either straight through an app handle or through a
 * sink of three callbacks. Both overloads of the emit function share one template that fixes the
 * order and collects failures; they differ in who owns the payloads. The app handle path lends
 * each payload to an event and takes it back, so the caller's change set stays whole. The sink
 * path moves rows and sets into the callbacks and hands what remains to the deferred release.
 */
#include "plugins/db/live/live_events.hpp"

#include "commands/event_emitter.hpp"
#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/state/db_log.hpp"
#include "plugins/db/worker/reply_release.hpp"
#include "types/db/db_events.hpp"

namespace merivane::db {
namespace {

using types::events::DbPoolChangesEvent;
using types::events::DbPoolSnapshotEvent;

// Sends `change_set` in the order db_emit_projection_events gives, through
// `snapshot(DbPoolSnapshotPayload&)` (which leaves the pool's name in place),
// `changes(std::vector<DbPoolChangesSet>&)` and `invalidated(DbProjectionInvalidatedPayload)`, and
// reports the failures.
template <class Snapshot, class Changes, class Invalidated>
void emit_in_order(LiveChangeSet& change_set, const Snapshot& snapshot, const Changes& changes,
                   const Invalidated& invalidated) {
    // Failures are gathered instead of returned, so one pool that cannot be sent does not hold
    // back the later pools or the changes event.
    std::vector<std::string> failures;
    for (auto& pool : change_set.snapshots) {
        if (auto r = snapshot(pool); !r) failures.push_back("snapshot " + pool.name + ": " + r.error().message());
    }
    // Tests presence, not size: a list that is present but empty would still be sent.
    if (change_set.change_sets) {
        if (auto r = changes(*change_set.change_sets); !r) failures.push_back("changes: " + r.error().message());
    }
    if (failures.empty()) return;

    std::string reason = "DB projection event delivery failed: ";
    // With two failures "snapshot a: x" and "changes: y", the text after the prefix is "snapshot
    // a: x; changes: y".
    for (std::size_t i = 0; i < failures.size(); ++i) reason += (i ? "; " : "") + failures[i];
    auto logger = db_logger(kLiveEventsLogTarget);
    // Logged first, because the next statement moves the text into the payload.
    logger->error("[db] {}", reason);
    if (auto r = invalidated(DbProjectionInvalidatedPayload{std::move(reason)}); !r)
        logger->error("[db] failed to emit projection invalidation: {}", r.error());
}

Result<> emit_snapshot(const framework::AppHandle& app, DbPoolSnapshotPayload& pool) {
    // The event holds the payload while it is sent, and gives it back.
    DbPoolSnapshotEvent event{std::move(pool)};
    auto sent = commands::emit_event(app, event);
    // Taken back even when the send failed, since the failure report reads the pool's name
    // afterwards.
    pool = std::move(event.payload);
    return sent;
}

Result<> emit_changes(const framework::AppHandle& app, std::vector<DbPoolChangesSet>& sets) {
    DbPoolChangesEvent event{DbPoolChangesPayload{std::move(sets)}};
    auto sent = commands::emit_event(app, event);
    sets = std::move(event.payload.sets);
    return sent;
}

} // namespace

// Each callback captures its own copy of the handle, so the sink does not depend on the caller's
// reference staying alive.
ProjectionEventSink projection_event_sink(const framework::AppHandle& app) {
    // The sent payloads are destroyed once the write's reply is out (see DbReplyReleaseScope).
    return ProjectionEventSink{
        [app](DbPoolSnapshotPayload p) {
            auto sent = emit_snapshot(app, p);
            db_release_after_reply(std::move(p));
            return sent;
        },
        [app](DbPoolChangesPayload p) {
            auto sent = emit_changes(app, p.sets);
            db_release_after_reply(std::move(p));
            return sent;
        },
        [app](DbProjectionInvalidatedPayload p) {
            return commands::emit<types::events::DbProjectionInvalidatedEvent>(app, std::move(p));
        },
    };
}

void db_emit_projection_events(const ProjectionEventSink& sink, LiveChangeSet change_set) {
    emit_in_order(
        change_set,
        [&](DbPoolSnapshotPayload& pool) {
            // The sink takes the rows; the name stays for the report.
            return sink.snapshot(DbPoolSnapshotPayload{pool.name, std::move(pool.rows)});
        },
        [&](std::vector<DbPoolChangesSet>& sets) { return sink.changes(DbPoolChangesPayload{std::move(sets)}); },
        [&](DbProjectionInvalidatedPayload p) { return sink.invalidated(std::move(p)); });
    // The rows and sets have already gone to the sink; this passes on the rest, such as the
    // changed rows and resource reads.
    db_release_after_reply(std::move(change_set));
}

void db_emit_projection_events(const framework::AppHandle& app, LiveChangeSet& change_set) {
    emit_in_order(
        change_set, [&](DbPoolSnapshotPayload& pool) { return emit_snapshot(app, pool); },
        [&](std::vector<DbPoolChangesSet>& sets) { return emit_changes(app, sets); },
        [&](DbProjectionInvalidatedPayload p) {
            return commands::emit<types::events::DbProjectionInvalidatedEvent>(app, std::move(p));
        });
}

} // namespace merivane::db

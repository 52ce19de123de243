#pragma once

#include <functional>

#include "framework/app_handle.hpp"
#include "support/result.hpp"

namespace merivane::types::events {
struct DbPoolChangesPayload;
struct DbPoolSnapshotPayload;
struct DbProjectionInvalidatedPayload;
} // namespace merivane::types::events

namespace merivane::db {

struct LiveChangeSet;
using types::events::DbPoolSnapshotPayload;

using types::events::DbPoolChangesPayload;
using types::events::DbProjectionInvalidatedPayload;

inline constexpr const char* kLiveEventsLogTarget = "merivane_lib::plugins::db::live_events";

// Where the change events of a committed write go. Each send answers its delivery failure.
struct ProjectionEventSink {
    std::function<Result<>(DbPoolSnapshotPayload)> snapshot;
    std::function<Result<>(DbPoolChangesPayload)> changes;
    std::function<Result<>(DbProjectionInvalidatedPayload)> invalidated;
};

// The typed emitters of the application: every window and the in-process listeners.
ProjectionEventSink projection_event_sink(const framework::AppHandle& app);

// Publishes one committed write's change set: one snapshot event per pool (in pool order), then
// one changes event holding every set; when any send failed, one invalidation event naming the
// failures. Nothing is sent for an empty change set. Never fails: delivery problems are logged
// and reported through the invalidation event. Runs on the worker after COMMIT, before the reply.
void db_emit_projection_events(const ProjectionEventSink& sink, LiveChangeSet change_set);
// The same through the application's typed emitters (what projection_event_sink sends to), with
// the payloads sent from where they are: `change_set` keeps them, and the caller releases it
// after the reply (db_release_after_reply).
void db_emit_projection_events(const framework::AppHandle& app, LiveChangeSet& change_set);

} // namespace merivane::db

#include "plugins/db/worker/after_write.hpp"

#include <array>

#include "commands/event_emitter.hpp"
#include "plugins/db/queries/canvas_usage.hpp"
#include "plugins/db/resource_watcher_state.hpp"
#include "plugins/db/state/active_context_cache.hpp"
#include "plugins/db/state/db_log.hpp"
#include "plugins/db/worker/mutation_group.hpp"
#include "plugins/db/worker/reply_release.hpp"
#include "types/notifications/notifications_events.hpp"

namespace merivane::db {
namespace {

constexpr const char* kStaleBatchesSql = "DELETE FROM meta.pool_change_log WHERE created_at < now() - INTERVAL '1 hour'";

constexpr std::array<std::string_view, 10> kSyncedTables = {
    "context",   "canvas_app",    "cef_profile",  "canvas_note",          "canvas_file",
    "usage_event", "canvas_group", "canvas_split", "messenger_added_chat", "search_query_history",
};

bool is_usage_entry(std::string_view name) { return name == "appState.setActive" || name == "context.switchActive"; }

// Internal mutations whose commands close the context's tabs themselves.
bool closes_tabs_itself(const MutationRequest& request) {
    return std::holds_alternative<RemoveCefProfileMutation>(request) ||
           std::holds_alternative<SwitchContextCefProfileMutation>(request);
}

void cancel_removed_embeddings(const DbWorkerEnvironment& env, const std::vector<EmbeddingRemoval>& removed) {
    if (removed.empty() || !env.app) return;
    auto debounce = env.app->state<EmbeddingDebounceState>();
    if (!debounce) return;
    for (const auto& removal : removed) {
        std::lock_guard lock(debounce->mutex);
        debounce->due_at_ms.erase(embedding_debounce_key(removal));
    }
}

void emit_notifications_invalidated(const DbWorkerEnvironment& env) {
    if (!env.app) return;
    if (auto r = commands::emit<types::events::NotificationsInvalidatedEvent>(*env.app); !r)
        db_logger(kWorkerLogTarget)->warn("[db] failed to emit notifications invalidation: {}", r.error());
}

} // namespace

bool db_changes_touch_synced_tables(std::optional<std::string_view> mutation_name,
                                    const std::vector<ChangedRowRef>& changed) {
    if (mutation_name && (*mutation_name == "canvasAppUsage.record" || *mutation_name == "searchHistory.record"))
        return true;
    for (const auto& row : changed) {
        for (auto table : kSyncedTables) {
            if (row.table_name == table) return true;
        }
    }
    return false;
}

std::string embedding_debounce_key(const EmbeddingRemoval& removal) {
    if (const auto* chat = std::get_if<EmbeddingRemovedChat>(&removal)) return "chat:" + chat->chat_id;
    const auto& r = std::get<EmbeddingRemovedResource>(removal);
    return "resource:" + r.context_id + ":" + std::string(agent_resource_type_text(r.type)) + ":" + r.resource_key;
}

bool db_worker_after_write(DbWorkerSession& session, MutationTransactionOutcome&& outcome, const AfterWriteOptions& options) {
    const auto& env = session.environment();
    // The logger is looked up only when there is something to log.
    const auto logger = [] { return db_logger(kWorkerLogTarget); };

    if (session.stale_batch_cleanup_due()) {
        if (auto r = session.executor().db_query_cached(kStaleBatchesSql); !r)
            logger()->warn("[db] failed to cleanup stale live batches: {}",
                         Error::wrap("failed to cleanup stale embedded DB pool change batches", r.error()));
    }

    std::optional<std::string_view> name;
    if (options.mutation) name = mutation_request_name(*options.mutation);
    bool touched = db_changes_touch_synced_tables(name, outcome.change_set.changed_rows);

    if (name && is_usage_entry(*name) && outcome.active_context_id) {
        if (auto r = db_context_usage_record(session.connection(), *outcome.active_context_id,
                                             insert_usage_event);
            !r) {
            logger()->warn("[contextUsage] failed to record context entry {}: {}", *outcome.active_context_id, r.error());
        } else {
            touched = true;
        }
    }

    const bool followups = options.profile_followups && !(options.mutation && closes_tabs_itself(*options.mutation));
    if (followups) {
        for (auto& change : outcome.profile_changes) env.on_context_profile_changed(std::move(change));
    }

    if (outcome.consent != session.statistics_consent_state()) {
        session.set_statistics_consent_state(outcome.consent);
        env.on_statistics_consent(outcome.consent);
    }

    if (env.projection_events) {
        db_emit_projection_events(*env.projection_events, std::move(outcome.change_set));
    } else if (env.app) {
        // The payloads stay in the outcome, released below with it.
        db_emit_projection_events(*env.app, outcome.change_set);
    }

    // The dirty list is released: nothing computes vectors in this build.
    cancel_removed_embeddings(env, outcome.embeddings.removed);

    if (options.active_context) {
        // The file watch serves only its own context: released before the cache moves and the
        // write is answered.
        if (env.app) {
            if (auto watch = env.app->state<FileResourceWatcherState>())
                file_resource_watch_retarget(*watch, outcome.active_context_id);
        }
        // No notification centre holds queued notifications to flush in this build.
        const bool unchanged = env.active_context->set(outcome.active_context_id);
        if (!unchanged) {
            env.on_active_context_changed();
            emit_notifications_invalidated(env);
        }
    }
    db_release_after_reply(std::move(outcome));
    return touched;
}

Result<bool> db_worker_write_mutation(DbWorkerSession& session, const MutationRequest& request) {
    const auto skip = agent_resource_embedding_skip_set(request);
    const auto& handler = session.environment().mutation_handler;
    auto* group = session.mutation_group();
    // A context entry records its usage in a transaction of its own after the write's: it is
    // written outside the group, once what came before it committed.
    if (group != nullptr && is_usage_entry(mutation_request_name(request))) {
        if (group->waiting()) {
            // Writes before it wait for their statements: it runs again once they are done.
            group->put_off_current();
            return fail("the write was put off until the writes before it are done");
        }
        group->flush();
        group = nullptr;
    }
    if (group == nullptr) {
        // The outcome is handed on where the transaction left it, not moved out first.
        auto written = db_mutation_transaction(session.connection(), request, skip, handler);
        if (!written) return std::unexpected(std::move(written).error());
        return db_worker_after_write(session, std::move(*written), AfterWriteOptions{.mutation = &request});
    }
    auto outcome = TRY(db_mutation_savepoint(*group, session.connection(), request, skip, handler));
    const bool touched = db_changes_touch_synced_tables(mutation_request_name(request), outcome.change_set.changed_rows);
    group->defer([&session, &request, outcome = std::move(outcome)]() mutable {
        // What follows a committed write logs its own failure; the write stands.
        (void)db_worker_after_write(session, std::move(outcome), AfterWriteOptions{.mutation = &request});
    });
    return touched;
}

} // namespace merivane::db

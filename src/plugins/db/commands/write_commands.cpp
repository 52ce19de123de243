#include "plugins/db/commands/write_commands.hpp"

#include <functional>

#include "commands/command_wrapper.hpp"
#include "plugins/db/commands/worker_reply.hpp"
#include "plugins/db/db_rows.hpp"
#include "plugins/db/live/pool_queries.hpp"
#include "plugins/db/live/pool_subscriptions.hpp"
#include "plugins/db/queries/search_history.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/sync_read_tick.hpp"
#include "plugins/db/state/sync_scheduler_state.hpp"
#include "plugins/db/worker/worker_requests.hpp"
#include "plugins/db/worker/after_write.hpp"
#include "plugins/db/mutations/text_rules.hpp"

namespace merivane::db {

using commands::CommandContext;
using commands::CommandFailure;
using commands::CommandResult;
using types::args::ExecuteMutationInput;
using LiveRows = std::vector<types::events::DbLiveRow>;

namespace {

constexpr const char* kContextExistsSql =
    "SELECT EXISTS (SELECT 1 FROM context WHERE id = $1::uuid AND deleted = false AND user_id IS NOT DISTINCT FROM "
    "(SELECT last_authenticated_user_id FROM app_state WHERE id = 1)) AS exists";
constexpr const char* kActiveDownloads = "context.active_downloads";

// The checks before a context is removed: a read on this thread, no worker wait once the
// read-only connections are open.
Result<> check_context_removable(const DbState& state, const std::string& context_id, const ContextRemovalHooks& hooks) {
    if (trim_unicode_whitespace(context_id).empty()) return fail("contextId must not be empty");
    auto rows = TRY(db_worker_readonly_query(state, kContextExistsSql, {Json(context_id)}));
    const bool present = !rows.empty() && rows[0].is_object() && rows[0].contains("exists") &&
                         rows[0]["exists"].is_boolean() && rows[0]["exists"].get<bool>();
    if (!present) return fail("context " + context_id + " is missing or unavailable");
    if (hooks.downloads_active_for(context_id)) return fail(kActiveDownloads);
    hooks.close_tabs_of(context_id);
    if (hooks.downloads_active_for(context_id)) return fail(kActiveDownloads);
    return {};
}

// db_state_execute_mutation without waiting, over the work of one request (db_mutation_work):
// `then(state, outcome)` follows the write's sync tick, in the one closure that waits for it.
template <class Work, class Then>
void post_mutation_then(const DbState& state, Work&& work, Then then) {
    db_state_post<bool>(state, DbWorkerRequestKind::mutation, std::forward<Work>(work),
                        [state, then = std::move(then)](Result<bool> touched) mutable {
                            if (!touched) {
                                then(state, Result<>(std::unexpected(std::move(touched).error())));
                                return;
                            }
                            if (*touched) db_sync_request_tick(state);
                            then(state, Result<>());
                        });
}

void post_mutation_work(const DbState& state, DbWork<bool> work, DbOutcomeHandler<void> done) {
    post_mutation_then(state, std::move(work),
                       [done = std::move(done)](const DbState&, Result<> written) mutable { done(std::move(written)); });
}

// post_ensure_sync_scheduler_started over any `then()`, held as it is given.
template <class Then>
void ensure_sync_scheduler_started_then(const DbState& state, const std::optional<std::string>& session_user, Then then) {
    if (!session_user) {
        db_sync_scheduler_stop(state);
        then();
        return;
    }
    if (state.with_scheduler([](DbSyncSchedulerState& s) { return s.running; })) {
        then();
        return;
    }
    db_state_post<std::optional<std::string>>(
        state, DbWorkerRequestKind::current_user, db_worker_current_user,
        [state, session_user, then = std::move(then)](Result<std::optional<std::string>> current) mutable {
            if (sync_scheduler_user_matches(current, *session_user)) db_sync_scheduler_start(state);
            then();
        });
}

} // namespace

void ensure_sync_scheduler_started(const DbState& state, const std::optional<std::string>& session_user) {
    if (!session_user) {
        db_sync_scheduler_stop(state);
        return;
    }
    if (state.with_scheduler([](DbSyncSchedulerState& s) { return s.running; })) return;
    if (sync_scheduler_user_matches(db_worker_current_user_query(state), *session_user)) db_sync_scheduler_start(state);
}

void post_ensure_sync_scheduler_started(const DbState& state, const std::optional<std::string>& session_user,
                                        std::move_only_function<void()> then) {
    ensure_sync_scheduler_started_then(state, session_user, std::move(then));
}

void post_state_mutation(const DbState& state, MutationRequest request, DbOutcomeHandler<void> done) {
    post_mutation_work(state, db_mutation_work(std::move(request)), std::move(done));
}

void post_execute_mutation(const DbState& state, ExecuteMutationInput&& input,
                           std::move_only_function<std::optional<std::string>()> session_user, DbOutcomeHandler<void> done) {
    // The work of db_mutation_work, kept by the request as it is made here.
    post_mutation_then(state,
                       [request = MutationRequest(std::move(input))](DbWorkerSession& session) {
                           return db_worker_write_mutation(session, request);
                       },
                       [session_user = std::move(session_user), done = std::move(done)](const DbState& posted,
                                                                                          Result<> written) mutable {
                           if (!written) {
                               done(std::move(written));
                               return;
                           }
                           ensure_sync_scheduler_started_then(posted, session_user(),
                                                              [done = std::move(done)]() mutable { done({}); });
                       });
}

Result<> db_execute_mutation(const DbState& state, ExecuteMutationInput&& input,
                             const std::function<std::optional<std::string>()>& session_user) {
    TRY(db_state_execute_mutation(state, std::move(input)));
    ensure_sync_scheduler_started(state, session_user());
    return {};
}

Result<> db_remove_context_with_cef_cleanup(const DbState& state, const std::string& context_id,
                                            const ContextRemovalHooks& hooks) {
    TRY(check_context_removable(state, context_id, hooks));
    return db_state_remove_context(state, context_id);
}

bool ContextRemovalHooks::downloads_active_for(const std::string& context_id) const {
    return downloads_active && downloads_active(context_id);
}

void ContextRemovalHooks::close_tabs_of(const std::string& context_id) const {
    if (close_tabs) close_tabs(context_id);
}

void register_write_commands(commands::CommandRegistry& registry, ContextRemovalHooks hooks) {
    namespace rows = commands::rows;
    // The checks read on this thread; the removal answers from the worker.
    registry.add(rows::db_remove_context_with_cef_cleanup,
                 [hooks = std::move(hooks)](const CommandContext& call, const DbState& state,
                                            std::string context_id) -> CommandResult<void> {
                     if (auto checked = check_context_removable(state, context_id, hooks); !checked)
                         return as_text_result(std::move(checked));
                     WorkerWaitWarning warning(state, DbWorkerRequestKind::mutation);
                     post_mutation_work(state, db_context_remove_work(context_id),
                                        [reply = call.defer<void>(), warning](Result<> removed) mutable {
                                            warning.answered();
                                            reply.finish(as_text_result(std::move(removed)));
                                        });
                     return {};
                 });
    // The reads below answer from the worker (worker_reply.hpp), holding no thread while they wait.
    registry.add(rows::db_query_file_browser_sort_preferences,
                 [](const CommandContext& call, const DbState& state) -> CommandResult<std::vector<FileBrowserSortPreference>> {
                     return reply_from_worker<std::vector<FileBrowserSortPreference>>(
                         call, state, DbWorkerRequestKind::file_browser_sort_preferences,
                         db_worker_file_browser_sort_preferences);
                 });
    registry.add(rows::db_query_last_search_history_entries,
                 [](const CommandContext& call, const DbState& state,
                    std::string context_id) -> CommandResult<std::vector<SearchHistoryEntry>> {
                     return reply_from_worker<std::vector<SearchHistoryEntry>>(
                         call, state, DbWorkerRequestKind::last_search_history,
                         [context_id = std::move(context_id)](DbWorkerSession& session) {
                             return db_query_last_search_history(session.executor(), context_id);
                         });
                 });
    registry.add(rows::db_subscribe_pool_changes,
                 [](const CommandContext& call, const DbState& state,
                    types::args::SubscribePoolChangesInput input) -> CommandResult<types::SubscribePoolChangesOutput> {
                     using Output = types::SubscribePoolChangesOutput;
                     return reply_from_worker<Output, LiveRows>(
                         call, state, DbWorkerRequestKind::pool_changes_subscription,
                         [name = std::move(input.name), context_id = std::move(input.context_id)](DbWorkerSession& session) {
                             return db_live_pool_changes_query(session.executor(), name, context_id);
                         },
                         [](Result<LiveRows> rows) -> CommandResult<Output> {
                             if (!rows) return as_text_result(Result<Output>(std::unexpected(std::move(rows).error())));
                             return Output{std::move(*rows)};
                         });
                 });
    registry.add(rows::db_subscribe_pool_snapshot,
                 [](const CommandContext& call, const DbState& state,
                    types::args::SubscribePoolSnapshotInput input) -> CommandResult<types::SubscribePoolSnapshotOutput> {
                     using Output = types::SubscribePoolSnapshotOutput;
                     return reply_from_worker<Output, LiveRows>(
                         call, state, DbWorkerRequestKind::pool_snapshot_subscription,
                         [name = std::move(input.name)](DbWorkerSession& session) {
                             return db_live_pool_snapshot_query(session.executor(), name);
                         },
                         [](Result<LiveRows> rows) -> CommandResult<Output> {
                             if (!rows) return as_text_result(Result<Output>(std::unexpected(std::move(rows).error())));
                             return Output{std::move(*rows)};
                         });
                 });
}

} // namespace merivane::db

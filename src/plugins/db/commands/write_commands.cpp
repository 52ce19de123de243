#include "plugins/db/commands/write_commands.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/rows/db_rows.hpp"
#include "plugins/db/live/pool_subscriptions.hpp"
#include "plugins/db/queries/search_history.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/db_log.hpp"
#include "plugins/db/mutations/text_rules.hpp"

namespace merivane::db {

using commands::CommandContext;
using commands::CommandFailure;
using commands::CommandResult;
using types::args::ExecuteMutationInput;

namespace {

constexpr const char* kContextExistsSql =
    "SELECT EXISTS (SELECT 1 FROM context WHERE id = $1::uuid AND deleted = false AND user_id IS NOT DISTINCT FROM "
    "(SELECT last_authenticated_user_id FROM app_state WHERE id = 1)) AS exists";
constexpr const char* kActiveDownloads = "context.active_downloads";

// The browser keeps no downloads in this build, so no context ever has one in progress.
bool active_downloads_for_context(const std::string&) { return false; }
// The program opens no browser tabs in this build: there is nothing to close.
void close_context_tabs(const std::string&) {}

template <class T>
CommandResult<T> as_command_result(Result<T> r) {
    if (!r) return std::unexpected(CommandFailure(r.error().render()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

} // namespace

void ensure_sync_scheduler_started(const DbState& state, const std::optional<std::string>& session_user) {
    if (!session_user) {
        db_sync_scheduler_stop(state);
        return;
    }
    if (state.with_scheduler([](DbSyncSchedulerState& s) { return s.running; })) return;
    auto current = db_worker_current_user_query(state);
    if (!current) {
        db_logger(kStateLogTarget)->warn("[db-sync] scheduler start deferred: failed to read current DB user: {}", current.error());
        return;
    }
    if (*current != session_user) {
        db_logger(kStateLogTarget)
            ->debug("[db-sync] scheduler start deferred: authUserId={} dbUserId={}", *session_user,
                    current->value_or("none"));
        return;
    }
    db_sync_scheduler_start(state);
}

Result<> db_execute_mutation(const DbState& state, ExecuteMutationInput input,
                             const std::function<std::optional<std::string>()>& session_user) {
    TRY(db_state_execute_mutation(state, MutationRequest(std::move(input))));
    ensure_sync_scheduler_started(state, session_user());
    return {};
}

Result<> db_remove_context_with_cef_cleanup(const DbState& state, const std::string& context_id) {
    if (trim_unicode_whitespace(context_id).empty()) return fail("contextId must not be empty");
    auto rows = TRY(db_worker_readonly_query(state, kContextExistsSql, {Json(context_id)}));
    const bool present = !rows.empty() && rows[0].is_object() && rows[0].contains("exists") &&
                         rows[0]["exists"].is_boolean() && rows[0]["exists"].get<bool>();
    if (!present) return fail("context " + context_id + " is missing or unavailable");
    if (active_downloads_for_context(context_id)) return fail(kActiveDownloads);
    close_context_tabs(context_id);
    if (active_downloads_for_context(context_id)) return fail(kActiveDownloads);
    return db_state_execute_mutation(
        state, MutationRequest(ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::ContextRemove>,
                                                    types::args::IdMutationArgs{context_id})));
}

void register_write_commands(commands::CommandRegistry& registry) {
    namespace rows = commands::rows;
    registry.add(rows::db_remove_context_with_cef_cleanup,
                 [](const CommandContext&, const DbState& state, std::string context_id) -> CommandResult<void> {
                     return as_command_result(db_remove_context_with_cef_cleanup(state, context_id));
                 });
    registry.add(rows::db_query_file_browser_sort_preferences,
                 [](const CommandContext&, const DbState& state) -> CommandResult<std::vector<FileBrowserSortPreference>> {
                     return as_command_result(db_state_call<std::vector<FileBrowserSortPreference>>(
                         state, DbWorkerRequestKind::file_browser_sort_preferences,
                         db_worker_file_browser_sort_preferences));
                 });
    registry.add(rows::db_query_last_search_history_entries,
                 [](const CommandContext&, const DbState& state,
                    std::string context_id) -> CommandResult<std::vector<SearchHistoryEntry>> {
                     return as_command_result(db_state_call<std::vector<SearchHistoryEntry>>(
                         state, DbWorkerRequestKind::last_search_history,
                         [context_id = std::move(context_id)](DbWorkerSession& session) {
                             return db_query_last_search_history(session.executor(), context_id);
                         }));
                 });
    registry.add(rows::db_subscribe_pool_changes,
                 [](const CommandContext&, const DbState& state,
                    types::args::SubscribePoolChangesInput input) -> CommandResult<types::SubscribePoolChangesOutput> {
                     return as_command_result(db_subscribe_pool_changes(state, std::move(input)));
                 });
    registry.add(rows::db_subscribe_pool_snapshot,
                 [](const CommandContext&, const DbState& state,
                    types::args::SubscribePoolSnapshotInput input) -> CommandResult<types::SubscribePoolSnapshotOutput> {
                     return as_command_result(db_subscribe_pool_snapshot(state, std::move(input)));
                 });
}

} // namespace merivane::db

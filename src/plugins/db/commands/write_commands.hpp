#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <string>

#include "plugins/db/state/db_deferred_call.hpp"
#include "plugins/db/mutations/mutation_request.hpp"
#include "plugins/db/state/db_state.hpp"
#include "types/args/execute_mutation_input.hpp"

namespace merivane::commands {
class CommandRegistry;
}

namespace merivane::db {

// What a context removal asks of the browser, bound by the install. An empty member: no
// downloads, no tabs to close.
struct ContextRemovalHooks {
    // Whether the browser still downloads for the context: the removal is refused while it does.
    std::function<bool(std::string_view context_id)> downloads_active;
    // Closes the context's browser tabs (waiting for them) before the removal.
    std::function<void(const std::string& context_id)> close_tabs;

    bool downloads_active_for(const std::string& context_id) const;
    void close_tabs_of(const std::string& context_id) const;
};

// Registers the bodies of the write path's commands: `db_remove_context_with_cef_cleanup`,
// `db_query_file_browser_sort_preferences`, `db_query_last_search_history_entries`,
// `db_subscribe_pool_changes` and `db_subscribe_pool_snapshot` (`db_execute_mutation` takes the
// sign-in state: execute_mutation_command.hpp). Each failure reaches the page as its full text in
// a JSON string.
void register_write_commands(commands::CommandRegistry& registry, ContextRemovalHooks hooks = {});

// Body of `db_execute_mutation`: the mutation, then the sync scheduler brought in line with the
// session of `session_user` (none: signed out). The inputs are taken as references to move from:
// a caller moves nothing of the pages' mutation variant itself (see MutationRequest).
Result<> db_execute_mutation(const DbState& state, types::args::ExecuteMutationInput&& input,
                             const std::function<std::optional<std::string>()>& session_user);

// Body of `db_remove_context_with_cef_cleanup`.
Result<> db_remove_context_with_cef_cleanup(const DbState& state, const std::string& context_id,
                                            const ContextRemovalHooks& hooks);

// Starts the sync scheduler when the signed-in session's user is the database's current user;
// stops it when nobody is signed in. Never fails.
void ensure_sync_scheduler_started(const DbState& state, const std::optional<std::string>& session_user);

// Without waiting for the worker: each request is offered and the rest follows on the worker
// thread. `then` runs once the scheduler is in line; `done` gets the mutation's outcome after
// that, with `session_user` asked once the mutation has committed.
// db_state_execute_mutation without waiting: recorded, with the early sync write tick.
void post_state_mutation(const DbState& state, MutationRequest request, DbOutcomeHandler<void> done);
void post_ensure_sync_scheduler_started(const DbState& state, const std::optional<std::string>& session_user,
                                        std::move_only_function<void()> then);
void post_execute_mutation(const DbState& state, types::args::ExecuteMutationInput&& input,
                           std::move_only_function<std::optional<std::string>()> session_user, DbOutcomeHandler<void> done);

} // namespace merivane::db

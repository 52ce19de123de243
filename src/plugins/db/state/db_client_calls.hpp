#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugins/db/state/db_state.hpp"
#include "plugins/db/mutations/mutation_request.hpp"
#include "plugins/db/engine/pg_connection.hpp"

namespace merivane::db {

// One read-only statement (see DbWorkerSession::readonly_query): through the worker until it has
// opened the database, then on the calling thread over the read-only connections; recorded.
Result<Rows> db_worker_readonly_query(const DbState& state, std::string sql, std::vector<Json> params);
// The last authenticated user's id as UUID text, or none; recorded.
Result<std::optional<std::string>> db_worker_current_user_query(const DbState& state);

// One mutation through the worker's write path; answers whether a synchronised table was
// touched. Not recorded.
Result<bool> db_worker_mutation(const DbWorkerSender& sender, MutationRequest request, const DbCallOptions& options = {});
// The pages' mutation path: the mutation call, its outcome recorded, and an early sync write tick
// when it touched a synchronised table.
Result<> db_state_execute_mutation(const DbState& state, MutationRequest request);

// The same calls with the request's alternative moved in: a caller's object moves and destroys
// no page mutation (each visits every alternative of the pages' mutations; MutationRequest).
Result<bool> db_worker_mutation(const DbWorkerSender& sender, ClaimLocalDataForUser&& mutation,
                                const DbCallOptions& options = {});
Result<> db_state_execute_mutation(const DbState& state, types::args::ExecuteMutationInput&& input);
Result<> db_state_execute_mutation(const DbState& state, RemoveCefProfileMutation&& mutation);
Result<> db_state_execute_mutation(const DbState& state, SwitchContextCefProfileMutation&& mutation);
// The page mutation that removes the context `context_id`.
Result<> db_state_remove_context(const DbState& state, const std::string& context_id);
// The work of one mutation request on the worker: db_worker_write_mutation over the request.
DbWork<bool> db_mutation_work(MutationRequest&& request);
DbWork<bool> db_mutation_work(types::args::ExecuteMutationInput&& input);
// The work of the page mutation that removes the context `context_id`.
DbWork<bool> db_context_remove_work(const std::string& context_id);

} // namespace merivane::db

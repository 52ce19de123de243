/*
 * Carries reads and mutations from callers to the database worker and records their outcome in the
 * shared state. Reads may bypass the worker once reader connections are open; mutations are packed
 * as work that runs on the worker's session. The many overloads wrap their argument in a
 * MutationRequest and end in the same few functions, so a change to how mutations are recorded or
 * trigger a sync belongs in the one that takes the request.
 */
#include "plugins/db/state/db_client_calls.hpp"

#include "plugins/db/worker/after_write.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/worker_requests.hpp"

namespace merivane::db {

Result<Rows> db_worker_readonly_query(const DbState& state, std::string sql, std::vector<Json> params) {
    // Once the worker opened the database, the statement runs here on a reader connection: no
    // hop to the worker thread. Admission (shutdown) and the last error work as for a worker call.
    if (const auto& readers = state.config().worker.readonly_readers; readers && readers->is_open()) {
        // The sender itself is not used: the call is made for its error, which ends the read
        // before a reader connection is touched.
        TRY(db_state_worker_sender(state));
        // The statement and parameters are passed without moving them, because an empty answer
        // falls through to the worker call below, which still needs them. An answer that holds a
        // query error is final: it is recorded and returned, not retried on the worker.
        if (auto answered = readers->query(sql, params)) {
            db_state_note_worker_result(state, *answered);
            return std::move(*answered);
        }
    }
    // The work owns the statement and its parameters, so it does not depend on this function's
    // locals when it runs on the worker thread.
    return db_state_call<Rows>(state, DbWorkerRequestKind::readonly_query,
                               [sql = std::move(sql), params = std::move(params)](DbWorkerSession& session) {
                                   return db_worker_readonly(session, sql, params);
                               });
}

Result<std::optional<std::string>> db_worker_current_user_query(const DbState& state) {
    return db_state_call<std::optional<std::string>>(state, DbWorkerRequestKind::current_user, db_worker_current_user);
}

// The closure keeps the request for as long as the work exists and hands it to the write path by
// const reference.
DbWork<bool> db_mutation_work(MutationRequest&& request) {
    return [request = std::move(request)](DbWorkerSession& session) { return db_worker_write_mutation(session, request); };
}

DbWork<bool> db_mutation_work(types::args::ExecuteMutationInput&& input) {
    // The request is made where the work keeps it.
    return [request = MutationRequest(std::move(input))](DbWorkerSession& session) {
        return db_worker_write_mutation(session, request);
    };
}

DbWork<bool> db_context_remove_work(const std::string& context_id) {
    return db_mutation_work(context_remove_request(context_id));
}

Result<bool> db_worker_mutation(const DbWorkerSender& sender, MutationRequest request, const DbCallOptions& options) {
    return db_worker_call<bool>(sender, DbWorkerRequestKind::mutation, db_mutation_work(std::move(request)), options);
}

Result<bool> db_worker_mutation(const DbWorkerSender& sender, ClaimLocalDataForUser&& mutation, const DbCallOptions& options) {
    return db_worker_mutation(sender, MutationRequest(std::move(mutation)), options);
}

// Getting the sender comes first, so a refusal there returns before anything is sent or recorded.
// The result is recorded before the failure check, so that errors are noted as well as successes.
// Only a successful write that touched a synchronised table asks for a tick; a result of false
// returns success without one.
Result<> db_state_execute_mutation(const DbState& state, MutationRequest request) {
    auto sender = TRY(db_state_worker_sender(state));
    auto touched = db_worker_mutation(sender, std::move(request), state.call_options());
    db_state_note_worker_result(state, touched);
    if (!touched) return fail(std::move(touched).error());
    if (*touched) db_sync_request_tick(state);
    return {};
}

Result<> db_state_execute_mutation(const DbState& state, types::args::ExecuteMutationInput&& input) {
    return db_state_execute_mutation(state, MutationRequest(std::move(input)));
}

Result<> db_state_execute_mutation(const DbState& state, RemoveCefProfileMutation&& mutation) {
    return db_state_execute_mutation(state, MutationRequest(std::move(mutation)));
}

Result<> db_state_execute_mutation(const DbState& state, SwitchContextCefProfileMutation&& mutation) {
    return db_state_execute_mutation(state, MutationRequest(std::move(mutation)));
}

// Runs the removal at once with recording and a possible sync tick, unlike db_context_remove_work,
// which only builds the work for a caller to submit.
Result<> db_state_remove_context(const DbState& state, const std::string& context_id) {
    return db_state_execute_mutation(state, context_remove_request(context_id));
}

} // namespace merivane::db

#pragma once

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

#include "commands/command_context.hpp"
#include "framework/runtime.hpp"
#include "plugins/db/commands/worker_wait_watch.hpp"
#include "plugins/db/state/db_deferred_call.hpp"

// Command bodies that answer from the database worker: the body offers its work and returns; the
// worker's outcome finishes the call's deferred reply, so no pool thread waits for the worker.
namespace merivane::db {

// What a body returns once its reply is deferred (the wrapper ignores it).
template <class R>
commands::CommandResult<R> answered_later() {
    if constexpr (std::is_void_v<R> || std::is_default_constructible_v<R>) {
        return {};
    } else {
        return std::unexpected(commands::CommandFailure(std::string()));
    }
}

// The failure of a database body as its row's reply: the error rendered in full, sent as a JSON
// string (a code somewhere in its causes does not turn it into a record).
inline commands::CommandFailure text_failure(const Error& error) { return commands::CommandFailure(error.render()); }

// The failure texts of the database bodies (text_failure).
template <class T>
commands::CommandResult<T> as_text_result(Result<T> outcome) {
    if (!outcome) return std::unexpected(text_failure(outcome.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*outcome);
    }
}

// The one warning of a call still waiting after the state's `warn_after`, as db_worker_call logs
// it (WorkerWaitWatch). Cancelled by the answer.
class WorkerWaitWarning {
public:
    WorkerWaitWarning(const DbState& state, DbWorkerRequestKind kind)
        : ticket_(WorkerWaitWatch::process().watch(kind, state.call_options().warn_after)) {}
    // The answer came: the warning no longer fires.
    void answered() const { WorkerWaitWatch::process().answered(ticket_); }

private:
    WorkerWaitWatch::Ticket ticket_;
};

// Defers `call`'s reply and offers `work` to the state's worker; the worker's outcome, turned into
// the row's result by `answer(Result<T>) -> CommandResult<R>` on the worker thread, is the reply.
template <class R, class T, class Answer>
commands::CommandResult<R> reply_from_worker(const commands::CommandContext& call, const DbState& state,
                                             DbWorkerRequestKind kind, DbWork<T> work, Answer answer) {
    WorkerWaitWarning warning(state, kind);
    db_state_post<T>(state, kind, std::move(work),
                     [reply = call.defer<R>(), answer = std::move(answer), warning](Result<T> outcome) mutable {
                         warning.answered();
                         reply.finish(answer(std::move(outcome)));
                     });
    return answered_later<R>();
}

// The same, answering with the outcome as it is (failures as their full text).
template <class R>
commands::CommandResult<R> reply_from_worker(const commands::CommandContext& call, const DbState& state,
                                             DbWorkerRequestKind kind, DbWork<R> work) {
    return reply_from_worker<R, R>(call, state, kind, std::move(work),
                                   [](Result<R> outcome) { return as_text_result(std::move(outcome)); });
}

} // namespace merivane::db
